#pragma once
// What the block caches (disk, sample, sample-rate-converting) share beneath their own rules:
// page-aligned block memory, the preference reads and the counters.

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace loop::cachesupport
{

// Allocates capacity bytes starting on a page boundary; data is set to the first page boundary
// strictly above the allocation, which the caller frees with std::free.
inline char* allocatePageAligned(std::size_t capacity, char*& data)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    char* allocation = static_cast<char*>(std::malloc(capacity + page));
    if (allocation == nullptr)
        throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(allocation);
    data = reinterpret_cast<char*>((start / page + 1) * page);
    return allocation;
}

// As allocatePageAligned, but mapped from the system on its own, so that freeing it
// (releaseMappedPageAligned with the same capacity) gives the memory back at once, whatever the
// allocator keeps of its heap.
inline char* mapPageAligned(std::size_t capacity, char*& data)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, capacity + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* allocation = static_cast<char*>(mapped);
    data = allocation + page;
    return allocation;
}

inline void releaseMappedPageAligned(char* allocation, std::size_t capacity) noexcept
{
    if (allocation != nullptr)
        munmap(allocation, capacity + std::size_t(sysconf(_SC_PAGESIZE)));
}

// A whole-number preference in [minimum, 65536], else fallback. The upper bound matters: the
// blocks are allocated from it. CF preferences see no registered defaults, so fallback is the default.
inline std::uint32_t integerPreference(CFStringRef key, long minimum, std::uint32_t fallback)
{
    Boolean valid = false;
    const CFIndex stored = CFPreferencesGetAppIntegerValue(key, kCFPreferencesCurrentApplication, &valid);
    return (valid && stored >= minimum && stored <= 65536) ? std::uint32_t(stored) : fallback;
}

inline void addIfAny(std::atomic<std::int32_t>& counter, std::int32_t amount) noexcept
{
    if (amount != 0)
        counter.fetch_add(amount, std::memory_order_relaxed);
}

} // namespace loop::cachesupport
