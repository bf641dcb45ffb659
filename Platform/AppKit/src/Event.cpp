/*
 * Turns Qt input events into Event values and lets callers pull them one at a time from inside a
 * nested loop. One application-wide filter records the current event and mouse position and lets
 * delivery go on; a second, installed only during a wait, takes matching events out of delivery
 * into a queue. Events posted by hand and periodic timer events join that queue, and postEvent can
 * give a pulled event back to its widget. The state lives in function-local statics, and
 * trackCurrentEvents needs an application object before it can install the first filter.
 */
#include <AppKit/Event.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <deque>
#include <memory>

namespace AppKit
{

QString charactersForKey(int qtKey, const QString& text)
{
    // Keys listed here get a fixed character whatever text Qt supplies, since Qt gives none for
    // keys such as the arrows. The rest keep Qt's text, which already reflects layout and
    // modifiers.
    switch (qtKey) {
    case Qt::Key_Up:
        return QString(QChar(UpArrowFunctionKey));
    case Qt::Key_Down:
        return QString(QChar(DownArrowFunctionKey));
    case Qt::Key_Left:
        return QString(QChar(LeftArrowFunctionKey));
    case Qt::Key_Right:
        return QString(QChar(RightArrowFunctionKey));
    case Qt::Key_Home:
        return QString(QChar(HomeFunctionKey));
    case Qt::Key_End:
        return QString(QChar(EndFunctionKey));
    case Qt::Key_Delete:
        return QString(QChar(DeleteFunctionKey));
    case Qt::Key_Enter:
        return QString(QChar(EnterCharacter));
    case Qt::Key_Return:
        return QString(QChar(CarriageReturnCharacter));
    case Qt::Key_Backspace:
        // Plain backspace is the delete key of the keyboard; with Control it is the character.
        return QString(QChar(text == QStringLiteral("\b") ? BackspaceCharacter : DeleteCharacter));
    case Qt::Key_Tab:
        return QString(QChar(TabCharacter));
    default:
        return text;
    }
}

Event eventWithKeyEvent(const QKeyEvent& event)
{
    Event e;
    e.type = event.type() == QEvent::KeyRelease ? EventType::KeyUp : EventType::KeyDown;
    e.characters = charactersForKey(event.key(), event.text());
    // Qt counts milliseconds and Event counts seconds: 2500 becomes 2.5.
    e.timestamp = static_cast<double>(event.timestamp()) / 1000.0;
    // Qt's modifier set has no flag for Caps Lock, so its state is asked for separately.
    e.modifierFlags = modifierFlagsForQt(static_cast<int>(event.modifiers()), capsLockIsOn());
    e.keyCode = event.nativeScanCode();
    return e;
}

Event eventWithMouseEvent(const QMouseEvent& event, int clickCount)
{
    Event e;
    if (event.type() == QEvent::MouseMove) {
        // Qt has no drag event of its own; a move with the left button among those held counts as
        // one. A move leaves clickCount at its default.
        e.type = (event.buttons() & Qt::LeftButton) ? EventType::LeftMouseDragged : EventType::MouseMoved;
    } else {
        const bool right = event.button() == Qt::RightButton;
        const bool up = event.type() == QEvent::MouseButtonRelease;
        e.type = right ? (up ? EventType::RightMouseUp : EventType::RightMouseDown)
                       : (up ? EventType::LeftMouseUp : EventType::LeftMouseDown);
        e.clickCount = clickCount;
    }
    e.timestamp = static_cast<double>(event.timestamp()) / 1000.0;
    e.locationInWindow = event.position();
    e.locationOnScreen = event.globalPosition();
    e.modifierFlags = modifierFlagsForQt(static_cast<int>(event.modifiers()), capsLockIsOn());
    return e;
}

Event eventWithWheelEvent(const QWheelEvent& event)
{
    Event e;
    e.type = EventType::ScrollWheel;
    e.timestamp = static_cast<double>(event.timestamp()) / 1000.0;
    e.locationInWindow = event.position();
    e.locationOnScreen = event.globalPosition();
    e.modifierFlags = modifierFlagsForQt(static_cast<int>(event.modifiers()), capsLockIsOn());
    // One notch of a wheel is 120 eighths of a degree, one line.
    e.deltaY = event.angleDelta().y() / 120.0;
    return e;
}

std::optional<Event> eventForQtEvent(const QObject* receiver, const QEvent& event)
{
    // Qt hands native input to the window object as well as to the widget. Taking only widget
    // deliveries keeps one key press from being seen twice.
    if (!receiver || !receiver->isWidgetType())
        return std::nullopt;
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return eventWithKeyEvent(static_cast<const QKeyEvent&>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return eventWithMouseEvent(static_cast<const QMouseEvent&>(event), 1);
    case QEvent::MouseButtonDblClick:
        // The second press of a double click.
        return eventWithMouseEvent(static_cast<const QMouseEvent&>(event), 2);
    case QEvent::Wheel:
        return eventWithWheelEvent(static_cast<const QWheelEvent&>(event));
    default:
        return std::nullopt;
    }
}

unsigned modifierFlagsForQt(int qtModifiers, bool capsLock)
{
    // Qt's Control becomes Command and Qt's Meta becomes Control, so Ctrl+Shift yields
    // CommandKeyMask | ShiftKeyMask. Code that compares flags must use these masks and not Qt's.
    unsigned flags = capsLock ? AlphaShiftKeyMask : 0u;
    if (qtModifiers & Qt::ShiftModifier)
        flags |= ShiftKeyMask;
    if (qtModifiers & Qt::MetaModifier)
        flags |= ControlKeyMask;
    if (qtModifiers & Qt::AltModifier)
        flags |= AlternateKeyMask;
    if (qtModifiers & Qt::ControlModifier)
        flags |= CommandKeyMask;
    return flags;
}

unsigned currentModifierFlags()
{
    // Without an application object there is no keyboard to query, so no modifier counts as held.
    const int held = qApp ? static_cast<int>(QGuiApplication::queryKeyboardModifiers()) : 0;
    return modifierFlagsForQt(held, capsLockIsOn());
}

namespace
{
Event& current()
{
    static Event event;
    return event;
}

QPointF& lastMouseLocation()
{
    static QPointF location;
    return location;
}

void noteMouseLocation(const Event& e)
{
    // Wheel and key events leave the stored position alone; periodic events later borrow it as
    // their location.
    switch (e.type) {
    case EventType::LeftMouseDown:
    case EventType::LeftMouseUp:
    case EventType::RightMouseDown:
    case EventType::RightMouseUp:
    case EventType::LeftMouseDragged:
    case EventType::MouseMoved:
        lastMouseLocation() = e.locationOnScreen;
        break;
    default:
        break;
    }
}

class CurrentEventFilter : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // This filter only watches: it records the event and passes it on. While a CaptureFilter
        // is installed, that newer filter runs first and the events it takes do not reach this
        // one, which is why takeCaptured sets the current event itself.
        if (auto e = eventForQtEvent(watched, *event)) {
            current() = *e;
            noteMouseLocation(*e);
        }
        return QObject::eventFilter(watched, event);
    }
};

