#pragma once
// A lock the thread holding it may take again; it is free once every lock has its unlock.
// Not for the render thread (see DESIGN section 4): there, only tryLock.

#include <QDateTime>

#include <mutex>

namespace Foundation
{

class RecursiveLock
{
public:
    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() { m_mutex.lock(); }
    // Only by the thread that holds the lock.
    void unlock() { m_mutex.unlock(); }
    // Whether the lock was taken; never waits.
    bool tryLock() { return m_mutex.try_lock(); }
    // Waits until limit at most; a limit in the past tries once. Whether the lock was taken.
    bool lockBeforeDate(const QDateTime& limit);

private:
    std::recursive_timed_mutex m_mutex;
};

} // namespace Foundation
