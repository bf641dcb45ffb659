/*
 * Checks the plain mutex and the one that carries a condition value, from misuse that ends the
 * process to waiting for a value. The misuse cases run in child processes and match the printed
 * message. The waiting test hands one mutex back and forth between two threads through its
 * condition value, and the comparison test takes locks whose condition already holds.
 */
#include "CJQMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using Glimmard::CJQConditionalMutex;
using Glimmard::CJQMutex;

namespace
{

// The mutexes print their last words to standard output; death tests read standard error.
void stdoutToStderr()
{
    ::dup2(2, 1);
}

} // namespace

TEST(CJQMutexDeathTest, MisuseEndsTheProcessWithItsMessage)
{
    // The threadsafe style runs the test binary afresh for the child, so the child does not
    // inherit the state of other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            stdoutToStderr();
            CJQMutex mutex;
            mutex.lock();
            mutex.rawUnlock(); // leaves the locked flag set
            mutex.lock();
        },
        "mutex is locked already!");
    EXPECT_DEATH(
        {
            stdoutToStderr();
            CJQConditionalMutex mutex(0, false);
            mutex.unlock();
        },
        "it is not safe to change m_locked if the instance isn't locked!");
    EXPECT_DEATH(
        {
            stdoutToStderr();
            CJQConditionalMutex mutex(0, false);
            (void)mutex.conditionValue();
        },
        "it is not safe to access m_conditionValue if we're not locked");
}

TEST(CJQMutexTest, TryLockFailsWhileAnotherThreadHoldsTheLock)
{
    CJQMutex mutex;
    ASSERT_TRUE(mutex.tryLock());
    EXPECT_TRUE(mutex.isLocked());
    bool taken = true;
    // The attempt needs a second thread, as the lock is held by this one. The join makes the write
    // to taken visible before it is checked.
    std::thread([&] { taken = mutex.tryLock(); }).join();
    EXPECT_FALSE(taken);
    mutex.unlock();
    EXPECT_FALSE(mutex.isLocked());
}

TEST(CJQMutexTest, WaiterWakesOnlyForItsConditionValue)
{
    CJQConditionalMutex mutex(0, false);
    std::atomic<bool> woke = false;
    // The lock is taken before the thread starts, so the waiter cannot get in until a condition
    // value has been published.
    mutex.lock();
    std::thread waiter([&] {
        mutex.lockWhenEqual(1);
        woke = true;
        EXPECT_EQ(mutex.conditionValue(), 1);
        mutex.unlockWithCondition(3);
    });

    mutex.unlockWithCondition(2);
    // The waiter is woken by that unlock and must go back to waiting: give it the chance to run.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke);

    mutex.lock();
    EXPECT_EQ(mutex.conditionValue(), 2);
    mutex.unlockWithCondition(1);
    // The waiter sets woke and leaves 3 behind before it ends, so both can be checked without a
    // race after the join.
    waiter.join();
    EXPECT_TRUE(woke);
    mutex.lock();
    EXPECT_EQ(mutex.conditionValue(), 3);
    mutex.unlock();
}

TEST(CJQMutexTest, ComparisonsOrderTheRequestedValueAgainstTheCondition)
{
    // Each row is satisfied at once, so no lock here ever waits.
    struct Case {
        int32_t condition, value;
        void (CJQConditionalMutex::*lock)(int32_t);
    };
    // The requested value is the left operand: lockWhenLess(4) passes on condition 5 because 4 <
    // 5, and lockWhenGreater(6) because 6 > 5. With the operands swapped those two rows would wait
    // forever.
    const Case cases[] = {
        { 5, 5, &CJQConditionalMutex::lockWhenEqual },
        { 5, 4, &CJQConditionalMutex::lockWhenNotEqual },
        { 5, 4, &CJQConditionalMutex::lockWhenLess },
        { 5, 6, &CJQConditionalMutex::lockWhenGreater },
    };
    for (const Case& c : cases) {
        CJQConditionalMutex mutex(c.condition, true);
        (mutex.*c.lock)(c.value);
        EXPECT_TRUE(mutex.isLocked());
        mutex.unlock();
    }
}