// An event taken from delivery by nextEventMatchingMask (with its widget and a copy of the Qt
// event, so that it can be posted back) or posted by hand.
struct Captured {
    Event event;
    // Turns null by itself when the receiver is destroyed, so an event held for long cannot be
    // sent to a dead widget.
    QPointer<QObject> receiver;
    // Null for events made by hand or by the periodic timer. postEvent uses this to tell whether
    // there is a Qt event to give back. Shared because Captured values are copied between the
    // queue and the last match.
    std::shared_ptr<QEvent> original;
};

// Events taken from delivery or posted, not yet handed out.
std::deque<Captured>& captured()
{
    static std::deque<Captured> events;
    return events;
}

// The event handed out last.
Captured& lastMatched()
{
    static Captured last;
    return last;
}

// The loop nextEventMatchingMask waits in, and its mask, so that posted events wake it.
struct Waiting {
    // Null while nothing waits in a timed loop.
    QEventLoop* loop = nullptr;
    unsigned mask = 0;
};
Waiting& waiting()
{
    static Waiting w;
    return w;
}

void wakeWaitingLoopFor(const Event& e)
{
    // A posted event outside the mask must not end the wait, or the caller would get an empty
    // result before its timeout.
    if (waiting().loop && (waiting().mask & eventMaskOf(e.type)))
        waiting().loop->quit();
}

