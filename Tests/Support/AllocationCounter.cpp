#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <new>

// The C allocation calls are defined here too, so that the allocations C libraries make (the
// resampler's, the codecs') are counted, apart from those of operator new. Each forwards to the
// allocator the process would have used without us (the sanitizer's, else the C library's),
// found with dlsym; the few allocations made while it is being found come from a small arena of
// our own and are never given back. The sanitizers' runtimes allocate before they have set up
// their own state, so nothing on the allocation path is instrumented, and its counters are plain
// words changed with the compiler's atomic builtins (std::atomic's members are out-of-line,
// instrumented calls in a debug build).

// A sanitizer runtime linked into the executable itself (clang's way) comes before nothing that
// RTLD_NEXT finds, but answers under these names; a shared one (gcc's) answers under both.
extern "C" {
void* __interceptor_malloc(std::size_t) __attribute__((weak));
void* __interceptor_calloc(std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_realloc(void*, std::size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
int __interceptor_posix_memalign(void**, std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_aligned_alloc(std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_memalign(std::size_t, std::size_t) __attribute__((weak));
}

namespace
{
// Static TLS: reading these never allocates, also inside malloc.
#define LW_TLS thread_local __attribute__((tls_model("initial-exec")))
LW_TLS std::uint64_t t_allocations = 0;
LW_TLS std::uint64_t t_frees = 0;
// Calls of the C allocation functions and of free (see cCalls()).
LW_TLS std::uint64_t t_cCalls = 0;
// Allocations through operator new only: FailingAllocationScope counts these.
LW_TLS std::uint64_t t_newAllocations = 0;
// While t_failing, allocation number t_failFrom through operator new of this thread and every
// later one fail.
LW_TLS bool t_failing = false;
LW_TLS std::uint64_t t_failFrom = 0;
LW_TLS std::uint64_t t_failures = 0;
#undef LW_TLS
std::uint64_t g_allocations = 0;
std::uint64_t g_liveBytes = 0;
std::uint64_t g_peakBytes = 0;

#define LW_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))

LW_UNINSTRUMENTED std::uint64_t load(const std::uint64_t& word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}
LW_UNINSTRUMENTED void store(std::uint64_t& word, std::uint64_t value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

struct NextAllocator {
    void* (*malloc)(std::size_t);
    void* (*calloc)(std::size_t, std::size_t);
    void* (*realloc)(void*, std::size_t);
    void (*free)(void*);
    int (*posix_memalign)(void**, std::size_t, std::size_t);
    void* (*aligned_alloc)(std::size_t, std::size_t);
    void* (*memalign)(std::size_t, std::size_t);
};
NextAllocator g_next {};
int g_nextState = 0; // 0 not looked up, 1 being looked up, 2 found

// The arena: bump allocation, each block preceded by its size (for realloc), never freed.
constexpr std::size_t kArenaBytes = 64 * 1024;
alignas(64) unsigned char g_arena[kArenaBytes];
std::size_t g_arenaUsed = 0;

LW_UNINSTRUMENTED bool inArena(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= g_arena && b < g_arena + kArenaBytes;
}

LW_UNINSTRUMENTED void* arenaAllocate(std::size_t size, std::size_t alignment)
{
    alignment = alignment < 16 ? 16 : alignment;
    std::size_t used = __atomic_load_n(&g_arenaUsed, __ATOMIC_RELAXED);
    for (;;) {
        const std::size_t start = (used + sizeof(std::size_t) + alignment - 1) / alignment * alignment;
        if (start + size > kArenaBytes)
            return nullptr;
        if (__atomic_compare_exchange_n(
                &g_arenaUsed, &used, start + size, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            __builtin_memcpy(g_arena + start - sizeof(std::size_t), &size, sizeof(std::size_t));
            return g_arena + start; // zeros: the arena is static and never reused
        }
    }
}

LW_UNINSTRUMENTED std::size_t arenaSize(const void* p)
{
    std::size_t size = 0;
    __builtin_memcpy(&size, static_cast<const unsigned char*>(p) - sizeof(std::size_t), sizeof(std::size_t));
    return size;
}

// The next allocator, or null while it is being looked up (the caller then uses the arena).
LW_UNINSTRUMENTED const NextAllocator* next()
{
    if (__atomic_load_n(&g_nextState, __ATOMIC_ACQUIRE) == 2)
        return &g_next;
    int expected = 0;
    if (!__atomic_compare_exchange_n(&g_nextState, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return nullptr;
    NextAllocator found { __interceptor_malloc, __interceptor_calloc, __interceptor_realloc,
        __interceptor_free, __interceptor_posix_memalign, __interceptor_aligned_alloc,
        __interceptor_memalign };
    if (found.malloc && found.calloc && found.realloc && found.free && found.posix_memalign
        && found.aligned_alloc && found.memalign) {
        g_next = found;
        __atomic_store_n(&g_nextState, 2, __ATOMIC_RELEASE);
        return &g_next;
    }
    found.malloc = reinterpret_cast<decltype(found.malloc)>(dlsym(RTLD_NEXT, "malloc"));
    found.calloc = reinterpret_cast<decltype(found.calloc)>(dlsym(RTLD_NEXT, "calloc"));
    found.realloc = reinterpret_cast<decltype(found.realloc)>(dlsym(RTLD_NEXT, "realloc"));
    found.free = reinterpret_cast<decltype(found.free)>(dlsym(RTLD_NEXT, "free"));
    found.posix_memalign
        = reinterpret_cast<decltype(found.posix_memalign)>(dlsym(RTLD_NEXT, "posix_memalign"));
    found.aligned_alloc = reinterpret_cast<decltype(found.aligned_alloc)>(dlsym(RTLD_NEXT, "aligned_alloc"));
    found.memalign = reinterpret_cast<decltype(found.memalign)>(dlsym(RTLD_NEXT, "memalign"));
    if (!found.malloc || !found.calloc || !found.realloc || !found.free || !found.posix_memalign
        || !found.aligned_alloc || !found.memalign)
        std::abort();
    g_next = found;
    __atomic_store_n(&g_nextState, 2, __ATOMIC_RELEASE);
    return &g_next;
}

LW_UNINSTRUMENTED void noteLive(std::uint64_t bytes)
{
    const std::uint64_t live = __atomic_add_fetch(&g_liveBytes, bytes, __ATOMIC_RELAXED);
    std::uint64_t peak = load(g_peakBytes);
    while (live > peak
        && !__atomic_compare_exchange_n(
            &g_peakBytes, &peak, live, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) { }
}

// One allocation of this thread through operator new, its block (null: none) counted live.
LW_UNINSTRUMENTED void noteAllocation(void* p)
{
    ++t_allocations;
    __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
    if (p && !inArena(p))
        noteLive(malloc_usable_size(p));
}

LW_UNINSTRUMENTED void* nextAlignedAllocate(std::size_t size, std::size_t alignment)
{
    const NextAllocator* n = next();
    if (!n)
        return arenaAllocate(size, alignment);
    if (alignment > alignof(std::max_align_t)) {
        void* p = nullptr;
        return n->posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
    }
    return n->malloc(size);
}

LW_UNINSTRUMENTED void nextFree(void* p) noexcept
{
    if (!p || inArena(p))
        return;
    if (const NextAllocator* n = next())
        n->free(p);
}

LW_UNINSTRUMENTED void* countedAllocate(std::size_t size, std::size_t alignment)
{
    if (t_failing && t_newAllocations >= t_failFrom) {
        ++t_failures;
        return nullptr;
    }
    ++t_newAllocations;
    void* p = nextAlignedAllocate(size == 0 ? 1 : size, alignment);
    noteAllocation(p);
    return p;
}

LW_UNINSTRUMENTED void countedFree(void* p) noexcept
{
    if (!p)
        return;
    ++t_frees;
    if (!inArena(p))
        __atomic_sub_fetch(&g_liveBytes, malloc_usable_size(p), __ATOMIC_RELAXED);
    nextFree(p);
}

LW_UNINSTRUMENTED void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* p = countedAllocate(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

extern "C" {
LW_UNINSTRUMENTED void* malloc(std::size_t size) noexcept
{
    void* p = nextAlignedAllocate(size, 0);
    ++t_cCalls;
    return p;
}

LW_UNINSTRUMENTED void* calloc(std::size_t count, std::size_t size) noexcept
{
    void* p = nullptr;
    if (const NextAllocator* n = next())
        p = n->calloc(count, size);
    else if (size == 0 || count <= kArenaBytes / size)
        p = arenaAllocate(count * size, 0);
    ++t_cCalls;
    return p;
}

LW_UNINSTRUMENTED void* realloc(void* old, std::size_t size) noexcept
{
    if (old && inArena(old)) {
        // Moved out of the arena, which keeps the old block.
        void* p = malloc(size);
        if (p)
            __builtin_memcpy(p, old, size < arenaSize(old) ? size : arenaSize(old));
        return p;
    }
    const NextAllocator* n = next();
    if (!n)
        return old ? nullptr : malloc(size);
    void* p = n->realloc(old, size);
    ++t_cCalls;
    return p;
}

LW_UNINSTRUMENTED void free(void* p) noexcept
{
    if (!p || inArena(p))
        return;
    ++t_cCalls;
    nextFree(p);
}

LW_UNINSTRUMENTED int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    const NextAllocator* n = next();
    int status = 0;
    if (n) {
        status = n->posix_memalign(out, alignment, size);
    } else {
        *out = arenaAllocate(size, alignment);
        status = *out ? 0 : ENOMEM;
    }
    ++t_cCalls;
    return status;
}

LW_UNINSTRUMENTED void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    const NextAllocator* n = next();
    void* p = n ? n->aligned_alloc(alignment, size) : arenaAllocate(size, alignment);
    ++t_cCalls;
    return p;
}

LW_UNINSTRUMENTED void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    const NextAllocator* n = next();
    void* p = n ? n->memalign(alignment, size) : arenaAllocate(size, alignment);
    ++t_cCalls;
    return p;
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
    return load(g_allocations);
}
std::uint64_t liveAllocationBytes() noexcept
{
    return load(g_liveBytes);
}

AllocationScope::AllocationScope() noexcept
    : m_threadStart(threadAllocationCount())
    , m_threadFreesStart(threadFreeCount())
    , m_threadCCallsStart(t_cCalls)
    , m_processStart(processAllocationCount())
    , m_bytesStart(liveAllocationBytes())
{
    store(g_peakBytes, m_bytesStart);
}
std::uint64_t AllocationScope::count() const noexcept
{
    return threadAllocationCount() - m_threadStart;
}
std::uint64_t AllocationScope::frees() const noexcept
{
    return threadFreeCount() - m_threadFreesStart;
}
std::uint64_t AllocationScope::cCalls() const noexcept
{
    return t_cCalls - m_threadCCallsStart;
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
    t_failFrom = t_newAllocations + succeeding;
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
    const std::uint64_t peak = load(g_peakBytes);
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
