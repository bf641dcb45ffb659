// The recursive lock and its timed waits.

#include "ZRKNSynchronizable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

// Nanoseconds that reach a full second carry into tv_sec, so tv_nsec stays below 1'000'000'000:
// 5.5 s plus 2.7 s gives 8 s and 200'000'000 ns.
TEST(Synchronizable, DeadlinesAreWholeSecondsAndNanoseconds)
{
    struct Case {
        timespec now;
        std::int64_t wait;
        timespec want;
    };
    const Case cases[] = {
        { { 5, 0 }, 1'000'000'000, { 6, 0 } },
        { { 5, 0 }, 0, { 5, 0 } },
        { { 5, 999'999'999 }, 1, { 6, 0 } },
        { { 5, 500'000'000 }, 2'700'000'000, { 8, 200'000'000 } },
        { { 5, 1 }, 999'999'998, { 5, 999'999'999 } },
    };
    for (const auto& c : cases) {
        const timespec got = ZRKNSynchronizable::DeadlineAfter(c.now, c.wait);
        EXPECT_EQ(got.tv_sec, c.want.tv_sec) << c.wait;
        EXPECT_EQ(got.tv_nsec, c.want.tv_nsec) << c.wait;
    }
}

TEST(Synchronizable, NegativeWaitAnswersNoAtOnce)
{
    ZRKNSynchronizable lock;
    lock.Lock();
    // The wait fails without giving up ownership for good: the caller still holds the lock and
    // owes the Unlock.
    EXPECT_FALSE(lock.Wait(std::int64_t(-1)));
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.Unlock();
}

TEST(Synchronizable, LockIsRecursiveAndAWaitKeepsTheDepth)
{
    ZRKNSynchronizable lock;
    std::atomic<bool> otherHasIt { false };
    lock.Lock();
    lock.Lock();
    // Started while both levels are held, so it blocks in Lock until the main thread waits.
    std::thread other([&] {
        lock.Lock();
        // Set under the lock and before the signal, so the woken loop sees it and stops.
        otherHasIt = true;
        lock.Signal();
        lock.Unlock();
    });
    // The wait gives up both levels, so the other thread gets in and wakes us.
    while (!otherHasIt)
        lock.Wait(std::int64_t(10'000'000));
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.Unlock();
    EXPECT_TRUE(lock.HeldByCurrentThread()) << "one level is still held";
    lock.Unlock();
    EXPECT_FALSE(lock.HeldByCurrentThread());
    // The thread uses lock and otherHasIt by reference, so it must end before they go out of
    // scope.
    other.join();
}

TEST(Synchronizable, WaitUntilAPastTimeTimesOut)
{
    ZRKNSynchronizable lock;
    lock.Lock();
    EXPECT_FALSE(lock.WaitUntil(0));
    lock.Unlock();
}

} // namespace
