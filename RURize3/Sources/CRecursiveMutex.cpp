/*
 * Counts the holds on a recursive POSIX mutex next to the mutex itself. The count goes up after a
 * successful lock and down before the matching unlock, so the holder changes it while it has the
 * mutex. The locked flag stays true from the first hold to the last release.
 */
#include "CRecursiveMutex.h"

#include <cerrno>

namespace rurize
{

CRecursiveMutex::CRecursiveMutex()
    : CMutex(Kind::recursive)
    , m_holdCount(0)
{
}

CRecursiveMutex::~CRecursiveMutex() noexcept(false)
{
    if (m_pMutex) {
        for (; m_holdCount > 0; --m_holdCount)
            pthread_mutex_unlock(m_pMutex);
    }
    m_locked.store(false, std::memory_order_relaxed);
}

bool CRecursiveMutex::tryLock()
{
    checkMutex();
    const int result = pthread_mutex_trylock(m_pMutex);
    if (result == 0) {
        ++m_holdCount;
        m_locked.store(true, std::memory_order_relaxed);
        return true;
    }
    if (result == EBUSY)
        return false;
    throwCallFailure(result, "couldn't lock POSIX mutex (non-blocking)");
}

void CRecursiveMutex::lock()
{
    checkMutex();
    const int result = pthread_mutex_lock(m_pMutex);
    if (result != 0)
        throwCallFailure(result, "failed to achieve POSIX mutex lock (blocking)");
    ++m_holdCount;
    m_locked.store(true, std::memory_order_relaxed);
}

void CRecursiveMutex::unlock()
{
    checkMutex();
    if (!m_locked.load(std::memory_order_relaxed))
        throwNotLocked();
    // Must come before the POSIX unlock, after which another thread may take the mutex and change
    // the count. With two holds, the first unlock leaves 1 and the flag set.
    if (--m_holdCount == 0)
        m_locked.store(false, std::memory_order_relaxed);
    const int result = pthread_mutex_unlock(m_pMutex);
    if (result != 0)
        throwCallFailure(result, "couldn't unlock POSIX mutex (blocking)");
}

} // namespace rurize
