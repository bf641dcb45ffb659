#pragma once
// A recursive lock with a condition. Waits are measured on the host clock (CLOCK_MONOTONIC), so
// a change of the wall clock neither cuts a wait short nor stretches it.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

class ZRKNSynchronizable
{
public:
    ZRKNSynchronizable();
    virtual ~ZRKNSynchronizable();
    ZRKNSynchronizable(const ZRKNSynchronizable&) = delete;
    ZRKNSynchronizable& operator=(const ZRKNSynchronizable&) = delete;

    // The thread that holds the lock may take it again; each Lock needs its Unlock.
    void Lock();
    void Unlock();

    // The caller holds the lock. Each wait releases it entirely (whatever the recursion depth) and
    // takes it back at the same depth before answering.
    // At most nanoseconds; false when the time ran out or the wait is negative (no wait then).
    bool Wait(std::int64_t nanoseconds);
    // Until hostNanos on the host clock (mach_absolute_time); a past time waits 0.
    bool WaitUntil(std::uint64_t hostNanos);
    void Wait();
    void Signal();
    void Broadcast();
    bool HeldByCurrentThread() const { return pthread_equal(m_owner.load(), pthread_self()); }

    // The absolute CLOCK_MONOTONIC time nanoseconds after now, normalised (0 <= tv_nsec < 1e9).
    static timespec DeadlineAfter(timespec now, std::int64_t nanoseconds);

private:
    pthread_mutex_t m_mutex;
    std::atomic<pthread_t> m_owner { 0 }; // 0: free (no thread has id 0 here)
    std::int32_t m_count = 0;
    pthread_cond_t m_condition;
};
