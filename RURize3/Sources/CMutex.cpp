/*
 * Keeps a pthread mutex and the m_locked flag in step: lock and tryLock set the flag after
 * acquiring, and unlock clears it before releasing. m_pMutex is non-null only between a successful
 * initialisation and destruction, and checkMutex tests it before each operation.
 */
#include "CMutex.h"

#include "CException.h"

#include <cerrno>

namespace rurize
{

CMutex::CMutex()
    : CMutex(Kind::plain)
{
}

CMutex::CMutex(Kind kind)
    : m_pMutex(nullptr)
    , m_locked(false)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // The other two kinds keep the default mutex type.
    if (kind == Kind::recursive)
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int result = pthread_mutex_init(&m_mutex, &attributes);
    // The attributes are released before the result is tested, so the throw below does not leak
    // them.
    pthread_mutexattr_destroy(&attributes);
    if (result != 0)
        throwCallFailure(result, "failed to allocate mutex");
    m_pMutex = &m_mutex;
}

CMutex::~CMutex() noexcept(false)
{
    if (m_pMutex) {
        // POSIX leaves destroying a locked mutex undefined, so a held one is released first.
        if (m_locked.load(std::memory_order_relaxed)) {
            m_locked.store(false, std::memory_order_relaxed);
            pthread_mutex_unlock(m_pMutex);
        }
        pthread_mutex_destroy(m_pMutex);
        m_pMutex = nullptr;
    }
}

void CMutex::checkMutex() const
{
    if (!m_pMutex)
        CNullPointerException("Error: m_pMutex is null!").raise();
}

void CMutex::throwCallFailure(int callError, const char* sentence)
{
    CMutexException failure(callError);
    failure.appendMessage("%s", sentence);
    failure.raise();
}

void CMutex::throwNotLocked()
{
    CParamException("it is not safe to change m_locked if the instance isn't locked!").raise();
}

bool CMutex::tryLock()
{
    checkMutex();
    const int result = pthread_mutex_trylock(m_pMutex);
    if (result == 0) {
        m_locked.store(true, std::memory_order_relaxed);
        return true;
    }
    // EBUSY is the ordinary answer when the mutex is taken, so it is not treated as a failure.
    if (result == EBUSY)
        return false;
    throwCallFailure(result, "couldn't lock POSIX mutex (non-blocking)");
}

void CMutex::lock()
{
    checkMutex();
    const int result = pthread_mutex_lock(m_pMutex);
    if (result != 0)
        throwCallFailure(result, "failed to achieve POSIX mutex lock (blocking)");
    if (m_locked.load(std::memory_order_relaxed))
        CParamException("mutex cannot be locked already!").raise();
    m_locked.store(true, std::memory_order_relaxed);
}

void CMutex::unlock()
{
    checkMutex();
    // The flag tells only that the mutex is held, not by which thread.
    if (!m_locked.load(std::memory_order_relaxed))
        throwNotLocked();
    // The flag must be cleared while the mutex is still held. After the release another thread
    // could lock and set it, and a late store here would wipe that out and make its unlock throw.
    m_locked.store(false, std::memory_order_relaxed);
    const int result = pthread_mutex_unlock(m_pMutex);
    if (result != 0)
        throwCallFailure(result, "couldn't unlock POSIX mutex (blocking)");
}

} // namespace rurize
