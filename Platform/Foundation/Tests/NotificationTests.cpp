// Notification center and queue: delivery, filtering, removal rules, threads, coalescing.

#include "QtTestApp.h"

#include <Foundation/NotificationCenter.h>
#include <Foundation/NotificationQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Foundation;

namespace
{
// The expected vectors below spell this text out in full, so changing the value means changing
// them too.
const QString kChanged = QStringLiteral("LoopModelDidChange");
const QString kOther = QStringLiteral("OtherNotification");
} // namespace

// The four table rows cover both filters. An empty name matches every name and a null sender
// matches every sender; a filter that is set must match exactly. The handlers append to one list,
// so the expected vectors check the order of delivery as well as who was reached.
TEST(NotificationCenter, DeliversSynchronouslyToObserversOfTheNameAndSender)
{
    NotificationCenter center;
    int senderA = 0, senderB = 0;
    struct Observer {
        const char* name;
        QString filterName;
        const void* filterSender;
    } observers[] = {
        { "all", {}, nullptr },
        { "changed", kChanged, nullptr },
        { "changed-from-A", kChanged, &senderA },
        { "other", kOther, nullptr },
    };
    std::vector<std::string> seen;
    // The loop must bind by reference. The element's address is the key that removeObserver gets
    // later, and the handler keeps a reference to the element. A copy per turn would give the
    // wrong key and leave the handler with a dangling reference.
    for (auto& o : observers)
        center.addObserver(&o, o.filterName, o.filterSender, [&seen, &o](const Notification& n) {
            seen.push_back(std::string(o.name) + ":" + n.name().toStdString());
        });

    center.postNotificationName(kChanged, &senderA, { { "k", 1 } });
    EXPECT_EQ(seen,
        (std::vector<std::string> {
            "all:LoopModelDidChange", "changed:LoopModelDidChange", "changed-from-A:LoopModelDidChange" }));
    seen.clear();
    // With another sender only the third row drops out, because its name still matches but its
    // sender does not.
    center.postNotificationName(kChanged, &senderB);
    EXPECT_EQ(seen, (std::vector<std::string> { "all:LoopModelDidChange", "changed:LoopModelDidChange" }));
    seen.clear();
    // Removing by observer alone takes away all of its registrations. Removing with a name takes
    // only registrations made for that name, so the one with the empty filter survives.
    center.removeObserver(&observers[1]);
    center.removeObserver(&observers[0], kOther, nullptr); // "all" stays for other names
    center.postNotificationName(kChanged, &senderA);
    EXPECT_EQ(
        seen, (std::vector<std::string> { "all:LoopModelDidChange", "changed-from-A:LoopModelDidChange" }));
}

// One observer may hold several registrations, each with its own place in line. Removal must pick
// out the matching ones without moving the rest, and a removal that matches nothing must have no
// effect.
TEST(NotificationCenter, RemovingOneObserversRegistrationsKeepsTheOthersInRegistrationOrder)
{
    NotificationCenter center;
    int a = 0, b = 0, senderA = 0, senderB = 0;
    std::vector<std::string> seen;
    // Builds one handler per tag. The tag is kept as a pointer, which is fine for the string
    // literals passed here because they last for the whole program.
    auto record
        = [&seen](const char* tag) { return [&seen, tag](const Notification&) { seen.push_back(tag); }; };
    center.addObserver(&a, kChanged, &senderA, record("a1"));
    center.addObserver(&b, kChanged, nullptr, record("b1"));
    center.addObserver(&a, kChanged, &senderB, record("a2"));
    center.addObserver(&a, {}, nullptr, record("a3"));
    center.addObserver(&b, {}, nullptr, record("b2"));

    center.removeObserver(&a, kChanged, &senderA); // a1 only
    center.removeObserver(&b, kOther, nullptr); // matches nothing of b's: b2 observes every name
    // Posting from sender B shows that exactly a1 went: b1 takes any sender, a2 wants sender B,
    // and a3 and b2 take everything. Had the removal ignored the sender, a2 would be missing as
    // well.
    center.postNotificationName(kChanged, &senderB);
    EXPECT_EQ(seen, (std::vector<std::string> { "b1", "a2", "a3", "b2" }));

    seen.clear();
    center.removeObserver(&a);
    center.addObserver(&a, kChanged, nullptr, record("a4")); // registered again: last in line
    center.postNotificationName(kChanged, &senderA);
    EXPECT_EQ(seen, (std::vector<std::string> { "b1", "b2", "a4" }));

    seen.clear();
    center.removeObserver(&b);
    center.removeObserver(&b); // nothing left to remove
    center.postNotificationName(kChanged, &senderA);
    EXPECT_EQ(seen, (std::vector<std::string> { "a4" }));
}

