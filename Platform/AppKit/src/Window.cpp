/*
 * Adds AppKit window behaviour to plain Qt widgets: an event filter on the application turns Qt
 * events into named notifications, and free functions read or change frames, levels, screens and
 * key input. Extra state sits in dynamic properties of the top-level widget, which the functions
 * reach through window(), so a child widget can be passed too. postWindowNotifications does its
 * work only once the application object exists. Frame changes go through setWindowFrame, which
 * takes the title bar and borders off the size. A null window gives an empty result or no change.
 */
#include <AppKit/Application.h>
#include <AppKit/ApplicationState.h>
#include <AppKit/Event.h>
#include <AppKit/Screen.h>
#include <AppKit/Window.h>

#include <Foundation/NotificationCenter.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <cmath>

namespace AppKit
{

const QString NSWindowWillCloseNotification = QStringLiteral("NSWindowWillCloseNotification");
const QString NSWindowDidMoveNotification = QStringLiteral("NSWindowDidMoveNotification");
const QString NSWindowDidUpdateNotification = QStringLiteral("NSWindowDidUpdateNotification");
const QString NSWindowWillBeginSheetNotification = QStringLiteral("NSWindowWillBeginSheetNotification");
const QString NSWindowDidEndSheetNotification = QStringLiteral("NSWindowDidEndSheetNotification");
const QString NSWindowWillMiniaturizeNotification = QStringLiteral("NSWindowWillMiniaturizeNotification");
const QString NSWindowDidDeminiaturizeNotification = QStringLiteral("NSWindowDidDeminiaturizeNotification");

namespace
{

// Both properties are kept on the top-level widget. A window that has neither reads as level
// Normal and as not hiding.
const char* const kLevelProperty = "lwWindowLevel";
const char* const kHidesProperty = "lwHidesOnDeactivate";

void post(const QString& name, const void* sender)
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(name, sender);
}

// Turns Qt's window and application events into the notifications; never consumes an event.
class WindowNotifier : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sits on the application and so sees events for objects of every kind; this
        // test has to come before the cast to QWidget.
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        // Child widgets get Show and Move events as well; without this test each would post as if
        // it were a window.
        if (!widget->isWindow())
            return false;
        switch (event->type()) {
        case QEvent::Close:
            post(NSWindowWillCloseNotification, widget);
            break;
        case QEvent::Move:
            post(NSWindowDidMoveNotification, widget);
            break;
        case QEvent::WindowActivate:
            post(NSWindowDidBecomeKeyNotification, widget);
            break;
        case QEvent::Show:
        case QEvent::UpdateRequest:
            post(NSWindowDidUpdateNotification, widget);
            break;
        case QEvent::WindowStateChange: {
            // The event carries the old state while the widget already has the new one. Just a
            // change of the minimized bit posts: from normal to maximized both values are false
            // and nothing goes out.
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            const bool was = change->oldState() & Qt::WindowMinimized;
            const bool is = widget->windowState() & Qt::WindowMinimized;
            if (!was && is)
                post(NSWindowWillMiniaturizeNotification, widget);
            else if (was && !is)
                post(NSWindowDidDeminiaturizeNotification, widget);
            break;
        }
        default:
            break;
        }
        return false;
    }
};

} // namespace

// Installs the filter at most once per application. A call made before the application exists does
// nothing and may be repeated later.
void postWindowNotifications()
{
    // The notifier is a child of qApp and is deleted with it. The QPointer then reads null, so a
    // later application object gets a notifier of its own.
    static QPointer<QObject> notifier;
    if (notifier || !qApp)
        return;
    notifier = new WindowNotifier(qApp);
    qApp->installEventFilter(notifier);
    // With the notifier as context object, the connection ends when the notifier does.
    QObject::connect(
        qApp, &QGuiApplication::applicationStateChanged, notifier, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                post(NSApplicationDidBecomeActiveNotification, qApp);
        });
}

// Puts the primary screen at index 0 and keeps the others in Qt's order. Without a GUI application
// the list is empty.
std::vector<Screen> screens()
{
    std::vector<Screen> list;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return list;
    QList<QScreen*> all = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        // Removing before prepending keeps the primary from being listed twice: A, B, C with B as
        // primary becomes B, A, C.
        all.removeAll(primary);
        all.prepend(primary);
    }
    for (QScreen* s : all)
        list.push_back({ QRectF(s->geometry()), QRectF(s->availableGeometry()) });
    return list;
}

// Picks the screen of the active window, then the primary one, then an empty Screen when there is
// neither.
Screen mainScreen()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    QScreen* s = nullptr;
    if (QWidget* active = QApplication::activeWindow())
        s = active->screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? Screen { QRectF(s->geometry()), QRectF(s->availableGeometry()) } : Screen {};
}

QRectF windowFrame(const QWidget* window)
{
    return window ? QRectF(window->window()->frameGeometry()) : QRectF();
}

// The difference between the outer frame and the client area: a 402 x 330 frame around a 400 x 300
// client area gives 2 x 30.
QSizeF windowChromeSize(const QWidget* window)
{
    if (!window)
        return {};
    const QWidget* w = window->window();
    return QSizeF(w->frameGeometry().size() - w->geometry().size());
}

