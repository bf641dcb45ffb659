// DV output: compressing 300 720 × 480 '2vuy' frames to DV against ffmpeg compressing the same
// frames in the same run (counter ratio_to_ffmpeg, target at most 1.3), and packing the sound of
// 1,000 NTSC frames against memcpy of the same frames (counter ratio_to_memcpy, target at most 2).

#include "DVFrameAccess.h"
#include "ZRKNCompressor.h"
#include "ZRKNDVFrameMinder.h"
#include "ZRKNVideoBuffer.h"

#include <BenchmarkSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <CoreServices/MacMemory.h>
#include <QuickTime/Movies.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr int kCompressedFrames = 300;

// Times whole passes over the 300 frames and reports the fastest against ffmpeg encoding the same
// raw file. Making the frames and opening the compressor happen outside the loop, so they aren't
// measured.
void BM_CompressDV(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    const std::string raw = (scratch / "f.yuv").string();
    lwtest::commandOutput("ffmpeg -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v "
        + std::to_string(kCompressedFrames) + " -f rawvideo -pix_fmt uyvy422 -y '" + raw + "'");
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> pixels { std::istreambuf_iterator<char>(in), {} };
    // uyvy422 and '2vuy' are the same layout at 2 bytes per pixel, so a frame is 691,200 bytes. A
    // missing or failing ffmpeg leaves a different total and stops the benchmark.
    constexpr size_t kFrameBytes = 720 * 480 * 2;
    if (pixels.size() != kFrameBytes * kCompressedFrames)
        throw std::runtime_error("ffmpeg made no frames");

    EnterMovies();
    ImageDescriptionHandle description = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', 720, 480);
    std::vector<std::shared_ptr<ZRKNVideoBuffer>> frames;
    for (int i = 0; i < kCompressedFrames; ++i)
        frames.push_back(ZRKNVideoBuffer::bufferWrapperForImageDescription(
            description, 720 * 2, pixels.data() + i * kFrameBytes));
    ComponentDescription dv { compressorComponentType, 'dvc ', 'vrdn', 0, 0 };
    // A Rect lists top, left, bottom, right, so this is 720 wide and 480 high.
    const Rect device { 0, 0, 480, 720 };
    auto compressor
        = ZRKNCompressor::sequenceForVideoBuffer(*frames[0], device, FindNextComponent(nullptr, &dv));

    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (auto& frame : frames)
            compressor->compressFrameFromVideoBuffer(*frame);
        best
            = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // A 525-line DV frame has a fixed size: 10 sequences of 150 blocks of 80 bytes make
        // 120,000.
        if (frames.back()->compressedSize() != 120000)
            state.SkipWithError("no DV frame");
    }
    // This time covers the whole command, with process start and reading the file included.
    const double ffmpeg
        = lwtest::bestCommandSeconds("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s 720x480 -i '" + raw
                + "' -c:v dvvideo -f dv -y /dev/null",
            3);
    state.counters["compress_seconds"] = best;
    state.counters["ffmpeg_seconds"] = ffmpeg;
    state.counters["ratio_to_ffmpeg"] = best / ffmpeg;
    // The compressor and the frames go before the description they were made from, and all of them
    // before ExitMovies.
    compressor.reset();
    frames.clear();
    DisposeHandle(reinterpret_cast<Handle>(description));
    ExitMovies();
}

OSStatus pullNothing(std::uint8_t*, std::uint32_t, DVFramePullParams*, std::uint32_t)
{
    return noErr; // the block already holds the sound
}

// Packs one block of sound into 1,000 frames in place. pullNothing returns at once, so the time is
// that of the packing, while memcpy moves all 120,000 bytes of each frame.
void BM_PackNtscSound(benchmark::State& state)
{
    constexpr int kFrames = 1000;
    constexpr size_t kFrameBytes = 120000;
    std::vector<std::uint8_t> frames(kFrameBytes * kFrames), copies(kFrameBytes * kFrames);
    for (size_t i = 0; i < frames.size(); i += kFrameBytes)
        frames[i + 451] = 0; // 525-line DV
    ZRKNDVFrameMinder::SetAudioSettings(48000, 16, 2);
    DVFramePullHook hook;
    // 48,000 samples per second at 30000/1001 frames per second is 1601.6 per frame, so 1602 is
    // the longest block. For two channels that is 3204 values, or 6408 bytes.
    std::vector<std::int16_t> block(1602 * 2);
    // The values wrap around at 16 bits, so the block holds varied samples instead of silence.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = std::int16_t(i * 97);
    hook.pull = pullNothing;
    hook.params.channels = 2;
    hook.params.blockBytes = std::uint32_t(block.size() * sizeof block[0]);
    hook.params.block = block.data();

    double best = 1e9, bestMemcpy = 1e9;
    for (auto _ : state) {
        best = std::min(best, lwtest::secondsPerCall(1, frames.data(), [&] {
            for (int f = 0; f < kFrames; ++f)
                ZRKNDVFrameMinder::ProcessFrame(&hook, frames.data() + size_t(f) * kFrameBytes, kFrameBytes);
        }));
        bestMemcpy = std::min(bestMemcpy, lwtest::secondsPerCall(1, copies.data(), [&] {
            for (int f = 0; f < kFrames; ++f)
                lwtest::opaqueMemcpy(copies.data() + size_t(f) * kFrameBytes,
                    frames.data() + size_t(f) * kFrameBytes, kFrameBytes);
        }));
    }
    state.counters["pack_ms"] = best * 1e3;
    state.counters["memcpy_ms"] = bestMemcpy * 1e3;
    state.counters["ratio_to_memcpy"] = best / bestMemcpy;
}

// Fixed counts bound the run: 3 passes make 900 DV frames.
BENCHMARK(BM_CompressDV)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackNtscSound)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
