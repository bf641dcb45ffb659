// Main-thread dispatch, worker threads with message ports, and timers.

#include "QtTestApp.h"

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/MainThread.h>
#include <Foundation/Thread.h>
#include <Foundation/Timer.h>

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Foundation;

// Sends closures between threads and event loops, then checks where they ran, in what order and
// how often. Tests that rely on the main loop start with testApp() and then turn the loop through
// spinUntil or processEvents, since work queued there waits until this thread does so. Tests with
// a worker use performAndWait to start work on it and to know that earlier work is done. The
// closures report through locals captured by reference, so those locals have to outlive every
// closure that writes them.
TEST(MainThread, WaitingCallFromAWorkerRunsOnTheMainThreadAndReturnsItsException)
{
    testApp();
    EXPECT_TRUE(isMainThread());
    std::atomic<bool> ranOnMain { false }, sawError { false }, finished { false };
    std::thread worker([&] {
        EXPECT_FALSE(isMainThread());
        runOnMainThread([&] { ranOnMain = isMainThread(); }, true);
        try {
            // The waiting form rethrows in the caller what the block threw, so the catch below
            // runs on the worker.
            runOnMainThread([] { throw std::runtime_error("boom"); }, true);
        } catch (const std::runtime_error&) {
            sawError = true;
        }
        finished = true;
    });
    // The worker blocks in its waiting calls until this thread turns its loop, so a join placed
    // before this line would leave both waiting for each other.
    ASSERT_TRUE(spinUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(sawError);
}

TEST(MainThread, AsyncCallKeepsItsTargetAlive)
{
    testApp();
    std::weak_ptr<Object> weak;
    bool ran = false;
    {
        auto target = std::make_shared<Object>();
        weak = target;
        // After the inner scope ends, the queued closure's copy of target is the only strong
        // reference left.
        runOnMainThread([target, &ran] { ran = target != nullptr; }, false);
    }
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    // ran is set while the closure still holds target, so the loop gets another turn before the
    // object is expected to be gone.
    QCoreApplication::processEvents();
    EXPECT_TRUE(weak.expired());
}

TEST(Thread, CallsRunInOrderOnTheThreadAndTheWaitingVariantReturnsResults)
{
    auto thread = std::make_shared<Thread>(QStringLiteral("worker"));
    std::vector<int> order;
    thread->perform([&] { order.push_back(1); }); // queued before start
    thread->start();
    thread->perform([&] { order.push_back(2); });
    bool onThread = false;
    // Calls run in order, so waiting for this one also means 1 and 2 have been appended before
    // order is read below.
    thread->performAndWait([&] {
        order.push_back(3);
        onThread = thread->isCurrentThread();
        thread->performAndWait([&] { order.push_back(4); }); // from itself: at once
    });
    EXPECT_TRUE(onThread);
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3, 4 }));
    EXPECT_THROW(
        thread->performAndWait([] { throw Exception(NSGenericException, QStringLiteral("x")); }), Exception);
    thread->quit();
    EXPECT_FALSE(thread->isRunning());
    // After quit no thread is left to run the block, so the call throws instead of waiting for
    // ever.
    EXPECT_THROW(thread->performAndWait([] {}), Exception);
}

TEST(PerformAfterDelay, ZeroDelayRunsOnTheCallersLoopAfterWhatIsQueued)
{
    auto thread = std::make_shared<Thread>(QStringLiteral("worker"));
    thread->start();
    std::vector<int> order;
    bool onThread = false;
    // The delayed call is requested on the worker, so it belongs to the worker's loop and cannot
    // start until this block returns; that puts 1 before 2.
    thread->performAndWait([&] {
        performAfterDelay(
            [&] {
                order.push_back(2);
                onThread = thread->isCurrentThread();
            },
            0.0);
        order.push_back(1); // the delayed call never runs inside the caller
    });
    // Queued only after performAndWait has returned, so it stands behind the zero-delay call and 3
    // comes last.
    thread->perform([&] { order.push_back(3); });
    thread->quit(); // runs what is queued, then joins
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
    EXPECT_TRUE(onThread);
}

