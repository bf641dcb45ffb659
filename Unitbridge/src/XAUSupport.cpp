/*
 * Offers two C functions: one tells whether the process runs translated by Rosetta, the other
 * reports a failed assertion on stdout and in an alert, then acts on the button pressed.
 */
#include "XAUSupport.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUserNotification.h>
#include <CoreServices/Debugging.h>
#include <sys/sysctl.h>

#include <atomic>
#include <cstdio>

namespace
{

CFStringRef text(const char* utf8)
{
    return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
}

} // namespace

extern "C" Boolean XAURunningInRosetta(void)
{
    // The system is asked once and the answer kept. Only a successful query that yields 0 counts
    // as translated.
    static const int native = [] {
        int value = 1;
        size_t size = sizeof value;
        if (sysctlbyname("sysctl.proc_native", &value, &size, nullptr, 0) != 0)
            value = 1; // a system that does not know the name runs natively
        return value;
    }();
    return native == 0;
}

extern "C" void dbgHandleAssert(const char* expression, const char* location, SInt32* showCount)
{
    char message[4096];
    std::snprintf(message, sizeof message, "ASSERT(%s) in %s failed.\n", expression ? expression : "",
        location ? location : "");
    // A positive count is the number of alerts left, -1 means no limit, and 0 or another negative
    // value silences the assertion. Without a counter the alert appears each time.
    if (showCount && !(*showCount > 0 || *showCount == -1))
        return;
    std::fputs(message, stdout);
    std::fflush(stdout);
    CFScoped<CFStringRef> header(text("Assertion failed")), body(text(message)), resume(text("Resume")),
        debugger(text("Debugger")), third(text(showCount ? "Don't show again" : "Stop"));
    // This stays in place if the alert can't be shown, and then execution simply continues.
    CFOptionFlags response = kCFUserNotificationCancelResponse;
    CFUserNotificationDisplayAlert(60.0, kCFUserNotificationStopAlertLevel, nullptr, nullptr, nullptr,
        header.get(), body.get(), resume.get(), debugger.get(), third.get(), &response);
    if (showCount && *showCount > 0)
        --*showCount;
    // The low two bits hold the button; other bits may carry flags.
    switch (response & 3) {
    case kCFUserNotificationAlternateResponse:
        Debugger();
        break;
    case kCFUserNotificationOtherResponse:
        if (showCount)
            *showCount = 0;
        else
            ExitToShell();
        break;
    default:
        break; // "Resume", or no answer in time
    }
}
