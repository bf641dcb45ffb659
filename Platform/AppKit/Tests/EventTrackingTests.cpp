// The mouse-tracking loop: a nested event loop that hands out drags and the release, gives up
// after its timeout, keeps timers firing and delivering other input; wheel events already queued
// are collected; modifier flags in their bits.

#include <AppKit/Event.h>
#include <AppKit/View.h>

#include <Foundation/Timer.h>

#include <TestScratch.h>
#include <TestSkips.h>
#include <VirtualDisplay.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <utility>
#include <vector>

using namespace AppKit;

namespace
{

// On a press it tracks the mouse the way the timeline does: each drag and the release are handed
// to it; when nothing arrives within the rate, the previous event comes again.
class TrackingView : public View
{
public:
    struct Step {
        Event event;
        bool isNew;
        int timerTicks; // ticks of the test's timer seen so far
    };
    std::vector<Step> steps;
    int draggedCalls = 0;
    int* timerTicks = nullptr;
    double rate = 0.03;

protected:
    void mouseDown(const Event& first) override
    {
        Event last = first;
        for (;;) {
            const TrackedMouseEvent step = nextTrackedMouseEvent(last, rate);
            last = step.event;
            steps.push_back({ last, step.isNew, timerTicks ? *timerTicks : 0 });
            if (last.type == EventType::LeftMouseUp || steps.size() > 500)
                break;
        }
    }
    void mouseDragged(const Event&) override { ++draggedCalls; }
};

// Sent, not posted: mouse events queued together share one point, so the later would move the
// earlier when a loaded machine fires both timers at once.
void sendMouse(
    QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, mods);
    QCoreApplication::sendEvent(w, &event);
}

} // namespace

TEST(MouseTracking, DragsAndTheReleaseReachTheLoopWhileTimersKeepFiring)
{
    lwtest::widgetsApp();
    TrackingView view;
    view.resize(200, 50);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents(); // the window's final place, for the screen positions below

    // The playhead timer of a transport: repeating, in the default and the common modes.
    int ticks = 0;
    view.timerTicks = &ticks;
    auto timer = Foundation::Timer::timerWithTimeInterval(
        0.005, [&](Foundation::Timer&) { ++ticks; }, {}, true);
    Foundation::RunLoop::currentRunLoop().addTimer(timer, Foundation::DefaultRunLoopMode);
    Foundation::RunLoop::currentRunLoop().addTimer(timer, Foundation::RunLoopCommonModes);

    QTimer::singleShot(10, &view,
        [&] { sendMouse(&view, QEvent::MouseMove, QPoint(50, 5), Qt::LeftButton, Qt::ShiftModifier); });
    // A pointer held outside the view: only timeouts for a while, then the release.
    QTimer::singleShot(20, &view,
        [&] { sendMouse(&view, QEvent::MouseMove, QPoint(250, 5), Qt::LeftButton, Qt::NoModifier); });
    QTimer::singleShot(200, &view,
        [&] { sendMouse(&view, QEvent::MouseButtonRelease, QPoint(260, 5), Qt::NoButton, Qt::NoModifier); });
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 5));
    timer->invalidate();

    std::vector<const TrackingView::Step*> fresh;
    for (const auto& s : view.steps)
        if (s.isNew)
            fresh.push_back(&s);
    ASSERT_EQ(fresh.size(), 3u);
    EXPECT_EQ(fresh[0]->event.type, EventType::LeftMouseDragged);
    EXPECT_EQ(fresh[0]->event.locationInWindow, QPointF(50, 5));
    EXPECT_EQ(fresh[0]->event.modifierFlags & ShiftKeyMask, ShiftKeyMask);
    EXPECT_EQ(fresh[1]->event.locationInWindow, QPointF(250, 5));
    EXPECT_EQ(fresh[2]->event.type, EventType::LeftMouseUp);
    EXPECT_EQ(view.steps.back().event.type, EventType::LeftMouseUp);
    EXPECT_EQ(view.draggedCalls, 0) << "the loop takes the drags from delivery";

    // While the pointer was held outside, each timeout handed back the drag at 250 again.
    int repeatsOutside = 0;
    for (const auto& s : view.steps)
        if (!s.isNew && s.event.locationInWindow == QPointF(250, 5))
            ++repeatsOutside;
    EXPECT_GE(repeatsOutside, 2);
    EXPECT_GE(fresh[2]->timerTicks - fresh[0]->timerTicks, 5) << "the timer fired while tracking";
}

