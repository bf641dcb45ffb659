/*
 * Takes a reader/writer lock in the mode given to the constructor and records the hold in
 * m_heldMode, from which the destructor picks the matching unlock.
 */
#include "CAutoRWLock.h"

namespace loop
{

CAutoRWLock::CAutoRWLock(CRWLockRef& lock, int mode)
    : m_lock(&lock)
    , m_heldMode(0)
{
    switch (mode) {
    case kRead:
        lock->lockRead();
        m_heldMode = 1;
        break;
    case kWrite:
        lock->lockWrite();
        m_heldMode = 2;
        break;
    case kTryRead:
        m_heldMode = lock->tryLockRead() ? 1 : 0;
        break;
    case kTryWrite:
        m_heldMode = lock->tryLockWrite() ? 2 : 0;
        break;
    default:
        break;
    }
}

CAutoRWLock::~CAutoRWLock() noexcept(false)
{
    // The caller may have emptied its reference since construction.
    if (m_lock->isNull())
        return;
    if (m_heldMode == 1)
        (*m_lock)->unlockRead();
    else if (m_heldMode == 2)
        (*m_lock)->unlockWrite();
}

} // namespace loop
