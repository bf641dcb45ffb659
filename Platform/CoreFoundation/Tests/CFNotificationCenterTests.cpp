// The local notification center: observers by name and object, removal, immediate and queued
// delivery (on the main run loop through the hand-over, at once without one), and the forwarder.

#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/CFString.h>

#include <CoreFoundation/CFRunLoopHandOver.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// Deliveries in the order they happened, each as "observer:name". Both tests share it, so each
// clears it first.
std::vector<std::string> gHeard;

// The observer pointer is read as a std::string holding the label to log, so each registered
// string must stay alive until its observer is removed.
void heard(CFNotificationCenterRef, void* observer, CFStringRef name, const void*, CFDictionaryRef)
{
    char text[128];
    CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
    gHeard.push_back(*static_cast<std::string*>(observer) + ":" + text);
}

TEST(CFNotificationCenter, ObserversHearTheirNamesAndObjects)
{
    gHeard.clear();
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    ASSERT_EQ(center, CFNotificationCenterGetLocalCenter());
    std::string any = "any", named = "named", ofObject = "object";
    int sender = 0;
    // Null for both name and object matches every post. The next two observers narrow one of these
    // each: the first by name, the second by sender.
    CFNotificationCenterAddObserver(
        center, &any, heard, nullptr, nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    CFNotificationCenterAddObserver(center, &named, heard, CFSTR("Disk Overload"), nullptr, 0);
    CFNotificationCenterAddObserver(center, &ofObject, heard, nullptr, &sender, 0);

    // Posted without an object, so the observer tied to &sender stays silent; the post of "Other"
    // from &sender then reaches it but not the one tied to a name.
    CFNotificationCenterPostNotification(center, CFSTR("Disk Overload"), nullptr, nullptr, true);
    CFNotificationCenterPostNotification(
        center, CFSTR("Other"), &sender, nullptr, false); // no hand-over: now
    EXPECT_EQ(gHeard,
        (std::vector<std::string> {
            "any:Disk Overload", "named:Disk Overload", "any:Other", "object:Other" }));

    gHeard.clear();
    // Removal names the same name and object pair that was registered; the call after it drops an
    // observer whatever it registered for.
    CFNotificationCenterRemoveObserver(center, &named, CFSTR("Disk Overload"), nullptr);
    CFNotificationCenterRemoveEveryObserver(center, &any);
    CFNotificationCenterPostNotification(center, CFSTR("Disk Overload"), nullptr, nullptr, true);
    EXPECT_TRUE(gHeard.empty());
    // The center is shared by the whole process and ofObject is a local, so the registration must
    // not outlive this test.
    CFNotificationCenterRemoveEveryObserver(center, &ofObject);
}

// Plays the part of the main loop's queue: work handed over stays here until the test calls it.
std::vector<std::function<void()>> gQueued;

TEST(CFNotificationCenter, QueuedNotificationsWaitForTheMainLoopAndReachTheForwarder)
{
    gHeard.clear();
    // Only its address matters, as a non-null run loop value. Being static, it can be used by
    // lambdas without a capture, and both loop getters return the same one.
    static int mainToken;
    cf::installRunLoopHandOver({ [] { return reinterpret_cast<CFRunLoopRef>(&mainToken); },
        [] { return reinterpret_cast<CFRunLoopRef>(&mainToken); },
        [](CFRunLoopRef, std::function<void()> fn) { gQueued.push_back(std::move(fn)); } });
    std::vector<std::string> forwarded;
    // Captures forwarded by reference, so it has to be uninstalled before the test returns.
    cf::installLocalNotificationForwarder([&](CFStringRef name, const void*, CFDictionaryRef) {
        char text[128];
        CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
        forwarded.push_back(text);
    });
    std::string observer = "o";
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    CFNotificationCenterAddObserver(center, &observer, heard, nullptr, nullptr, 0);

    CFStringRef name = CFStringCreateWithCString(nullptr, "Audio Thread Overload", kCFStringEncodingUTF8);
    CFNotificationCenterPostNotification(center, name, nullptr, nullptr, false);
    CFRelease(name); // the queued delivery keeps its own copy
    EXPECT_TRUE(gHeard.empty());
    ASSERT_EQ(gQueued.size(), 1u);
    // Running the one queued entry serves both the observer and the forwarder.
    gQueued.front()();
    EXPECT_EQ(gHeard, std::vector<std::string> { "o:Audio Thread Overload" });
    EXPECT_EQ(forwarded, std::vector<std::string> { "Audio Thread Overload" });

    // The observer, forwarder and hand-over are global state. Left in place, they would refer to
    // dead locals and make later posts wait in gQueued instead of arriving at once.
    CFNotificationCenterRemoveEveryObserver(center, &observer);
    cf::installLocalNotificationForwarder(nullptr);
    cf::installRunLoopHandOver({});
    gQueued.clear();
    EXPECT_EQ(CFRunLoopGetMain(), nullptr);
}

} // namespace