TEST(MouseTracking, OtherInputIsDeliveredWhileWaiting)
{
    lwtest::widgetsApp();
    QLineEdit field;
    // Queued before the wait starts, so that the wait meets it however slow the machine is.
    QCoreApplication::postEvent(
        &field, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    EXPECT_FALSE(nextEventMatchingMask(LeftMouseUpMask, 0.05).has_value()) << "times out";
    EXPECT_EQ(field.text(), QStringLiteral("a"));
}

TEST(MouseTracking, QueuedWheelEventsAreCollectedWithoutWaiting)
{
    lwtest::widgetsApp();
    struct WheelView : View {
        int wheels = 0;
        void scrollWheel(const Event&) override { ++wheels; }
    } view;
    for (int notches : { 1, 2, -1 }) {
        QCoreApplication::postEvent(&view,
            new QWheelEvent(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false));
    }
    double total = 0;
    int events = 0;
    while (auto e = nextEventMatchingMask(ScrollWheelMask, 0)) {
        EXPECT_EQ(e->type, EventType::ScrollWheel);
        total += e->deltaY;
        ++events;
    }
    EXPECT_EQ(events, 3);
    EXPECT_DOUBLE_EQ(total, 2.0);
    EXPECT_EQ(view.wheels, 0);
    EXPECT_EQ(currentEvent().deltaY, -1.0) << "the last one handed out is the current event";

    // Without dequeuing the event stays for the next call.
    QCoreApplication::postEvent(&view,
        new QWheelEvent(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false));
    ASSERT_TRUE(nextEventMatchingMask(ScrollWheelMask, 0, EventTrackingRunLoopMode, false).has_value());
    auto again = nextEventMatchingMask(ScrollWheelMask, 0);
    ASSERT_TRUE(again.has_value());
    EXPECT_DOUBLE_EQ(again->deltaY, 2.0);
    EXPECT_FALSE(nextEventMatchingMask(ScrollWheelMask, 0).has_value());
}

TEST(MouseTracking, PeriodicEventsWakeTheLoopAtThePointersPlaceUntilStopped)
{
    lwtest::widgetsApp();
    trackCurrentEvents();
    View view;
    view.resize(100, 50);
    QMouseEvent move(QEvent::MouseMove, QPointF(7, 8), QPointF(107, 208), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_EQ(mouseLocation(), QPointF(107, 208));

    startPeriodicEventsAfterDelay(0, 0.001);
    EXPECT_TRUE(periodicEventsAreRunning());
    for (int i = 0; i < 3; ++i) {
        const auto e = nextEventMatchingMask(PeriodicMask, 60);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->type, EventType::Periodic);
        EXPECT_EQ(e->locationOnScreen, QPointF(107, 208));
    }
    stopPeriodicEvents();
    EXPECT_FALSE(periodicEventsAreRunning());
    EXPECT_FALSE(nextEventMatchingMask(PeriodicMask, 0).has_value()) << "none after the stop";

    // A test steps them by hand: the hook is told of each start, and what it posts comes next.
    std::vector<std::pair<double, double>> starts;
    setPeriodicEventsHookForTesting([&](double delay, double period) {
        starts.emplace_back(delay, period);
        Event e;
        e.type = EventType::Periodic;
        e.locationOnScreen = QPointF(1, 2);
        postEvent(e, false);
    });
    startPeriodicEventsAfterDelay(0.5, 0.1);
    const auto posted = nextEventMatchingMask(PeriodicMask | LeftMouseUpMask, 60);
    setPeriodicEventsHookForTesting({});
    stopPeriodicEvents();
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->locationOnScreen, QPointF(1, 2));
    EXPECT_EQ(starts, (std::vector<std::pair<double, double>> { { 0.5, 0.1 } }));
    EXPECT_EQ(windowOfLastMatchedEvent(), nullptr);
}

