// Image sequences: decoding 100 DPX frames of 2048 × 1556 into 'r4fl' buffers against the outside
// decoder reading the same files to 16-bit RGB (target: at most 1.5 times its time), and
// discovering a sequence of 20,000 frames against listing and sorting the same folder (target: at
// most 3 times), each baseline measured in the same run.

#include "ImageSequenceMedia.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

std::string numbered(const char* prefix, int frame, int width, const char* ext)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%0*d.%s", prefix, width, frame, ext);
    return name;
}

QUrl urlOf(const fs::path& folder)
{
    return QUrl::fromLocalFile(QString::fromStdString(folder.string()));
}

// Times ours (one run per iteration) beside the baseline command run just before it, so that
// both see the same load; the best of each counts, reported as <name>_seconds and ratio_to_<name>.
template <class Body>
void againstBaseline(
    benchmark::State& state, const std::string& baseline, const std::string& name, Body&& ours)
{
    double theirs = 0, best = 0;
    for (auto _ : state) {
        const double command = lwtest::bestCommandSeconds(baseline, 1);
        theirs = theirs == 0 ? command : std::min(theirs, command);
        const auto start = std::chrono::steady_clock::now();
        ours();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters[name + "_seconds"] = theirs;
    state.counters["ratio_to_" + name] = best / theirs;
}

void DecodeHundredDpxFramesToR4fl(benchmark::State& state)
{
    try {
        const lwtest::ScratchDir frames, sidecars;
        constexpr int kFrames = 100, kWidth = 2048, kHeight = 1556;
        const fs::path first = frames / numbered("shot_", 1, 4, "dpx");
        lwtest::commandOutput("convert -size 2048x1556 -seed 3 plasma:fractal -type TrueColor -depth 10 '"
            + first.string() + "' 2>/dev/null");
        // One frame's bytes under every name: the same data read a hundred times, as for the baseline.
        for (int frame = 2; frame <= kFrames; ++frame)
            fs::create_hard_link(first, frames / numbered("shot_", frame, 4, "dpx"));
        const auto sequence = ImageSequenceMedia::initWithURL(
            ImageSequenceMedia::createImageSequenceURL(urlOf(frames.path()), sidecars.path().string()));
        if (!sequence || sequence->frameCount() != kFrames)
            throw std::runtime_error("the sequence was not found");
        sequence->setExpectedPixelFormat('r4fl');
        std::vector<float> buffer(std::size_t(kWidth) * kHeight * 4);
        const std::string theirs = "ffmpeg -nostdin -v error -i '" + (frames / "shot_%04d.dpx").string()
            + "' -f rawvideo -pix_fmt rgb48le -y /dev/null";
        againstBaseline(state, theirs, "decoder", [&] {
            for (std::uint32_t frame = 1; frame <= kFrames; ++frame)
                if (!sequence->decodeFrameNumber(frame, buffer.data(), kWidth * 16, 2.2f))
                    throw std::runtime_error("a frame did not decode");
            benchmark::DoNotOptimize(buffer.data());
        });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(DecodeHundredDpxFramesToR4fl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void DiscoverTwentyThousandFrames(benchmark::State& state)
{
    try {
        const lwtest::ScratchDir frames, sidecars;
        constexpr int kFrames = 20000;
        for (int frame = 1; frame <= kFrames; ++frame)
            std::ofstream(frames / numbered("shot_", frame, 5, "dpx"));
        const std::string theirs = "cd '" + frames.path().string() + "' && ls -f | sort > /dev/null";
        againstBaseline(state, theirs, "listing", [&] {
            if (ImageSequenceMedia::createImageSequenceURL(urlOf(frames.path()), sidecars.path().string())
                    .isEmpty())
                throw std::runtime_error("the sequence was not found");
        });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(DiscoverTwentyThousandFrames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
