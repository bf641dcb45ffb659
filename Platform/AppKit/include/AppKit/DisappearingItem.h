#pragma once
// The short animation of an item vanishing in a puff where it was dropped, shown in a small
// window of its own at a global screen point. Main thread only.

#include <QPoint>

#include <functional>

namespace AppKit
{

// Shows the animation centred on globalCenter; didEnd runs on the main thread once it is over
// (after about durationMillis), also when no window can be shown.
void showDisappearingItemAnimation(
    const QPoint& globalCenter, std::function<void()> didEnd, int durationMillis = 250);

} // namespace AppKit
