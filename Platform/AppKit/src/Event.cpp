#include <AppKit/Event.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <deque>

namespace AppKit
{

QString charactersForKey(int qtKey, const QString& text)
{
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
    e.timestamp = static_cast<double>(event.timestamp()) / 1000.0;
    e.modifierFlags = modifierFlagsForQt(static_cast<int>(event.modifiers()), capsLockIsOn());
    return e;
}

Event eventWithMouseEvent(const QMouseEvent& event, int clickCount)
{
    Event e;
    if (event.type() == QEvent::MouseMove) {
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

class CurrentEventFilter : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto e = eventForQtEvent(watched, *event))
            current() = *e;
        return QObject::eventFilter(watched, event);
    }
};

// Events taken from delivery by nextEventMatchingMask and not yet handed out.
std::deque<Event>& captured()
{
    static std::deque<Event> events;
    return events;
}

std::optional<Event> takeCaptured(unsigned mask, bool dequeue)
{
    auto& events = captured();
    for (auto it = events.begin(); it != events.end(); ++it) {
        if (!(mask & eventMaskOf(it->type)))
            continue;
        Event e = *it;
        if (dequeue)
            events.erase(it);
        current() = e;
        return e;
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
        auto e = eventForQtEvent(watched, *event);
        if (!e || !(m_mask & eventMaskOf(e->type)))
            return QObject::eventFilter(watched, event);
        captured().push_back(*e);
        if (m_loop)
            m_loop->quit();
        return true;
    }

private:
    unsigned m_mask;
    QEventLoop* m_loop;
};
} // namespace

const QString EventTrackingRunLoopMode = QStringLiteral("NSEventTrackingRunLoopMode");

std::optional<Event> nextEventMatchingMask(unsigned mask, double timeoutSeconds, const QString&, bool dequeue)
{
    if (auto e = takeCaptured(mask, dequeue))
        return e;
    if (!qApp)
        return std::nullopt;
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
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(static_cast<int>(std::ceil(std::min(timeoutSeconds, 86400.0) * 1000.0)));
    loop.exec();
    qApp->removeEventFilter(&filter);
    return takeCaptured(mask, dequeue);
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
    if (filter || !qApp)
        return;
    filter = new CurrentEventFilter;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}

TrackedMouseEvent nextTrackedMouseEvent(const Event& previous, double timeoutSeconds)
{
    if (auto next = nextEventMatchingMask(LeftMouseDraggedMask | LeftMouseUpMask, timeoutSeconds))
        return { *next, true };
    return { previous, false };
}

} // namespace AppKit
