// A reading context against its baselines, measured in the same run: a read of 512 stereo float
// frames through a context whose client format is the data's own, against a memcpy of 512 frames
// of the same data through an opaque pointer, in batches that take turns. The memcpy walks the
// data as the reads do, half its length away, so that neither warms the other's bytes.
// "median_ratio_to_memcpy" (target: at most 3) compares the median batches,
// "p999_ratio_to_memcpy" the 99.9th percentiles. "median_ratio_to_cached_memcpy" compares with a
// memcpy of one 4 KiB block that stays in the cache: what the reads would cost if the data cost
// nothing to fetch.

#include "BenchmarkSupport.h"
#include "CFileContext.h"
#include "IFileData.h"
#include "MixerAPI.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{

// Ten seconds of stereo float frames in memory, at a rate other than the engine's, so that the
// context reads them itself instead of through the converting cache.
class MemorySource : public loop::IFileData
{
public:
    MemorySource()
        : IFileData(CURLRef())
        , m_samples(std::size_t(441000) * 2)
    {
        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(2, 44100, kQZSamplesAreFloat, false, true, 32, &format);
        setFormat(format);
        setLengthInFrames(441000);
        for (std::size_t i = 0; i < m_samples.size(); ++i)
            m_samples[i] = float(i % 1000) / 1000;
    }
    loop::IFileContextRef createContext(std::uint32_t) override
    {
        return loop::IFileContextRef(new loop::CFileContext(loop::IFileDataRef(this)));
    }
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool) override
    {
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, lengthInFrames() - start));
        std::memcpy(buffer, m_samples.data() + start * 2, std::size_t(n) * 2 * sizeof(float));
        return n;
    }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    const float* samples() const { return m_samples.data(); }

private:
    std::vector<float> m_samples;
};

void ContextReadOf512StereoFloatFramesAgainstMemcpy(benchmark::State& state)
{
    constexpr std::int64_t kFrames = 512;
    constexpr std::size_t kBytes = kFrames * 2 * sizeof(float);
    constexpr int kBatch = 100;
    auto* memory = new MemorySource();
    const loop::IFileDataRef source(memory);
    const loop::IFileContextRef context = source->createContext(0);
    const std::int64_t length = source->lengthInFrames();
    std::vector<char> cached(kBytes, 'y');
    std::vector<float> to(kFrames * 2);
    // Consecutive frames, as playback reads them, from the start again near the end.
    const auto advance = [&](std::int64_t& frame) {
        if (frame + kFrames > length)
            frame = 0;
        const std::int64_t at = frame;
        frame += kFrames;
        return at;
    };
    std::int64_t next = 0;
    std::int64_t nextCopied = length / 2;
    const auto timeBatch = [&](auto&& body) { return lwtest::secondsPerCall(kBatch, to.data(), body); };
    std::vector<double> copies;
    std::vector<double> cachedCopies;
    std::vector<double> reads;
    for (auto _ : state) {
        copies.push_back(timeBatch(
            [&] { lwtest::opaqueMemcpy(to.data(), memory->samples() + advance(nextCopied) * 2, kBytes); }));
        cachedCopies.push_back(timeBatch([&] { lwtest::opaqueMemcpy(to.data(), cached.data(), kBytes); }));
        const double read = timeBatch([&] {
            AudioBufferList list { 1, { { 2, UInt32(kBytes), to.data() } } };
            if (context->readBuffers(advance(next), kFrames, list, false) != kFrames)
                throw std::runtime_error("the read came up short");
        });
        reads.push_back(read);
        state.SetIterationTime(read * kBatch);
    }
    if (!copies.empty()) {
        state.counters["median_ratio_to_memcpy"]
            = lwtest::percentile(reads, 0.5) / lwtest::percentile(copies, 0.5);
        state.counters["p999_ratio_to_memcpy"]
            = lwtest::percentile(reads, 0.999) / lwtest::percentile(copies, 0.999);
        state.counters["median_ratio_to_cached_memcpy"]
            = lwtest::percentile(reads, 0.5) / lwtest::percentile(cachedCopies, 0.5);
        state.counters["median_read_ns"] = lwtest::percentile(reads, 0.5) * 1e9;
    }
}
BENCHMARK(ContextReadOf512StereoFloatFramesAgainstMemcpy)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(20000);

} // namespace
