// The media of 200 movies, each made and asked its duration, against the outside prober reading
// the format of the same files in the same run (counter ratio_to_ffmpeg, target at most 0.5).

#include "CURL.h"
#include "CVideoUtilities.h"
#include "MovieBenchmarkTiming.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Times asking for the duration of many small movies in one process against one ffprobe process
// per file. The setup lambda encodes the fixtures, copies them, times ffprobe and hands back a
// callable, which raceAgainstFfmpeg then runs once per iteration. Encoding, copying and building
// the URLs therefore stay outside the measured time.
constexpr int kMovieCount = 200;

CURLRef urlOf(const std::string& path)
{
    return CURLRef(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
}

void BM_DurationOf200MoviesAgainstFfprobe(benchmark::State& state)
{
    // Declared outside the lambda because the timed runs read the files after setup has returned.
    lwtest::ScratchDir scratch;
    moviebench::raceAgainstFfmpeg(state, [&] {
        // Four kinds of movie, each copied to a quarter of the names.
        const char* const kinds[] = {
            "-f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=r=48000:d=2 -c:v mpeg4 -c:a pcm_s16le",
            "-f lavfi -i testsrc=s=720x480:r=30000/1001:d=1 -c:v mjpeg -timecode '01:00:00;00'",
            "-f lavfi -i testsrc=s=640x360:r=24:d=3 -f lavfi -i sine=r=44100:d=3 -c:v libx264 -c:a aac",
            "-f lavfi -i sine=r=48000:d=5 -c:a pcm_s24le",
        };
        std::vector<std::string> originals;
        for (const char* options : kinds) {
            // The size before the push numbers the file, giving kind0.mov to kind3.mov. The shell
            // loop's movie*.mov pattern passes these over, so both sides read the same files.
            originals.push_back((scratch / ("kind" + std::to_string(originals.size()) + ".mov")).string());
            lwtest::commandOutput(
                std::string("ffmpeg -nostdin -v error -y ") + options + " '" + originals.back() + "'");
        }
        std::vector<CURLRef> urls;
        for (int i = 0; i < kMovieCount; ++i) {
            const std::string path = (scratch / ("movie" + std::to_string(i) + ".mov")).string();
            // With four originals, movie0, movie4 and movie8 are copies of kind0, and movie5 of
            // kind1.
            std::filesystem::copy_file(originals[std::size_t(i) % originals.size()], path);
            urls.push_back(urlOf(path));
        }
        const double ffprobe = lwtest::bestCommandSeconds("for f in '" + scratch.path().string()
                + "'/movie*.mov; do ffprobe -v error -show_format \"$f\" || exit 1; done > /dev/null",
            2);
        // The URLs are captured by value, since the local vector is gone when the callable runs.
        return std::pair { ffprobe, [urls] {
                              SInt64 frames = 0;
                              for (const CURLRef& url : urls)
                                  frames
                                      += rurize::CVideoUtilities::getDuration(url, nullptr).getFrameNumber();
                              // The throw reaches raceAgainstFfmpeg, which skips the benchmark
                              // with this message.
                              if (frames <= 0)
                                  throw std::runtime_error("the movies have no duration");
                              benchmark::DoNotOptimize(frames);
                          } };
    });
}
// Manual time is needed because raceAgainstFfmpeg reports through SetIterationTime; the best is
// taken over these three runs.
BENCHMARK(BM_DurationOf200MoviesAgainstFfprobe)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
