// Window notifications follow what happens to a window, sheets announce themselves on their host,
// frames grow from their top-left corner, and keys made by hand reach a window as typed keys.

#include <AppKit/Application.h>
#include <AppKit/Event.h>
#include <AppKit/ModalSession.h>
#include <AppKit/Screen.h>
#include <AppKit/Window.h>

#include <Foundation/NotificationCenter.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <functional>

using namespace AppKit;

namespace
{

// Counts each notification name the window under test sends.
struct Recorder {
    // Only notifications sent by sender are recorded, in order of arrival, so other windows can't
    // disturb the list.
    explicit Recorder(const void* sender)
    {
        for (const QString& name : { NSWindowWillCloseNotification, NSWindowDidMoveNotification,
                 NSWindowWillBeginSheetNotification, NSWindowDidEndSheetNotification,
                 NSWindowWillMiniaturizeNotification, NSWindowDidDeminiaturizeNotification })
            Foundation::NotificationCenter::defaultCenter().addObserver(
                this, name, sender, [this](const Foundation::Notification& n) { seen << n.name(); });
    }
    // The observer block holds this, so it must be removed before the recorder goes away.
    ~Recorder() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
    QStringList seen;
};

} // namespace

TEST(Window, NotificationsFollowTheWindow)
{
    lwtest::widgetsApp();
    postWindowNotifications();
    // Each act does one thing to a shown window, and expected is the complete, ordered list of
    // names it may cause.
    struct Case {
        const char* what;
        std::function<void(QWidget&)> act;
        QStringList expected;
    } cases[] = {
        { "close", [](QWidget& w) { w.close(); }, { NSWindowWillCloseNotification } },
        { "move",
            [](QWidget& w) {
                w.move(w.pos() + QPoint(13, 7));
                // Lets pending window events arrive before the recorded names are compared.
                QApplication::processEvents();
            },
            { NSWindowDidMoveNotification } },
        { "minimise and restore",
            [](QWidget& w) {
                w.setWindowState(Qt::WindowMinimized);
                w.setWindowState(Qt::WindowNoState);
            },
            { NSWindowWillMiniaturizeNotification, NSWindowDidDeminiaturizeNotification } },
        { "sheet",
            [](QWidget& w) {
                auto* panel = new QWidget;
                // The sheet begins with the session and ends with endSheet, whose callback hides
                // the panel. The panel has no parent when made and is deleted here by hand.
                ModalSession session(panel, &w, [panel](int) { panel->hide(); });
                session.endSheet();
                delete panel;
            },
            { NSWindowWillBeginSheetNotification, NSWindowDidEndSheetNotification } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(200, 100);
        window.show();
        QApplication::processEvents();
        // Made after the window is shown, so the notifications of opening don't count. Being
        // declared after the window, it is also destroyed first and sees nothing of the window's
        // destruction.
        Recorder recorder(&window);
        c.act(window);
        EXPECT_EQ(c.expected, recorder.seen);
    }
}

TEST(Window, GrowingKeepsTheTopLeftCorner)
{
    lwtest::widgetsApp();
    QWidget window;
    setWindowFrame(&window, QRectF(40, 50, 300, 200), false);
    // The steps add up on one window: 300 x 200 becomes 340 x 200, then 340 x 230, then 320 x 220.
    // Negative amounts shrink it under the same rule.
    for (const auto& [dw, dh] : { std::pair { 40.0, 0.0 }, { 0.0, 30.0 }, { -20.0, -10.0 } }) {
        const QRectF before = windowFrame(&window);
        growWindowKeepingTopLeft(&window, dw, dh, false);
        const QRectF after = windowFrame(&window);
        EXPECT_EQ(before.topLeft(), after.topLeft());
        EXPECT_EQ(before.size() + QSizeF(dw, dh), after.size());
    }
}

TEST(Window, FirstScreenIsThePrimaryOne)
{
    lwtest::widgetsApp();
    const std::vector<Screen> all = screens();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(QRectF(QGuiApplication::primaryScreen()->geometry()), all.front().frame);
    // The visible frame may equal the full frame but must not reach beyond it.
    EXPECT_TRUE(all.front().frame.contains(all.front().visibleFrame));
}

TEST(Window, X11StateBecomesModifierFlags)
{
    // state is X11's modifier bit mask. Control (4) becomes Command, Mod1 (8) Alternate and Mod4
    // (64) Control. The last case, 1 + 4 + 16 = 21, shows that bits combine and that Mod2 is
    // dropped.
    struct Case {
        unsigned state;
        unsigned flags;
    } cases[] = {
        { 0, 0 }, { 1, ShiftKeyMask }, { 2, AlphaShiftKeyMask }, { 4, CommandKeyMask },
        { 8, AlternateKeyMask }, { 64, ControlKeyMask },
        { 1 | 4 | 16, ShiftKeyMask | CommandKeyMask }, // Mod2 (num lock) is no modifier here
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.flags, modifierFlagsForX11State(c.state)) << c.state;
}

namespace
{

// A plain QWidget that copies what a key press carries, both from the Qt event and from
// currentEvent(), for checking after the send returns.
class KeyCatcher : public QWidget
{
public:
    QString text;
    unsigned scanCode = 0;
    Qt::KeyboardModifiers modifiers;
    Event current;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        text = event->text();
        scanCode = event->nativeScanCode();
        modifiers = event->modifiers();
        // Read while the key is being handled, so that it describes this very press.
        current = currentEvent();
    }
};

} // namespace

TEST(Window, HandMadeKeyReachesTheWindow)
{
    lwtest::widgetsApp();
    KeyCatcher window;
    Event key;
    key.type = EventType::KeyDown;
    key.characters = QStringLiteral("q");
    key.keyCode = 24;
    key.modifierFlags = ShiftKeyMask | AlternateKeyMask;
    // The fields are checked right after this call with no events run between, so the key has to
    // be delivered before it returns.
    ASSERT_TRUE(sendKeyDown(&window, key));
    EXPECT_EQ(QStringLiteral("q"), window.text);
    EXPECT_EQ(24u, window.scanCode);
    EXPECT_EQ(Qt::ShiftModifier | Qt::AltModifier, window.modifiers);
    // The key code must come through both ways: as the Qt event's native scan code and in the
    // current event.
    EXPECT_EQ(24u, window.current.keyCode);
    // Without a window there is nobody to send to, and the answer is false.
    EXPECT_FALSE(sendKeyDown(nullptr, key));
}
