#pragma once
// Input events as the window layer's callers read them: the type, the characters of a key with
// the function keys in their private-use code points, the click count, the time stamp, the
// modifier flags and the wheel's vertical delta. Main thread only.

#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

class QEvent;
class QKeyEvent;
class QMouseEvent;
class QObject;
class QWidget;
class QWheelEvent;

namespace AppKit
{

enum class EventType {
    None,
    KeyDown,
    KeyUp,
    LeftMouseDown,
    LeftMouseUp,
    RightMouseDown,
    RightMouseUp,
    LeftMouseDragged, // moved with the left button held
    MouseMoved, // moved with no button held
    ScrollWheel,
    Periodic, // made by startPeriodicEventsAfterDelay while tracking
};

// Masks of event types for nextEventMatchingMask.
constexpr unsigned eventMaskOf(EventType type)
{
    return 1u << static_cast<unsigned>(type);
}
constexpr unsigned LeftMouseUpMask = eventMaskOf(EventType::LeftMouseUp);
constexpr unsigned LeftMouseDraggedMask = eventMaskOf(EventType::LeftMouseDragged);
constexpr unsigned ScrollWheelMask = eventMaskOf(EventType::ScrollWheel);
constexpr unsigned KeyDownMask = eventMaskOf(EventType::KeyDown);
constexpr unsigned PeriodicMask = eventMaskOf(EventType::Periodic);

// Modifier flags in the bits callers test. Command is the Ctrl key, Option is Alt and Control
// is the Meta (logo) key; caps lock is the lock state, not the key.
enum : unsigned {
    AlphaShiftKeyMask = 1u << 16,
    ShiftKeyMask = 1u << 17,
    ControlKeyMask = 1u << 18,
    AlternateKeyMask = 1u << 19,
    CommandKeyMask = 1u << 20,
};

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
    unsigned modifierFlags = 0; // the masks above, caps lock included
    QPointF locationOnScreen {}; // mouse and wheel events, in global coordinates
    double deltaY = 0; // wheel events: lines, positive away from the user
    unsigned keyCode = 0; // key events: the X key code of the physical key (0: unknown)

    bool isKeyEvent() const { return type == EventType::KeyDown || type == EventType::KeyUp; }
};

// The characters a Qt key stands for: the function-key code points for arrows, Home, End and
// forward delete, 0x03 for Enter, 0x0D for Return, 0x7F for delete, 0x08 for backspace with
// Control, else the key's text.
QString charactersForKey(int qtKey, const QString& text);
Event eventWithKeyEvent(const QKeyEvent& event);
// Presses, releases (by their button) and moves (dragged with the left button, else moved).
Event eventWithMouseEvent(const QMouseEvent& event, int clickCount);
Event eventWithWheelEvent(const QWheelEvent& event);
// The event for a key, mouse or wheel event delivered to a widget; none for anything else.
std::optional<Event> eventForQtEvent(const QObject* receiver, const QEvent& event);

// An X11 key or button state word (Shift 1, Lock 2, Control 4, Mod1 8, Mod4 64) in the masks
// above, with the same key mapping as Qt's modifiers.
unsigned modifierFlagsForX11State(unsigned state);
// Delivers a key-down event made by hand to window's focus widget (else the window) as a Qt key
// event with its characters, key code and modifiers; it is the current event meanwhile. NO when
// there is no window.
bool sendKeyDown(QWidget* window, const Event& event);

// Qt's keyboard modifiers in the masks above, with caps lock added when capsLock is set.
unsigned modifierFlagsForQt(int qtModifiers, bool capsLock);
// Whether caps lock is on: the X server's keyboard state where there is one to ask (XKB), else
// off; a value set with setCapsLockForTesting wins.
bool capsLockIsOn();
void setCapsLockForTesting(std::optional<bool> on);
// The modifier keys held now (not those of an event), with caps lock.
unsigned currentModifierFlags();

// The event being handled: set by the application-wide filter that trackCurrentEvents()
// installs (key, mouse and wheel events of every widget), by the views and the tracking loop, or
// by a caller that makes its own.
const Event& currentEvent();
void setCurrentEvent(const Event& event);
// Installs the filter once; needs the Qt application.
void trackCurrentEvents();

// Run-loop mode of mouse tracking; timers of the common modes fire in it (all timers do here).
extern const QString EventTrackingRunLoopMode;

// The next event whose type is in mask, waiting at most timeoutSeconds (0: only what is already
// queued) in a nested event loop that keeps delivering everything else, timers included. Events
// of the mask that arrive are taken from delivery (their widget never sees them) and handed out
// here one by one, oldest first; with dequeue false the event stays for the next call. None when
// nothing matched in time. The result becomes the current event.
std::optional<Event> nextEventMatchingMask(unsigned mask, double timeoutSeconds,
    const QString& mode = EventTrackingRunLoopMode, bool dequeue = true);

// One step of a mouse drag: the next left-mouse drag or release within timeoutSeconds, else the
// previous event again (isNew false), so that a pointer held still keeps a drag's auto-scroll
// going. The drag ends with the step whose event is a LeftMouseUp.
struct TrackedMouseEvent {
    Event event;
    bool isNew;
};
TrackedMouseEvent nextTrackedMouseEvent(const Event& previous, double timeoutSeconds);

// Periodic events for a tracking loop: the first after delaySeconds, then one every
// periodSeconds until stopped, each at the pointer's last known place (mouseLocation) with the
// modifier keys held. Starting again replaces the running ones; stopping also drops those not yet
// handed out.
void startPeriodicEventsAfterDelay(double delaySeconds, double periodSeconds);
void stopPeriodicEvents();
bool periodicEventsAreRunning();
// The delay and period of the running (or last) periodic events.
double periodicEventDelay();
double periodicEventPeriod();
// With a hook set, no periodic event comes by itself: each start calls the hook instead, which
// posts what it wants (postEvent), so that tests step the events without waiting for the clock.
// An empty hook restores the timer.
using PeriodicEventsHook = std::function<void(double delaySeconds, double periodSeconds)>;
void setPeriodicEventsHookForTesting(PeriodicEventsHook hook);

// Puts event in the queue nextEventMatchingMask reads, at its start or its end. The event it
// handed out last, when that came from a widget, goes back to that widget through Qt's queue
// instead, so that it reaches what it was meant for once no tracking loop takes it.
void postEvent(const Event& event, bool atStart);
// The top-level window of the widget whose event nextEventMatchingMask handed out last; null
// for an event that came from postEvent.
QWidget* windowOfLastMatchedEvent();
// The pointer's place in global coordinates, as the last mouse event gave it.
QPointF mouseLocation();

// Whether this program is the active one (its windows take the input); a value set with
// setApplicationActiveForTesting wins.
bool applicationIsActive();
void setApplicationActiveForTesting(std::optional<bool> active);

} // namespace AppKit
