// The value of a 10,000-point envelope at a position (the read the middleman makes for every
// envelope on every slice), against a bare binary search plus linear interpolation over plain
// arrays of the same points in the same run, called through a function pointer the compiler
// cannot see through.
//
// Each iteration times a batch of reads each way, interleaved, at the same random positions.
// Counters: ratio_to_bare (envelope time / bare time; at most 3 is the target) and allocations
// (heap allocations made by the envelope's reads over the whole run; 0 expected).

#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopParameter.h"

#include <AllocationCounter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

constexpr std::uint32_t kPoints = 10000;
constexpr int kReadsPerBatch = 1024;

struct Points {
    std::vector<double> positions;
    std::vector<float> values;
};

using BareValue = float (*)(const Points&, double);

float bareValueAtPosition(const Points& points, double p)
{
    const auto ub
        = std::upper_bound(points.positions.begin(), points.positions.end(), p) - points.positions.begin();
    if (ub == 0)
        return points.values.front();
    const auto i = std::size_t(ub - 1);
    if (i + 1 == points.positions.size())
        return points.values[i];
    const float t = float((p - points.positions[i]) / (points.positions[i + 1] - points.positions[i]));
    return points.values[i] + t * (points.values[i + 1] - points.values[i]);
}

// Opaque to the optimiser.
BareValue volatile gBareValueAtPosition = bareValueAtPosition;

struct Fixture {
    std::shared_ptr<Envelope> envelope = std::make_shared<Envelope>();
    Points points;
    std::vector<double> queries;

    Fixture()
    {
        std::mt19937 random(28);
        std::uniform_real_distribution<double> step(0.01, 2.0);
        std::uniform_real_distribution<float> level(0.0f, 1.0f);
        envelope->setParameter(LoopParameter::parameterWithID(40, "Level", 0.0f, 0.0f, 1.0f, 0));
        double p = 0;
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            const float v = level(random);
            points.positions.push_back(p);
            points.values.push_back(v);
            envelope->appendObject(std::make_shared<EnvelopePoint>(p, 0, v));
            p += step(random);
        }
        std::uniform_real_distribution<double> anywhere(0.0, p);
        for (int i = 0; i < kReadsPerBatch; ++i)
            queries.push_back(anywhere(random));
    }
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

void ValueAtPosition(benchmark::State& state)
{
    const Fixture& f = fixture();
    double envelopeSeconds = 0, bareSeconds = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            const lwtest::AllocationScope scope;
            for (double q : f.queries)
                benchmark::DoNotOptimize(f.envelope->envelopeValueAtPosition(q));
            allocations += scope.count();
        }
        const auto middle = std::chrono::steady_clock::now();
        const BareValue bare = gBareValueAtPosition;
        for (double q : f.queries)
            benchmark::DoNotOptimize(bare(f.points, q));
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(middle - start).count();
        envelopeSeconds += seconds;
        bareSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kReadsPerBatch);
    state.counters["ratio_to_bare"] = envelopeSeconds / bareSeconds;
    state.counters["allocations"] = double(allocations);
}

} // namespace

BENCHMARK(ValueAtPosition)->UseManualTime()->Unit(benchmark::kMicrosecond);
