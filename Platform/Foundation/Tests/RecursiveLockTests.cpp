// The model lock: the holder may lock again, other threads wait until every lock is undone.

#include <Foundation/RecursiveLock.h>

#include <gtest/gtest.h>

#include <future>

using Foundation::RecursiveLock;

namespace
{

// A new thread is essential: a deferred task would run on the caller, which may already hold the
// lock and would simply get it again. A lock that was taken is undone on the same thread, so the
// probe leaves the state unchanged.
bool tryLockOnAnotherThread(RecursiveLock& lock)
{
    return std::async(std::launch::async, [&lock] {
        const bool taken = lock.tryLock();
        if (taken)
            lock.unlock();
        return taken;
    }).get();
}

} // namespace

// Three ways of locking each add one level, so three unlocks are needed. After two of them one
// level is left, and the other thread must still be refused.
TEST(RecursiveLock, TheHolderLocksAgainAndOthersWaitForTheLastUnlock)
{
    RecursiveLock lock;
    lock.lock();
    EXPECT_TRUE(lock.tryLock()) << "the same thread takes it again";
    EXPECT_TRUE(lock.lockBeforeDate(QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(tryLockOnAnotherThread(lock));
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(tryLockOnAnotherThread(lock)) << "one lock is still held";
    lock.unlock();
    EXPECT_TRUE(tryLockOnAnotherThread(lock));
}

// While the lock is held, a limit 20 ms ahead must run out and give false. Once it is free, a
// limit one second in the past must still succeed.
TEST(RecursiveLock, LockBeforeDateGivesUpAtTheLimit)
{
    RecursiveLock lock;
    lock.lock();
    const bool taken = std::async(std::launch::async, [&lock] {
        return lock.lockBeforeDate(QDateTime::currentDateTimeUtc().addMSecs(20));
    }).get();
    EXPECT_FALSE(taken);
    lock.unlock();
    const bool takenOnceFree = std::async(std::launch::async, [&lock] {
        const bool ok = lock.lockBeforeDate(QDateTime::currentDateTimeUtc().addSecs(-1));
        if (ok)
            lock.unlock();
        return ok;
    }).get();
    EXPECT_TRUE(takenOnceFree) << "a limit in the past still tries once";
}

TEST(RecursiveLock, ALockTakenByWaitingIsHeldUntilItsHolderUnlocksIt)
{
    RecursiveLock lock;
    lock.lock();
    // The promises fix the order: the waiter starts, the main thread unlocks, the waiter takes the
    // lock, the main thread probes, and only then may the waiter unlock.
    std::promise<void> started, taken, release;
    auto waiter = std::async(std::launch::async, [&] {
        started.set_value();
        const bool ok = lock.lockBeforeDate(QDateTime::currentDateTimeUtc().addSecs(30));
        // Set whether or not the lock was obtained, so a failed wait shows up as a failed check
        // and not as a hang.
        taken.set_value();
        release.get_future().wait();
        if (ok)
            lock.unlock();
        return ok;
    });
    started.get_future().wait();
    lock.unlock(); // the waiter takes it now, most often after waiting
    taken.get_future().wait();
    EXPECT_FALSE(tryLockOnAnotherThread(lock)) << "held by the thread that waited for it";
    release.set_value();
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(tryLockOnAnotherThread(lock));
}