TEST(MouseTracking, AReleaseTakenByTheLoopAndPostedAgainReachesItsWidget)
{
    lwtest::widgetsApp();
    struct ReleaseView : View {
        int releases = 0;
        void mouseUp(const Event&) override { ++releases; }
    };
    QWidget window;
    auto* view = new ReleaseView;
    view->setParent(&window);
    view->resize(50, 50);
    QCoreApplication::postEvent(view,
        new QMouseEvent(
            QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {}));
    const auto release = nextEventMatchingMask(LeftMouseUpMask, 60);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(view->releases, 0);
    EXPECT_EQ(windowOfLastMatchedEvent(), &window);
    postEvent(*release, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->releases, 1);

    setApplicationActiveForTesting(false);
    EXPECT_FALSE(applicationIsActive());
    setApplicationActiveForTesting(true);
    EXPECT_TRUE(applicationIsActive());
    setApplicationActiveForTesting(std::nullopt);
}

TEST(ModifierFlags, QtModifiersMapToTheirBits)
{
    struct Case {
        Qt::KeyboardModifiers qt;
        bool capsLock;
        unsigned flags;
    } cases[] = {
        { Qt::NoModifier, false, 0 },
        { Qt::NoModifier, true, 1u << 16 },
        { Qt::ShiftModifier, false, 1u << 17 },
        { Qt::MetaModifier, false, 1u << 18 }, // Control
        { Qt::AltModifier, false, 1u << 19 }, // Option
        { Qt::ControlModifier, false, 1u << 20 }, // Command
        { Qt::ShiftModifier | Qt::ControlModifier, true, (1u << 16) | (1u << 17) | (1u << 20) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(modifierFlagsForQt(static_cast<int>(c.qt), c.capsLock), c.flags) << int(c.qt) << c.capsLock;
}

TEST(ModifierFlags, CapsLockSetByATestReachesEventsAndTheKeyboardState)
{
    lwtest::widgetsApp();
    trackCurrentEvents();
    QLineEdit field;
    for (bool on : { true, false }) {
        setCapsLockForTesting(on);
        EXPECT_EQ(capsLockIsOn(), on);
        EXPECT_EQ((currentModifierFlags() & AlphaShiftKeyMask) != 0, on);
        QTest::keyPress(&field, Qt::Key_B, Qt::ShiftModifier);
        EXPECT_EQ((currentEvent().modifierFlags & AlphaShiftKeyMask) != 0, on);
        EXPECT_TRUE(currentEvent().modifierFlags & ShiftKeyMask);
    }
    setCapsLockForTesting(std::nullopt);
}

TEST(ModifierFlags, HeldKeysFollowTheLastInput)
{
    lwtest::widgetsApp();
    QLineEdit field;
    QTest::keyPress(&field, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(currentModifierFlags() & (AlternateKeyMask | ShiftKeyMask), AlternateKeyMask);
    QTest::keyRelease(&field, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(currentModifierFlags() & AlternateKeyMask, 0u);
}

// The caps-lock state comes from the X server: checked on a virtual display, in a child process
// whose keyboard connection is made there.
TEST(ModifierFlags, CapsLockFollowsTheXServersKeyboard)
{
    lwtest::VirtualDisplay display;
    if (const QString why = display.start(QStringLiteral("640x480x24")); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const lwtest::ScratchDir scratch;
    const auto child = display.runTestsInChild(
        scratch.path(), "LW_CAPS_LOCK_CHILD", QStringLiteral("ModifierFlagsOnADisplay.*"));
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(ModifierFlagsOnADisplay, CapsLockTogglesWithTheKey)
{
    if (qEnvironmentVariableIsEmpty("LW_CAPS_LOCK_CHILD"))
        LW_DESIGN_SKIP() << "run on a virtual display by CapsLockFollowsTheXServersKeyboard";
    setCapsLockForTesting(std::nullopt);
    const bool before = capsLockIsOn();
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Caps_Lock") }),
        0);
    const bool toggled = capsLockIsOn();
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Caps_Lock") }),
        0);
    EXPECT_NE(toggled, before);
    EXPECT_EQ(capsLockIsOn(), before);
}
