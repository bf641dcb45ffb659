// Alerts that answer by themselves after a timeout, and the alerts of the Core Foundation call,
// shown through this class while a widget application runs.

#include <AppKit/Alert.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUserNotification.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace
{

using namespace AppKit;

// Checks the two ways an alert can return with nobody clicking it: its own timeout, and a modal
// runner that stands in for the dialog. The first test lets a real runModal run out. The second
// sends a Core Foundation call through the runner, which records what it was shown and returns a
// chosen button. The runner is set for the class as a whole, so each round takes it out again.
TEST(AlertTimeout, AnUnansweredAlertAnswersAsItsDefaultButton)
{
    lwtest::widgetsApp();
    Alert alert;
    alert.setMessageText(QStringLiteral("Waiting"));
    alert.addButtonWithTitle(QStringLiteral("Resume"));
    alert.addButtonWithTitle(QStringLiteral("Stop"));
    // Nothing presses a button, so runModal comes back only when these 50 ms are up, and it
    // answers with the first button added.
    alert.setTimeout(0.05);
    EXPECT_EQ(AlertFirstButtonReturn, alert.runModal());
}

TEST(AlertTimeout, CoreFoundationAlertsAreShownHere)
{
    struct Case {
        int pressed;
        CFOptionFlags response;
    } cases[] = { { AlertFirstButtonReturn, kCFUserNotificationDefaultResponse },
        { AlertSecondButtonReturn, kCFUserNotificationAlternateResponse },
        { AlertThirdButtonReturn, kCFUserNotificationOtherResponse } };
    lwtest::widgetsApp();
    for (const Case& c : cases) {
        QString seen;
        double timeout = 0;
        Alert::setModalRunner([&](const Alert& shown) {
            seen = shown.messageText() + "|" + shown.informativeText() + "|" + shown.buttonTitles().join(',');
            timeout = shown.timeout();
            return c.pressed;
        });
        auto cf = [](const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); };
        CFStringRef strings[5] = { cf("Assertion failed"), cf("ASSERT(x) in y failed.\n"), cf("Resume"),
            cf("Debugger"), cf("Stop") };
        // None of the expected responses has this value, so a call that left the variable
        // untouched would fail the comparison below.
        CFOptionFlags response = 99;
        EXPECT_EQ(0,
            CFUserNotificationDisplayAlert(60, 0, nullptr, nullptr, nullptr, strings[0], strings[1],
                strings[2], strings[3], strings[4], &response));
        for (CFStringRef s : strings)
            CFRelease(s);
        // The runner holds references to seen and timeout, so it has to go before this round's
        // locals do.
        Alert::setModalRunner({});
        EXPECT_EQ(c.response, response);
        EXPECT_EQ(QStringLiteral("Assertion failed|ASSERT(x) in y failed.\n|Resume,Debugger,Stop"), seen);
        EXPECT_EQ(60.0, timeout);
    }
}

} // namespace
