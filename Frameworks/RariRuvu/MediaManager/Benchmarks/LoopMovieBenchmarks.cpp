// Rendering 300 consecutive frames of a 1280 x 720 H.264 movie into a 32-bit world through the
// movie wrapper, against `ffmpeg -i m -frames:v 300 -f rawvideo -pix_fmt rgba -y /dev/null`
// measured in the same run. Reported as frames per second and as a ratio of the two rates
// (target: at least 0.5).

#include "CException.h"
#include "LoopMovie.h"
#include "VideoSource.h"

#include <CNSExceptionBridge.h>
#include <QuickTime/QuickDraw.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// The static is built on the first call. file() calls this while its own static is still being
// made, so the folder is finished first and destroyed last.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

const fs::path& file()
{
    // Runs once per process. 13 seconds at 25 frames per second give 325 frames, enough for the
    // 300 that both sides read.
    static const fs::path made = [] {
        const fs::path p = folder() / "hd.mov";
        lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=25:d=13 "
                              "-c:v libx264 -pix_fmt yuv420p '"
            + p.string() + "'");
        return p;
    }();
    return made;
}

// The ffmpeg command below spells out the same 300, so the two must change together or the ratio
// compares unequal work.
constexpr int kFrames = 300;

void RenderConsecutiveFrames(benchmark::State& state)
{
    try {
        InstallCNSExceptionBridge();
        const fs::path& p = file();
        const double baseline = lwtest::bestCommandSeconds("ffmpeg -nostdin -v error -i '" + p.string()
                + "' -frames:v 300 -f rawvideo -pix_fmt rgba -y /dev/null",
            3);
        const auto source = VideoSource::initWithPath(QString::fromStdString(p.string()));
        if (!source)
            throw std::runtime_error("the movie does not open");
        const auto movie = source->movie();
        // Four bytes per pixel: 5,120 bytes per row, and 3,686,400 for the 720 rows.
        const long rowBytes = 1280 * 4;
        std::vector<UInt8> pixels(std::size_t(rowBytes) * 720);
        // A QuickDraw Rect runs top, left, bottom, right, so the height comes before the width.
        const Rect bounds { 0, 0, 720, 1280 };
        GWorldPtr world = nullptr;
        // The world draws into the memory of pixels instead of its own, so the vector must stay in
        // place and unresized until the world is disposed of.
        if (QTNewGWorldFromPtr(
                &world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, pixels.data(), rowBytes)
            != noErr)
            throw std::runtime_error("no graphics world");
        movie->setTargetGWorld(world);
        double bestSeconds = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            for (int n = 0; n < kFrames; ++n)
                movie->getVideoForFrameNumber(n);
            benchmark::DoNotOptimize(pixels.data());
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            // Zero stands for no run yet, so the first time is taken as it is.
            bestSeconds = bestSeconds == 0 ? seconds : std::min(bestSeconds, seconds);
        }
        // Detached first, so the movie is not left aimed at a disposed world.
        movie->setTargetGWorld(nullptr);
        DisposeGWorld(world);
        state.counters["frames_per_second"] = kFrames / bestSeconds;
        state.counters["ffmpeg_frames_per_second"] = kFrames / baseline;
        // The frame counts cancel out: 2 seconds for ffmpeg against 4 here gives 0.5, the target.
        state.counters["ratio_to_ffmpeg"] = baseline / bestSeconds;
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(RenderConsecutiveFrames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
