// Timer statistics: pass-through, timing of intercepted calls, entry reuse, dumps, termination.

#include "VizuZozir.h"

#include <AppKit/Application.h>
#include <Foundation/NotificationCenter.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>

using namespace std::chrono_literals;

namespace
{

// Drives VizuZozir timers and checks what is recorded about their calls. With interception off,
// firing a timer runs the action and leaves no record; with it on, which the Intercepting fixture
// does for the current thread, calls go through an entry that keeps start, end and error. A
// thread's instance outlives a single test, so leftover entries are removed and the fixture
// switches interception off again. app() supplies the one application whose event loop lets
// scheduled timers fire.
QCoreApplication& app()
{
    // QCoreApplication refers to argc and argv for its whole life, so they must not be locals of
    // one call.
    static int argc = 1;
    static char name[] = "vizuzozir-tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

// Sleeping would stop the event loop and with it the scheduled timers, so the wait processes
// events in slices of up to 5 ms. A slow action can make it last longer than ms.
void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class Intercepting : public testing::Test
{
protected:
    void SetUp() override
    {
        app();
        VizuZozir::timerForCurrentThread()->setInterceptingNSTimer(true);
    }
    void TearDown() override { VizuZozir::timerForCurrentThread()->setInterceptingNSTimer(false); }
    // Held for the whole test, because a timer whose target is gone no longer calls its action.
    std::shared_ptr<Foundation::Object> target = std::make_shared<Foundation::Object>();
};

} // namespace

TEST(VizuZozirPassThrough, WithoutInterceptionTheTimerCallsTheTargetDirectly)
{
    app();
    auto target = std::make_shared<Foundation::Object>();
    int calls = 0;
    auto timer = VizuZozir::timerWithTimeInterval(
        1.0, target, QStringLiteral("tick:"), [&](Foundation::Timer&) { ++calls; }, {}, true);
    timer->fire();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(VizuZozir::timerForCurrentThread()->recordsForTimer(timer.get()).empty());
    EXPECT_FALSE(VizuZozir::interceptingNSTimerForAnyThread());
}

TEST_F(Intercepting, SlowTargetMakesEveryCallTooLongButNotMissed)
{
    int calls = 0;
    // A call of at least 40 ms against an interval of 20 ms overruns each time. About seven such
    // calls fit into 300 ms; the test asks for only three, which leaves room for a loaded machine.
    auto timer = VizuZozir::scheduledTimerWithTimeInterval(
        0.02, target, QStringLiteral("slowTick:"),
        [&](Foundation::Timer&) {
            ++calls;
            std::this_thread::sleep_for(40ms);
        },
        {}, true);
    spinFor(300);
    timer->invalidate();
    const auto records = VizuZozir::timerForCurrentThread()->recordsForTimer(timer.get());
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(static_cast<size_t>(calls), records.size());
    for (const auto& r : records) {
        // The microsecond difference may be negative while the sum is still right: from 1.990 to
        // 2.030 s it is 1 - 0.96 = 0.04.
        const double duration = (r.end.tv_sec - r.start.tv_sec) + (r.end.tv_usec - r.start.tv_usec) / 1e6;
        EXPECT_GT(duration, 0.02);
        // The next call follows the end of the last rather than piling up; the bound is loose
        // because a loaded machine delays any timer.
        EXPECT_LT(r.error, 0.25);
    }
    VizuZozir::timerForCurrentThread()->removeTimerProc(timer.get());
}

TEST_F(Intercepting, SecondTimerForTheSameWorkTakesOverTheEntry)
{
    int calls = 0;
    auto action = [&](Foundation::Timer&) { ++calls; };
    auto first = VizuZozir::timerWithTimeInterval(5, target, QStringLiteral("refresh:"), action, {}, true);
    first->fire();
    // Same target, selector and interval, so this timer takes over the first one's entry together
    // with the record already made.
    auto second = VizuZozir::timerWithTimeInterval(5, target, QStringLiteral("refresh:"), action, {}, true);
    auto z = VizuZozir::timerForCurrentThread();
    EXPECT_TRUE(z->recordsForTimer(first.get()).empty());
    EXPECT_EQ(z->recordsForTimer(second.get()).size(), 1u);
    first->fire(); // no entry any more: the action is not called
    second->fire();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(z->recordsForTimer(second.get()).size(), 2u);

    // A different selector on the same target is its own entry.
    auto other = VizuZozir::timerWithTimeInterval(5, target, QStringLiteral("other:"), action, {}, true);
    other->fire();
    EXPECT_EQ(z->recordsForTimer(second.get()).size(), 2u);
    EXPECT_EQ(z->recordsForTimer(other.get()).size(), 1u);
    z->clearStats();
    EXPECT_TRUE(z->recordsForTimer(second.get()).empty());
    z->removeTimerProc(second.get());
    z->removeTimerProc(other.get());
}

TEST_F(Intercepting, TimerOfAVanishedTargetStopsBeingTimed)
{
    auto doomed = std::make_shared<Foundation::Object>();
    int calls = 0;
    auto timer = VizuZozir::timerWithTimeInterval(
        1, doomed, QStringLiteral("tick:"), [&](Foundation::Timer&) { ++calls; }, {}, true);
    // The timer does not keep its target alive, so this ends it. The second fire checks that a
    // repeated call stays silent as well.
    doomed.reset();
    timer->fire();
    timer->fire();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(VizuZozir::timerForCurrentThread()->recordsForTimer(timer.get()).empty());
}

TEST_F(Intercepting, DumpPrintsHeadingsAndOnlyNotableCalls)
{
    auto z = VizuZozir::timerForCurrentThread();
    // The empty action ends well within 0.1 s, while the 3 ms sleep below is three times its 1 ms
    // interval and is marked TOO LONG.
    auto quick = VizuZozir::timerWithTimeInterval(
        0.1, target, QStringLiteral("quick:"), [](Foundation::Timer&) {}, {}, true);
    auto slow = VizuZozir::timerWithTimeInterval(
        0.001, target, QStringLiteral("slow:"), [](Foundation::Timer&) { std::this_thread::sleep_for(3ms); },
        {}, true);
    quick->fire();
    slow->fire();
    testing::internal::CaptureStdout();
    const QString text = z->dumpResults(false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, text.toStdString());
    EXPECT_TRUE(text.startsWith(QStringLiteral("--Dumping Results for VizuZozir = ")));
    // The figure before /60 is the interval times 60 with one decimal: 0.1 gives 6.0, and 0.001
    // gives 0.06, shown as 0.1.
    EXPECT_TRUE(text.contains(
        QStringLiteral("* Selector = quick:\tinterval = 0.10000 secs.\t(every 6.0/60 seconds)\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(
        "* Selector = slow:\tinterval = 0.00100 secs.\t(every 0.1/60 seconds)\n\t#1.\tduration = ")));
    EXPECT_TRUE(text.contains(QStringLiteral("\tTOO LONG\n")));
    // The quick call is counted but not printed: its heading is followed by the next heading or
    // the results line.
    const qsizetype quickAt = text.indexOf(QStringLiteral("quick:"));
    const qsizetype afterQuick = text.indexOf(u'\n', quickAt) + 1;
    EXPECT_NE(text.mid(afterQuick, 2), QStringLiteral("\t#"));
    EXPECT_TRUE(text.contains(QStringLiteral("\n RESULTS: ")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n")));
    z->removeTimerProc(quick.get());
    z->removeTimerProc(slow.get());
}

TEST(VizuZozirTermination, EveryInstanceDumpsAndLeavesTheRegistry)
{
    app();
    // Weak pointers, so the test itself keeps no instance alive. The worker's instance survives
    // its thread, so something else must own it until termination.
    std::weak_ptr<VizuZozir> mainInstance = VizuZozir::timerForCurrentThread();
    std::weak_ptr<VizuZozir> workerInstance;
    std::thread([&] { workerInstance = VizuZozir::timerForCurrentThread(); }).join();
    ASSERT_FALSE(mainInstance.expired());
    ASSERT_FALSE(workerInstance.expired());
    testing::internal::CaptureStdout();
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        AppKit::NSApplicationWillTerminateNotification, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(mainInstance.expired());
    EXPECT_TRUE(workerInstance.expired());
    size_t dumps = 0;
    // Each instance writes this line once; at + 1 moves past a match to find the next.
    for (size_t at = printed.find("--Done dumping"); at != std::string::npos;
         at = printed.find("--Done dumping", at + 1))
        ++dumps;
    EXPECT_EQ(dumps, 2u);
    EXPECT_FALSE(VizuZozir::interceptingNSTimerForAnyThread());
    // A later request makes a fresh instance.
    EXPECT_TRUE(VizuZozir::timerForCurrentThread());
}
