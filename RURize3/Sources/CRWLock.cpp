/*
 * Passes each call to a POSIX reader/writer lock with default attributes. The try calls return
 * false for any non-zero result, so a busy lock and an error look the same.
 */
#include "CRWLock.h"

namespace loop
{

CRWLock::CRWLock()
{
    pthread_rwlock_init(&m_lock, nullptr);
}

CRWLock::~CRWLock() noexcept(false)
{
    pthread_rwlock_destroy(&m_lock);
}

void CRWLock::lockRead()
{
    pthread_rwlock_rdlock(&m_lock);
}
bool CRWLock::tryLockRead()
{
    return pthread_rwlock_tryrdlock(&m_lock) == 0;
}
void CRWLock::unlockRead()
{
    pthread_rwlock_unlock(&m_lock);
}
void CRWLock::lockWrite()
{
    pthread_rwlock_wrlock(&m_lock);
}
bool CRWLock::tryLockWrite()
{
    return pthread_rwlock_trywrlock(&m_lock) == 0;
}
void CRWLock::unlockWrite()
{
    pthread_rwlock_unlock(&m_lock);
}

} // namespace loop
