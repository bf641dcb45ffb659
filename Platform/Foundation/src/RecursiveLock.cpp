#include <Foundation/RecursiveLock.h>

#include <chrono>

namespace Foundation
{

bool RecursiveLock::lockBeforeDate(const QDateTime& limit)
{
    const qint64 waitMs = limit.isValid() ? QDateTime::currentDateTimeUtc().msecsTo(limit) : 0;
    if (waitMs <= 0)
        return m_mutex.try_lock();
    return m_mutex.try_lock_for(std::chrono::milliseconds(waitMs));
}

} // namespace Foundation
