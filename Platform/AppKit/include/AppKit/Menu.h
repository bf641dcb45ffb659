#pragma once
// Menus as the window layer builds them: QMenus of QActions, each item with a title, a tag and
// an action message (bindAction), a represented object (a number or a string, kept as the
// action's data) and an optional submenu. Main thread only.

#include <QAction>
#include <QMenu>
#include <QString>
#include <QVariant>

namespace AppKit
{

// A new item at the end of menu; an empty action leaves it unbound.
QAction* addMenuItem(
    QMenu* menu, const QString& title, const QString& action = {}, const QString& keyEquivalent = {});
// Puts item at index, or at the end when the menu has no item there.
void insertMenuItem(QMenu* menu, QAction* item, int index);
void setRepresentedObject(QAction* item, const QVariant& object);
QVariant representedObject(const QAction* item);
// The first item represented by object (numbers compare by value, strings by text); -1 for none.
int indexOfMenuItemWithRepresentedObject(const QMenu* menu, const QVariant& object);
// The menu takes ownership of submenu.
void setSubmenu(QAction* item, QMenu* submenu);
void removeAllMenuItems(QMenu* menu);
// Off: the menu's items keep the enablement they are given instead of being validated as the
// menu opens (validateMenuBeforeShowing).
void setAutoenablesItems(QMenu* menu, bool on);
bool autoenablesItems(const QMenu* menu);

// The item's check mark. Giving an item a state makes it checkable; on shows the mark, off and
// mixed show none (the item keeps which one it was given).
enum : int { MixedState = -1, OffState = 0, OnState = 1 };
void setState(QAction* item, int state);
// OffState for an item never given a state.
int state(const QAction* item);

} // namespace AppKit
