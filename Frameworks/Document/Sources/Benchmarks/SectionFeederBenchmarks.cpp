// What a feeder reads of a section on the render thread (its source, its reading context and its
// channel window, through CFeederReadScope) against bare acquire loads of the same three values,
// in the same run; both run through function pointers the compiler cannot see through, a
// thousand reads a call.
//
// Counters: ratio_to_bare_loads (feeder time / bare time; the target is at most 3) and
// allocations_per_read (heap allocations on the reading side; the target is 0).

#include "CAudioSection.h"
#include "Tests/SectionTestSupport.h"

#include <AllocationCounter.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace
{

constexpr int kReadsPerCall = 1000;

struct BareValues {
    std::atomic<loop::IAudioSource*> source;
    std::atomic<loop::IFileContext*> context;
    std::atomic<std::uint64_t> channels;
};

std::uintptr_t readThroughScope(const void* object)
{
    const auto& section = *static_cast<const loop::CAudioSection*>(object);
    std::uintptr_t sum = 0;
    for (int read = 0; read < kReadsPerCall; ++read) {
        const loop::CAudioSection::CFeederReadScope scope(section);
        std::int32_t count = 0, first = 0;
        scope.getPlaybackChannels(count, first);
        sum += reinterpret_cast<std::uintptr_t>(scope.source())
            ^ reinterpret_cast<std::uintptr_t>(scope.fileContext());
        sum += std::uintptr_t(count + first);
    }
    return sum;
}

std::uintptr_t readBare(const void* object)
{
    const auto& values = *static_cast<const BareValues*>(object);
    std::uintptr_t sum = 0;
    for (int read = 0; read < kReadsPerCall; ++read) {
        const std::uint64_t channels = values.channels.load(std::memory_order_acquire);
        sum += reinterpret_cast<std::uintptr_t>(values.source.load(std::memory_order_acquire))
            ^ reinterpret_cast<std::uintptr_t>(values.context.load(std::memory_order_acquire));
        sum += std::uintptr_t(std::int32_t(channels >> 32) + std::int32_t(channels));
    }
    return sum;
}

using Reader = std::uintptr_t (*)(const void*);
Reader volatile gReadThroughScope = readThroughScope;
Reader volatile gReadBare = readBare;

void BM_FeederReadsAgainstBareLoads(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const doctest::FakeAudioSourceRef source
        = doctest::fakeSource(loop::IAudioSource::kSourceTypeLoop, 4.0, 2.0, 8);
    const loop::CAudioSectionRef section(new loop::CAudioSection(loop::IAudioSourceRef(source), 0.0, 4.0, 6));
    const loop::IFileContextRef context = section->fileContext();
    BareValues bare { { source.get() }, { context.get() }, { (std::uint64_t(6) << 32) | 0u } };

    std::chrono::duration<double> scopeTime {};
    std::chrono::duration<double> bareTime {};
    std::uint64_t allocations = 0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            lwtest::AllocationScope scope;
            benchmark::DoNotOptimize(gReadThroughScope(section.get()));
            allocations += scope.count();
        }
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(gReadBare(&bare));
        const auto end = Clock::now();
        scopeTime += middle - start;
        bareTime += end - middle;
        ++calls;
    }
    state.counters["ratio_to_bare_loads"]
        = bareTime.count() > 0.0 ? scopeTime.count() / bareTime.count() : 0.0;
    state.counters["allocations_per_read"]
        = calls ? double(allocations) / double(calls * kReadsPerCall) : 0.0;
}
BENCHMARK(BM_FeederReadsAgainstBareLoads);

} // namespace
