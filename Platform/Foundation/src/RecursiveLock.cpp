#include <Foundation/RecursiveLock.h>

#include <chrono>
#include <thread>

namespace Foundation
{

bool RecursiveLock::lockBeforeDate(const QDateTime& limit)
{
    if (m_mutex.try_lock())
        return true;
    const qint64 waitMs = limit.isValid() ? QDateTime::currentDateTimeUtc().msecsTo(limit) : 0;
    if (waitMs <= 0)
        return false;
    // Polled rather than a timed wait: the race checker does not see a lock taken by the timed
    // wait of the C library, and then reports the holder's unlock as one of a lock it does not hold.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (m_mutex.try_lock())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

} // namespace Foundation
