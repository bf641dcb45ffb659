// The desktop preview's picture conversion: 300 1920 × 1080 '2vuy' frames to BGRA, against ffmpeg
// converting the same frames in the same run (counter ratio_to_ffmpeg, target at most 1.5).

#include <BenchmarkSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <QuickTime/TwoVuyToBGRA.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr int kFrames = 300;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void BM_PreviewConversion(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    const std::string raw = (scratch / "f.yuv").string();
    // uyvy422 is ffmpeg's name for the '2vuy' byte order, so both sides convert identical bytes.
    lwtest::commandOutput("ffmpeg -v error -f lavfi -i testsrc=size=1920x1080:rate=30000/1001 -frames:v "
        + std::to_string(kFrames) + " -f rawvideo -pix_fmt uyvy422 -y '" + raw + "'");
    std::ifstream in(raw, std::ios::binary);
    // The whole clip is held in memory, 1,244,160,000 bytes for 300 frames of 4,147,200, so that
    // no disk read falls inside the timed loop.
    const std::vector<char> pixels { std::istreambuf_iterator<char>(in), {} };
    constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;
    // An absent ffmpeg or a truncated file ends the run here, before frame offsets could run past
    // the buffer.
    if (pixels.size() != kFrameBytes * kFrames)
        throw std::runtime_error("ffmpeg made no frames");

    quicktime::TwoVuyToBGRA converter;
    std::vector<unsigned char> image(size_t(kWidth) * kHeight * 4);
    // Starts above any plausible pass, so the first one replaces it; the fastest pass over all 300
    // frames is kept.
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            if (!converter.convert(pixels.data() + size_t(i) * kFrameBytes, kWidth * 2, image.data(),
                    kWidth * 4, kWidth, kHeight))
                state.SkipWithError("no conversion");
            // Makes the written pixels count as used, so the compiler cannot drop the conversion.
            benchmark::DoNotOptimize(image.data());
            benchmark::ClobberMemory();
        }
        best
            = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The null muxer discards the output, but ffmpeg still reads the file, which convert_seconds
    // leaves out.
    const double ffmpeg = lwtest::bestCommandSeconds(
        "ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i '" + raw + "' -pix_fmt bgra -f null -",
        3);
    state.counters["convert_seconds"] = best;
    state.counters["ffmpeg_seconds"] = ffmpeg;
    // Below 1 means the converter beat ffmpeg: 0.6 s against 0.5 s gives 1.2.
    state.counters["ratio_to_ffmpeg"] = best / ffmpeg;
}
BENCHMARK(BM_PreviewConversion)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
