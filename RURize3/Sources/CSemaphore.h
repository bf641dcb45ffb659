#pragma once
// rurize::CSemaphore: a named POSIX semaphore that processes share to take turns. Names go
// through PosixIPCName, so any text works and every process finds the same semaphore. The
// name stays in the system after the object closes its handle. One thread per object.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <semaphore.h>

namespace rurize
{

class CSemaphore;
using CSemaphoreRef = CSharedObjectRef<CSemaphore>;

class CSemaphore : public CSharedObject
{
public:
    // Permission bits of named semaphores and shared memory: every local process may open them.
    static constexpr unsigned kPermissionBits = 0777;

    CSemaphore();
    CSemaphore(const char* semaphoreName, int resourceCount);
    // Gives back a held count, then closes the handle.
    ~CSemaphore() noexcept(false) override;

    // Creates or opens; resourceCount is the initial value when it creates.
    void open(const char* semaphoreName, int resourceCount);
    bool isOpen() const { return m_semaphore != nullptr; }

    void lock();
    bool tryLock();
    // Gives the count back when this object holds one; otherwise nothing.
    void unlock();
    bool isLocked() const { return m_held; }

    // target = ref; an empty ref is refused.
    static void assignChecked(CSemaphoreRef& target, const CSemaphoreRef& ref);

private:
    void checkOpen() const;

    sem_t* m_semaphore;
    bool m_held;
};

} // namespace rurize
