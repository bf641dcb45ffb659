#pragma once
// A pop-up button whose items each carry an object (a CF object, retained while the item lives)
// and whose items can be enabled one by one once automatic enabling is switched off. Objects are
// found again by identity. Main thread only.

#include <CoreFoundation/CFBase.h>

#include <QComboBox>

namespace AppKit
{

class ObjectPopUpButton : public QComboBox
{
public:
    explicit ObjectPopUpButton(QWidget* parent = nullptr);
    ~ObjectPopUpButton() override;

    void addItemWithTitle(const QString& title, CFTypeRef representedObject);
    void removeAllItems();
    void setItemTitle(int index, const QString& title);
    CFTypeRef representedObjectOfItem(int index) const;
    // -1 when no item carries this very object.
    int indexOfItemWithRepresentedObject(CFTypeRef object) const;
    // Null when nothing is selected.
    CFTypeRef representedObjectOfSelectedItem() const;
    int indexOfSelectedItem() const { return currentIndex(); }
    void selectItemAtIndex(int index) { setCurrentIndex(index); }

    // While items enable themselves (the default) every item is enabled and selectable; the
    // states set here apply once that is switched off. A disabled item cannot be chosen.
    void setAutoenablesItems(bool autoenables);
    bool autoenablesItems() const { return m_autoenables; }
    void setItemEnabled(int index, bool enabled);
    bool isItemEnabled(int index) const;

private:
    void applyItemState(int index);
    bool m_autoenables = true;
};

} // namespace AppKit
