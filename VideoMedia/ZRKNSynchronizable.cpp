/*
 * Implements a recursive lock with a condition variable on one pthread mutex. The owner field
 * tells a nested Lock from a first one, and a wait lays the nesting depth aside and restores it
 * afterwards.
 */
#include "ZRKNSynchronizable.h"

#include <mach/mach_time.h>

#include <cerrno>

ZRKNSynchronizable::ZRKNSynchronizable()
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Wait builds its deadline from this same clock; the two must agree.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

ZRKNSynchronizable::~ZRKNSynchronizable()
{
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

void ZRKNSynchronizable::Lock()
{
    // m_owner only ever equals this thread when this thread wrote it.
    if (HeldByCurrentThread()) {
        ++m_count;
        return;
    }
    pthread_mutex_lock(&m_mutex);
    m_count = 0;
    m_owner = pthread_self();
}

void ZRKNSynchronizable::Unlock()
{
    // The count holds nested locks beyond the first, so 0 means the outermost. The owner is
    // cleared while the mutex is still held, or it could wipe the next thread's entry.
    if (m_count == 0) {
        m_owner = 0;
        pthread_mutex_unlock(&m_mutex);
    } else {
        --m_count;
    }
}

timespec ZRKNSynchronizable::DeadlineAfter(timespec now, std::int64_t nanoseconds)
{
    constexpr std::int64_t kBillion = 1'000'000'000;
    const std::int64_t seconds = nanoseconds / kBillion;
    std::int64_t nsec = std::int64_t(now.tv_nsec) + nanoseconds % kBillion;
    timespec deadline { now.tv_sec + time_t(seconds), 0 };
    // Carries into the seconds: 5.8 s plus 1,500,000,000 ns gives 1,300,000,000, stored as 7 s and
    // 300,000,000 ns.
    if (nsec >= kBillion) {
        nsec -= kBillion;
        ++deadline.tv_sec;
    }
    deadline.tv_nsec = long(nsec);
    return deadline;
}

bool ZRKNSynchronizable::Wait(std::int64_t nanoseconds)
{
    // A negative time fails at once without releasing the lock.
    if (nanoseconds < 0)
        return false;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = DeadlineAfter(now, nanoseconds);
    const std::int32_t count = m_count;
    m_count = 0;
    m_owner = 0;
    const int result = pthread_cond_timedwait(&m_condition, &m_mutex, &deadline);
    m_owner = pthread_self();
    m_count = count;
    // True can also be a spurious wakeup, so callers must recheck their condition.
    return result != ETIMEDOUT;
}

bool ZRKNSynchronizable::WaitUntil(std::uint64_t hostNanos)
{
    const std::uint64_t now = mach_absolute_time();
    return Wait(hostNanos > now ? std::int64_t(hostNanos - now) : 0);
}

void ZRKNSynchronizable::Wait()
{
    const std::int32_t count = m_count;
    m_count = 0;
    m_owner = 0;
    pthread_cond_wait(&m_condition, &m_mutex);
    m_owner = pthread_self();
    m_count = count;
}

void ZRKNSynchronizable::Signal()
{
    pthread_cond_signal(&m_condition);
}

void ZRKNSynchronizable::Broadcast()
{
    pthread_cond_broadcast(&m_condition);
}
