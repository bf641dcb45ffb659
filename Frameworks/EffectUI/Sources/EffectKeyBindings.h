/*
 * Sorts a key press into one of a fixed set of actions by its first character alone; an event
 * without characters gives None. EffectOutline::keyDown switches on the result, so an action added
 * here does nothing in the outline until it gets a case there.
 */
#pragma once
// The standard key-binding actions of the effect lists: a key-down event's characters mapped to
// the action names of the text system (move up, insert newline, delete backward ...).

#include <AppKit/Event.h>

#include <QString>

enum class KeyBindingAction {
    None,
    MoveUp,
    MoveDown,
    MoveLeft,
    MoveRight,
    InsertNewline,
    DeleteForward,
    DeleteBackward,
    InsertText,
    CancelOperation,
    ScrollToBeginningOfDocument,
    ScrollToEndOfDocument
};

inline KeyBindingAction keyBindingActionForEvent(const AppKit::Event& event)
{
    if (event.characters.isEmpty())
        return KeyBindingAction::None;
    switch (event.characters.at(0).unicode()) {
    case AppKit::UpArrowFunctionKey:
        return KeyBindingAction::MoveUp;
    case AppKit::DownArrowFunctionKey:
        return KeyBindingAction::MoveDown;
    case AppKit::LeftArrowFunctionKey:
        return KeyBindingAction::MoveLeft;
    case AppKit::RightArrowFunctionKey:
        return KeyBindingAction::MoveRight;
    case AppKit::CarriageReturnCharacter:
    case AppKit::EnterCharacter:
        return KeyBindingAction::InsertNewline;
    case AppKit::DeleteFunctionKey:
        return KeyBindingAction::DeleteForward;
    case AppKit::DeleteCharacter:
    case AppKit::BackspaceCharacter:
        return KeyBindingAction::DeleteBackward;
    case 0x1B:
        return KeyBindingAction::CancelOperation;
    case AppKit::HomeFunctionKey:
        return KeyBindingAction::ScrollToBeginningOfDocument;
    case AppKit::EndFunctionKey:
        return KeyBindingAction::ScrollToEndOfDocument;
    default:
        break;
    }
    // Whatever the switch left over counts as text only if it prints: "a" gives InsertText, a tab
    // gives None. The rest of the string is not looked at, yet the outline passes all of it on to
    // the type-ahead.
    const QChar first = event.characters.at(0);
    return first.isPrint() ? KeyBindingAction::InsertText : KeyBindingAction::None;
}
