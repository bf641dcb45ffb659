/*
 * Builds a lock that can be taken only when a number passes a test, and is given back with a new
 * number. The flag m_locked and the number m_conditionValue change only while the POSIX mutex is
 * held, and that mutex is released before each call returns. The blocking lock methods go through
 * waitForCondition; the timed one has its own loop. The unlock methods end in unlockWithCondition,
 * which stores the number and wakes sleepers to test again.
 */
#include "CConditionalMutex.h"

#include "CException.h"

#include <cmath>
#include <sys/time.h>

namespace rurize
{

namespace
{

// The stored condition is the right-hand operand, so kGreaterThan reads as "condition above
// value": value 3 passes when the condition is 4. kAny and unknown codes fall to the default and
// pass.
bool passes(int comparison, std::int32_t value, std::int32_t condition)
{
    switch (comparison) {
    case CConditionalMutex::kEqual:
        return value == condition;
    case CConditionalMutex::kNotEqual:
        return value != condition;
    case CConditionalMutex::kGreaterThan:
        return value < condition;
    case CConditionalMutex::kLessThan:
        return value > condition;
    default:
        return true;
    }
}

} // namespace

CConditionalMutex::CConditionalMutex(std::int32_t initialValue, bool broadcast)
    : CMutex(Kind::conditional)
    , m_pCondition(nullptr)
    , m_conditionValue(initialValue)
    , m_broadcast(broadcast)
{
    // The base is already built here, so its destructor still runs if this constructor throws,
    // while this class's own does not. Nulling m_pMutex keeps the destroyed mutex from being
    // reached through it.
    const int result = pthread_cond_init(&m_condition, nullptr);
    if (result != 0) {
        pthread_mutex_destroy(m_pMutex);
        m_pMutex = nullptr;
        throwCallFailure(result, "failed to allocate condition");
    }
    m_pCondition = &m_condition;
}

CConditionalMutex::~CConditionalMutex() noexcept(false)
{
    if (m_pCondition) {
        pthread_cond_destroy(m_pCondition);
        m_pCondition = nullptr;
    }
    // The POSIX mutex is never held between calls: nothing for the base to unlock.
    m_locked.store(false, std::memory_order_relaxed);
}

void CConditionalMutex::checkCondition() const
{
    checkMutex();
    if (!m_pCondition)
        CNullPointerException("Error: m_pCondition is null!").raise();
}

void CConditionalMutex::wake()
{
    // With waiters testing for different values, a single signal may reach one whose test fails,
    // and it sleeps again without passing the wake on; broadcast lets all of them test.
    if (m_broadcast)
        pthread_cond_broadcast(m_pCondition);
    else
        pthread_cond_signal(m_pCondition);
}

void CConditionalMutex::waitForCondition(std::int32_t value, int comparison)
{
    checkCondition();
    pthread_mutex_lock(m_pMutex);
    // The wait gives up the mutex while asleep and holds it again on return, so the test and the
    // store below form one step. That mutex also orders m_locked, so relaxed access is enough.
    while (m_locked.load(std::memory_order_relaxed) || !passes(comparison, value, m_conditionValue))
        pthread_cond_wait(m_pCondition, m_pMutex);
    m_locked.store(true, std::memory_order_relaxed);
    pthread_mutex_unlock(m_pMutex);
}

void CConditionalMutex::lock()
{
    waitForCondition(0, kAny);
}
void CConditionalMutex::lockWhenCondition(std::int32_t value)
{
    waitForCondition(value, kEqual);
}
void CConditionalMutex::lockWhenConditionNotEqual(std::int32_t value)
{
    waitForCondition(value, kNotEqual);
}
void CConditionalMutex::lockWhenConditionGreaterThan(std::int32_t value)
{
    waitForCondition(value, kGreaterThan);
}
void CConditionalMutex::lockWhenConditionLessThan(std::int32_t value)
{
    waitForCondition(value, kLessThan);
}

bool CConditionalMutex::lockWhenConditionBeforeTimeout(std::int32_t value, double seconds)
{
    checkCondition();
    // For 2.75 seconds, whole is 2 and micros 750000; if the clock shows 600000 microseconds,
    // total is 1350000, which carries one second and leaves 350000000 nanoseconds. Rounding with
    // floor keeps micros from being negative for negative times too.
    const double whole = std::floor(seconds);
    const long micros = static_cast<long>(std::nearbyint((seconds - whole) * 1000000.0));
    timeval now;
    gettimeofday(&now, nullptr);
    const long total = now.tv_usec + micros;
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(whole) + total / 1000000;
    deadline.tv_nsec = (total % 1000000) * 1000;

    pthread_mutex_lock(m_pMutex);
    // The test comes before the first wait, so a free lock with the right value is taken even when
    // the time is zero. The deadline is absolute, so repeated wakes do not extend it.
    while (m_locked.load(std::memory_order_relaxed) || m_conditionValue != value) {
        if (pthread_cond_timedwait(m_pCondition, m_pMutex, &deadline) != 0) {
            pthread_mutex_unlock(m_pMutex);
            return false;
        }
    }
    m_locked.store(true, std::memory_order_relaxed);
    pthread_mutex_unlock(m_pMutex);
    return true;
}

bool CConditionalMutex::tryLock()
{
    checkCondition();
    pthread_mutex_lock(m_pMutex);
    // Ignores the condition value: a free lock is taken whatever the number is.
    const bool took = !m_locked.load(std::memory_order_relaxed);
    if (took)
        m_locked.store(true, std::memory_order_relaxed);
    pthread_mutex_unlock(m_pMutex);
    return took;
}

std::int32_t CConditionalMutex::getCondition()
{
    checkCondition();
    pthread_mutex_lock(m_pMutex);
    const bool held = m_locked.load(std::memory_order_relaxed);
    const std::int32_t value = m_conditionValue;
    pthread_mutex_unlock(m_pMutex);
    // Raised after the mutex is released, so the exception cannot leave it held. The flag tells
    // that the lock is held, not by which thread.
    if (!held)
        CParamException("it is not safe to access m_conditionValue if we're not locked!").raise();
    return value;
}

void CConditionalMutex::unlockWithCondition(std::int32_t value)
{
    checkCondition();
    pthread_mutex_lock(m_pMutex);
    if (!m_locked.load(std::memory_order_relaxed)) {
        pthread_mutex_unlock(m_pMutex);
        throwNotLocked();
    }
    // Both stores come before the wake and under the mutex, so a waiter cannot miss the change
    // between its test and its sleep.
    m_locked.store(false, std::memory_order_relaxed);
    m_conditionValue = value;
    wake();
    pthread_mutex_unlock(m_pMutex);
}

void CConditionalMutex::unlock()
{
    checkCondition();
    pthread_mutex_lock(m_pMutex);
    // The mutex is released again because unlockWithCondition takes it itself. The number cannot
    // change in between while the caller holds the conditional lock.
    const std::int32_t value = m_conditionValue;
    pthread_mutex_unlock(m_pMutex);
    unlockWithCondition(value);
}

void CConditionalMutex::unlockIncrementingCondition()
{
    checkCondition();
    pthread_mutex_lock(m_pMutex);
    const std::int32_t value = m_conditionValue;
    pthread_mutex_unlock(m_pMutex);
    // Unsigned arithmetic wraps where signed overflow would be undefined: 2147483647 becomes
    // -2147483648.
    unlockWithCondition(static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u));
}

void CConditionalMutex::unlockDecrementingCondition()
{
    checkCondition();
    pthread_mutex_lock(m_pMutex);
    const std::int32_t value = m_conditionValue;
    pthread_mutex_unlock(m_pMutex);
    unlockWithCondition(static_cast<std::int32_t>(static_cast<std::uint32_t>(value) - 1u));
}

} // namespace rurize
