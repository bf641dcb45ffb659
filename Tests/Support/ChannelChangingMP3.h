#pragma once
// A stereo MP3 with a run of mono frames in its middle, as a file joined from parts of both kinds
// is: each part made by ffmpeg with every frame standing alone (no bit reservoir) and no tag, so
// that the parts joined byte for byte decode as one stream whose channel count changes twice.

#include "ToolOutput.h"

#include <filesystem>
#include <string>

namespace lwtest
{

struct ChannelChangingMP3 {
    static constexpr int kStereoFrames = 4; // before the mono run, and again after it
    static constexpr int kMonoFrames = 3;
    static constexpr int kFrameSamples = 1152;
    static constexpr double kRate = 44100;

    // Makes the file in folder and answers its path. The stereo parts hold 440 Hz left and 660 Hz
    // right, the mono part 550 Hz.
    static std::string make(const std::filesystem::path& folder)
    {
        const std::string dir = "'" + folder.string() + "/";
        const std::string encode = " -c:a libmp3lame -b:a 128k -reservoir 0 -write_xing 0 -id3v2_version 0 "
                                   "-write_id3v1 0 -map_metadata -1 -fflags +bitexact ";
        const std::string path = (folder / "channel-change.mp3").string();
        commandOutput("sox -D -n -r 44100 -c 2 -b 16 " + dir + "s.wav' synth 0.06 sine 440 sine 660 gain -3");
        commandOutput("sox -D -n -r 44100 -c 1 -b 16 " + dir + "m.wav' synth 0.03 sine 550 gain -3");
        commandOutput("ffmpeg -nostdin -v error -y -i " + dir + "s.wav'" + encode + dir + "s.mp3'");
        commandOutput("ffmpeg -nostdin -v error -y -i " + dir + "m.wav'" + encode + dir + "m.mp3'");
        commandOutput("cat " + dir + "s.mp3' " + dir + "m.mp3' " + dir + "s.mp3' > '" + path + "'");
        return path;
    }
};

} // namespace lwtest
