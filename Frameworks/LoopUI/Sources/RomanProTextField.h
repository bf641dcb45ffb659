#pragma once
// A text field that turns the input method off (Latin input only) while it is edited and turns
// it back on afterwards. The state is shared by all such fields, so tabbing from one into
// another keeps Latin input. Keyboard layouts are not switched. Main thread.

#include <Tessakit/DEZedControls.h>

class RomanProTextField : public DEZedTextField
{
public:
    explicit RomanProTextField(QWidget* parent = nullptr);
    ~RomanProTextField() override;

    // Whether a field is being edited, and whether one turned an input method off.
    static bool isEditingFlagSet();
    static bool isSwitchedFlagSet();

    bool becomeFirstResponder();
    // Ends editing; restores unless the field is still edited or another field took over.
    void textDidEndEditing();
    void windowDidBecomeKey();
    void windowDidResignKey();
    void sheetDidEnd();

    void _forceRomanKeyboard();
    void _restoreKeyboardMenu();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
};
