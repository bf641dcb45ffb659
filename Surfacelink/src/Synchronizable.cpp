/*
 * Builds a recursive lock with a condition variable on a plain mutex. An owner id and a depth
 * count let the holding thread lock again without touching the mutex. Waits need the lock held:
 * they save the depth, give the mutex up whole and restore both on waking, which may be spurious.
 */
#include "QZSynchronizable.h"

#include <mach/mach_time.h>

#include <algorithm>
#include <chrono>

namespace QZControlSurface
{

Synchronizable::Synchronizable() = default;
Synchronizable::~Synchronizable() = default;

void Synchronizable::Lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (mOwner.load(std::memory_order_acquire) == self) {
        ++mRecursion;
        return;
    }
    mMutex.lock();
    mRecursion = 0;
    mOwner.store(self, std::memory_order_release);
}

void Synchronizable::Unlock()
{
    // The depth counts only repeated locks: three Lock calls leave 2, so the third Unlock releases
    // the mutex.
    if (mRecursion > 0) {
        --mRecursion;
        return;
    }
    // Cleared while the mutex is still held; any later, it could erase the next holder's id.
    mOwner.store(std::thread::id(), std::memory_order_release);
    mMutex.unlock();
}

void Synchronizable::Wait()
{
    const std::uint32_t saved = mRecursion;
    mOwner.store(std::thread::id(), std::memory_order_release);
    mRecursion = 0;
    std::unique_lock<std::mutex> held(mMutex, std::adopt_lock);
    mCondition.wait(held);
    // Leaves the mutex locked for the caller; held's destructor would otherwise unlock it.
    held.release();
    mRecursion = saved;
    mOwner.store(std::this_thread::get_id(), std::memory_order_release);
}

bool Synchronizable::Wait(std::int64_t nanoseconds)
{
    if (nanoseconds < 0)
        return false;
    const std::uint32_t saved = mRecursion;
    mOwner.store(std::thread::id(), std::memory_order_release);
    mRecursion = 0;
    std::unique_lock<std::mutex> held(mMutex, std::adopt_lock);
    // Longer limits would overflow the clock's arithmetic; a few years is forever here.
    constexpr std::int64_t kLongest = 100'000'000'000'000'000;
    const std::cv_status status
        = mCondition.wait_for(held, std::chrono::nanoseconds(std::min(nanoseconds, kLongest)));
    held.release();
    mRecursion = saved;
    mOwner.store(std::this_thread::get_id(), std::memory_order_release);
    return status == std::cv_status::no_timeout;
}

bool Synchronizable::WaitUntil(std::uint64_t deadline)
{
    const std::uint64_t now = mach_absolute_time();
    // A past deadline gives 0 instead of wrapping to a huge unsigned value.
    const std::uint64_t left = deadline > now ? deadline - now : 0;
    return Wait(static_cast<std::int64_t>(left > std::uint64_t(INT64_MAX) ? INT64_MAX : left));
}

void Synchronizable::Notify()
{
    mCondition.notify_one();
}

void Synchronizable::NotifyAll()
{
    mCondition.notify_all();
}

} // namespace QZControlSurface
