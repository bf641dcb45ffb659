// Field-order detection on a 1080 clip of key frames only, against the outside decoder decoding
// the 40 frames detection grabs at most (-frames:v 40 to the null muxer), timed in the same run
// (counter ratio_to_ffmpeg, target at most 1.5), and against it decoding as many frames as were
// grabbed (ratio_to_ffmpeg_same_frames). Interlaced (argument 0) the pairs soon agree and
// detection stops early; progressive (1) it grabs all 40. Each run opens the movie afresh, as
// the decoder's run opens the file.

#include "CException.h"
#include "CMovieInstance.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

namespace
{

void BM_DetectFieldOrderOf1080AgainstFfmpeg(benchmark::State& state)
{
    try {
        lwtest::ScratchDir scratch;
        const bool interlaced = state.range(0) == 0;
        const std::string path = (scratch / "1080.mov").string();
        lwtest::commandOutput(
            std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1920x1080:rate=50:d=8 ")
            + (interlaced ? "-vf scroll=horizontal=0.005,interlace=scan=tff -flags +ilme+ildct "
                          : "-vf scroll=horizontal=0.005 -r 25 ")
            + "-c:v mpeg2video -g 1 -q:v 3 '" + path + "'");
        const CURLRef url(
            new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
        double best = 0;
        long drawn = 0;
        SInt32 dominance = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(url, true, 5, false));
            dominance = movie->detectFieldDominance(10, 50, 5, 20);
            drawn = QTMovieFramesDrawn(movie->getMovie());
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            best = best == 0 ? seconds : std::min(best, seconds);
        }
        auto decoding = [&](long frames) {
            return lwtest::bestCommandSeconds("ffmpeg -nostdin -v error -i '" + path + "' -frames:v "
                    + std::to_string(frames) + " -f null -",
                3);
        };
        const double ffmpeg = decoding(40);
        const double ffmpegSameFrames = decoding(std::max(1L, drawn));
        state.counters["dominance"] = dominance;
        state.counters["frames_grabbed"] = double(drawn);
        state.counters["seconds"] = best;
        state.counters["ffmpeg_seconds"] = ffmpeg;
        state.counters["ratio_to_ffmpeg"] = best / ffmpeg;
        state.counters["ratio_to_ffmpeg_same_frames"] = best / ffmpegSameFrames;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    }
}
BENCHMARK(BM_DetectFieldOrderOf1080AgainstFfmpeg)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
