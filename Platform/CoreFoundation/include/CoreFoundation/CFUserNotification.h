#pragma once
// A simple alert: a header, a message and up to three buttons, answered with the button pressed,
// or as cancelled when the timeout passes first. The alert is shown by whatever the program
// installed (the AppKit stand-in when a Qt application runs); with nothing installed the call
// answers as for the timeout, at once.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDate.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFURL* CFURLRef;

enum {
    kCFUserNotificationDefaultResponse = 0,
    kCFUserNotificationAlternateResponse = 1,
    kCFUserNotificationOtherResponse = 2,
    kCFUserNotificationCancelResponse = 3
};

enum {
    kCFUserNotificationStopAlertLevel = 0,
    kCFUserNotificationNoteAlertLevel = 1,
    kCFUserNotificationCautionAlertLevel = 2,
    kCFUserNotificationPlainAlertLevel = 3
};

// Blocks until the alert is answered or timeout seconds pass (0: no timeout). Null button titles
// leave the button out ("OK" for a null default). Answers 0 with *responseFlags set.
SInt32 CFUserNotificationDisplayAlert(CFTimeInterval timeout, CFOptionFlags flags, CFURLRef iconURL,
    CFURLRef soundURL, CFURLRef localizationURL, CFStringRef alertHeader, CFStringRef alertMessage,
    CFStringRef defaultButtonTitle, CFStringRef alternateButtonTitle, CFStringRef otherButtonTitle,
    CFOptionFlags* responseFlags);

#ifdef __cplusplus
}
#endif
