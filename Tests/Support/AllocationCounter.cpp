#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
thread_local std::uint64_t t_allocations = 0;
std::atomic<std::uint64_t> g_allocations { 0 };

void* countedAllocate(std::size_t size, std::size_t alignment)
{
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
    return p;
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
std::uint64_t processAllocationCount() noexcept
{
    return g_allocations.load(std::memory_order_relaxed);
}

AllocationScope::AllocationScope() noexcept
    : m_threadStart(threadAllocationCount())
    , m_processStart(processAllocationCount())
{
}
std::uint64_t AllocationScope::count() const noexcept
{
    return threadAllocationCount() - m_threadStart;
}
std::uint64_t AllocationScope::processCount() const noexcept
{
    return processAllocationCount() - m_processStart;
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
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
