/*
 * Defines the blocking pthread and semaphore calls under their own names, so that calls from the
 * program arrive here first. Each one finds the real function through next, adds one to the
 * calling thread's counter and passes its arguments and result through unchanged.
 * BlockingLockScope reads the same counter twice and reports the difference. Calls are counted,
 * not actual waits: an uncontended lock adds one just like a contended one.
 */
#include "LockCounter.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

namespace
{

// Each thread has its own counter, so no synchronisation is needed. The initial-exec model reads
// it at a fixed offset from the thread pointer, without a call into the dynamic linker that could
// itself allocate or lock.
thread_local __attribute__((tls_model("initial-exec"))) std::uint64_t t_blockingLocks = 0;

// The function of that name beneath ours: the C library's, or the sanitizer's. Kept in a plain
// atomic, not a static made on first use: the sanitizers intercept those guards.
template <class F> F next(std::atomic<F>& slot, const char* name)
{
    // Threads that race on the first call may each look the name up, but they store the same
    // address, so no lock is needed. Later calls cost one atomic load.
    F f = slot.load(std::memory_order_acquire);
    if (!f) {
        // RTLD_NEXT starts the search after this object; a plain lookup could find the wrapper
        // itself and recurse without end.
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

} // namespace

namespace lwtest
{

std::uint64_t threadBlockingLockCount() noexcept
{
    return t_blockingLocks;
}

BlockingLockScope::BlockingLockScope() noexcept
    : m_start(t_blockingLocks)
{
}

// Must be called on the thread that built the scope, since it reads the caller's counter. If that
// stood at 5 on construction and is 8 now, the result is 3. Scopes may nest; the outer one also
// counts what the inner one sees.
std::uint64_t BlockingLockScope::count() const noexcept
{
    return t_blockingLocks - m_start;
}

} // namespace lwtest

extern "C" {

// Needs C linkage and the exact C signature to take the place of the library's function. Try-locks
// have no wrapper here and so go uncounted.
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    // Each wrapper has its own slot, constant-initialised to null, so it is usable even when a
    // lock is taken before main.
    static std::atomic<int (*)(pthread_mutex_t*)> slot { nullptr };
    const auto real = next(slot, "pthread_mutex_lock");
    // Counted before the real call, so a lock that blocks for long or returns an error is
    // included.
    ++t_blockingLocks;
    return real(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    static std::atomic<int (*)(pthread_rwlock_t*)> slot { nullptr };
    const auto real = next(slot, "pthread_rwlock_rdlock");
    ++t_blockingLocks;
    return real(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    static std::atomic<int (*)(pthread_rwlock_t*)> slot { nullptr };
    const auto real = next(slot, "pthread_rwlock_wrlock");
    ++t_blockingLocks;
    return real(lock);
}

int sem_wait(sem_t* semaphore)
{
    static std::atomic<int (*)(sem_t*)> slot { nullptr };
    const auto real = next(slot, "sem_wait");
    ++t_blockingLocks;
    return real(semaphore);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    static std::atomic<int (*)(pthread_cond_t*, pthread_mutex_t*)> slot { nullptr };
    const auto real = next(slot, "pthread_cond_wait");
    ++t_blockingLocks;
    return real(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
{
    static std::atomic<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)> slot { nullptr };
    const auto real = next(slot, "pthread_cond_timedwait");
    ++t_blockingLocks;
    return real(condition, mutex, until);
}

// Separate from the timedwait wrapper because the caller names the clock the deadline is measured
// on; libstdc++ can use it for steady-clock waits.
int pthread_cond_clockwait(
    pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const struct timespec* until)
{
    static std::atomic<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)> slot {
        nullptr
    };
    const auto real = next(slot, "pthread_cond_clockwait");
    ++t_blockingLocks;
    return real(condition, mutex, clock, until);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* until)
{
    static std::atomic<int (*)(pthread_mutex_t*, const struct timespec*)> slot { nullptr };
    const auto real = next(slot, "pthread_mutex_timedlock");
    ++t_blockingLocks;
    return real(mutex, until);
}

int sem_timedwait(sem_t* semaphore, const struct timespec* until)
{
    static std::atomic<int (*)(sem_t*, const struct timespec*)> slot { nullptr };
    const auto real = next(slot, "sem_timedwait");
    ++t_blockingLocks;
    return real(semaphore, until);
}

} // extern "C"
