#pragma once
// rurize::CConditionalMutex: a lock that is taken when a condition value passes a test, and
// released with a new value. The POSIX mutex is held only inside each call; the conditional
// lock itself is m_locked. Waiters sleep on the condition and re-test after every wake.

#include "CMutex.h"

#include <cstdint>

namespace rurize
{

class CConditionalMutex : public CMutex
{
public:
    enum Comparison : int {
        kAny = 0, // the lock is free
        kEqual = 1, // value == condition
        kNotEqual = 2, // value != condition
        kGreaterThan = 3, // condition > value
        kLessThan = 4, // condition < value
    };

    // broadcast: every unlock wakes all waiters, else one.
    CConditionalMutex(std::int32_t initialValue, bool broadcast);
    ~CConditionalMutex() noexcept(false) override;

    // Blocks until the lock is free and the comparison holds, then takes the lock.
    void waitForCondition(std::int32_t value, int comparison);
    void lock() override;
    void lockWhenCondition(std::int32_t value);
    void lockWhenConditionNotEqual(std::int32_t value);
    void lockWhenConditionGreaterThan(std::int32_t value);
    void lockWhenConditionLessThan(std::int32_t value);
    // Wall-clock time limit in seconds: false (nothing held) when it runs out.
    bool lockWhenConditionBeforeTimeout(std::int32_t value, double seconds);
    // Takes the lock only when it is free at once.
    bool tryLock() override;

    // Requires the conditional lock.
    std::int32_t getCondition();
    void unlockWithCondition(std::int32_t value);
    void unlock() override;
    void unlockIncrementingCondition();
    void unlockDecrementingCondition();

private:
    void checkCondition() const;
    void wake();

    pthread_cond_t* m_pCondition;
    pthread_cond_t m_condition;
    std::int32_t m_conditionValue; // under m_mutex
    bool m_broadcast;
};

using CConditionalMutexRef = CSharedObjectRef<CConditionalMutex>;

} // namespace rurize
