// A 1920 × 1080 b64a → R4fl conversion split over 2 and 4 threads, each as a speed-up over the same
// conversion on the calling thread alone, measured in the same run. Target: a speed-up of at least
// 0.7 times the thread count (linear scaling is the physical limit). Beside it, the same bands
// moving the same bytes with no arithmetic (8 read and 16 written a pixel): the scaling the
// memory of this machine allows, measured in the same run. Run pinned to as many processors as
// threads; 8 threads skip on a machine with fewer processors.

#include "WorkerBands.h"

#include "CJQ16BitConverters.h"

#include <BenchmarkSupport.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{

constexpr int kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// Each row's 8 bytes a pixel copied twice into its 16-byte-a-pixel destination.
class CopyRows : public Glimmard::CJQProcessor
{
public:
    int process(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes,
        void* dst, std::ptrdiff_t dstRowBytes) const override
    {
        const auto* s = static_cast<const std::uint8_t*>(src);
        auto* d = static_cast<std::uint8_t*>(dst);
        const std::size_t bytes = std::size_t(width) * 8;
        for (std::uint32_t y = 0; y < height; ++y, s += srcRowBytes, d += dstRowBytes) {
            lwtest::opaqueMemcpy(d, s, bytes);
            lwtest::opaqueMemcpy(d + bytes, s, bytes);
        }
        return 0;
    }
};

void runOnThreads(benchmark::State& state, const Glimmard::CJQProcessor& converter)
{
    const int threads = int(state.range(0));
    if (unsigned(threads) > std::thread::hardware_concurrency()) {
        state.SkipWithError("fewer processors than threads");
        return;
    }
    std::vector<std::uint8_t> src(std::size_t(kWidth) * 8 * kHeight), dst(std::size_t(kWidth) * 16 * kHeight);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = std::uint8_t(i * 131 + (i >> 9));
    Glimmard::CJQThreadManager single(1), manager(threads);
    auto run = [&](Glimmard::CJQThreadManager& m) {
        m.runProcessor(converter, kWidth, kHeight, src.data(), kWidth * 8, dst.data(), kWidth * 16);
    };
    run(single);
    std::vector<double> ratios;
    for (auto _ : state) {
        // Baseline and threaded runs alternate, so that both see the same load; a few calls each.
        const double one = lwtest::secondsPerCall(3, dst.data(), [&] { run(single); });
        const double many = lwtest::secondsPerCall(3, dst.data(), [&] { run(manager); });
        state.SetIterationTime(many);
        ratios.push_back(one / many);
    }
    state.counters["speedup_over_one_thread"] = lwtest::percentile(ratios, 0.5);
    state.counters["speedup_per_thread"] = lwtest::percentile(ratios, 0.5) / threads;
    state.counters["speedup_min"] = lwtest::percentile(ratios, 0);
    state.counters["speedup_max"] = lwtest::percentile(ratios, 1);
}

void ConvertB64aToR4flOnThreads(benchmark::State& state)
{
    // Gamma 1.8: the built-in table, as the movie layer converts decoded frames.
    runOnThreads(state, Glimmard::CJQ_b64aToR4fl(1.8f, false));
}
BENCHMARK(ConvertB64aToR4flOnThreads)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

void CopySameBytesOnThreads(benchmark::State& state)
{
    runOnThreads(state, CopyRows());
}
BENCHMARK(CopySameBytesOnThreads)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

} // namespace
