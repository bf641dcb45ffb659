#pragma once
// Where CFUserNotificationDisplayAlert shows its alert: a higher layer (the AppKit stand-in, or a
// test) installs a presenter; null removes it.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDate.h>

namespace usernotification
{

// Shows the alert; answers one of the kCFUserNotification…Response values.
using Presenter = CFOptionFlags (*)(CFTimeInterval timeout, CFStringRef header, CFStringRef message,
    CFStringRef defaultButton, CFStringRef alternateButton, CFStringRef otherButton);
void InstallPresenter(Presenter presenter) noexcept;

} // namespace usernotification
