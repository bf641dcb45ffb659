// Pixel conversion and planar scaling of full-HD frames against the outside tool doing the same
// to 300 frames of one raw frame looped: '2vuy' → 'r408' → ARGB against its uyvy422 → argb
// conversion (counter ratio_to_ffmpeg, target at most 3), and scale2vuy to 960 × 540 against its
// bilinear scale filter (counter ratio_to_ffmpeg, target at most 1.5).

#include "CException.h"
#include "CRenderBuffer.h"
#include "PixelOperations.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <fstream>
#include <string>

namespace
{

using rurize::CRenderBuffer;
using rurize::CRenderBufferRef;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 300;

// Builds a '2vuy' frame with tightly packed rows, so that the whole picture can be written to a
// file with one write. Each group of four bytes holds two pixels as Cb, Y, Cr, Y.
CRenderBufferRef gradientFrame()
{
    CRenderBufferRef frame = CRenderBuffer::create('2vuy', kHeight, kWidth, kWidth * 2);
    for (int y = 0; y < kHeight; ++y) {
        UInt8* row = frame->getBaseAddress() + y * kWidth * 2;
        // Steps by pixel pairs, with x * 2 as the byte offset: the last pair, x = 1918, fills
        // bytes 3836 to 3839 of a 3840-byte row.
        for (int x = 0; x < kWidth; x += 2) {
            row[x * 2] = UInt8(128 + 90 * std::sin(x / 50.0));
            // The remainder is 0 to 218, which keeps luma within the video range of 16 to 234. The
            // chroma waves stay between 38 and 218, so no value wraps in the byte.
            row[x * 2 + 1] = UInt8(16 + (x + y) % 219);
            row[x * 2 + 2] = UInt8(128 + 90 * std::cos(y / 40.0));
            row[x * 2 + 3] = UInt8(16 + (x + y + 1) % 219);
        }
    }
    return frame;
}

// Seconds for kFrames calls of body, the best of the state's iterations; the ratio to the
// outside command's best seconds goes into the counters.
template <class Body> void measureAgainst(benchmark::State& state, const std::string& command, Body&& body)
{
    // The command runs to its end before the timed loop, so the two never compete for the
    // processor.
    const double ffmpeg = lwtest::bestCommandSeconds(command, 3);
    double best = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i)
            body();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The benchmarks are registered with UseManualTime, so the time reported is the one set
        // here.
        state.SetIterationTime(seconds);
        // Zero stands for no measurement yet; without that case the minimum would stay at zero.
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    // One iteration is kFrames calls, so 0.6 seconds would be 2 milliseconds a frame. The ratio
    // below can divide the totals because both sides handle the same number of frames.
    state.counters["seconds_per_frame"] = best / kFrames;
    state.counters["ffmpeg_seconds_per_frame"] = ffmpeg / kFrames;
    state.counters["ratio_to_ffmpeg"] = best / ffmpeg;
}

// The conversion takes two steps through the 'r408' hub, and both are inside the timed body.
void BM_TwoVuyToARGBAgainstFfmpeg(benchmark::State& state)
{
    try {
        CRenderBufferRef frame = gradientFrame();
        lwtest::ScratchDir scratch;
        const std::string raw = (scratch / "frame.uyvy").string();
        // The temporary stream is closed at the end of this statement, so all 4,147,200 bytes are
        // in the file before the command opens it.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame->getBaseAddress()), kWidth * 2 * kHeight);
        // The targets are made once, outside the timed body, so allocation does not count as
        // conversion time.
        CRenderBufferRef hub = CRenderBuffer::create('r408', kHeight, kWidth, kWidth * 4);
        CRenderBufferRef argb = CRenderBuffer::create(32, kHeight, kWidth, kWidth * 4);
        // -stream_loop counts the repeats after the first pass: 299 repeats give 300 frames. The
        // frame size is spelled out in the command and must change along with kWidth and kHeight.
        measureAgainst(state,
            "ffmpeg -v error -stream_loop " + std::to_string(kFrames - 1)
                + " -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i '" + raw
                + "' -threads 1 -filter_threads 1 -f rawvideo -pix_fmt argb -y /dev/null",
            [&] {
                rurize::convertRenderBuffer(frame, hub, 2);
                rurize::convertRenderBuffer(hub, argb, 2);
                // Together these two calls make the compiler treat the written pixels as used, so
                // the work cannot be dropped.
                benchmark::DoNotOptimize(argb->getBaseAddress());
                benchmark::ClobberMemory();
            });
    } catch (const std::exception& e) {
        // A failure marks this benchmark as skipped with its message and lets the others run; an
        // exception that escaped would end the whole program.
        state.SkipWithError(e.what());
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    }
}
BENCHMARK(BM_TwoVuyToARGBAgainstFfmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Scale2vuyAgainstFfmpeg(benchmark::State& state)
{
    try {
        CRenderBufferRef frame = gradientFrame();
        lwtest::ScratchDir scratch;
        const std::string raw = (scratch / "frame.uyvy").string();
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame->getBaseAddress()), kWidth * 2 * kHeight);
        // 960 × 540 with rows of kWidth bytes, since half the width at two bytes a pixel is 1920
        // bytes.
        CRenderBufferRef half = CRenderBuffer::create('2vuy', kHeight / 2, kWidth / 2, kWidth);
        measureAgainst(state,
            "ffmpeg -v error -stream_loop " + std::to_string(kFrames - 1)
                + " -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i '" + raw
                + "' -threads 1 -filter_threads 1 -vf scale=960:540:flags=bilinear -f rawvideo -pix_fmt "
                  "uyvy422 -y "
                  "/dev/null",
            [&] {
                // Scales straight from the full frame to the half-size one without leaving '2vuy',
                // as the command keeps uyvy422 on both sides.
                half->scale2vuy(frame, nullptr, nullptr);
                benchmark::DoNotOptimize(half->getBaseAddress());
                benchmark::ClobberMemory();
            });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    }
}
BENCHMARK(BM_Scale2vuyAgainstFfmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
