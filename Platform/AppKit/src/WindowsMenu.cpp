/*
 * Keeps a menu filled with one checkable item per open window. The menu is rebuilt each time it is
 * about to show, so titles, order and the check mark are current without following the windows in
 * between. Items made here carry a property by which the next rebuild finds and deletes them.
 */
#include <AppKit/WindowsMenu.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace AppKit
{

namespace
{

const char* const kExcluded = "excludedFromWindowsMenu";
// Marks the items this menu made for windows, so the program's own items are never touched.
const char* const kWindowItem = "lwWindowsMenuItem";

// The QPointer turns null when the menu is destroyed, and updateWindowsMenu then does nothing.
QPointer<QMenu>& windowsMenuSlot()
{
    static QPointer<QMenu> menu;
    return menu;
}

QMetaObject::Connection& showConnection()
{
    static QMetaObject::Connection connection;
    return connection;
}

} // namespace

void setWindowsMenu(QMenu* menu)
{
    // Without this the previous menu would go on triggering rebuilds. Disconnecting the empty
    // connection of the first call does no harm.
    QObject::disconnect(showConnection());
    windowsMenuSlot() = menu;
    if (menu)
        showConnection() = QObject::connect(menu, &QMenu::aboutToShow, menu, [] { updateWindowsMenu(); });
}

QMenu* windowsMenu()
{
    return windowsMenuSlot();
}

void setExcludedFromWindowsMenu(QWidget* window, bool excluded)
{
    if (window)
        window->setProperty(kExcluded, excluded);
}

bool isExcludedFromWindowsMenu(const QWidget* window)
{
    return window && window->property(kExcluded).toBool();
}

QList<QWidget*> windowsMenuWindows()
{
    QList<QWidget*> windows;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        // Leaves out popups, tool windows and the like. Minimized windows still count as visible
        // in Qt and stay listed.
        if ((type == Qt::Window || type == Qt::Dialog) && widget->isVisible()
            && !isExcludedFromWindowsMenu(widget))
            windows << widget;
    }
    // Windows with equal titles keep the order in which Qt lists them.
    std::stable_sort(windows.begin(), windows.end(), [](const QWidget* a, const QWidget* b) {
        return a->windowTitle().localeAwareCompare(b->windowTitle()) < 0;
    });
    return windows;
}

void updateWindowsMenu()
{
    QMenu* menu = windowsMenu();
    if (!menu)
        return;
    // actions() returns a list of its own, so removing items from the menu doesn't disturb the
    // loop.
    for (QAction* item : menu->actions())
        if (item->property(kWindowItem).toBool()) {
            menu->removeAction(item);
            delete item;
        }
    const QList<QWidget*> windows = windowsMenuWindows();
    if (windows.isEmpty())
        return;
    auto addItem = [menu](QAction* item) {
        item->setProperty(kWindowItem, true);
        menu->addAction(item);
    };
    // A separator is needed only below the program's own items. It is marked as well: two own
    // items and three windows make six entries, and the next rebuild takes four away.
    if (!menu->actions().isEmpty()) {
        auto* separator = new QAction(menu);
        separator->setSeparator(true);
        addItem(separator);
    }
    QWidget* active = QApplication::activeWindow();
    for (QWidget* window : windows) {
        auto* item = new QAction(window->windowTitle(), menu);
        item->setCheckable(true);
        item->setChecked(window == active);
        // With the window as context the connection ends when the window does, so an item left in
        // the menu can't reach a deleted window.
        QObject::connect(item, &QAction::triggered, window, [target = QPointer<QWidget>(window)] {
            if (!target)
                return;
            // Brings a minimized window back; raising alone would not.
            target->showNormal();
            target->raise();
            target->activateWindow();
        });
        addItem(item);
    }
}

} // namespace AppKit
