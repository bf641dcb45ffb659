#pragma once
// The local notification center: one per process, shared with Foundation's default center (the
// upper layer installs the forwarding, CFRunLoopHandOver.h). Notifications posted without
// immediate delivery reach the observers on the main run loop; immediate ones on the poster.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __CFNotificationCenter* CFNotificationCenterRef;

typedef void (*CFNotificationCallback)(CFNotificationCenterRef center, void* observer, CFStringRef name,
    const void* object, CFDictionaryRef userInfo);

typedef CFIndex CFNotificationSuspensionBehavior;
enum {
    CFNotificationSuspensionBehaviorDrop = 1,
    CFNotificationSuspensionBehaviorCoalesce = 2,
    CFNotificationSuspensionBehaviorHold = 3,
    CFNotificationSuspensionBehaviorDeliverImmediately = 4
};

CFNotificationCenterRef CFNotificationCenterGetLocalCenter(void);

// A NULL name or object observes every name or object. Removing waits for a call in progress.
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
    CFNotificationCallback callBack, CFStringRef name, const void* object,
    CFNotificationSuspensionBehavior suspensionBehavior);
void CFNotificationCenterRemoveObserver(
    CFNotificationCenterRef center, const void* observer, CFStringRef name, const void* object);
void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer);

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFStringRef name,
    const void* object, CFDictionaryRef userInfo, Boolean deliverImmediately);

#ifdef __cplusplus
}

#include <functional>

namespace cf
{

// Installed by the layer whose default center is the same center: called on the delivering
// thread for every local notification, after the CF observers. Null uninstalls.
void installLocalNotificationForwarder(
    std::function<void(CFStringRef name, const void* object, CFDictionaryRef userInfo)> forwarder);

} // namespace cf
#endif
