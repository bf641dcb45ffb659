/*
 * Shows an alert through an installable callback, which is kept in one atomic pointer, and reports
 * a cancel response while none is installed.
 */
#include <CoreFoundation/CFUserNotification.h>
#include <CoreFoundation/UserNotificationPresenter.h>

#include <atomic>

namespace
{
std::atomic<usernotification::Presenter> g_presenter { nullptr };
} // namespace

void usernotification::InstallPresenter(Presenter presenter) noexcept
{
    g_presenter.store(presenter);
}

extern "C" SInt32 CFUserNotificationDisplayAlert(CFTimeInterval timeout, CFOptionFlags, CFURLRef, CFURLRef,
    CFURLRef, CFStringRef alertHeader, CFStringRef alertMessage, CFStringRef defaultButtonTitle,
    CFStringRef alternateButtonTitle, CFStringRef otherButtonTitle, CFOptionFlags* responseFlags)
{
    CFOptionFlags response = kCFUserNotificationCancelResponse;
    // The pointer is loaded once, so a concurrent InstallPresenter cannot change it between the
    // test and the call.
    if (const usernotification::Presenter presenter = g_presenter.load())
        response = presenter(
            timeout, alertHeader, alertMessage, defaultButtonTitle, alternateButtonTitle, otherButtonTitle);
    // The caller may pass null when it doesn't want the response.
    if (responseFlags)
        *responseFlags = response;
    return 0;
}
