// The sample cache against its baseline, measured in the same run: a render read of 512 cached
// stereo float frames against a memcpy of the same 4 KiB through an opaque pointer, in batches
// that take turns. "median_ratio_to_memcpy" (target: at most 3) compares the median batches,
// "p999_ratio_to_memcpy" the 99.9th percentiles.

#include "BenchmarkSupport.h"
#include "CSampleCache.h"
#include "MixerAPI.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{

// Frames made on demand, so that the benchmark needs no file.
class ToneSource : public loop::IFileData
{
public:
    ToneSource()
        : IFileData(CURLRef())
    {
        AudioStreamBasicDescription format {};
        // Two-channel 32-bit floats at 44100 Hz, matching the two floats per frame that
        // readUncached writes.
        QZStreamFormatBuildDescription(2, 44100, kQZSamplesAreFloat, false, true, 32, &format);
        setFormat(format);
        // Ten seconds, 441000 frames, which is the end that readUncached clips to.
        setLengthInFrames(44100 * 10);
    }
    loop::IFileContextRef createContext(std::uint32_t) override { return {}; }
    std::int64_t readFrames(std::int64_t, std::int64_t, void*, bool) override { return 0; }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    std::int64_t readUncached(std::int64_t start, std::int64_t count, void* buffer) override
    {
        // Clips to the end: start 440900 with count 512 gives 100 frames, and a start past the end
        // gives 0 rather than a negative count.
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, lengthInFrames() - start));
        auto* out = static_cast<float*>(buffer);
        // Each value depends only on its absolute sample position, so a frame has the same content
        // whichever read fetches it. Start 600 begins with 1200 % 1000, written as 0.2.
        for (std::int64_t i = 0; i < 2 * n; ++i)
            out[i] = float((start * 2 + i) % 1000) / 1000;
        return n;
    }
};

void RenderReadOf512CachedStereoFramesAgainstMemcpy(benchmark::State& state)
{
    constexpr std::int64_t kFrames = 512;
    constexpr std::size_t kBytes = kFrames * 2 * sizeof(float);
    constexpr int kBatch = 100;
    loop::CSampleCache cache(loop::CSampleCache::Configuration { 65536, 100 });
    const loop::IFileDataRef source(new ToneSource());
    const std::int64_t perBlock = cache.framesPerBlock(*source);
    // The 40 blocks loaded here are the ones startOf cycles through, so the timed reads find their
    // frames cached.
    cache.prefetch(source.get(), 0, 40 * perBlock, loop::CSampleCache::kPrefetchNow, 0);
    cache.updateLRU(true);
    cache.preRender();
    std::vector<char> from(kBytes, 'y');
    std::vector<char> to(kBytes);
    // Starts inside blocks, never crossing one.
    const auto startOf
        = [perBlock](int i) { return std::int64_t(i % 40) * perBlock + (i * 97) % (perBlock - kFrames); };
    // One pair of clock reads covers 100 calls, which spreads the clock's own cost. The result is
    // the mean seconds per call, so the percentiles below rank batch means and not single calls.
    const auto timeBatch = [&](auto&& body) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            body(i);
            // Together these make the compiler treat the destination as used, so it cannot drop
            // the copy.
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kBatch;
    };
    std::vector<double> copies;
    std::vector<double> reads;
    for (auto _ : state) {
        copies.push_back(timeBatch([&](int) { lwtest::opaqueMemcpy(to.data(), from.data(), kBytes); }));
        const double read = timeBatch([&](int i) {
            // A non-blocking read that comes back short would look fast, so it ends the run
            // instead of being timed.
            if (cache.read(source.get(), startOf(i), kFrames, to.data(), loop::CSampleCache::kNonBlocking)
                != kFrames)
                throw std::runtime_error("render read missed");
        });
        reads.push_back(read);
        // Reports the whole batch of 100 reads, whereas median_read_ns below is for one read.
        state.SetIterationTime(read * kBatch);
    }
    cache.postRender();
    cache.forgetFile(source.get());
    if (!copies.empty()) {
        state.counters["median_ratio_to_memcpy"]
            = lwtest::percentile(reads, 0.5) / lwtest::percentile(copies, 0.5);
        state.counters["p999_ratio_to_memcpy"]
            = lwtest::percentile(reads, 0.999) / lwtest::percentile(copies, 0.999);
        state.counters["median_read_ns"] = lwtest::percentile(reads, 0.5) * 1e9;
    }
}
// Manual time keeps the memcpy batches out of the reported time. With 20000 iterations, about 20
// batches lie above the 99.9th percentile.
BENCHMARK(RenderReadOf512CachedStereoFramesAgainstMemcpy)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(20000);

} // namespace
