// Decompressing 600 frames of a 1280 × 720 H.264 movie into the video controller's frame ring, in
// frames per second, against ffmpeg decoding the same frames to '2vuy' (uyvy422) in the same run
// (counter ratio_to_ffmpeg, target at least 0.5).

#include "VideoController.h"

#include <LoopMovie.h>
#include <VideoSource.h>

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace
{

// The generated movie has 25 s × 25 frames = 625 frames, so 600 stay within it. The ffmpeg command
// below spells out the same 600 and must change with this.
constexpr int kFrames = 600;

// Wall time rather than CPU time, since ffmpeg does its work in another process.
double secondsOf(const std::function<void()>& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DecompressIntoTheRing(benchmark::State& state)
{
    const lwtest::ScratchDir scratch;
    const std::string path = (scratch.path() / "m.mp4").string();
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=25:d=25 -c:v libx264 "
        "-pix_fmt yuv420p -preset veryfast '"
        + path + "'");
    const auto source = VideoSource::initWithPath(QString::fromStdString(path));
    if (!source)
        throw std::runtime_error("the movie did not open");
    VideoController controller;
    controller.setMovie(source->movie());
    // The slots must exist before anything is decompressed into them. The size is checked because
    // the loop below picks slots modulo this same constant.
    controller.makeRing(VideoController::kAppFrameQueueSize);
    if (controller.ringSize() != VideoController::kAppFrameQueueSize)
        throw std::runtime_error("no frame ring");

    double best = 1e9;
    double bestFfmpeg = 1e9;
    for (auto _ : state) {
        best = std::min(best, secondsOf([&] {
            // Frames are asked for in ascending order and the slot number wraps at the ring size,
            // so later frames overwrite earlier ones and 600 frames need no more memory than the
            // ring.
            for (int frame = 0; frame < kFrames; ++frame)
                controller.decompressIntoSlot(frame % VideoController::kAppFrameQueueSize, frame);
        }));
        bestFfmpeg = std::min(bestFfmpeg, secondsOf([&] {
            // This time includes starting the process and opening the movie on every pass, whereas
            // our movie is opened once, before the loop.
            lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + path
                + "' -frames:v 600 -f rawvideo -pix_fmt uyvy422 -y /dev/null");
        }));
    }
    // testsrc changes every frame: equal neighbours would mean nothing was decoded.
    const auto& a = *controller.slot(8)->videoBuffer;
    const auto& b = *controller.slot(9)->videoBuffer;
    if (std::memcmp(a.baseAddress(), b.baseAddress(), size_t(a.rowBytes()) * size_t(a.height())) == 0)
        throw std::runtime_error("the ring holds equal frames");
    state.counters["frames_per_second"] = kFrames / best;
    state.counters["ffmpeg_frames_per_second"] = kFrames / bestFfmpeg;
    // Both times cover the same number of frames, so theirs over ours equals our frame rate over
    // theirs: 2 s for ours and 1.5 s for ffmpeg are 300 and 400 frames per second, a ratio of
    // 0.75.
    state.counters["ratio_to_ffmpeg"] = bestFfmpeg / best;
}
BENCHMARK(BM_DecompressIntoTheRing)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
