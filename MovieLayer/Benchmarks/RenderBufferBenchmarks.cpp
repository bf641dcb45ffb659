// Render buffers: filling a whole 1920 × 1080 '2vuy' frame against a memset of its bytes
// (counter ratio_to_memset, target at most 2); compressing 300 ARGB frames of that size to 'jpeg'
// with one encoder thread against the outside encoder doing the same from one raw frame looped,
// at the same quantiser scale (counter ratio_to_ffmpeg, target at most 1.2).

#include "BenchmarkSupport.h"
#include "CRenderBufferCompressor.h"
#include "MovieBenchmarkTiming.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using rurize::CRenderBuffer;
using rurize::CRenderBufferRef;

// The pointer is volatile, so the compiler must load it at each call and can neither inline the
// memset nor remove it as a dead store.
void* (*volatile opaqueMemset)(void*, int, std::size_t) = std::memset;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void BM_FillTwoVuyAgainstMemset(benchmark::State& state)
{
    CRenderBufferRef buffer = CRenderBuffer::create('2vuy', kHeight, kWidth, 0);
    // The row length is read back from the buffer because create was given 0 for it; memset then
    // covers any row padding as well.
    const size_t bytes = size_t(buffer->getInfo().m_rowBytes) * kHeight;
    UInt8* pixels = buffer->getBaseAddress();
    const int batch = 50;
    double fill = 0, baseline = 0;
    for (auto _ : state) {
        // Fill and memset are timed in turn within each iteration, so a change in the machine's
        // load tends to touch both.
        const double f
            = lwtest::secondsPerCall(batch, pixels, [&] { buffer->fillRect(nullptr, 0.3f, 0.6f, 0.9f); });
        const double m = lwtest::secondsPerCall(batch, pixels, [&] { opaqueMemset(pixels, 0x80, bytes); });
        // Only the fill counts as the benchmark's time; the memset shows up in the counters alone.
        state.SetIterationTime(f);
        // Both sides keep their fastest iteration, with zero meaning none so far, and the ratio
        // compares those two.
        fill = fill == 0 ? f : std::min(fill, f);
        baseline = baseline == 0 ? m : std::min(baseline, m);
    }
    state.counters["fill_seconds"] = fill;
    state.counters["memset_seconds"] = baseline;
    state.counters["ratio_to_memset"] = fill / baseline;
}
BENCHMARK(BM_FillTwoVuyAgainstMemset)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

constexpr int kCompressedFrames = 300;

void BM_CompressJpegAgainstFfmpeg(benchmark::State& state)
{
    // One quality value drives both encoders: it goes to the compressor as it is and to the
    // command through the formula for qscale.
    const CodecQ quality = codecHighQuality;
    lwtest::ScratchDir scratch;
    moviebench::raceAgainstFfmpeg(state, [&] {
        CRenderBufferRef buffer = CRenderBuffer::create(32, kHeight, kWidth, 0);
        const SInt32 rowBytes = buffer->getInfo().m_rowBytes;
        for (int y = 0; y < kHeight; ++y) {
            UInt8* row = buffer->getBaseAddress() + y * rowBytes;
            for (int x = 0; x < kWidth; ++x) {
                // Byte order is A, R, G, B, with alpha fully opaque. The waves stay between 28 and
                // 228, and the blue ramp peaks at (1919 + 1079) / 12 = 249, so nothing wraps.
                row[x * 4] = 255;
                row[x * 4 + 1] = UInt8(128 + 100 * std::sin(x / 40.0));
                row[x * 4 + 2] = UInt8(128 + 100 * std::cos(y / 30.0));
                row[x * 4 + 3] = UInt8((x + y) / 12);
            }
        }
        const std::string raw = (scratch / "frame.raw").string();
        {
            // The inner block closes the stream, which flushes the file before the command reads
            // it.
            std::ofstream out(raw, std::ios::binary);
            // Written row by row with 7680 bytes each, because the buffer's rows may be longer
            // than the pixels and a raw frame has no room for padding.
            for (int y = 0; y < kHeight; ++y)
                out.write(reinterpret_cast<const char*>(buffer->getBaseAddress() + y * rowBytes), kWidth * 4);
        }
        char qscale[32];
        // Maps quality 0 to 1023 onto the encoder's scale of 31 (coarsest) to 1 (finest) along an
        // exponential curve: 0 gives 31^1 = 31, and 1023 gives 31^0 = 1.
        std::snprintf(qscale, sizeof qscale, "%.4f", std::pow(31.0, 1.0 - quality / 1023.0));
        const double ffmpeg = lwtest::bestCommandSeconds("ffmpeg -v error -stream_loop "
                + std::to_string(kCompressedFrames - 1) + " -f rawvideo -pix_fmt argb -s 1920x1080 -i '" + raw
                + "' -threads 1 -c:v mjpeg -q:v " + qscale + " -f null -",
            3);

        // Shared pointers keep the compressor and its output alive after this lambda returns and
        // let the returned callable be copied.
        auto compressor = std::make_shared<rurize::CRenderBufferCompressor>('jpeg', buffer, quality);
        // Sized once for the largest possible result; every frame overwrites the same bytes, so
        // the timed loop allocates nothing here.
        auto frame = std::make_shared<std::vector<char>>(size_t(compressor->getMaxCompressedSize()));
        return std::pair { ffmpeg, [compressor, frame] {
                              for (int i = 0; i < kCompressedFrames; ++i)
                                  benchmark::DoNotOptimize(
                                      compressor->compress(frame->data(), long(frame->size())));
                          } };
    });
}
BENCHMARK(BM_CompressJpegAgainstFfmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
