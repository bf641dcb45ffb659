#pragma once
// Small movie and sound files made by ffmpeg for the tests of the movie layer and of file access,
// and what ffprobe and ffmpeg say of them. Each is short (one second unless named otherwise).

#include "TestScratch.h"
#include "ToolOutput.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lwtest
{

// Every fixture, by name, in one scratch folder made on first use and kept for the process.
class MovieFixtures
{
public:
    static MovieFixtures& shared()
    {
        static MovieFixtures fixtures;
        return fixtures;
    }

    // The fixture's path; made on first use.
    std::string path(const std::string& name)
    {
        const std::filesystem::path file = m_folder / name;
        if (!std::filesystem::exists(file))
            commandOutput("ffmpeg -nostdin -v error -y " + recipe(name) + " '" + file.string() + "'");
        return file.string();
    }

    // ffprobe's entries of every stream of the file, in stream order ("codec_type", "channels",
    // "duration", "TAG:timecode" ...); an entry the stream has not is absent.
    static std::vector<std::map<std::string, std::string>> probe(const std::string& path)
    {
        const std::string text
            = commandOutput("ffprobe -v error -show_streams -of flat=s=_:h=0 '" + path + "'");
        std::vector<std::map<std::string, std::string>> streams;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            // stream_N_key="value" or stream_N_key=number
            const size_t equals = line.find('=');
            if (line.rfind("stream_", 0) != 0 || equals == std::string::npos)
                continue;
            const size_t index = std::stoul(line.substr(7));
            const size_t keyStart = line.find('_', 7) + 1;
            std::string value = line.substr(equals + 1);
            if (value.size() >= 2 && value.front() == '"')
                value = value.substr(1, value.size() - 2);
            if (streams.size() <= index)
                streams.resize(index + 1);
            streams[index][line.substr(keyStart, equals - keyStart)] = value;
        }
        return streams;
    }

    // What ffmpeg decodes of sound stream n as interleaved float, with extra options (-ar ...).
    static std::vector<float> decoded(const std::string& path, int n, const std::string& options = "")
    {
        return samplesOf<float>(commandOutput("ffmpeg -nostdin -v error -i '" + path
            + "' -map 0:a:" + std::to_string(n) + " " + options + " -f f32le -"));
    }

private:
    MovieFixtures() = default;

    static std::string sine(int frequency, int rate, const std::string& seconds = "1")
    {
        return "-f lavfi -i sine=f=" + std::to_string(frequency) + ":r=" + std::to_string(rate)
            + ":d=" + seconds + " ";
    }

    static std::string recipe(const std::string& name)
    {
        static const std::map<std::string, std::string> recipes = {
            { "two.mov",
                sine(440, 44100) + sine(660, 48000)
                    + "-map 0 -map 1 -c:a:0 pcm_s16le -c:a:1 aac -ac:a:1 2 -disposition:a:0 default "
                      "-disposition:a:1 default" },
            { "three.mov",
                sine(440, 44100) + sine(550, 44100) + sine(660, 48000)
                    + "-map 0 -map 1 -map 2 -c:a:0 pcm_s16le -c:a:1 alac -c:a:2 aac -disposition:a:0 default "
                      "-disposition:a:1 default -disposition:a:2 default" },
            { "quad.mov",
                sine(440, 48000) + sine(660, 48000)
                    + "-filter_complex '[0]pan=4c|c0=c0|c1=0.5*c0|c2=0.25*c0|c3=0.125*c0[a];"
                      "[1]pan=4c|c0=c0|c1=0.5*c0|c2=0.25*c0|c3=0.125*c0[b]' -map '[a]' -map '[b]' -c:a "
                      "pcm_f32le "
                      "-disposition:a:0 default -disposition:a:1 default" },
            { "mp3.mov", sine(440, 44100) + "-c:a libmp3lame -b:a 128k" },
            { "mono.mp3", sine(440, 44100) + "-c:a libmp3lame -b:a 96k" },
            { "stereo.mp3", sine(440, 44100) + "-ac 2 -c:a libmp3lame -b:a 128k" },
            { "aac.m4a", sine(440, 44100) + "-c:a aac" },
            { "program.mpg",
                "-f lavfi -i testsrc=size=160x120:rate=25:d=1 " + sine(440, 44100)
                    + "-c:v mpeg1video -c:a mp2 -f mpeg" },
            { "video.mov", "-f lavfi -i testsrc=size=176x144:rate=25:d=1 -c:v mpeg4" },
            { "timecode.mov",
                "-f lavfi -i testsrc=size=176x144:rate=30000/1001:d=1 -c:v mpeg4 -timecode '01:00:00;00'" },
            { "timecode-sound.mov",
                "-f lavfi -i testsrc=size=176x144:rate=30000/1001:d=1 " + sine(440, 48000)
                    + "-c:v mpeg4 -c:a pcm_s16le -timecode '01:00:00;00'" },
            { "sound.wav", sine(440, 44100) + "-c:a pcm_s16le" },
            { "sound.mkv", sine(440, 48000) + "-c:a pcm_s16le -f matroska" },
            // Ten channels, each its own tone: its decoder hands out one plane a channel.
            { "ten.ogg",
                sine(200, 44100) + sine(300, 44100) + sine(400, 44100) + sine(500, 44100) + sine(600, 44100)
                    + sine(700, 44100) + sine(800, 44100) + sine(900, 44100) + sine(1000, 44100)
                    + sine(1100, 44100) + "-filter_complex amerge=inputs=10 -c:a libvorbis" },
            { "long44k.mov", sine(1000, 44100, "3") + "-c:a pcm_f32le" },
            // Pixels twice as wide as high: the track header is wider than the coded frame.
            { "wide.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:d=1 -c:v mpeg4 -vf setsar=2" },
            // A picture of 30 frames at 29.97 (1.001 s) over one second of sound.
            { "longer-picture-aac.mov",
                "-f lavfi -i testsrc=size=64x48:rate=30000/1001:d=1 " + sine(440, 44100)
                    + "-c:v mpeg4 -c:a aac" },
            { "longer-picture-pcm.mov",
                "-f lavfi -i testsrc=size=64x48:rate=30000/1001:d=1 " + sine(440, 44100)
                    + "-c:v mpeg4 -c:a pcm_s16le" },
            // A second of sound that starts 1.5 s into three seconds of picture (an empty edit).
            { "late-sound.mov",
                "-f lavfi -i testsrc=size=64x48:rate=25:d=3 -itsoffset 1.5 " + sine(440, 48000)
                    + "-map 0 -map 1 -c:v mpeg4 -c:a pcm_s16le" },
            { "one-enabled.mov",
                sine(440, 44100) + sine(660, 44100)
                    + "-map 0 -map 1 -c:a pcm_s16le -disposition:a:0 default -disposition:a:1 0" },
        };
        return recipes.at(name);
    }

    ScratchDir m_scratch;
    std::filesystem::path m_folder = m_scratch.path();
};

} // namespace lwtest
