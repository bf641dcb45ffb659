/*
 * Wraps a named POSIX semaphore and remembers in m_held whether this object has a count to give
 * back. Opening comes first: locking or unlocking without a handle throws. The flag lets unlock
 * and the destructor post only after a successful wait.
 */
#include "CSemaphore.h"

#include "CException.h"

#include <CoreServices/PosixIPCName.h>

#include <cerrno>
#include <fcntl.h>
#include <string>

namespace rurize
{

namespace
{

[[noreturn]] void throwSemaphoreFailure(int error, const char* format, const char* argument = nullptr)
{
    CSemaphoreException failure(error);
    failure.appendMessage(format, argument);
    failure.raise();
}

} // namespace

CSemaphore::CSemaphore()
    : m_semaphore(nullptr)
    , m_held(false)
{
}

CSemaphore::CSemaphore(const char* semaphoreName, int resourceCount)
    : CSemaphore()
{
    // The delegated constructor has finished, so if this throws the destructor still runs; it
    // finds a null handle and does nothing.
    open(semaphoreName, resourceCount);
}

CSemaphore::~CSemaphore() noexcept(false)
{
    if (m_semaphore) {
        if (m_held) {
            m_held = false;
            // Closing a handle does not return a count, so without this post other processes could
            // wait for good.
            sem_post(m_semaphore);
        }
        sem_close(m_semaphore);
        m_semaphore = nullptr;
    }
}

void CSemaphore::checkOpen() const
{
    if (!m_semaphore)
        CNullPointerException("Error: m_semaphore is null!").raise();
}

void CSemaphore::open(const char* semaphoreName, int resourceCount)
{
    if (!semaphoreName)
        CNullPointerException("Error: semaphoreName is null!").raise();
    if (resourceCount <= 0)
        CParamException("resourceCount must be greater than one (%d passed in)", resourceCount).raise();
    const std::string name = PosixIPCName(semaphoreName);
    // With O_CREAT alone an existing semaphore is opened as it is, and resourceCount is ignored.
    sem_t* semaphore = sem_open(name.c_str(), O_CREAT, kPermissionBits, static_cast<unsigned>(resourceCount));
    if (semaphore == SEM_FAILED)
        throwSemaphoreFailure(errno, "couldn't allocate semaphore for name = '%s'", semaphoreName);
    // The old handle goes only after the new one has opened, so a failed open leaves this object
    // unchanged.
    if (m_semaphore) {
        if (m_held)
            sem_post(m_semaphore);
        sem_close(m_semaphore);
    }
    m_semaphore = semaphore;
    m_held = false;
}

void CSemaphore::lock()
{
    checkOpen();
    int result;
    do {
        // A signal handler can interrupt the wait with EINTR; that is no failure, so it waits
        // again.
        result = sem_wait(m_semaphore);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throwSemaphoreFailure(errno, "couldn't lock semaphore");
    m_held = true;
}

bool CSemaphore::tryLock()
{
    checkOpen();
    int result;
    do {
        result = sem_trywait(m_semaphore);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        m_held = true;
        return true;
    }
    // EAGAIN means the count is zero, the one outcome reported as false instead of thrown.
    if (errno == EAGAIN)
        return false;
    throwSemaphoreFailure(errno, "couldn't lock semaphore");
}

void CSemaphore::unlock()
{
    checkOpen();
    if (!m_held)
        return;
    if (sem_post(m_semaphore) != 0)
        throwSemaphoreFailure(errno, "couldn't release semaphore");
    m_held = false;
}

void CSemaphore::assignChecked(CSemaphoreRef& target, const CSemaphoreRef& ref)
{
    if (ref.isNull())
        CNullPointerException("Error: (CSemaphoreRef) ref is null!").raise();
    target = ref;
}

} // namespace rurize