// The observer filters on the raw address while the notification carries the shared pointer, so
// both forms have to mean the same object. The handler must get that very object back from
// sender().
TEST(NotificationCenter, SharedSenderReachesTheObserver)
{
    NotificationCenter center;
    auto sender = std::make_shared<Object>();
    std::shared_ptr<Object> received;
    int token = 0;
    center.addObserver(&token, kChanged, sender.get(), [&](const Notification& n) { received = n.sender(); });
    center.postNotification(Notification(kChanged, sender));
    EXPECT_EQ(received, sender);
}

// A handler may remove itself while it runs, so removal must not wait for the delivery it is
// called from, or this test would hang. The second observer is removed after the post began but
// before its turn, and must be skipped. The second post shows that both stay removed.
TEST(NotificationCenter, ObserversRemovedDuringDeliveryGetNothingMore)
{
    NotificationCenter center;
    int first = 0, second = 0;
    int firstCalls = 0, secondCalls = 0;
    center.addObserver(&first, kChanged, nullptr, [&](const Notification&) {
        ++firstCalls;
        center.removeObserver(&first); // itself
        center.removeObserver(&second); // one still waiting for this delivery
    });
    center.addObserver(&second, kChanged, nullptr, [&](const Notification&) { ++secondCalls; });
    center.postNotificationName(kChanged, nullptr);
    center.postNotificationName(kChanged, nullptr);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

// After removeObserver returns, no handler of that observer may still be running on another
// thread. Callers depend on this when they destroy what the handler uses.
TEST(NotificationCenter, RemovalWaitsForADeliveryOnAnotherThread)
{
    NotificationCenter center;
    std::atomic<bool> inHandler { false }, handlerDone { false };
    int observer = 0;
    center.addObserver(&observer, kChanged, nullptr, [&](const Notification&) {
        inHandler = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        handlerDone = true;
    });
    std::thread poster([&] { center.postNotificationName(kChanged, nullptr); });
    // Waits until the handler has been entered, so that the removal falls into its 150 ms sleep.
    // Removing earlier could prevent the delivery altogether and would test nothing.
    while (!inHandler)
        std::this_thread::yield();
    // If this returned while the handler still slept, handlerDone would be false at the check
    // below.
    center.removeObserver(&observer);
    EXPECT_TRUE(handlerDone); // the observer could now be destroyed safely
    poster.join();
}

// The stable observer must get every post although the list of observers changes all the time: 4
// threads with 2000 posts each make 8000 deliveries, none lost and none doubled.
TEST(NotificationCenter, ManyThreadsPostWhileObserversComeAndGo)
{
    NotificationCenter center;
    std::atomic<int> delivered { 0 };
    int stable = 0;
    center.addObserver(&stable, kChanged, nullptr, [&](const Notification&) { ++delivered; });
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
    constexpr int kPosters = 4, kPosts = 2000;
    for (int t = 0; t < kPosters; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                center.postNotificationName(kChanged, nullptr);
        });
    std::thread churn([&] {
        while (!stop) {
            // The heap counter serves as the observer's key, and the handler holds a share of it.
            // A delivery that is under way can therefore still count after this turn of the loop
            // has dropped its own pointer.
            auto alive = std::make_shared<std::atomic<int>>(0);
            center.addObserver(alive.get(), kChanged, nullptr, [alive](const Notification&) { ++*alive; });
            center.removeObserver(alive.get());
        }
    });
    // The posters are joined before stop is set, so that observers keep coming and going until the
    // last post.
    for (auto& t : threads)
        t.join();
    stop = true;
    churn.join();
    EXPECT_EQ(delivered.load(), kPosters * kPosts);
}

