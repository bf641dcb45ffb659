#pragma once
// Child windows: a window attached to a parent window moves with it, is kept above it, and is
// ordered out and back in with it. Main thread only.

class QWidget;

namespace AppKit
{

// Attaches child above parent; attaching it again to the same parent does nothing.
void addChildWindow(QWidget* parent, QWidget* child);
void removeChildWindow(QWidget* parent, QWidget* child);
// The window child is attached to, or null.
QWidget* parentWindowOf(const QWidget* child);

} // namespace AppKit
