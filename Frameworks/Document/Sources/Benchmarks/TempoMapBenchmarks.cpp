// One million conversions from beats to seconds on a 10,000-step tempo map, against a bare
// std::upper_bound over plain arrays of the same step starts with the same arithmetic, in the
// same run, called through a function pointer the compiler cannot see through.
//
// Each iteration times a million conversions each way, interleaved, at the same random beats.
// Counters: ratio_to_bare (map time / bare time; at most 2 is the target: the uncontended mutex
// and the search) and allocations (heap allocations made by the map's conversions; 0 expected).

#include "CEnvelopePoint.h"
#include "CTempoMap.h"

#include <AllocationCounter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

constexpr int kConversionsPerIteration = 1000000;
constexpr std::size_t kQueries = 4096; // a power of two, cycled

struct Steps {
    std::vector<double> beats;
    std::vector<float> tempos;
    std::vector<double> seconds;
};

using BareConversion = double (*)(const Steps&, double);

double bareBeatsToSeconds(const Steps& steps, double beats)
{
    const auto after = std::upper_bound(steps.beats.begin(), steps.beats.end(), beats);
    if (after == steps.beats.begin())
        return 0.0;
    const auto i = std::size_t(after - steps.beats.begin() - 1);
    return (beats - steps.beats[i]) * (60.0 / double(steps.tempos[i])) + steps.seconds[i];
}

// Opaque to the optimiser.
BareConversion volatile gBareBeatsToSeconds = bareBeatsToSeconds;

struct Fixture {
    loop::CTempoMapRef map { new loop::CTempoMap() };
    Steps steps;
    std::vector<double> queries;

    Fixture()
    {
        // A ramp over 10,000 beats: one step per beat.
        map->appendObject(loop::CSequencedObjectRef(new loop::CEnvelopePoint(0.0, 0, 60.0f)));
        map->appendObject(loop::CSequencedObjectRef(new loop::CEnvelopePoint(10000.0, 0, 240.0f)));
        for (const auto& step : map->steps()) {
            steps.beats.push_back(step.m_beats);
            steps.tempos.push_back(step.m_tempo);
            steps.seconds.push_back(step.m_seconds);
        }
        std::mt19937 random(29);
        std::uniform_real_distribution<double> anywhere(0.0, 10000.0);
        for (std::size_t i = 0; i < kQueries; ++i)
            queries.push_back(anywhere(random));
    }
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

void BeatsToSeconds(benchmark::State& state)
{
    const Fixture& f = fixture();
    const loop::CTempoMap& map = *f.map;
    double mapSeconds = 0, bareSeconds = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            const lwtest::AllocationScope scope;
            for (int i = 0; i < kConversionsPerIteration; ++i)
                benchmark::DoNotOptimize(map.beatsToSeconds(f.queries[std::size_t(i) & (kQueries - 1)]));
            allocations += scope.count();
        }
        const auto middle = std::chrono::steady_clock::now();
        const BareConversion bare = gBareBeatsToSeconds;
        for (int i = 0; i < kConversionsPerIteration; ++i)
            benchmark::DoNotOptimize(bare(f.steps, f.queries[std::size_t(i) & (kQueries - 1)]));
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(middle - start).count();
        mapSeconds += seconds;
        bareSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kConversionsPerIteration);
    state.counters["steps"] = double(f.map->numberOfSteps());
    state.counters["ratio_to_bare"] = mapSeconds / bareSeconds;
    state.counters["allocations"] = double(allocations);
}

} // namespace

BENCHMARK(BeatsToSeconds)->UseManualTime()->Unit(benchmark::kMillisecond);
