#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <new>

namespace
{
// initial-exec: the allocation functions below run before and while threads set up their TLS.
#define LW_TLS thread_local __attribute__((tls_model("initial-exec")))
LW_TLS std::uint64_t t_allocations = 0;
LW_TLS std::uint64_t t_frees = 0;
// While t_failing, allocation number t_failFrom of this thread and every later one fail.
LW_TLS bool t_failing = false;
LW_TLS std::uint64_t t_failFrom = 0;
LW_TLS std::uint64_t t_failures = 0;
#undef LW_TLS
std::atomic<std::uint64_t> g_allocations { 0 };
std::atomic<std::uint64_t> g_liveBytes { 0 };
std::atomic<std::uint64_t> g_peakBytes { 0 };

// The allocator beneath ours: the C library's, or the sanitizer's that stands in for it. The
// look-up may itself allocate; those few blocks come from a static arena and are never freed.
struct NextAllocator {
    void* (*malloc)(std::size_t);
    void (*free)(void*);
    void* (*calloc)(std::size_t, std::size_t);
    void* (*realloc)(void*, std::size_t);
    int (*posix_memalign)(void**, std::size_t, std::size_t);
    void* (*aligned_alloc)(std::size_t, std::size_t);
    void* (*memalign)(std::size_t, std::size_t);
    void* (*valloc)(std::size_t);
    void* (*pvalloc)(std::size_t);
    void* (*reallocarray)(void*, std::size_t, std::size_t);
};

alignas(std::max_align_t) unsigned char g_arena[16384];
std::atomic<std::size_t> g_arenaUsed { 0 };
// 0: not looked up yet, 1: the look-up is under way, 2: ready. A plain flag, not a static made on
// first use: the sanitizers intercept those guards and may not be set up yet.
std::atomic<int> g_nextState { 0 };
NextAllocator g_next {};

bool inArena(const void* p)
{
    return p >= g_arena && p < g_arena + sizeof g_arena;
}

void* arenaAllocate(std::size_t size)
{
    const std::size_t rounded = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    const std::size_t at = g_arenaUsed.fetch_add(rounded);
    if (at + rounded > sizeof g_arena)
        std::abort();
    return g_arena + at;
}

template <class F> void resolve(F& slot, const char* name)
{
    slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The look-up is under way: allocations meanwhile take the arena.
bool resolving()
{
    return g_nextState.load(std::memory_order_acquire) == 1;
}

const NextAllocator& next()
{
    int state = g_nextState.load(std::memory_order_acquire);
    if (state == 2)
        return g_next;
    if (state == 0 && g_nextState.compare_exchange_strong(state, 1)) {
        resolve(g_next.malloc, "malloc");
        resolve(g_next.free, "free");
        resolve(g_next.calloc, "calloc");
        resolve(g_next.realloc, "realloc");
        resolve(g_next.posix_memalign, "posix_memalign");
        resolve(g_next.aligned_alloc, "aligned_alloc");
        resolve(g_next.memalign, "memalign");
        resolve(g_next.valloc, "valloc");
        resolve(g_next.pvalloc, "pvalloc");
        resolve(g_next.reallocarray, "reallocarray");
        g_nextState.store(2, std::memory_order_release);
        return g_next;
    }
    while (g_nextState.load(std::memory_order_acquire) != 2) { } // another thread looks them up
    return g_next;
}

// Counted before the call, which then is the function's last: compiled as a jump, it leaves the
// caller's own return address where the sanitizer looks for who allocated (the leak checker
// takes the dynamic linker's blocks as reachable by that address).
void noteAllocation()
{
    ++t_allocations;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}

// Live bytes follow operator new's blocks only: a block the C library handed out while the
// sanitizer was still setting up has no usable size to ask for.
void* trackBytes(void* p)
{
    if (!p)
        return p;
    // The block's usable size, which the delete below sees again.
    const std::uint64_t size = malloc_usable_size(p);
    const std::uint64_t live = g_liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::uint64_t peak = g_peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) { }
    return p;
}

// Operator new's own failure injection; the block itself comes from malloc, which counts it.
void* newAllocate(std::size_t size, std::size_t alignment) noexcept
{
    if (t_failing && t_allocations >= t_failFrom) {
        ++t_failures;
        return nullptr;
    }
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return trackBytes(std::malloc(size));
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? trackBytes(p) : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* p = newAllocate(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void countedFree(void* p) noexcept
{
    if (p)
        g_liveBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

// Every C allocation of the process comes here first: libraries beneath our code (the
// resampler, the audio server's client) allocate with malloc, not operator new.
extern "C" {

void* malloc(std::size_t size)
{
    if (resolving())
        return arenaAllocate(size);
    noteAllocation();
    return next().malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (resolving()) {
        if (size != 0 && count > SIZE_MAX / size)
            return nullptr;
        return arenaAllocate(count * size); // static storage: zeroed already
    }
    noteAllocation();
    return next().calloc(count, size);
}

void* realloc(void* old, std::size_t size)
{
    if (resolving())
        return arenaAllocate(size);
    if (inArena(old)) {
        // Never grown in practice: the look-up's blocks are small and stay put.
        noteAllocation();
        void* p = next().malloc(size);
        const auto arenaLeft = std::size_t(g_arena + sizeof g_arena - static_cast<unsigned char*>(old));
        if (p)
            std::memcpy(p, old, std::min(size, arenaLeft));
        return p;
    }
    if (size == 0 && old)
        ++t_frees; // a realloc to nothing is a free
    else
        noteAllocation();
    return next().realloc(old, size);
}

void* reallocarray(void* old, std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, count * size);
}

void free(void* p)
{
    if (!p || inArena(p))
        return;
    ++t_frees;
    next().free(p);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return next().posix_memalign(out, alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return next().aligned_alloc(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return next().memalign(alignment, size);
}

void* valloc(std::size_t size)
{
    noteAllocation();
    return next().valloc(size);
}

void* pvalloc(std::size_t size)
{
    noteAllocation();
    return next().pvalloc(size);
}

} // extern "C"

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
    return newAllocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return newAllocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return newAllocate(size, std::size_t(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return newAllocate(size, std::size_t(al));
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
