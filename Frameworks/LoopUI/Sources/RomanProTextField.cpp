/*
 * Keeps a text field on Latin input while it is edited, through Qt's input-method attribute and
 * hints. Focus and window-activation events decide when input is forced or given back. The editing
 * flag and the list of switched fields are shared by every instance, so a restore made by one
 * field covers all the fields in the list.
 */
#include "RomanProTextField.h"

#include <QFocusEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace
{
bool editingFlag = false;
// The fields whose input method was turned off; turning them back on clears the switched flag.
std::vector<QPointer<QWidget>>& switchedFields()
{
    static std::vector<QPointer<QWidget>> fields;
    return fields;
}
} // namespace

RomanProTextField::RomanProTextField(QWidget* parent)
    : DEZedTextField(parent)
{
}

RomanProTextField::~RomanProTextField()
{
    auto& fields = switchedFields();
    fields.erase(std::remove(fields.begin(), fields.end(), QPointer<QWidget>(this)), fields.end());
}

bool RomanProTextField::isEditingFlagSet()
{
    return editingFlag;
}

bool RomanProTextField::isSwitchedFlagSet()
{
    auto& fields = switchedFields();
    fields.erase(std::remove(fields.begin(), fields.end(), nullptr), fields.end());
    return !fields.empty();
}

bool RomanProTextField::becomeFirstResponder()
{
    if (!isEnabled())
        return false;
    editingFlag = true;
    _forceRomanKeyboard();
    return true;
}

void RomanProTextField::textDidEndEditing()
{
    editingFlag = false;
    // Focus moves out of this field before it moves into the next one: decide once the move is
    // over, so that a field that took over keeps Latin input.
    QTimer::singleShot(0, this, [this] {
        // When focus goes from field A to field B, B has set the flag again by now, so A skips the
        // restore; B's own restore later covers both.
        if (!currentEditor() && !editingFlag)
            _restoreKeyboardMenu();
    });
}

void RomanProTextField::windowDidBecomeKey()
{
    if (currentEditor() && isEnabled())
        _forceRomanKeyboard();
}

void RomanProTextField::windowDidResignKey()
{
    if (currentEditor())
        _restoreKeyboardMenu();
}

void RomanProTextField::sheetDidEnd()
{
    _restoreKeyboardMenu();
}

void RomanProTextField::_forceRomanKeyboard()
{
    // A field is listed only if its input method was still on, so repeated calls add no duplicates
    // and a field without one is not given one later.
    if (testAttribute(Qt::WA_InputMethodEnabled)) {
        setAttribute(Qt::WA_InputMethodEnabled, false);
        switchedFields().emplace_back(this);
    }
    setInputMethodHints(inputMethodHints() | Qt::ImhLatinOnly);
}

void RomanProTextField::_restoreKeyboardMenu()
{
    auto fields = std::move(switchedFields());
    switchedFields().clear();
    for (const auto& field : fields) {
        if (!field)
            continue;
        field->setAttribute(Qt::WA_InputMethodEnabled, true);
        field->setInputMethodHints(field->inputMethodHints() & ~Qt::ImhLatinOnly);
    }
    // The hint is cleared here even if this field was not in the list, because forcing sets it
    // unconditionally.
    setInputMethodHints(inputMethodHints() & ~Qt::ImhLatinOnly);
}

void RomanProTextField::focusInEvent(QFocusEvent* event)
{
    DEZedTextField::focusInEvent(event);
    becomeFirstResponder();
}

void RomanProTextField::focusOutEvent(QFocusEvent* event)
{
    DEZedTextField::focusOutEvent(event);
    // A window switch or a popup such as a context menu borrows the focus, so editing continues
    // and the flag stays set.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        textDidEndEditing();
}

bool RomanProTextField::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        windowDidBecomeKey();
    else if (event->type() == QEvent::WindowDeactivate)
        windowDidResignKey();
    return DEZedTextField::event(event);
}
