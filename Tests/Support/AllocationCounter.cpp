#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace
{
thread_local std::uint64_t t_allocations = 0;
thread_local std::uint64_t t_frees = 0;
// While t_failing, allocation number t_failFrom of this thread and every later one fail.
thread_local bool t_failing = false;
thread_local std::uint64_t t_failFrom = 0;
thread_local std::uint64_t t_failures = 0;
std::atomic<std::uint64_t> g_allocations { 0 };
std::atomic<std::uint64_t> g_liveBytes { 0 };
std::atomic<std::uint64_t> g_peakBytes { 0 };

void* countedAllocate(std::size_t size, std::size_t alignment)
{
    if (t_failing && t_allocations >= t_failFrom) {
        ++t_failures;
        return nullptr;
    }
    ++t_allocations;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        if (posix_memalign(&p, alignment, size) != 0)
            p = nullptr;
    } else {
        p = std::malloc(size);
    }
    if (p) {
        // The block's usable size, which the free below sees again.
        const std::uint64_t live
            = g_liveBytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
        std::uint64_t peak = g_peakBytes.load(std::memory_order_relaxed);
        while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) { }
    }
    return p;
}

void countedFree(void* p) noexcept
{
    if (!p)
        return;
    ++t_frees;
    g_liveBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* p = countedAllocate(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

namespace lwtest
{
std::uint64_t threadAllocationCount() noexcept
{
    return t_allocations;
}
std::uint64_t threadFreeCount() noexcept
{
    return t_frees;
}
std::uint64_t processAllocationCount() noexcept
{
    return g_allocations.load(std::memory_order_relaxed);
}
std::uint64_t liveAllocationBytes() noexcept
{
    return g_liveBytes.load(std::memory_order_relaxed);
}

AllocationScope::AllocationScope() noexcept
    : m_threadStart(threadAllocationCount())
    , m_threadFreesStart(threadFreeCount())
    , m_processStart(processAllocationCount())
    , m_bytesStart(liveAllocationBytes())
{
    g_peakBytes.store(m_bytesStart, std::memory_order_relaxed);
}
std::uint64_t AllocationScope::count() const noexcept
{
    return threadAllocationCount() - m_threadStart;
}
std::uint64_t AllocationScope::frees() const noexcept
{
    return threadFreeCount() - m_threadFreesStart;
}
std::uint64_t AllocationScope::processCount() const noexcept
{
    return processAllocationCount() - m_processStart;
}
FailingAllocationScope::FailingAllocationScope(std::uint64_t succeeding) noexcept
    : m_failuresStart(t_failures)
    , m_wasFailing(t_failing)
    , m_previousLimit(t_failFrom)
{
    t_failFrom = t_allocations + succeeding;
    t_failing = true;
}
FailingAllocationScope::~FailingAllocationScope()
{
    t_failing = m_wasFailing;
    t_failFrom = m_previousLimit;
}
std::uint64_t FailingAllocationScope::failures() const noexcept
{
    return t_failures - m_failuresStart;
}
std::uint64_t AllocationScope::peakBytes() const noexcept
{
    const std::uint64_t peak = g_peakBytes.load(std::memory_order_relaxed);
    return peak > m_bytesStart ? peak - m_bytesStart : 0;
}
} // namespace lwtest

void* operator new(std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al)
{
    return allocateOrThrow(size, std::size_t(al));
}
void* operator new[](std::size_t size, std::align_val_t al)
{
    return allocateOrThrow(size, std::size_t(al));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return countedAllocate(size, std::size_t(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return countedAllocate(size, std::size_t(al));
}
void operator delete(void* p) noexcept
{
    countedFree(p);
}
void operator delete[](void* p) noexcept
{
    countedFree(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    countedFree(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    countedFree(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    countedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    countedFree(p);
}