std::optional<Event> takeCaptured(unsigned mask, bool dequeue)
{
    // Scans from the front, so the oldest matching event wins and those skipped keep their place.
    // With dequeue false the event stays queued and the next call finds it again, yet it still
    // becomes the current and last matched event.
    auto& events = captured();
    for (auto it = events.begin(); it != events.end(); ++it) {
        if (!(mask & eventMaskOf(it->event.type)))
            continue;
        // Copied first, because erase destroys the element the iterator points to.
        Captured c = *it;
        if (dequeue)
            events.erase(it);
        current() = c.event;
        lastMatched() = c;
        return c.event;
    }
    return std::nullopt;
}

// Takes the events of a mask out of delivery while a nested loop waits for them.
class CaptureFilter : public QObject
{
public:
    CaptureFilter(unsigned mask, QEventLoop* loop)
        : m_mask(mask)
        , m_loop(loop)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Events outside the mask go on to their widgets as usual during the wait, so the rest of
        // the interface keeps working.
        auto e = eventForQtEvent(watched, *event);
        if (!e || !(m_mask & eventMaskOf(e->type)))
            return QObject::eventFilter(watched, event);
        noteMouseLocation(*e);
        // Qt owns the event and may destroy it once delivery ends, so a clone is kept.
        captured().push_back({ *e, watched, std::shared_ptr<QEvent>(event->clone()) });
        if (m_loop)
            m_loop->quit();
        // True ends the delivery: the widget sees this event only if it is posted back.
        return true;
    }

private:
    unsigned m_mask;
    QEventLoop* m_loop;
};

struct PeriodicEvents {
    QTimer* timer = nullptr;
    double delay = 0;
    double period = 0;
    // Kept apart from the timer, which stays null when a hook is set or no application object
    // exists although the series counts as running.
    bool running = false;
    PeriodicEventsHook hook;
};
PeriodicEvents& periodic()
{
    static PeriodicEvents p;
    return p;
}

void postPeriodicEvent()
{
    Event e;
    e.type = EventType::Periodic;
    // A periodic event has no position of its own and reports the last one noted from a mouse
    // event.
    e.locationOnScreen = lastMouseLocation();
    e.modifierFlags = currentModifierFlags();
    postEvent(e, false);
}

std::optional<bool>& applicationActiveOverride()
{
    // Empty means that Qt is asked for the real state.
    static std::optional<bool> active;
    return active;
}
} // namespace

const QString EventTrackingRunLoopMode = QStringLiteral("NSEventTrackingRunLoopMode");

// Returns the first event that matches the mask, or nothing at the timeout. The queue is tried
// first, then events are captured from delivery, and the queue is tried again. The run loop mode
// is accepted but not used.
std::optional<Event> nextEventMatchingMask(unsigned mask, double timeoutSeconds, const QString&, bool dequeue)
{
    if (auto e = takeCaptured(mask, dequeue))
        return e;
    if (!qApp)
        return std::nullopt;
    // Written as a negation so that NaN also takes the path without waiting.
    if (!(timeoutSeconds > 0)) {
        // Only what is queued already: one pass over the pending events.
        CaptureFilter filter(mask, nullptr);
        qApp->installEventFilter(&filter);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        qApp->removeEventFilter(&filter);
        return takeCaptured(mask, dequeue);
    }
    QEventLoop loop;
    CaptureFilter filter(mask, &loop);
    qApp->installEventFilter(&filter);
    // Handlers run by the loop may start a wait of their own. Saving and restoring the outer entry
    // keeps posted events waking the right loop, and leaves no pointer to a finished one.
    const Waiting outer = waiting();
    waiting() = { &loop, mask };
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // One day at most keeps the milliseconds, 86,400,000, within an int. Rounding up makes a
    // timeout of 0.0004 seconds wait 1 ms and not 0.
    timeout.start(static_cast<int>(std::ceil(std::min(timeoutSeconds, 86400.0) * 1000.0)));
    // Ends when the filter captures an event, a matching one is posted or the timer fires. After a
    // plain timeout the queue holds no match and the result is empty.
    loop.exec();
    waiting() = outer;
    qApp->removeEventFilter(&filter);
    return takeCaptured(mask, dequeue);
}

