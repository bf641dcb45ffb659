#pragma once
// Input events as the window layer's callers read them: the type, the characters of a key with
// the function keys in their private-use code points, the click count and the time stamp.
// Main thread only.

#include <QPointF>
#include <QString>

class QKeyEvent;
class QMouseEvent;

namespace AppKit
{

enum class EventType { None, KeyDown, KeyUp, LeftMouseDown, LeftMouseUp, RightMouseDown, RightMouseUp };

// First characters of special keys.
enum : char16_t {
    EnterCharacter = 0x03,
    BackspaceCharacter = 0x08,
    TabCharacter = 0x09,
    CarriageReturnCharacter = 0x0D,
    DeleteCharacter = 0x7F,
    UpArrowFunctionKey = 0xF700,
    DownArrowFunctionKey = 0xF701,
    LeftArrowFunctionKey = 0xF702,
    RightArrowFunctionKey = 0xF703,
    DeleteFunctionKey = 0xF728,
    HomeFunctionKey = 0xF729,
    EndFunctionKey = 0xF72B,
};

struct Event {
    EventType type = EventType::None;
    QString characters; // key events: what the key types, function keys as above
    int clickCount = 0; // mouse events
    double timestamp = 0; // seconds
    QPointF locationInWindow; // mouse events, in the receiving widget's coordinates

    bool isKeyEvent() const { return type == EventType::KeyDown || type == EventType::KeyUp; }
};

// The characters a Qt key stands for: the function-key code points for arrows, Home, End and
// forward delete, 0x03 for Enter, 0x0D for Return, 0x7F for delete, 0x08 for backspace with
// Control, else the key's text.
QString charactersForKey(int qtKey, const QString& text);
Event eventWithKeyEvent(const QKeyEvent& event);
Event eventWithMouseEvent(const QMouseEvent& event, int clickCount);

// The event being handled: set by the application-wide filter that trackCurrentEvents()
// installs (key and mouse events of every widget), or by a caller that makes its own.
const Event& currentEvent();
void setCurrentEvent(const Event& event);
// Installs the filter once; needs the Qt application.
void trackCurrentEvents();

} // namespace AppKit
