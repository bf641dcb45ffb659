#pragma once
// The screens as window placement needs them: each screen's frame and the part of it windows may
// cover (without panels and docks), in global coordinates. Main thread only.

#include <QRectF>

#include <vector>

namespace AppKit
{

struct Screen {
    QRectF frame;
    QRectF visibleFrame;
};

// Every screen, the primary one first; empty without a Qt application or a screen.
std::vector<Screen> screens();
// The screen of the active window, else the primary one; an empty Screen when there is none.
Screen mainScreen();

} // namespace AppKit
