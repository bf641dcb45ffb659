// Cost of the reference counts on every path: a retain/release pair against a bare atomic
// increment/decrement pair in the same run, CF's retain/release, and making a string from ASCII.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"

#include "AllocationCounter.h"

#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

namespace
{

// Has no data of its own, so the timings below are those of the reference count and the reference
// class.
class Counted : public rurize::CSharedObject
{
public:
    ~Counted() noexcept(false) override = default;
};

void reportAllocations(benchmark::State& state, const lwtest::AllocationScope& scope)
{
    // kAvgIterations divides the total by the number of passes, so 500 allocations over 1000
    // passes show as 0.5.
    state.counters["allocs/iter"]
        = benchmark::Counter(double(scope.count()), benchmark::Counter::kAvgIterations);
}

void BareAtomicPair(benchmark::State& state)
{
    // Starts at 1, so each pass goes from 1 to 2 and back.
    std::atomic<std::int32_t> count { 1 };
    for (auto _ : state) {
        count.fetch_add(1, std::memory_order_seq_cst);
        // Using the returned value keeps the compiler from dropping the pair as dead code.
        benchmark::DoNotOptimize(count.fetch_sub(1, std::memory_order_seq_cst));
    }
}
BENCHMARK(BareAtomicPair);

void RetainReleasePair(benchmark::State& state)
{
    rurize::CSharedObjectRef<Counted> held(new Counted());
    Counted* object = held.get();
    // Opened after the object is made, so that allocation comes before the scope.
    lwtest::AllocationScope scope;
    for (auto _ : state) {
        // held keeps its own reference throughout, so the release below does not destroy the
        // object.
        object->retain();
        object->release();
        benchmark::ClobberMemory();
    }
    reportAllocations(state, scope);
}
BENCHMARK(RetainReleasePair);

void ReferenceCopy(benchmark::State& state)
{
    rurize::CSharedObjectRef<Counted> held(new Counted());
    lwtest::AllocationScope scope;
    for (auto _ : state) {
        // The copy dies at the end of each pass, so its destructor is timed too.
        rurize::CSharedObjectRef<Counted> copy(held);
        benchmark::DoNotOptimize(copy);
    }
    reportAllocations(state, scope);
}
BENCHMARK(ReferenceCopy);

void CFRetainReleasePair(benchmark::State& state)
{
    CFStringRef string = CFStringCreateWithCString(nullptr, "retained", kCFStringEncodingUTF8);
    for (auto _ : state) {
        CFRetain(string);
        CFRelease(string);
        benchmark::ClobberMemory();
    }
    // Balances the create call; the pairs in the loop leave the count as they found it.
    CFRelease(string);
}
BENCHMARK(CFRetainReleasePair);

void CStringFromASCII(benchmark::State& state)
{
    for (auto _ : state) {
        // The reference goes out of scope in each pass, so giving the string up is timed along
        // with making it.
        rurize::CStringRef string(new rurize::CString("Drum Loop 04 (120 bpm)", kCFStringEncodingMacRoman));
        benchmark::DoNotOptimize(string.get());
    }
}
BENCHMARK(CStringFromASCII);

} // namespace
