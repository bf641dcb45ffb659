// Notifications posted from the render thread: registered ahead, marked without allocating or
// locking, delivered on the main run loop as normal notifications.

#include <CoreFoundation/CFNotificationCenter.h>

#include <CoreFoundation/CFRunLoopHandOver.h>
#include <CoreFoundation/RenderNotifications.h>

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A fake main run loop stands in for the real one: the installed hand-over function puts work in
// gQueued, and runMainLoopOnce takes it out and runs it on the test's thread. Delivery then
// reaches heard, which records names in gHeard. gLock guards gQueued, which the hand-over may fill
// from another thread. The hand-over must be installed before anything is posted and is taken out
// at the end.
std::mutex gLock;
std::vector<std::function<void()>> gQueued;
std::vector<std::string> gHeard;
// Only its address matters, as a run loop reference that both installed getters return.
int gMainToken;

void heard(CFNotificationCenterRef, void*, CFStringRef name, const void* object, CFDictionaryRef info)
{
    char text[128];
    CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
    // The suffix makes the exact comparisons below fail if a notification arrives with an object
    // or a dictionary.
    gHeard.push_back(std::string(text) + (object || info ? "+extra" : ""));
}

// Runs what reached the main loop, waiting up to two seconds for anything to arrive.
void runMainLoopOnce()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::function<void()>> queued;
    // If nothing arrives in time the loop ends with no work, and the caller's check of gHeard
    // fails.
    while (queued.empty() && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard hold(gLock);
            queued.swap(gQueued);
        }
        if (queued.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Run after gLock is released, since a function that hands over more work would take the same
    // lock again.
    for (auto& fn : queued)
        fn();
}

TEST(RenderNotifications, APostFromTheRenderThreadArrivesOnTheMainLoopWithoutAllocating)
{
    cf::installRunLoopHandOver({ [] { return reinterpret_cast<CFRunLoopRef>(&gMainToken); },
        [] { return reinterpret_cast<CFRunLoopRef>(&gMainToken); },
        [](CFRunLoopRef, std::function<void()> fn) {
            std::lock_guard hold(gLock);
            gQueued.push_back(std::move(fn));
        } });
    const cf::RenderNotificationSlot overload = cf::registerRenderNotification(CFSTR("Disk Overload"));
    const cf::RenderNotificationSlot finished
        = cf::registerRenderNotification(CFSTR("Finished Previewing OneShot"));
    ASSERT_NE(overload, cf::kNoRenderNotificationSlot);
    EXPECT_NE(finished, overload);
    EXPECT_EQ(cf::registerRenderNotification(CFSTR("Disk Overload")), overload) << "one slot per name";
    EXPECT_EQ(cf::registerRenderNotification(nullptr), cf::kNoRenderNotificationSlot);

    static int observer;
    // A null name and a null object ask for every notification, so an unexpected one would be
    // recorded too.
    CFNotificationCenterAddObserver(
        CFNotificationCenterGetLocalCenter(), &observer, heard, nullptr, nullptr, 0);
    // Starts at one so that zero can only come from the count taken in the thread.
    std::uint64_t allocations = 1;
    std::thread render([&] {
        // Opened inside the thread, so what starting the thread allocates is not counted.
        lwtest::AllocationScope scope;
        cf::postRenderNotification(finished);
        cf::postRenderNotification(cf::kNoRenderNotificationSlot);
        cf::postRenderNotification(cf::kMaxRenderNotificationSlots - 1); // never registered
        allocations = scope.count();
    });
    render.join();
    EXPECT_EQ(allocations, 0u);
    runMainLoopOnce();
    // One name only: the two posts to slots without a registration deliver nothing.
    EXPECT_EQ(gHeard, std::vector<std::string> { "Finished Previewing OneShot" });

    gHeard.clear();
    cf::postRenderNotification(overload);
    runMainLoopOnce();
    EXPECT_EQ(gHeard, std::vector<std::string> { "Disk Overload" }) << "a slot posts again once delivered";

    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), &observer);
    cf::installRunLoopHandOver({});
    std::lock_guard hold(gLock);
    gQueued.clear();
}

} // namespace
