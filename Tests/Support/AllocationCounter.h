#pragma once
// Counts heap allocations made through operator new/new[], and apart from them the calls of the C
// allocation functions (malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign, free),
// so that render-path tests can prove they allocate nothing. Linking lw_test_support replaces the
// global allocation operators and the C functions.

#include <cstdint>

namespace lwtest
{

// Allocations made so far by the calling thread.
std::uint64_t threadAllocationCount() noexcept;
// Blocks freed so far through operator delete by the calling thread.
std::uint64_t threadFreeCount() noexcept;
// Allocations made so far by every thread of the process.
std::uint64_t processAllocationCount() noexcept;
// Bytes allocated through operator new (not the C functions) and not freed yet, by every thread
// (as the allocator rounds them).
std::uint64_t liveAllocationBytes() noexcept;

// Counts the allocations made while it lives: on the constructing thread (count()) and in the
// whole process (processCount()); and the most bytes that were live at once (peakBytes()).
class AllocationScope
{
public:
    AllocationScope() noexcept;
    std::uint64_t count() const noexcept;
    // Blocks the constructing thread freed through operator delete while the scope lived.
    std::uint64_t frees() const noexcept;
    // Calls the constructing thread made of the C allocation functions and free while the scope
    // lived: what C libraries (the resampler among them) allocate and give back.
    std::uint64_t cCalls() const noexcept;
    std::uint64_t processCount() const noexcept;
    // The most bytes live at any moment since the scope began, beyond those live when it began;
    // every thread counts. The scope resets the one process-wide peak when it begins, so only the
    // latest of nested or concurrent scopes measures it.
    std::uint64_t peakBytes() const noexcept;

private:
    std::uint64_t m_threadStart;
    std::uint64_t m_threadFreesStart;
    std::uint64_t m_threadCCallsStart;
    std::uint64_t m_processStart;
    std::uint64_t m_bytesStart;
};

// While it lives, the calling thread's allocations through operator new fail once `succeeding`
// more have been made: the throwing forms raise std::bad_alloc, the nothrow forms answer null.
// Other threads allocate as usual.
class FailingAllocationScope
{
public:
    explicit FailingAllocationScope(std::uint64_t succeeding = 0) noexcept;
    ~FailingAllocationScope();
    FailingAllocationScope(const FailingAllocationScope&) = delete;
    FailingAllocationScope& operator=(const FailingAllocationScope&) = delete;
    // Allocations refused so far.
    std::uint64_t failures() const noexcept;

private:
    std::uint64_t m_failuresStart;
    bool m_wasFailing;
    std::uint64_t m_previousLimit;
};

} // namespace lwtest
