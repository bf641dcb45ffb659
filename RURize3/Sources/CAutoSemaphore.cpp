/*
 * Holds the named semaphore of a shared memory for a scope. The constructor takes no hold; the
 * caller does so with lock or tryLock. m_held records it, and the destructor returns a remaining
 * hold through unlock.
 */
#include "CAutoSemaphore.h"

#include "CException.h"

namespace rurize
{

// Keeps the address of the memory's semaphore reference, not a copy.
CAutoSemaphore::CAutoSemaphore(CSharedMemoryRef& memory)
    : m_semaphore(&memory->getSemaphore())
    , m_held(false)
{
}

CAutoSemaphore::~CAutoSemaphore() noexcept(false)
{
    unlock();
}

void CAutoSemaphore::checkLockable() const
{
    if (!m_semaphore || m_semaphore->isNull())
        CNullPointerException("Error: m_semaphore is null!").raise();
    if (m_held)
        CParamException("semaphore is already locked through CAutoSemaphore!").raise();
}

void CAutoSemaphore::lock()
{
    checkLockable();
    (*m_semaphore)->lock();
    m_held = true;
}

bool CAutoSemaphore::tryLock()
{
    checkLockable();
    m_held = (*m_semaphore)->tryLock();
    return m_held;
}

void CAutoSemaphore::unlock()
{
    if (m_held && m_semaphore && !m_semaphore->isNull()) {
        (*m_semaphore)->unlock();
        m_held = false;
    }
}

} // namespace rurize
