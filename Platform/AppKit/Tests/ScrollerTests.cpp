// Scrollers: hit parts along either orientation, the value and knob proportion as the owner sets
// them, and the action with the part of each press and knob drag.

#include <AppKit/ColorPanel.h>
#include <AppKit/Scroller.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>

using namespace AppKit;

// Drives scrollers with synthetic mouse events and checks the part found at each point, the stored
// value and proportion, and how often the action runs. The owner's action reads the part from the
// scroller; line and page presses leave the value alone, while a knob drag changes it before
// reporting. A held line arrow repeats on a timer and a page press does not. The shared colour
// panel is checked here as well.
TEST(Scroller, PressesReportTheirPartAlongEitherOrientation)
{
    lwtest::widgetsApp();
    for (Qt::Orientation orientation : { Qt::Horizontal, Qt::Vertical }) {
        Scroller scroller(orientation);
        // 228 pixels less an arrow of 14 at each end leave the slot of 200.
        scroller.resize(orientation == Qt::Horizontal ? QSize(228, 15) : QSize(15, 228)); // a 200-pixel slot
        scroller.setFloatValue(0.5, 0.25);
        const QRect knob = scroller.knobRect();
        const int knobStart = orientation == Qt::Horizontal ? knob.left() : knob.top();
        // A quarter of the 200-pixel slot gives a knob of 50 pixels, which leaves 150 free.
        EXPECT_EQ(orientation == Qt::Horizontal ? knob.width() : knob.height(), 50);
        // The value 0.5 puts half of the 150 free pixels before the knob: 14 + 75 = 89.
        EXPECT_EQ(knobStart, 14 + 75);
        // Turns a distance along the scroller into a point, with 7 as the middle of its 15-pixel
        // thickness, so one table serves both orientations.
        auto at = [&](int a) { return orientation == Qt::Horizontal ? QPoint(a, 7) : QPoint(7, a); };
        struct Case {
            int along;
            int part;
        } cases[] = {
            { 3, Scroller::DecrementLine },
            { 224, Scroller::IncrementLine },
            { 40, Scroller::DecrementPage },
            { 200, Scroller::IncrementPage },
            { knobStart + 1, Scroller::Knob },
            { -1, Scroller::NoPart },
        };
        std::vector<int> sent;
        scroller.setAction([&](Scroller& s) { sent.push_back(s.hitPart()); });
        for (const Case& c : cases) {
            EXPECT_EQ(scroller.testPart(at(c.along)), c.part) << c.along;
            QTest::mousePress(&scroller, Qt::LeftButton, {}, at(c.along));
            QTest::mouseRelease(&scroller, Qt::LeftButton, {}, at(c.along));
            EXPECT_EQ(scroller.hitPart(), c.part);
        }
        // One number for each press in table order, from the decrement arrow to the knob. The
        // sixth press, at -1, lies outside and adds none.
        EXPECT_EQ(sent, (std::vector<int> { 4, 5, 1, 3, 2 })) << "the owner scrolls; a miss sends nothing";
        EXPECT_DOUBLE_EQ(scroller.floatValue(), 0.5) << "pages and lines are the owner's to apply";

        // Dragging the knob by a quarter of the free slot (150 pixels) moves the value by 0.25.
        sent.clear();
        QTest::mousePress(&scroller, Qt::LeftButton, {}, at(knobStart + 10));
        // The move carries the left button as held, which makes it a drag. Its 37 pixels out of
        // 150 free ones add about 0.2467 to the value.
        QMouseEvent move(QEvent::MouseMove, QPointF(at(knobStart + 10 + 37)),
            QPointF(at(knobStart + 10 + 37)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&scroller, &move);
        QTest::mouseRelease(&scroller, Qt::LeftButton, {}, at(knobStart + 47));
        EXPECT_NEAR(scroller.floatValue(), 0.5 + 37.0 / 150, 1e-9);
        // One report for the press and one for the move; the release adds no third.
        EXPECT_EQ(sent, (std::vector<int> { 2, 2 }));

        // The whole content visible: the slot is all there is.
        scroller.setFloatValue(0, 1);
        // A proportion of 1 leaves no knob and no page areas, so a point that was in a page or
        // knob before now hits the bare slot.
        EXPECT_EQ(scroller.testPart(at(100)), Scroller::KnobSlot);
    }
}

TEST(Scroller, ValuesAreClampedAndNotANumberKeepsTheOld)
{
    lwtest::widgetsApp();
    Scroller scroller;
    struct Case {
        double value, proportion;
        double expectedValue, expectedProportion;
    } cases[] = {
        { 0.3, 0.5, 0.3, 0.5 },
        { -1, 2, 0, 1 },
        { 2, -0.5, 1, 0 },
        { std::nan(""), 0.4, 1, 0.4 }, // a value of 0 / 0: the old one stays
        { 0.7, std::nan(""), 0.7, 0.4 },
    };
    // One scroller serves all rows, so their order matters: the fourth row keeps the value 1 left
    // by the third, and the fifth keeps the proportion 0.4 left by the fourth.
    for (const Case& c : cases) {
        scroller.setFloatValue(c.value, c.proportion);
        EXPECT_DOUBLE_EQ(scroller.floatValue(), c.expectedValue) << c.value;
        EXPECT_DOUBLE_EQ(scroller.knobProportion(), c.expectedProportion) << c.proportion;
    }
}

TEST(ColorPanel, TheSharedPanelKeepsItsColourAndVisibility)
{
    lwtest::widgetsApp();
    ColorPanel& panel = ColorPanel::sharedColorPanel();
    // Both calls return the same object, so its colour and visibility outlast this test; the check
    // below needs it hidden at the start.
    EXPECT_EQ(&panel, &ColorPanel::sharedColorPanel());
    EXPECT_FALSE(panel.isVisible());
    const QColor waveform(12, 34, 56, 128);
    panel.setColor(waveform);
    EXPECT_EQ(panel.color(), waveform) << "alpha included";
    panel.orderFront();
    EXPECT_TRUE(panel.isVisible());
    panel.orderOut();
    EXPECT_FALSE(panel.isVisible());
}

TEST(Scroller, EveryPartRectangleHitsItsOwnPart)
{
    lwtest::widgetsApp();
    for (Qt::Orientation orientation : { Qt::Horizontal, Qt::Vertical }) {
        Scroller scroller(orientation);
        scroller.resize(orientation == Qt::Horizontal ? QSize(228, 15) : QSize(15, 228));
        scroller.setFloatValue(0.5, 0.25);
        for (int part : { Scroller::DecrementLine, Scroller::IncrementLine, Scroller::DecrementPage,
                 Scroller::IncrementPage, Scroller::Knob }) {
            const QRect r = scroller.rectForPart(part);
            ASSERT_FALSE(r.isEmpty()) << part;
            // Both corners are tested because QRect's bottomRight is the last pixel inside; a
            // rectangle one pixel too long would hit the neighbouring part.
            EXPECT_EQ(scroller.testPart(r.topLeft()), part) << part;
            EXPECT_EQ(scroller.testPart(r.bottomRight()), part) << part;
        }
        // The last arrow starts at 228 - 14 = 214, and 5 more pixels give 219.
        EXPECT_EQ(scroller.rectForPart(Scroller::IncrementLine).topLeft() + QPoint(5, 5),
            orientation == Qt::Horizontal ? QPoint(219, 5) : QPoint(5, 219));
        EXPECT_TRUE(scroller.rectForPart(Scroller::NoPart).isEmpty());
        scroller.setFloatValue(0.0, 1.0);
        EXPECT_TRUE(scroller.rectForPart(Scroller::Knob).isEmpty()) << "no knob when everything shows";
    }
}

TEST(Scroller, AHeldLineArrowKeepsScrollingUntilReleased)
{
    lwtest::widgetsApp();
    Scroller scroller(Qt::Horizontal);
    scroller.resize(228, 15);
    scroller.setFloatValue(0.5, 0.25);
    int actions = 0;
    scroller.setAction([&](Scroller&) { ++actions; });
    const QPoint arrow = scroller.rectForPart(Scroller::IncrementLine).center();
    QTest::mousePress(&scroller, Qt::LeftButton, {}, arrow);
    EXPECT_EQ(actions, 1);
    // Time for the initial delay and four repeats, with 100 ms to spare. Only three actions are
    // required, the press and two repeats, so late timers do not fail the test.
    QTest::qWait(Scroller::kRepeatDelayMs + 4 * Scroller::kRepeatIntervalMs + 100);
    EXPECT_GE(actions, 3) << "the press repeats while held";
    QTest::mouseRelease(&scroller, Qt::LeftButton, {}, arrow);
    // The count is taken right after the release, so a timer still running would raise it during
    // the wait.
    const int atRelease = actions;
    QTest::qWait(3 * Scroller::kRepeatIntervalMs);
    EXPECT_EQ(actions, atRelease) << "nothing after the release";

    // A page press acts once.
    actions = 0;
    QTest::mousePress(&scroller, Qt::LeftButton, {}, scroller.rectForPart(Scroller::IncrementPage).center());
    // The wait is longer than the repeat delay, so a page press that repeated would be counted
    // more than once.
    QTest::qWait(Scroller::kRepeatDelayMs + 2 * Scroller::kRepeatIntervalMs);
    QTest::mouseRelease(
        &scroller, Qt::LeftButton, {}, scroller.rectForPart(Scroller::IncrementPage).center());
    EXPECT_EQ(actions, 1);
}