void startPeriodicEventsAfterDelay(double delaySeconds, double periodSeconds)
{
    // At most one series runs at a time; starting again drops the old timer and its queued events.
    stopPeriodicEvents();
    PeriodicEvents& p = periodic();
    p.delay = delaySeconds;
    p.period = periodSeconds;
    p.running = true;
    // A hook stands in for the timer, so no periodic events are made here and the hook has to post
    // what it needs.
    if (p.hook) {
        const PeriodicEventsHook hook = p.hook; // the hook may set another
        hook(delaySeconds, periodSeconds);
        return;
    }
    if (!qApp)
        return;
    p.timer = new QTimer(qApp);
    p.timer->setTimerType(Qt::PreciseTimer);
    // The timer fires once for the delay and then turns into a repeating one: a delay of 0.4 and a
    // period of 0.075 give the first event after 400 ms and the next ones every 75 ms.
    p.timer->setSingleShot(true);
    QObject::connect(p.timer, &QTimer::timeout, [] {
        PeriodicEvents& q = periodic();
        if (q.timer->isSingleShot()) {
            q.timer->setSingleShot(false);
            // At least 1 ms, because an interval of 0 would fire on every pass of the event loop.
            q.timer->start(std::max(1, static_cast<int>(std::lround(q.period * 1000.0))));
        }
        postPeriodicEvent();
    });
    p.timer->start(std::max(0, static_cast<int>(std::lround(delaySeconds * 1000.0))));
}

void stopPeriodicEvents()
{
    PeriodicEvents& p = periodic();
    p.running = false;
    delete p.timer;
    p.timer = nullptr;
    auto& events = captured();
    // Ticks already queued are dropped too, so a later wait does not receive one from a stopped
    // series. Delay and period keep their last values.
    std::erase_if(events, [](const Captured& c) { return c.event.type == EventType::Periodic; });
}

bool periodicEventsAreRunning()
{
    return periodic().running;
}

double periodicEventDelay()
{
    return periodic().delay;
}

double periodicEventPeriod()
{
    return periodic().period;
}

void setPeriodicEventsHookForTesting(PeriodicEventsHook hook)
{
    periodic().hook = std::move(hook);
}

void postEvent(const Event& event, bool atStart)
{
    const Captured& last = lastMatched();
    // Recognises the event handed out last by its type, timestamp and screen position, since an
    // Event carries no identity. Such an event is given back to its widget; others go into the
    // queue.
    const bool handedOutLast = last.original && last.receiver && last.event.type == event.type
        && last.event.timestamp == event.timestamp && last.event.locationOnScreen == event.locationOnScreen;
    if (handedOutLast) {
        // Qt deletes a posted event after delivery, so a clone is posted and the kept original
        // stays usable. High priority puts it ahead of normal posted events.
        QCoreApplication::postEvent(
            last.receiver, last.original->clone(), atStart ? Qt::HighEventPriority : Qt::NormalEventPriority);
        return;
    }
    if (atStart)
        captured().push_front({ event, {}, {} });
    else
        captured().push_back({ event, {}, {} });
    wakeWaitingLoopFor(event);
}

QWidget* windowOfLastMatchedEvent()
{
    const Captured& last = lastMatched();
    auto* widget = qobject_cast<QWidget*>(last.receiver.data());
    // Null when the last event was posted by hand or its widget is gone.
    return widget && last.original ? widget->window() : nullptr;
}

QPointF mouseLocation()
{
    return lastMouseLocation();
}

bool applicationIsActive()
{
    if (const auto& forced = applicationActiveOverride())
        return *forced;
    return qApp && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void setApplicationActiveForTesting(std::optional<bool> active)
{
    applicationActiveOverride() = active;
}

const Event& currentEvent()
{
    return current();
}

void setCurrentEvent(const Event& event)
{
    current() = event;
}

void trackCurrentEvents()
{
    static CurrentEventFilter* filter = nullptr;
    // Repeated calls do nothing, since a second filter would only record the same events again. A
    // call made before the application object exists leaves the pointer null, so a later call can
    // still install it.
    if (filter || !qApp)
        return;
    filter = new CurrentEventFilter;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}

TrackedMouseEvent nextTrackedMouseEvent(const Event& previous, double timeoutSeconds)
{
    // On a timeout the caller gets its previous event back with false, so a tracking loop has a
    // position to work with even while the mouse rests.
    if (auto next = nextEventMatchingMask(LeftMouseDraggedMask | LeftMouseUpMask, timeoutSeconds))
        return { *next, true };
    return { previous, false };
}

} // namespace AppKit
