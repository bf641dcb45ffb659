#include <AppKit/Application.h>

namespace AppKit
{

const QString NSApplicationWillTerminateNotification
    = QStringLiteral("NSApplicationWillTerminateNotification");

} // namespace AppKit
