#pragma once
// loop::CRWLock: a POSIX reader/writer lock. Results of the lock calls are not checked: misuse
// (unlocking what is not held) is the caller's fault and goes unreported.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <pthread.h>

namespace loop
{

class CRWLock : public rurize::CSharedObject
{
public:
    CRWLock();
    ~CRWLock() noexcept(false) override;

    void lockRead();
    bool tryLockRead();
    void unlockRead();
    void lockWrite();
    bool tryLockWrite();
    void unlockWrite();

private:
    pthread_rwlock_t m_lock;
};

using CRWLockRef = rurize::CSharedObjectRef<CRWLock>;

} // namespace loop
