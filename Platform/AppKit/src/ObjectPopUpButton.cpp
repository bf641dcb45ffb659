/*
 * A combo box whose items each carry a Core Foundation object and an enabled state of their own,
 * both stored as item data under private roles. The box holds one reference to each object from
 * the time its item is added until removeAllItems() lets it go. What the user sees as enabled is
 * worked out from the item's own state and the automatic enabling switch, then written to the
 * model.
 */
#include <AppKit/ObjectPopUpButton.h>

#include <QStandardItemModel>

namespace AppKit
{

namespace
{

// The item's own enabled state, kept apart from the flags so that automatic enabling can be
// switched on and off without losing it.
constexpr int kEnabledRole = Qt::UserRole + 1;
// Holds the object's pointer as an integer, which does no reference counting by itself.
constexpr int kObjectRole = Qt::UserRole + 2;

} // namespace

ObjectPopUpButton::ObjectPopUpButton(QWidget* parent)
    : QComboBox(parent)
{
}

ObjectPopUpButton::~ObjectPopUpButton()
{
    removeAllItems();
}

void ObjectPopUpButton::addItemWithTitle(const QString& title, CFTypeRef representedObject)
{
    // This reference is given back in removeAllItems(). CFRetain() must not be called with null,
    // and an item may have no object.
    if (representedObject)
        CFRetain(representedObject);
    addItem(title);
    const int index = count() - 1;
    setItemData(index, QVariant::fromValue(quintptr(representedObject)), kObjectRole);
    setItemData(index, true, kEnabledRole);
    applyItemState(index);
}

void ObjectPopUpButton::removeAllItems()
{
    // The releases must come before clear(), which drops the item data that holds the pointers.
    for (int i = 0; i < count(); ++i)
        if (CFTypeRef object = representedObjectOfItem(i))
            CFRelease(object);
    clear();
}

void ObjectPopUpButton::setItemTitle(int index, const QString& title)
{
    setItemText(index, title);
}

CFTypeRef ObjectPopUpButton::representedObjectOfItem(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    // The pointer is returned without a new reference; a caller who keeps it beyond the item's
    // life must retain it.
    return reinterpret_cast<CFTypeRef>(itemData(index, kObjectRole).value<quintptr>());
}

int ObjectPopUpButton::indexOfItemWithRepresentedObject(CFTypeRef object) const
{
    // Compares pointers, not contents, so an equal but separate object is not found. Null finds
    // nothing, though items without an object exist.
    for (int i = 0; i < count(); ++i)
        if (object && representedObjectOfItem(i) == object)
            return i;
    return -1;
}

CFTypeRef ObjectPopUpButton::representedObjectOfSelectedItem() const
{
    // With nothing selected the current index is -1, which gives null.
    return representedObjectOfItem(currentIndex());
}

void ObjectPopUpButton::setAutoenablesItems(bool autoenables)
{
    m_autoenables = autoenables;
    for (int i = 0; i < count(); ++i)
        applyItemState(i);
}

void ObjectPopUpButton::setItemEnabled(int index, bool enabled)
{
    if (index < 0 || index >= count())
        return;
    // The state is stored even while automatic enabling hides it, and takes effect once that is
    // switched off.
    setItemData(index, enabled, kEnabledRole);
    applyItemState(index);
}

bool ObjectPopUpButton::isItemEnabled(int index) const
{
    if (index < 0 || index >= count())
        return false;
    return m_autoenables || itemData(index, kEnabledRole).toBool();
}

void ObjectPopUpButton::applyItemState(int index)
{
    // QComboBox uses a QStandardItemModel by default. With another kind of model the items' flags
    // are left as they are.
    if (auto* items = qobject_cast<QStandardItemModel*>(model()))
        if (QStandardItem* item = items->item(index))
            item->setEnabled(isItemEnabled(index));
}

} // namespace AppKit
