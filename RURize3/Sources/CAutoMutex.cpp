/*
 * Ties a mutex hold to a scope: the constructor can lock at once, and the destructor gives back a
 * hold that is left. m_held records the hold, so unlock does nothing without one and a second lock
 * is refused.
 */
#include "CAutoMutex.h"

#include "CException.h"

namespace rurize
{

CAutoMutex::CAutoMutex(CMutexRef& mutex, bool lockNow)
    : m_mutex(&mutex)
    , m_held(false)
{
    if (lockNow)
        lock();
}

CAutoMutex::~CAutoMutex() noexcept(false)
{
    unlock();
}

void CAutoMutex::checkLockable() const
{
    if (!m_mutex || m_mutex->isNull())
        CNullPointerException("Error: m_mutex is null!").raise();
    if (m_held)
        CParamException("mutex is already locked through CAutoMutex!").raise();
}

void CAutoMutex::lock()
{
    checkLockable();
    (*m_mutex)->lock();
    m_held = true;
}

bool CAutoMutex::tryLock()
{
    checkLockable();
    m_held = (*m_mutex)->tryLock();
    return m_held;
}

bool CAutoMutex::unlock()
{
    if (!m_held || !m_mutex || m_mutex->isNull())
        return false;
    // Cleared before the call, so if unlocking throws, the destructor does not try again.
    m_held = false;
    (*m_mutex)->unlock();
    return true;
}

CAutoMutex& CAutoMutex::operator=(const CMutexRef& ref)
{
    if (ref.isNull())
        CNullPointerException("Error: (CMutexRef) ref is null!").raise();
    *m_mutex = ref;
    return *this;
}

} // namespace rurize
