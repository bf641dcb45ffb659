// The position search of a sequence of 100,000 objects (relativities 0 and 5), against the bare
// binary search (std::upper_bound and std::lower_bound) over a plain vector of the same positions
// in the same run. The bare searches are called through a function pointer the compiler cannot
// see through, as the sequence's search is.
//
// Each iteration times the next batch of a long stream of random positions each way, the same
// batch both ways: a batch never comes back soon enough to find its search paths still in cache,
// for either search. Counters: ratio_to_bare (sequence time / bare time) and allocations (heap
// allocations made by the sequence's searches, counted over the whole run; 0 expected).

#include "CSequence.h"

#include <AllocationCounter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

constexpr std::uint32_t kObjects = 100000;
constexpr std::size_t kSearchesPerBatch = 1024;
// 8 MiB of positions, 1024 batches: far more search paths than the caches hold.
constexpr std::size_t kStreamedQueries = kSearchesPerBatch * 1024;

using BareSearch = std::uint32_t (*)(const std::vector<double>&, double);

std::uint32_t bareStartAtOrBefore(const std::vector<double>& positions, double p)
{
    const auto ub
        = std::uint32_t(std::upper_bound(positions.begin(), positions.end(), p) - positions.begin());
    return ub == 0 ? std::uint32_t(positions.size()) : ub - 1;
}

std::uint32_t bareStartAt(const std::vector<double>& positions, double p)
{
    return std::uint32_t(std::lower_bound(positions.begin(), positions.end(), p) - positions.begin());
}

// Opaque to the optimiser.
BareSearch volatile gBareStartAtOrBefore = bareStartAtOrBefore;
BareSearch volatile gBareStartAt = bareStartAt;

struct Fixture {
    loop::CSequenceRef sequence { new loop::CSequence() };
    std::vector<double> positions;
    std::vector<double> queries;

    Fixture()
    {
        std::mt19937 random(27);
        std::uniform_real_distribution<double> step(0.0, 2.0);
        double p = 0;
        positions.reserve(kObjects);
        for (std::uint32_t i = 0; i < kObjects; ++i) {
            p += step(random);
            positions.push_back(p);
            sequence->appendObject(loop::CSequencedObjectRef(new loop::CSequencedObject(p, 1.0)));
        }
        std::uniform_int_distribution<std::uint32_t> pick(0, kObjects - 1);
        queries.reserve(kStreamedQueries);
        for (std::size_t i = 0; i < kStreamedQueries; ++i)
            queries.push_back(
                i % 2 ? positions[pick(random)] : std::uniform_real_distribution<double>(0, p)(random));
    }
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

void searchAgainstBare(
    benchmark::State& state, loop::SequenceRelativity relativity, BareSearch volatile& bare)
{
    const Fixture& f = fixture();
    double sequenceSeconds = 0, bareSeconds = 0;
    std::uint64_t allocations = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const double* batch = f.queries.data() + next;
        next = (next + kSearchesPerBatch) % kStreamedQueries;
        const auto start = std::chrono::steady_clock::now();
        {
            const lwtest::AllocationScope scope;
            for (std::size_t i = 0; i < kSearchesPerBatch; ++i)
                benchmark::DoNotOptimize(f.sequence->objectIndexAtPosition(batch[i], relativity));
            allocations += scope.count();
        }
        const auto middle = std::chrono::steady_clock::now();
        const BareSearch search = bare;
        for (std::size_t i = 0; i < kSearchesPerBatch; ++i)
            benchmark::DoNotOptimize(search(f.positions, batch[i]));
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(middle - start).count();
        sequenceSeconds += seconds;
        bareSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * kSearchesPerBatch));
    state.counters["ratio_to_bare"] = sequenceSeconds / bareSeconds;
    state.counters["allocations"] = double(allocations);
}

void StartAtOrBefore(benchmark::State& state)
{
    searchAgainstBare(state, loop::kRelativityStartAtOrBefore, gBareStartAtOrBefore);
}

void StartAt(benchmark::State& state)
{
    searchAgainstBare(state, loop::kRelativityStartAt, gBareStartAt);
}

} // namespace

BENCHMARK(StartAtOrBefore)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(StartAt)->UseManualTime()->Unit(benchmark::kMicrosecond);
