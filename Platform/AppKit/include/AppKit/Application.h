#pragma once
// Application-wide notification names of the window layer.

#include <QString>

namespace AppKit
{

// Posted through Foundation::NotificationCenter::defaultCenter() when the program is about to quit.
extern const QString NSApplicationWillTerminateNotification;

} // namespace AppKit
