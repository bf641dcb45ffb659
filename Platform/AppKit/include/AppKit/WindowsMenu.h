#pragma once
// The application's Windows menu ([NSApp windowsMenu]): below the items the program gives it, one
// item per visible window, in the order the windows were created, refreshed each time the menu
// opens; choosing one brings its window to the front. A window may be excluded (progress and
// other transient windows). Main thread only.

#include <QList>

class QMenu;
class QWidget;

namespace AppKit
{

// Not owned; null removes the menu. Items the program added stay as they are.
void setWindowsMenu(QMenu* menu);
QMenu* windowsMenu();

void setExcludedFromWindowsMenu(QWidget* window, bool excluded);
bool isExcludedFromWindowsMenu(const QWidget* window);

// The windows the menu lists now: visible top-level windows and dialogs that are not excluded.
QList<QWidget*> windowsMenuWindows();
// Brings the window list of the menu up to date (done as the menu opens).
void updateWindowsMenu();

} // namespace AppKit
