#pragma once
// loop::CAutoRWLock: holds a CRWLock for a scope, in one of four modes. Points at the caller's
// reference, which must outlive the guard.

#include "CRWLock.h"

namespace loop
{

class CAutoRWLock
{
public:
    enum Mode : int { kRead = 1, kWrite = 2, kTryRead = 3, kTryWrite = 4 };

    // Try modes hold nothing when the lock is busy; any other mode holds nothing. An empty
    // reference throws the null-reference exception in modes 1 to 4.
    CAutoRWLock(CRWLockRef& lock, int mode);
    virtual ~CAutoRWLock() noexcept(false);
    CAutoRWLock(const CAutoRWLock&) = delete;
    CAutoRWLock& operator=(const CAutoRWLock&) = delete;

    // 0 none, 1 read, 2 write.
    int heldMode() const { return m_heldMode; }

private:
    CRWLockRef* m_lock;
    int m_heldMode;
};

} // namespace loop
