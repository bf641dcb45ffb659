#pragma once
// Key equivalents of menu items: a key (one character) and a modifier mask of Event.h (Shift,
// Option, Command; Command is the Ctrl key here), as the item's shortcut. Main thread only.

#include <QString>

class QAction;

namespace AppKit
{

// An empty key removes the shortcut. The Escape character (27) is the Escape key.
void setKeyEquivalent(QAction* item, const QString& key, unsigned modifierMask);
// What setKeyEquivalent gave the item; empty and 0 for an item that never got one.
QString keyEquivalent(const QAction* item);
unsigned keyEquivalentModifierMask(const QAction* item);

} // namespace AppKit
