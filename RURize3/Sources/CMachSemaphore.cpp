/*
 * Owns one Mach semaphore from construction to destruction and reports kernel failures as
 * CMutexException through throwKernelFailure. tryWait is the exception: it answers with a bool and
 * does not throw.
 */
#include "CMachSemaphore.h"

#include "CException.h"

#include <cstdio>

namespace loop
{

namespace
{

[[noreturn]] void throwKernelFailure(kern_return_t result, const char* sentence)
{
    char message[rurize::CException::kMessageCapacity];
    std::snprintf(
        message, sizeof message, "System Error = %d {%s}%s", result, mach_error_string(result), sentence);
    rurize::CMutexException(static_cast<std::int32_t>(result), message).raise();
}

} // namespace

CMachSemaphore::CMachSemaphore(int initialCount)
    : m_semaphore(SEMAPHORE_NULL)
{
    const kern_return_t result
        = semaphore_create(mach_task_self(), &m_semaphore, SYNC_POLICY_FIFO, initialCount);
    // When this throws, the destructor does not run, so it never sees a semaphore that was not
    // created.
    if (result != KERN_SUCCESS)
        throwKernelFailure(result, "Could not create semaphore");
}

CMachSemaphore::~CMachSemaphore() noexcept(false)
{
    const kern_return_t result = semaphore_destroy(mach_task_self(), m_semaphore);
    if (result != KERN_SUCCESS)
        throwKernelFailure(result, "Could not destroy semaphore");
}

void CMachSemaphore::wait()
{
    kern_return_t result;
    do {
        // KERN_ABORTED means that the wait was interrupted before it was signalled, so the loop
        // waits again instead of returning without a count.
        result = semaphore_wait(m_semaphore);
    } while (result == KERN_ABORTED);
    if (result != KERN_SUCCESS)
        throwKernelFailure(result, "Could not wait on semaphore");
}

bool CMachSemaphore::tryWait()
{
    // The zero timeout turns the wait into a poll; a timeout and any other failure both come back
    // as false.
    return semaphore_timedwait(m_semaphore, mach_timespec_t { 0, 0 }) == KERN_SUCCESS;
}

void CMachSemaphore::signal()
{
    const kern_return_t result = semaphore_signal(m_semaphore);
    if (result != KERN_SUCCESS)
        throwKernelFailure(result, "Could not signal semaphore");
}

void CMachSemaphore::signalAll()
{
    const kern_return_t result = semaphore_signal_all(m_semaphore);
    if (result != KERN_SUCCESS)
        throwKernelFailure(result, "Could not signal semaphore");
}

} // namespace loop