// Takes an outer frame, decorations included, and rounds it to whole pixels.
void setWindowFrame(QWidget* window, const QRectF& frame, bool display)
{
    if (!window)
        return;
    QWidget* w = window->window();
    const QSizeF chrome = windowChromeSize(w);
    // For a top-level widget move() places the outer frame but resize() sets the client area, so
    // the chrome comes off the size alone. A 402 x 330 frame with 2 x 30 of chrome resizes to 400
    // x 300.
    w->move(QPoint(int(std::lround(frame.x())), int(std::lround(frame.y()))));
    w->resize(QSize(int(std::lround(frame.width() - chrome.width())),
        int(std::lround(frame.height() - chrome.height()))));
    if (display)
        w->repaint();
}

// Qt's y axis points down, so keeping the origin and changing the size holds the top left corner
// still. Negative amounts shrink: 400 x 300 with 20 and -10 becomes 420 x 290.
void growWindowKeepingTopLeft(QWidget* window, double dw, double dh, bool display)
{
    if (!window)
        return;
    const QRectF frame = windowFrame(window);
    setWindowFrame(window, QRectF(frame.topLeft(), QSizeF(frame.width() + dw, frame.height() + dh)), display);
}

WindowLevel windowLevel(const QWidget* window)
{
    if (!window)
        return WindowLevel::Normal;
    const QVariant level = window->window()->property(kLevelProperty);
    return level.isValid() ? WindowLevel(level.toInt()) : WindowLevel::Normal;
}

// The exact level is stored as a property because Qt's flag can only tell Normal from everything
// else.
void setWindowLevel(QWidget* window, WindowLevel level)
{
    if (!window)
        return;
    QWidget* w = window->window();
    w->setProperty(kLevelProperty, int(level));
    // Has to be read before the flag changes, since afterwards the window is hidden whatever it
    // was before.
    const bool visible = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, level != WindowLevel::Normal);
    if (visible)
        w->show(); // changing the flags hides a window
}

bool hidesOnDeactivate(const QWidget* window)
{
    return window && window->window()->property(kHidesProperty).toBool();
}

void setHidesOnDeactivate(QWidget* window, bool hides)
{
    if (window)
        window->window()->setProperty(kHidesProperty, hides);
}

// Translates an X11 modifier mask. Control (4) becomes Command and Mod4 (64) becomes Control, the
// same pairing sendKeyDown uses for Qt. A state of 5 gives Shift and Command; bits not tested here
// are dropped.
unsigned modifierFlagsForX11State(unsigned state)
{
    unsigned flags = 0;
    if (state & 1u)
        flags |= ShiftKeyMask;
    if (state & 2u)
        flags |= AlphaShiftKeyMask;
    if (state & 4u)
        flags |= CommandKeyMask;
    if (state & 8u)
        flags |= AlternateKeyMask;
    if (state & 64u)
        flags |= ControlKeyMask;
    return flags;
}

// Delivers a key press synchronously to the focus widget, or to the window itself when nothing in
// it has focus. True means that the press was sent, not that a widget accepted it.
bool sendKeyDown(QWidget* window, const Event& event)
{
    if (!window)
        return false;
    QWidget* target = window->window()->focusWidget();
    if (!target)
        target = window->window();
    Qt::KeyboardModifiers modifiers;
    if (event.modifierFlags & ShiftKeyMask)
        modifiers |= Qt::ShiftModifier;
    if (event.modifierFlags & CommandKeyMask)
        modifiers |= Qt::ControlModifier;
    if (event.modifierFlags & AlternateKeyMask)
        modifiers |= Qt::AltModifier;
    if (event.modifierFlags & ControlKeyMask)
        modifiers |= Qt::MetaModifier;
    const QChar first = event.characters.isEmpty() ? QChar() : event.characters.front();
    // Letters and digits map onto Qt's key codes directly; other keys travel by their text.
    int key = Qt::Key_unknown;
    // Qt's codes for letters are the capitals, so "a" is sent as 0x41 and its case survives in the
    // event text. A letter outside ASCII stays Key_unknown and is told by that text.
    if (first.isLetterOrNumber() && first.unicode() < 0x80)
        key = first.toUpper().unicode();
    else if (first == QChar(TabCharacter))
        key = Qt::Key_Tab;
    else if (first == QChar(CarriageReturnCharacter))
        key = Qt::Key_Return;
    else if (first == QChar(EnterCharacter))
        key = Qt::Key_Enter;
    else if (!first.isNull() && first.unicode() < 0x80)
        key = first.unicode();
    Event current = event;
    current.type = EventType::KeyDown;
    // Handlers may ask for currentEvent() while the press is being delivered, so it is set around
    // sendEvent. Putting the previous one back lets a key be sent from inside the handling of
    // another event.
    const Event previous = currentEvent();
    setCurrentEvent(current);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, event.keyCode, 0, 0, event.characters);
    QCoreApplication::sendEvent(target, &press);
    setCurrentEvent(previous);
    return true;
}

} // namespace AppKit
