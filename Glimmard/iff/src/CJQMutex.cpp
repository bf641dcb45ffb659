/*
 * Wraps a POSIX mutex together with an m_locked flag, and builds on it a lock that can wait for a
 * condition value. In the plain class lock() keeps the POSIX mutex held until unlock(). In the
 * conditional class lock() and lockWhenCondition() hold it only while they examine and set the
 * flag; the flag then is the lock, and release() signals those who wait. A null m_mutex marks a
 * destroyed object, and locking or unlocking one ends the process through fatal().
 */
#include "CJQMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace Glimmard
{

namespace
{
const char* const kLockFailed = "failed to achieve POSIX mutex lock (blocking)";
const char* const kUnlockFailed = "couldn't unlock POSIX mutex (blocking)";
const char* const kNotLocked = "it is not safe to change m_locked if the instance isn't locked!";
} // namespace

void CJQMutex::fatal(const char* message)
{
    if (message) {
        std::puts(message);
        // abort() need not flush stdio buffers, so without this the message could be lost.
        std::fflush(stdout);
    }
    std::abort();
}

CJQMutex::CJQMutex()
{
    if (pthread_mutex_init(&m_storage, nullptr) != 0)
        fatal("failed to allocate mutex");
    m_mutex = &m_storage;
}

CJQMutex::~CJQMutex()
{
    destroy();
}

void CJQMutex::destroy()
{
    if (!m_mutex)
        return;
    // POSIX leaves destroying a locked mutex undefined, so a lock still held is released first.
    if (m_locked) {
        m_locked = false;
        if (pthread_mutex_unlock(m_mutex) != 0)
            fatal(kUnlockFailed);
    }
    if (pthread_mutex_destroy(m_mutex) != 0)
        std::puts("error destroying pmutex");
    m_mutex = nullptr;
}

void CJQMutex::lock()
{
    if (!m_mutex)
        fatal(nullptr);
    if (pthread_mutex_lock(m_mutex) != 0)
        fatal(kLockFailed);
    if (m_locked)
        fatal("mutex is locked already!");
    m_locked = true;
}

void CJQMutex::unlock()
{
    if (!m_mutex)
        fatal(nullptr);
    if (!m_locked)
        fatal(kNotLocked);
    // Cleared while the mutex is still held. After the unlock another thread may already have set
    // the flag for itself, and clearing it then would wipe that.
    m_locked = false;
    if (pthread_mutex_unlock(m_mutex) != 0)
        fatal(kUnlockFailed);
}

bool CJQMutex::tryLock()
{
    if (!m_mutex)
        fatal(nullptr);
    const int result = pthread_mutex_trylock(m_mutex);
    if (result == 0) {
        m_locked = true;
        return true;
    }
    // EBUSY is the normal answer for a mutex that is taken; other errors are fatal.
    if (result == EBUSY)
        return false;
    fatal("couldn't lock POSIX mutex (non-blocking)");
}

void CJQMutex::rawUnlock()
{
    if (!m_mutex)
        fatal(nullptr);
    if (pthread_mutex_unlock(m_mutex) != 0)
        fatal(kUnlockFailed);
}

bool CJQMutex::isLocked() const
{
    if (!m_mutex)
        fatal(nullptr);
    return m_locked;
}

CJQConditionalMutex::CJQConditionalMutex(int32_t conditionValue, bool broadcast)
    : m_conditionValue(conditionValue)
    , m_broadcast(broadcast)
{
    if (pthread_cond_init(&m_conditionStorage, nullptr) != 0) {
        destroy();
        fatal("failed to allocate condition");
    }
    m_condition = &m_conditionStorage;
}

CJQConditionalMutex::~CJQConditionalMutex()
{
    // A condition mutex does not hold the POSIX lock while it is locked: nothing to release.
    m_locked = false;
    // The base destructor runs after this one and destroys the mutex; with the flag cleared it
    // skips its unlock.
    if (m_condition)
        pthread_cond_destroy(m_condition);
    m_condition = nullptr;
}

bool CJQConditionalMutex::tryLock()
{
    return CJQMutex::tryLock();
}

void CJQConditionalMutex::lock()
{
    lockWhenCondition(0, kNone);
}

void CJQConditionalMutex::lockWhenCondition(int32_t value, Comparison comparison)
{
    if (!m_mutex || !m_condition)
        fatal(nullptr);
    if (pthread_mutex_lock(m_mutex) != 0)
        fatal(kLockFailed);
    // The argument stands on the left: with value 3 and m_conditionValue 5, kLess holds and
    // kGreater does not. kNone reaches the default and accepts any value.
    const auto satisfied = [&] {
        switch (comparison) {
        case kEqual:
            return value == m_conditionValue;
        case kNotEqual:
            return value != m_conditionValue;
        case kLess:
            return value < m_conditionValue;
        case kGreater:
            return value > m_conditionValue;
        default:
            return true;
        }
    };
    // The wait gives up the POSIX mutex while asleep and retakes it before returning. Both tests
    // are repeated because a wakeup can be spurious or another thread may have taken the flag
    // first.
    while (m_locked || !satisfied())
        pthread_cond_wait(m_condition, m_mutex);
    m_locked = true;
    // The POSIX mutex is let go although the lock is now owned; release() has to take it again and
    // would otherwise block.
    if (pthread_mutex_unlock(m_mutex) != 0)
        fatal(kUnlockFailed);
}

void CJQConditionalMutex::release(bool setValue, int32_t value)
{
    if (!m_mutex || !m_condition)
        fatal(nullptr);
    if (!m_locked)
        fatal(kNotLocked);
    if (pthread_mutex_lock(m_mutex) != 0)
        fatal(kLockFailed);
    m_locked = false;
    if (setValue)
        m_conditionValue = value;
    // Flag and value change under one hold of the mutex, so a waiter sees both. A signal may wake
    // just one waiter, and if its condition is not met it sleeps again; waiters with differing
    // conditions therefore need m_broadcast.
    if (m_broadcast)
        pthread_cond_broadcast(m_condition);
    else
        pthread_cond_signal(m_condition);
    if (pthread_mutex_unlock(m_mutex) != 0)
        fatal(kUnlockFailed);
}

void CJQConditionalMutex::unlockWithCondition(int32_t value)
{
    release(true, value);
}

void CJQConditionalMutex::unlock()
{
    release(false, 0);
}

int32_t CJQConditionalMutex::conditionValue() const
{
    if (!m_mutex || !m_condition || !m_locked)
        fatal("it is not safe to access m_conditionValue if we're not locked");
    return m_conditionValue;
}

} // namespace Glimmard