// Five notifications go in and three come out. The second goes because its name is already
// waiting, whatever its sender, and the fifth because an equal one waits, although that one was
// queued with another posting style. The one queued as soon as possible arrives before the two
// left for idle time.
TEST(NotificationQueue, CoalescesByNameAndPostsOnTheMainLoop)
{
    testApp();
    NotificationCenter center;
    NotificationQueue queue(center);
    int a = 0, b = 0;
    std::vector<std::string> seen;
    int observer = 0;
    center.addObserver(&observer, {}, nullptr, [&](const Notification& n) {
        seen.push_back(n.name().toStdString() + (n.object() == &a ? "@a" : "@b"));
    });

    queue.enqueueNotification(
        Notification(kChanged, &a), NotificationQueue::PostASAP, NotificationQueue::CoalescingOnName);
    queue.enqueueNotification(
        Notification(kChanged, &b), NotificationQueue::PostASAP, NotificationQueue::CoalescingOnName);
    queue.enqueueNotification(Notification(kOther, &a), NotificationQueue::PostWhenIdle);
    queue.enqueueNotification(
        Notification(kOther, &b), NotificationQueue::PostWhenIdle); // other sender: kept
    queue.enqueueNotification(Notification(kOther, &a), NotificationQueue::PostASAP); // equal: dropped
    // Enqueuing with these styles must not deliver from inside the call; delivery needs a turn of
    // the main loop.
    EXPECT_TRUE(seen.empty());
    // The condition is "at least three", so a surplus delivery ends the wait too and shows up in
    // the comparison below instead of as a timeout.
    ASSERT_TRUE(spinUntil([&] { return seen.size() >= 3; }));
    // One more turn gives a notification that should have been dropped the chance to arrive before
    // the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen,
        (std::vector<std::string> { "LoopModelDidChange@a", "OtherNotification@a", "OtherNotification@b" }));

    // Once posted, the same notification may be queued again.
    seen.clear();
    queue.enqueueNotification(Notification(kChanged, &a), NotificationQueue::PostASAP);
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 1; }));
}

// Workers only enqueue; the handler must run on the thread that turns the main loop, which here is
// the test's own. Both results are atomic because a delivery on the wrong thread would write them
// from there.
TEST(NotificationQueue, EnqueuedFromWorkersArriveOnTheMainThread)
{
    testApp();
    NotificationCenter center;
    NotificationQueue queue(center);
    std::atomic<int> count { 0 };
    std::atomic<bool> offMain { false };
    const auto mainId = std::this_thread::get_id();
    int observer = 0;
    center.addObserver(&observer, kChanged, nullptr, [&](const Notification&) {
        if (std::this_thread::get_id() != mainId)
            offMain = true;
        ++count;
    });
    std::vector<std::thread> workers;
    // Eight distinct addresses make eight unequal notifications. With one common sender they would
    // be merged while waiting, and the count would not reach 8.
    static int senders[8];
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&, i] {
            queue.enqueueNotification(Notification(kChanged, &senders[i]), NotificationQueue::PostASAP);
        });
    for (auto& w : workers)
        w.join();
    ASSERT_TRUE(spinUntil([&] { return count == 8; }));
    EXPECT_FALSE(offMain);
}

// The two notifications are equal, so the immediate post also stands for the one left for idle
// time. The count is 1 right after the call, and the five loop turns that follow must not raise it
// to 2.
TEST(NotificationQueue, PostNowDropsWaitingEqualsAndPostsAtOnce)
{
    testApp();
    NotificationCenter center;
    NotificationQueue queue(center);
    int count = 0, observer = 0;
    center.addObserver(&observer, kChanged, nullptr, [&](const Notification&) { ++count; });
    queue.enqueueNotification(Notification(kChanged, nullptr), NotificationQueue::PostWhenIdle);
    queue.enqueueNotification(Notification(kChanged, nullptr), NotificationQueue::PostNow);
    EXPECT_EQ(count, 1);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(count, 1);
}

// Qt ends the process with exit() when its display goes away, while the default queue still
// holds notifications it has not posted: their objects are not released then, so no teardown of
// theirs posts to observers whose windows are already gone.
void exitWithANotificationWaiting()
{
    testApp();
    // Releasing this object posts kOther, and the handler below answers that with exit code 3. Any
    // release, during exit or before, thus turns the expected code 0 into 3.
    struct PostsWhenReleased : Object {
        ~PostsWhenReleased() override
        {
            NotificationCenter::defaultCenter().postNotificationName(kOther, nullptr);
        }
    };
    // Static, so that its address stays valid while exit() runs; the handler captures nothing for
    // the same reason.
    static int observer = 0;
    NotificationCenter::defaultCenter().addObserver(
        &observer, kOther, nullptr, [](const Notification&) { std::_Exit(3); });
    // The sender is a temporary, so after this statement only the queue keeps it alive.
    NotificationQueue::defaultQueue().enqueueNotification(
        Notification(kChanged, std::make_shared<PostsWhenReleased>()), NotificationQueue::PostWhenIdle);
    // Unlike _Exit, exit() runs the destructors of static objects, which is when a queue that
    // cleaned up after itself would release the sender.
    std::exit(0);
}

// In a child of its own: it ends the process.
TEST(NotificationQueueDeathTest, WhatWaitsAtExitIsNotReleased)
{
    // This style starts the test program anew for the child instead of only forking, so the child
    // does not inherit the state of threads from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithANotificationWaiting(), testing::ExitedWithCode(0), "");
}
