// Core Foundation on the Qt loops: a thread's run loop is its event loop, and local notifications
// posted anywhere are delivered on the main thread, to CF observers and the default center alike.

#include "QtTestApp.h"

#include <Foundation/CoreFoundationHandOver.h>
#include <Foundation/NotificationCenter.h>

#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFRunLoopHandOver.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

#include <thread>
#include <vector>

using namespace Foundation;

namespace
{

std::vector<std::thread::id> gCFThreads;

void heardInCF(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef)
{
    gCFThreads.push_back(std::this_thread::get_id());
}

TEST(CoreFoundationHandOver, RunLoopsAreTheQtEventLoops)
{
    testApp();
    InstallCoreFoundationHandOver();
    EXPECT_NE(CFRunLoopGetMain(), nullptr);
    EXPECT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetMain());
    CFRunLoopRef plainThreadLoop = CFRunLoopGetMain();
    std::thread([&] { plainThreadLoop = CFRunLoopGetCurrent(); }).join();
    EXPECT_EQ(plainThreadLoop, nullptr); // a thread without an event loop
}

TEST(CoreFoundationHandOver, LocalNotificationsArriveOnTheMainThreadInBothCenters)
{
    testApp();
    InstallCoreFoundationHandOver();
    gCFThreads.clear();
    int observer = 0;
    std::vector<std::thread::id> foundationThreads;
    NotificationCenter::defaultCenter().addObserver(&observer, QStringLiteral("Audio Thread Overload"),
        nullptr, [&](const Notification&) { foundationThreads.push_back(std::this_thread::get_id()); });
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &observer, heardInCF,
        CFSTR("Audio Thread Overload"), nullptr, 0);

    std::thread([] {
        CFNotificationCenterPostNotification(
            CFNotificationCenterGetLocalCenter(), CFSTR("Audio Thread Overload"), nullptr, nullptr, false);
    }).join();
    EXPECT_TRUE(gCFThreads.empty()); // queued for the main loop
    ASSERT_TRUE(spinUntil([&] { return !foundationThreads.empty(); }));
    ASSERT_EQ(gCFThreads.size(), 1u);
    EXPECT_EQ(gCFThreads[0], std::this_thread::get_id());
    ASSERT_EQ(foundationThreads.size(), 1u);
    EXPECT_EQ(foundationThreads[0], std::this_thread::get_id());

    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), &observer);
    NotificationCenter::defaultCenter().removeObserver(&observer);
}

// At exit the application goes while a thread it handed its loop to (a hardware notifier) may
// still post to it: such a call goes nowhere.
void postToAnApplicationThatHasGone()
{
    int argc = 1;
    char name[] = "handover";
    char* argv[] = { name, nullptr };
    auto* app = new QCoreApplication(argc, argv);
    InstallCoreFoundationHandOver();
    CFRunLoopRef loop = CFRunLoopGetMain();
    delete app;
    std::thread([loop] { cf::performOnRunLoop(loop, [] { std::_Exit(3); }); }).join();
    // A call queued for the old application would reach the main thread's next loop.
    QCoreApplication next(argc, argv);
    QCoreApplication::sendPostedEvents();
    std::_Exit(0);
}

// In a child of its own, to own the application.
TEST(CoreFoundationHandOverDeathTest, ACallForAnApplicationThatHasGoneGoesNowhere)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(postToAnApplicationThatHasGone(), testing::ExitedWithCode(0), "");
}

} // namespace
