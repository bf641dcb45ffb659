// Copies between 1920 × 1080 '2vuy' frames against memcpy of the same bytes in the same run:
// a whole frame (counter ratio_to_memcpy, target at most 1.1), one field (target at most 1.5,
// against memcpy of the field's rows as one block), and a whole frame with its luma converted
// from gamma 2.2 to 1.8 (target at most 3).

#include "ZRKNVideoBuffer.h"

#include <BenchmarkSupport.h>

#include <CoreServices/MacMemory.h>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

namespace
{

struct Frames {
    ImageDescriptionHandle description = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', 1920, 1080);
    std::shared_ptr<ZRKNVideoBuffer> source = ZRKNVideoBuffer::bufferForImageDescription(description);
    std::shared_ptr<ZRKNVideoBuffer> target = ZRKNVideoBuffer::bufferForImageDescription(description);
    std::vector<unsigned char> plain = std::vector<unsigned char>(size_t(1920 * 2 * 1080));
    Frames()
    {
        if (!source || !target)
            throw std::runtime_error("no frame buffers");
        // Every byte value, so that the luma look-ups spread over the whole table.
        auto* bytes = static_cast<unsigned char*>(source->baseAddress());
        for (int at = 0; at < source->dataSize(); ++at)
            bytes[at] = static_cast<unsigned char>(at * 7 + at / 1024);
    }
    ~Frames() { DisposeHandle(reinterpret_cast<Handle>(description)); }
};

// Alternating slices of the copy and of memcpy, each kind counting its quickest slice, so that a
// burst of load on a shared machine falls on both alike.
template <class Copy> void compareWithMemcpy(benchmark::State& state, size_t baselineBytes, Copy&& copy)
{
    Frames frames;
    constexpr int kBatch = 20;
    double best = 1e9;
    double bestMemcpy = 1e9;
    for (auto _ : state) {
        best = std::min(best, lwtest::secondsPerCall(kBatch, frames.target->baseAddress(), [&] {
            copy(*frames.target, *frames.source);
        }));
        bestMemcpy = std::min(bestMemcpy, lwtest::secondsPerCall(kBatch, frames.plain.data(), [&] {
            lwtest::opaqueMemcpy(frames.plain.data(), frames.source->baseAddress(), baselineBytes);
        }));
    }
    state.counters["ratio_to_memcpy"] = best / bestMemcpy;
    state.counters["copy_ms"] = best * 1e3;
}

void BM_WholeFrameCopy(benchmark::State& state)
{
    compareWithMemcpy(state, size_t(1920 * 2 * 1080),
        [](ZRKNVideoBuffer& to, const ZRKNVideoBuffer& from) { to.copyFromBuffer(from); });
}

void BM_FieldCopy(benchmark::State& state)
{
    compareWithMemcpy(state, size_t(1920 * 2 * 540),
        [](ZRKNVideoBuffer& to, const ZRKNVideoBuffer& from) { to.copyUpperFieldFromBuffer(from); });
}

void BM_LumaGammaConversion(benchmark::State& state)
{
    compareWithMemcpy(state, size_t(1920 * 2 * 1080), [](ZRKNVideoBuffer& to, const ZRKNVideoBuffer& from) {
        to.convertToGamma(ZRKNVideoBuffer::kGamma1_8, from);
    });
}

BENCHMARK(BM_WholeFrameCopy)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldCopy)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LumaGammaConversion)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
