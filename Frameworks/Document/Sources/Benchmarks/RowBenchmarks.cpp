// Making and dropping one audio track (a 64-track document makes 64 as it opens): its time and
// its heap allocations, against making and dropping one bare row parameter in the same run,
// called through a function pointer the compiler cannot see through. A track makes 19
// parameters and 14 envelopes, each with its name looked up and its range read from the
// preferences, all served from memory once the first track has loaded them.
//
// Counters: ratio_to_parameter (track time / parameter time), track_microseconds and
// allocations_per_track (heap allocations of one track made and dropped).

#include "AudioTrack.h"
#include "LoopParameter.h"

#include <AllocationCounter.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace
{

using MakeParameter = void (*)();

void makeAndDropParameter()
{
    auto parameter = LoopParameter::parameterWithID(0, QStringLiteral("Volume"), 0.0f, -96.0f, 6.0f, 13);
    benchmark::DoNotOptimize(parameter.get());
}

// Opaque to the optimiser.
MakeParameter volatile gMakeParameter = makeAndDropParameter;

void BM_MakeAndDropAudioTrack(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    // The first track loads the string table and the preferences: not part of the figure.
    {
        AudioTrack warm(QStringLiteral("Track"));
        gMakeParameter();
    }
    std::chrono::duration<double> trackTime {};
    std::chrono::duration<double> parameterTime {};
    std::uint64_t allocations = 0;
    std::int64_t tracks = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            lwtest::AllocationScope scope;
            {
                AudioTrack track(QStringLiteral("Track"));
                benchmark::DoNotOptimize(&track);
            }
            allocations += scope.count();
        }
        const auto made = Clock::now();
        gMakeParameter();
        const auto end = Clock::now();
        trackTime += made - start;
        parameterTime += end - made;
        ++tracks;
    }
    if (tracks == 0 || parameterTime.count() <= 0.0)
        return;
    state.counters["ratio_to_parameter"] = trackTime / parameterTime;
    state.counters["track_microseconds"] = trackTime.count() * 1e6 / double(tracks);
    state.counters["allocations_per_track"] = double(allocations) / double(tracks);
}
BENCHMARK(BM_MakeAndDropAudioTrack)->Unit(benchmark::kMicrosecond);

} // namespace
