/*
 * Keeps a menu item's key and modifier mask as dynamic properties of its QAction and derives the
 * Qt shortcut from them. The getters read those properties back, so callers get the values they
 * set, not a translation of the shortcut.
 */
#include <AppKit/Event.h>
#include <AppKit/KeyEquivalent.h>

#include <QAction>
#include <QKeySequence>

namespace AppKit
{

namespace
{
const char* const kKeyProperty = "lwKeyEquivalent";
const char* const kMaskProperty = "lwKeyEquivalentModifierMask";
} // namespace

void setKeyEquivalent(QAction* item, const QString& key, unsigned modifierMask)
{
    item->setProperty(kKeyProperty, key);
    item->setProperty(kMaskProperty, modifierMask);
    if (key.isEmpty()) {
        item->setShortcut({});
        return;
    }
    int qtKey = 0;
    // Qt numbers Escape apart from its character code. Other keys use the upper-case character's
    // code, so "s" becomes 0x53, which is Qt::Key_S.
    if (key.at(0) == QChar(27))
        qtKey = Qt::Key_Escape;
    else
        qtKey = key.at(0).toUpper().unicode();
    int modifiers = 0;
    if (modifierMask & ShiftKeyMask)
        modifiers |= Qt::SHIFT;
    if (modifierMask & AlternateKeyMask)
        modifiers |= Qt::ALT;
    if (modifierMask & CommandKeyMask)
        modifiers |= Qt::CTRL;
    if (modifierMask & ControlKeyMask)
        modifiers |= Qt::META;
    item->setShortcut(QKeySequence(qtKey | modifiers));
}

QString keyEquivalent(const QAction* item)
{
    return item->property(kKeyProperty).toString();
}

unsigned keyEquivalentModifierMask(const QAction* item)
{
    return item->property(kMaskProperty).toUInt();
}

} // namespace AppKit
