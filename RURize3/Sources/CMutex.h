#pragma once
// rurize::CMutex: a POSIX mutex that records whether it is held through this object and turns
// misuse into CExceptions. Any thread may lock and unlock. Failed POSIX calls throw type 6 with
// the number the call returned.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <atomic>
#include <pthread.h>

namespace rurize
{

class CMutex : public CSharedObject
{
public:
    CMutex();
    // Unlocks when held, then destroys the mutex.
    ~CMutex() noexcept(false) override;

    // true when acquired; false when another holder has it.
    virtual bool tryLock();
    // Blocks. Locking twice from one thread blocks forever (a plain POSIX mutex); the "already
    // locked" check after the lock is kept from the original contract although it cannot fire.
    virtual void lock();
    // Throws type 1 when not held.
    virtual void unlock();

    bool isLocked() const { return m_locked.load(std::memory_order_relaxed); }

protected:
    enum class Kind { plain, recursive, conditional };
    explicit CMutex(Kind kind);

    void checkMutex() const;
    [[noreturn]] static void throwCallFailure(int callError, const char* sentence);
    [[noreturn]] static void throwNotLocked();

    pthread_mutex_t* m_pMutex;
    pthread_mutex_t m_mutex;
    // Written by the holder (or, in the conditional mutex, under m_mutex); atomic so that
    // isLocked may be read from anywhere.
    std::atomic<bool> m_locked;
};

using CMutexRef = CSharedObjectRef<CMutex>;

} // namespace rurize
