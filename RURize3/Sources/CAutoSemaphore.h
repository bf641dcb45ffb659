#pragma once
// rurize::CAutoSemaphore: holds a shared memory's named semaphore for a scope. The shared
// memory must outlive the guard. One thread, one scope.

#include "CSharedMemory.h"

namespace rurize
{

class CAutoSemaphore
{
public:
    explicit CAutoSemaphore(CSharedMemoryRef& memory);
    ~CAutoSemaphore() noexcept(false);
    CAutoSemaphore(const CAutoSemaphore&) = delete;
    CAutoSemaphore& operator=(const CAutoSemaphore&) = delete;

    // Throws type 1 when this guard already holds it.
    void lock();
    bool tryLock();
    void unlock();
    bool isHeld() const { return m_held; }

private:
    void checkLockable() const;

    CSemaphoreRef* m_semaphore;
    bool m_held;
};

} // namespace rurize
