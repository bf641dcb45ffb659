/*
 * Adds menu item features on top of QMenu and QAction: represented objects, submenus, automatic
 * enabling and item state. What Qt has no field for is kept in dynamic properties on the menu or
 * item. Parentage decides ownership, and removeAllMenuItems() relies on it to tell what to delete.
 */
#include <AppKit/Menu.h>
#include <AppKit/Responder.h>

namespace AppKit
{

namespace
{

const char* const kAutoenablesItems = "lwAutoenablesItems";
const char* const kState = "lwMenuItemState";

bool sameObject(const QVariant& a, const QVariant& b)
{
    // An invalid variant matches nothing, not even another invalid one, so items without an object
    // are not found.
    if (!a.isValid() || !b.isValid())
        return false;
    // Text matches only text. Without this, the string "5" would convert to a number below and
    // match the integer 5.
    const bool aText = a.typeId() == QMetaType::QString, bText = b.typeId() == QMetaType::QString;
    if (aText || bText)
        return aText && bText && a.toString() == b.toString();
    // Other values match as numbers, so the integer 3 equals 3.0. Values that don't convert to a
    // number never match.
    bool aOk = false, bOk = false;
    const double x = a.toDouble(&aOk), y = b.toDouble(&bOk);
    return aOk && bOk && x == y;
}

} // namespace

QAction* addMenuItem(QMenu* menu, const QString& title, const QString& action, const QString& keyEquivalent)
{
    auto* item = new QAction(title, menu);
    if (!action.isEmpty())
        bindAction(item, action);
    if (!keyEquivalent.isEmpty())
        item->setShortcut(QKeySequence(keyEquivalent));
    menu->addAction(item);
    return item;
}

void insertMenuItem(QMenu* menu, QAction* item, int index)
{
    const QList<QAction*> items = menu->actions();
    // An item that already has a parent keeps its owner; one without is deleted with this menu.
    if (!item->parent())
        item->setParent(menu);
    if (index >= 0 && index < items.size())
        menu->insertAction(items[index], item);
    else
        menu->addAction(item);
}

void setRepresentedObject(QAction* item, const QVariant& object)
{
    item->setData(object);
}

QVariant representedObject(const QAction* item)
{
    return item ? item->data() : QVariant();
}

int indexOfMenuItemWithRepresentedObject(const QMenu* menu, const QVariant& object)
{
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < items.size(); ++i)
        if (sameObject(items[i]->data(), object))
            return i;
    return -1;
}

void setSubmenu(QAction* item, QMenu* submenu)
{
    // The submenu's window flags are passed on because setParent() with a parent alone would clear
    // them, and the menu would no longer be a popup window.
    if (auto* owner = qobject_cast<QMenu*>(item->parent()))
        submenu->setParent(owner, submenu->windowFlags());
    item->setMenu(submenu);
}

void removeAllMenuItems(QMenu* menu)
{
    const QList<QAction*> items = menu->actions();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        menu->removeAction(*it);
        // A submenu given to an item of this menu lives as the menu's child.
        if (QMenu* submenu = (*it)->menu(); submenu && submenu->parent() == menu)
            delete submenu;
        // Items owned by something else are only taken out of the menu.
        if ((*it)->parent() == menu)
            delete *it;
    }
}

void setAutoenablesItems(QMenu* menu, bool on)
{
    menu->setProperty(kAutoenablesItems, on);
}

bool autoenablesItems(const QMenu* menu)
{
    const QVariant on = menu->property(kAutoenablesItems);
    // A menu on which this was never set counts as autoenabling.
    return !on.isValid() || on.toBool();
}

void setState(QAction* item, int state)
{
    if (!item)
        return;
    // The property holds the exact state, since the check mark can only tell OnState from the
    // rest. state() reads it back, not the check mark.
    item->setProperty(kState, state);
    item->setCheckable(true);
    item->setChecked(state == OnState);
}

int state(const QAction* item)
{
    return item ? item->property(kState).toInt() : OffState;
}

} // namespace AppKit
