#pragma once
// A POSIX mutex with a locked flag of its own, and a condition mutex that hands work between a
// job giver and a worker by an integer condition value. Misuse (locking twice, unlocking what is
// not locked, a failing POSIX call) prints a message to standard output and ends the process.

#include <cstdint>

#include <pthread.h>

namespace Glimmard
{

class CJQMutex
{
public:
    CJQMutex();
    virtual ~CJQMutex();
    CJQMutex(const CJQMutex&) = delete;
    CJQMutex& operator=(const CJQMutex&) = delete;

    // True when the lock was taken; false when another holder has it.
    virtual bool tryLock();
    virtual void lock();
    virtual void unlock();

    void rawUnlock();
    bool isLocked() const;

protected:
    // Prints message (when given) and ends the process.
    [[noreturn]] static void fatal(const char* message);
    void destroy();

    pthread_mutex_t* m_mutex = nullptr;
    pthread_mutex_t m_storage;
    bool m_locked = false;
};

class CJQConditionalMutex : public CJQMutex
{
public:
    enum Comparison { kNone = 0, kEqual = 1, kNotEqual = 2, kLess = 3, kGreater = 4 };

    // broadcast: an unlock wakes every waiter instead of one.
    CJQConditionalMutex(int32_t conditionValue, bool broadcast);
    ~CJQConditionalMutex() override;

    bool tryLock() override;
    void lock() override;
    void unlock() override;

    // Blocks until the mutex is free and value compares with the condition value as asked
    // (value = condition for kEqual, value < condition for kLess, ...), then holds it.
    void lockWhenCondition(int32_t value, Comparison comparison);
    void lockWhenEqual(int32_t value) { lockWhenCondition(value, kEqual); }
    void lockWhenCondition(int32_t value) { lockWhenCondition(value, kEqual); }
    void lockWhenNotEqual(int32_t value) { lockWhenCondition(value, kNotEqual); }
    void lockWhenLess(int32_t value) { lockWhenCondition(value, kLess); }
    void lockWhenGreater(int32_t value) { lockWhenCondition(value, kGreater); }

    // Releases the mutex with a new condition value and wakes the waiters.
    void unlockWithCondition(int32_t value);
    // Only while locked.
    int32_t conditionValue() const;

private:
    void release(bool setValue, int32_t value);

    pthread_cond_t* m_condition = nullptr;
    pthread_cond_t m_conditionStorage;
    int32_t m_conditionValue;
    bool m_broadcast;
};

} // namespace Glimmard
