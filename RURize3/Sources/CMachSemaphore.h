#pragma once
// loop::CMachSemaphore: a counting semaphore of the calling task, waiters served in arrival
// order. Failures throw type 6 with the kernel result as the error.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <mach/mach.h>

namespace loop
{

class CMachSemaphore : public rurize::CSharedObject
{
public:
    explicit CMachSemaphore(int initialCount);
    ~CMachSemaphore() noexcept(false) override;

    // Blocks until a count is available; an interrupted wait is repeated.
    void wait();
    // Takes a count only when one is free at once.
    bool tryWait();
    void signal();
    // Wakes every thread waiting now; adds no count.
    void signalAll();

private:
    semaphore_t m_semaphore;
};

using CMachSemaphoreRef = rurize::CSharedObjectRef<CMachSemaphore>;

} // namespace loop
