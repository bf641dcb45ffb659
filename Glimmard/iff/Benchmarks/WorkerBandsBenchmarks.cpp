// A 1920 × 1080 b64a → R4fl conversion split over 2 and 4 threads, each as a speed-up over the same
// conversion on the calling thread alone, measured in the same run. Target: a speed-up of at least
// 0.7 times the thread count (linear scaling is the physical limit).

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

void ConvertB64aToR4flOnThreads(benchmark::State& state)
{
    const int threads = int(state.range(0));
    if (unsigned(threads) > std::thread::hardware_concurrency()) {
        state.SkipWithError("fewer processors than threads");
        return;
    }
    std::vector<std::uint8_t> src(std::size_t(kWidth) * 8 * kHeight), dst(std::size_t(kWidth) * 16 * kHeight);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = std::uint8_t(i * 131 + (i >> 9));
    // Gamma 1.8: the built-in table, as the movie layer converts decoded frames.
    const Glimmard::CJQ_b64aToR4fl converter(1.8f, false);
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
}
BENCHMARK(ConvertB64aToR4flOnThreads)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

} // namespace