TEST(Timer, RepeatingTimerOnAWorkerFiresUntilInvalidated)
{
    auto thread = std::make_shared<Thread>();
    thread->start();
    std::atomic<int> fired { 0 };
    TimerRef timer;
    // Scheduling inside the worker ties the timer to the worker's loop; the main thread only
    // sleeps below and never turns its own.
    thread->performAndWait([&] {
        timer = Timer::scheduledTimerWithTimeInterval(
            0.01,
            [&](Timer& t) {
                EXPECT_EQ(t.userInfo().toInt(), 7);
                ++fired;
            },
            7, true);
    });
    std::weak_ptr<Timer> weak = timer;
    timer.reset(); // a scheduled timer keeps itself
    while (fired < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(weak.expired());
    weak.lock()->invalidate(); // from another thread
    // Used as a barrier: it returns once the worker has got past whatever it was running when the
    // timer was invalidated.
    thread->performAndWait([] {});
    const int after = fired;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One firing already under way is tolerated. The 50 ms sleep spans about five intervals of
    // 0.01 s, so a timer still running would go past after + 1.
    EXPECT_LE(fired.load(), after + 1);
    // Invalidating ends the timer's hold on itself, and the test's own reference was dropped
    // earlier, so no owner remains.
    EXPECT_TRUE(weak.expired());
}

TEST(Timer, OneShotTimerFiresOnceAndFireCallsAtOnce)
{
    testApp();
    int fired = 0;
    auto timer = Timer::scheduledTimerWithTimeInterval(
        0.0, [&](Timer&) { ++fired; }, {}, false);
    ASSERT_TRUE(spinUntil([&] { return fired == 1; }));
    // These extra turns give a wrongly repeating timer the chance to fire again; the count has to
    // stay at 1.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());

    // This timer is not scheduled and its interval is long, so the step from 1 to 2 can only come
    // from fire(). As a repeating timer it stays valid afterwards.
    auto manual = Timer::timerWithTimeInterval(
        100, [&](Timer&) { ++fired; }, {}, true);
    manual->fire();
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(manual->isValid());
}

// A timer fires from the event loop: what its action throws is reported there, once, and a
// one-shot timer is done all the same.
TEST(Timer, AnActionThatThrowsIsReportedAtTheEventLoopsEdge)
{
    testApp();
    QStringList reported;
    AssertionHandler::currentHandler().setExceptionHandler(
        [&](const Exception& e, unsigned) { reported << e.reason(); });
    int fired = 0;
    auto timer = Timer::scheduledTimerWithTimeInterval(
        0.0,
        [&](Timer&) {
            // Counted before the throw, so the wait below can see that the action ran.
            ++fired;
            throw Exception(NSGenericException, QStringLiteral("file went away"));
        },
        {}, false);
    ASSERT_TRUE(spinUntil([&] { return fired == 1; }));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(reported, QStringList { QStringLiteral("file went away") });
    EXPECT_FALSE(timer->isValid());
    // The handler refers to the local list, so it is cleared before that list goes out of scope.
    AssertionHandler::currentHandler().setExceptionHandler({});
}

TEST(PerformSelectorAfterDelay, CancelledRequestsNeverRunAndPendingOnesAreListedByTarget)
{
    testApp();
    // Only the addresses of these two matter: they identify the targets, and their values are
    // never read.
    int targetA = 0, targetB = 0;
    std::vector<QString> ran;
    performSelectorAfterDelay(
        &targetA, QStringLiteral("first"), [&] { ran.push_back("A.first"); }, 0.0);
    performSelectorAfterDelay(
        &targetA, QStringLiteral("second"), [&] { ran.push_back("A.second"); }, 0.05);
    performSelectorAfterDelay(
        &targetB, QStringLiteral("first"), [&] { ran.push_back("B.first"); }, 0.0);

    // The list is filtered by target and keeps the order of the requests; B's request is left out
    // although it shares the selector "first".
    const auto pending = pendingPerformRequests(&targetA);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].selector, "first");
    EXPECT_EQ(pending[0].delayInSeconds, 0.0);
    EXPECT_EQ(pending[1].selector, "second");
    EXPECT_EQ(pending[1].delayInSeconds, 0.05);

    // Target and selector must both match, so B.first still runs at once and A.second follows
    // after 0.05 s.
    cancelPreviousPerformRequests(&targetA, QStringLiteral("first"));
    EXPECT_EQ(pendingPerformRequests(&targetA).size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<QString> { "B.first", "A.second" }));
    EXPECT_TRUE(pendingPerformRequests(&targetA).empty());

    // A cancel of the whole target, from another thread, before the loop turns.
    performSelectorAfterDelay(
        &targetA, QStringLiteral("third"), [&] { ran.push_back("A.third"); }, 0.0);
    // Joining at once makes the cancel complete before this thread turns the loop that would run
    // the request.
    std::thread([&] { cancelPreviousPerformRequests(&targetA); }).join();
    QCoreApplication::processEvents();
    // The predicate is never true, so the loop turns until the limit of 50 is reached, giving a
    // request that escaped the cancel time to show.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(ran.size(), 2u);
}
