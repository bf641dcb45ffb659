#pragma once
// rurize::CAutoMutex: holds a mutex for a scope. It points at the caller's CMutexRef, which must
// outlive the guard. Used by one thread within one scope.

#include "CMutex.h"

namespace rurize
{

class CAutoMutex
{
public:
    // lockNow: lock at once.
    explicit CAutoMutex(CMutexRef& mutex, bool lockNow = true);
    virtual ~CAutoMutex() noexcept(false);
    CAutoMutex(const CAutoMutex&) = delete;
    CAutoMutex& operator=(const CAutoMutex&) = delete;

    // Throws type 1 when this guard already holds the mutex.
    void lock();
    bool tryLock();
    // true when it released a hold.
    bool unlock();
    bool isHeld() const { return m_held; }

    // Assigns the guarded reference (the caller's variable); an empty one is refused.
    CAutoMutex& operator=(const CMutexRef& ref);

private:
    void checkLockable() const;

    CMutexRef* m_mutex;
    bool m_held;
};

} // namespace rurize
