// The engine's monitor (re-entrant lock, waits at any depth, timed waits) and its detached thread.

#include "Synchronizable.h"

#include <CoreServices/CoreServices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace
{

using namespace std::chrono_literals;

// Whether another thread gets the lock within a short time; it lets go at once.
bool OtherThreadGetsIn(Synchronizable& monitor, std::chrono::milliseconds within = 50ms)
{
    // Tries the lock from a second thread and watches a future for the outcome. A caller that
    // expects false must hold the lock exactly one deep, because the single Unlock below has to
    // free it; held deeper, future.wait() would block forever.
    auto entered = std::make_shared<std::promise<void>>();
    auto future = entered->get_future();
    std::thread other([&monitor, entered] {
        monitor.Lock();
        entered->set_value();
        monitor.Unlock();
    });
    const bool gotIn = future.wait_for(within) == std::future_status::ready;
    if (!gotIn) {
        // Let it in so it can end.
        monitor.Unlock();
        future.wait();
        // Takes the lock back so that the caller's depth is the same as before the call.
        monitor.Lock();
    }
    other.join();
    return gotIn;
}

UInt64 NowNanoseconds()
{
    // Joins the two 32-bit halves: hi = 1 and lo = 0 give 4294967296 ns. WaitUntil deadlines are
    // built from this clock.
    const Nanoseconds now = AbsoluteToNanoseconds(UpTime());
    return (static_cast<UInt64>(now.hi) << 32) | now.lo;
}

} // namespace

TEST(Synchronizable, TheOwnerLocksAgainAndReleasesOnItsLastUnlock)
{
    Synchronizable monitor;
    monitor.Lock();
    monitor.Lock();
    // Depth drops from 2 to 1, so the other thread must still be kept out.
    monitor.Unlock();
    EXPECT_FALSE(OtherThreadGetsIn(monitor));
    monitor.Unlock();
    // Success returns as soon as the thread gets in, so the long limit costs nothing and tolerates
    // a slow machine.
    EXPECT_TRUE(OtherThreadGetsIn(monitor, 5000ms));
}

TEST(Synchronizable, AWaitThreeDeepLetsAnotherThreadInAndRestoresTheDepth)
{
    Synchronizable monitor;
    monitor.Lock();
    monitor.Lock();
    monitor.Lock();
    std::atomic<bool> entered { false };
    std::thread other([&] {
        monitor.Lock();
        entered = true;
        monitor.Unlock();
    });
    // The other thread gets in during one of the short waits; nobody notifies.
    bool anyNotified = false;
    // Each wait asks for 1 ms, so 5000 of them bound the loop at roughly 5 s. The other thread can
    // enter only if Wait gives up all three levels, not just one.
    for (int i = 0; i < 5000 && !entered; ++i)
        anyNotified |= monitor.Wait(1'000'000);
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_FALSE(anyNotified);
    // Held three deep again: two unlocks keep it, the third releases it.
    monitor.Unlock();
    monitor.Unlock();
    EXPECT_FALSE(OtherThreadGetsIn(monitor));
    monitor.Unlock();
    EXPECT_TRUE(OtherThreadGetsIn(monitor, 5000ms));
}

TEST(Synchronizable, ANotifyEndsAWaitWithTrue)
{
    Synchronizable monitor;
    // Read and written only under the lock, so a plain bool is enough.
    bool ready = false;
    std::thread notifier([&] {
        monitor.Lock();
        ready = true;
        monitor.Notify();
        monitor.Unlock();
    });
    monitor.Lock();
    // Starts as true because the notifier may run first: ready is then already set, the loop is
    // skipped and there is no wait result to check.
    bool notified = true;
    // Testing ready again covers a wait that ends before the notifier has run.
    while (!ready)
        notified = monitor.Wait(10 * Synchronizable::NS_PER_SEC);
    monitor.Unlock();
    notifier.join();
    EXPECT_TRUE(notified);
}

TEST(Synchronizable, ANegativeWaitAnswersFalseAtOnceAndKeepsTheLock)
{
    Synchronizable monitor;
    monitor.Lock();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(monitor.Wait(-1));
    // The limit only has to tell an immediate return from a blocked one.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    EXPECT_FALSE(OtherThreadGetsIn(monitor));
    monitor.Unlock();
}

TEST(Synchronizable, DurationsSplitIntoSecondsAndNanoseconds)
{
    struct Case {
        SInt64 nanoseconds;
        time_t seconds;
        long remainder;
    };
    // tv_nsec must stay below one second: 999,999,999 ns stays whole in the remainder, while
    // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    const Case cases[] = {
        { 0, 0, 0 },
        { 999'999'999, 0, 999'999'999 },
        { 1'000'000'000, 1, 0 },
        { 1'500'000'000, 1, 500'000'000 },
        { 7'000'000'001, 7, 1 },
    };
    for (const Case& c : cases) {
        const timespec split = Synchronizable::SplitNanoseconds(c.nanoseconds);
        EXPECT_EQ(split.tv_sec, c.seconds) << c.nanoseconds;
        EXPECT_EQ(split.tv_nsec, c.remainder) << c.nanoseconds;
    }
}

TEST(Synchronizable, ATimedWaitTimesOutAfterItsDuration)
{
    Synchronizable monitor;
    monitor.Lock();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(monitor.Wait(20'000'000));
    // Only the lower bound is checked, since scheduling can delay the return well past 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
    monitor.Unlock();
}

TEST(Synchronizable, WaitUntilAPastOrFutureDeadline)
{
    Synchronizable monitor;
    monitor.Lock();
    // Held two deep, so the check after the first Unlock also shows that timed-out waits restore
    // the depth.
    monitor.Lock();
    EXPECT_FALSE(monitor.WaitUntil(0));
    EXPECT_FALSE(monitor.WaitUntil(NowNanoseconds() - 1'000'000));
    // Deadlines are absolute, so the 20 ms are added to a current reading; the two deadlines above
    // had already passed.
    const UInt64 deadline = NowNanoseconds() + 20'000'000;
    EXPECT_FALSE(monitor.WaitUntil(deadline));
    EXPECT_GE(NowNanoseconds(), deadline);
    monitor.Unlock();
    EXPECT_FALSE(OtherThreadGetsIn(monitor));
    monitor.Unlock();
}

TEST(Thread, RunsItsObjectOnceOnADetachedThreadInEveryMode)
{
    // The runner is not touched after it signals, so the test may drop it at once.
    struct Runner : Thread::Runnable {
        std::shared_ptr<std::promise<std::thread::id>> ran
            = std::make_shared<std::promise<std::thread::id>>();
        std::atomic<int> runs { 0 };
        void Run() override
        {
            // Raised before the signal, because the test reads runs as soon as the future is
            // ready.
            ++runs;
            // The signal may let the test destroy the runner, so this local copy keeps the promise
            // alive until set_value has returned.
            auto keep = ran;
            keep->set_value(std::this_thread::get_id());
        }
    };
    for (const SInt32 mode :
        { SInt32 { Thread::kTimeSharing }, SInt32 { Thread::kFixedPriority }, SInt32 { 1 } }) {
        // A new runner for each mode, so a count of 1 proves a single run in that mode.
        Runner runner;
        auto ran = runner.ran->get_future();
        Thread thread(runner, 10, mode);
        thread.Start();
        ASSERT_EQ(ran.wait_for(5s), std::future_status::ready) << mode;
        EXPECT_NE(ran.get(), std::this_thread::get_id());
        EXPECT_EQ(runner.runs, 1);
    }
}
