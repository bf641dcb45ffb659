#pragma once
// The library's recursive lock with a condition variable. The owner may lock again; waiting gives
// up ownership and every recursion level for the wait and restores them afterwards.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace QZControlSurface
{

class Synchronizable
{
public:
    Synchronizable();
    virtual ~Synchronizable();
    Synchronizable(const Synchronizable&) = delete;
    Synchronizable& operator=(const Synchronizable&) = delete;

    void Lock();
    // Owner only.
    void Unlock();
    // Owner only. Waits for Notify or NotifyAll.
    void Wait();
    // False when nanoseconds ran out (at once when negative), true when woken.
    bool Wait(std::int64_t nanoseconds);
    // deadline: nanoseconds of the host clock (mach_absolute_time).
    bool WaitUntil(std::uint64_t deadline);
    // Need not hold the lock.
    void Notify();
    void NotifyAll();

private:
    std::mutex mMutex;
    std::atomic<std::thread::id> mOwner;
    std::uint32_t mRecursion = 0; // acquisitions beyond the first
    std::condition_variable mCondition;
};

// Holds a Synchronizable for a scope.
class SynchronizableScope
{
public:
    explicit SynchronizableScope(Synchronizable& lock)
        : mLock(lock)
    {
        mLock.Lock();
    }
    ~SynchronizableScope() { mLock.Unlock(); }
    SynchronizableScope(const SynchronizableScope&) = delete;
    SynchronizableScope& operator=(const SynchronizableScope&) = delete;

private:
    Synchronizable& mLock;
};

} // namespace QZControlSurface
