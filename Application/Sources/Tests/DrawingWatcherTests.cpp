// The drawing watcher: which redraws count, when a watch ends, the emergency ending, the quiet
// period the defaults give, real paint events through its event filter, and the view stack.

#include "DrawingWatcher.h"
#include "PerformanceTestSupport.h"

#include <Foundation/UserDefaults.h>

#include <WidgetsTestApp.h>

#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

using perftest::WatcherSetUp;

namespace
{

// Exercises the one shared watcher through a fake clock and a recorded list of notices, so that
// seconds of quiet pass without real waiting. Each watcher test starts a watch, feeds it redraw
// rectangles or real paints, moves the clock, and then compares the notices: "first" for the first
// counted redraw and "done" for the end. Since the watcher is shared, a test has to bring its
// watch to an end before the next one starts its own. The last test is separate and checks the
// printed chain of parent views.
DrawingWatcher& watcher()
{
    return DrawingWatcher::sharedDrawingWatcher();
}

TEST(DrawingWatcher, RedrawsOutsideTheWatchedAreaNeitherStartNorProlongAWatch)
{
    lwtest::widgetsApp();
    WatcherSetUp setUp; // a 1000 x 800 display
    struct Case {
        const char* what;
        QRect rect;
    };
    // Each rectangle breaks one rule and keeps the others. On the 800 pixel high display the
    // bottom band begins below y = 700, so 701 is ignored, and x = 1000 is the first column past
    // the right edge.
    const Case ignored[] = {
        { "the top row", QRect(10, 0, 200, 20) },
        { "the bottom 100 pixels", QRect(10, 701, 200, 20) },
        { "3 pixels wide", QRect(10, 100, 3, 200) },
        { "another display", QRect(1000, 100, 200, 20) },
    };
    watcher().startWatching();
    for (const Case& c : ignored)
        watcher().screenRefreshed({ c.rect });
    // Six seconds is longer than the five second quiet period, so a wrongly counted redraw would
    // have ended the watch by now.
    setUp.clock->advance(6.0);
    perftest::pump(50);
    EXPECT_TRUE(watcher().isTiming()) << "nothing counted: the watch waits for a first redraw";
    EXPECT_TRUE(setUp.notices.isEmpty());

    // The edges that still count.
    watcher().screenRefreshed({ QRect(10, 700, 4, 1) });
    ASSERT_EQ(setUp.notices, QStringList { "first" });

    // A counted redraw at 4 s moves the end; the ignored ones after it do not.
    setUp.clock->advance(4.0);
    watcher().screenRefreshed({ QRect(10, 100, 50, 50) });
    setUp.clock->advance(4.0);
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.what);
        watcher().screenRefreshed({ c.rect });
    }
    perftest::pump(50);
    EXPECT_TRUE(watcher().isTiming()) << "quiet for 4 s only";
    // The last counted redraw came at 10 s and the clock stood at 14 s; 1.1 s more makes 5.1 s of
    // quiet. Had the ignored redraws at 14 s counted, the watch would still be running.
    ASSERT_TRUE(setUp.endWatch(1.1));
    EXPECT_EQ(setUp.notices, (QStringList { "first", "done" }));
    EXPECT_NEAR(watcher().timeSpentDrawing(), 6.0 + 4.0, 1e-6) << "ends at the last counted redraw";
}

TEST(DrawingWatcher, AScreenThatNeverDrawsEndsByTheEmergencyTimerWithoutAFirstDrawing)
{
    lwtest::widgetsApp();
    WatcherSetUp setUp;
    perftest::ConsoleCapture console;
    watcher().startWatching();
    // A second start while it runs starts no second watch.
    setUp.clock->advance(100.0);
    watcher().startWatching();
    // The clock now stands one second short of the limit, counted from the first start. If the
    // second start had restarted the count, the final second below would not end the watch.
    setUp.clock->advance(DrawingWatcher::kEmergencySeconds - 100.0 - 1.0);
    perftest::pump(50);
    EXPECT_TRUE(watcher().isTiming());
    ASSERT_TRUE(setUp.endWatch(1.0));
    EXPECT_EQ(setUp.notices, QStringList { "done" });
    EXPECT_TRUE(
        console.contains("**Emergency time out triggered**\nCheck for persistent animation on screen"));
    EXPECT_FALSE(watcher().isTiming());
}

TEST(DrawingWatcher, TheQuietPeriodIsFiveSecondsUnlessTheDefaultIsAboveZero)
{
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    const QString key = QStringLiteral("PMR Watcher Timeout");
    struct Case {
        QVariant value;
        double seconds;
    } cases[] = { { QVariant(), 5.0 }, { 0.0f, 5.0 }, { -2.0f, 5.0 }, { 2.5f, 2.5 } };
    for (const Case& c : cases) {
        if (c.value.isValid())
            defaults.setFloat(c.value.toFloat(), key);
        else
            defaults.removeObjectForKey(key);
        EXPECT_DOUBLE_EQ(DrawingWatcher::quietPeriodFromDefaults(), c.seconds)
            << c.value.toString().toStdString();
    }
    // The defaults are shared by the process, so a value left here would change the quiet period
    // of later watches.
    defaults.removeObjectForKey(key);
}

TEST(DrawingWatcher, PaintEventsOfAWindowReachTheWatchInDisplayPixels)
{
    lwtest::widgetsApp();
    WatcherSetUp setUp;
    QWidget window;
    window.setGeometry(200, 200, 300, 200);
    window.show();
    ASSERT_TRUE(perftest::waitFor([&] { return window.isVisible(); }));
    // Lets the paints caused by showing the window drain first, so that the "first" notice below
    // can come only from the explicit repaint.
    perftest::pump(100);
    QCoreApplication::processEvents();

    watcher().startWatching();
    // repaint() paints before it returns, so the notice can be checked without running the event
    // loop.
    window.repaint();
    ASSERT_EQ(setUp.notices, QStringList { "first" });
    ASSERT_TRUE(setUp.endWatch());
    EXPECT_EQ(setUp.notices, (QStringList { "first", "done" }));

    // The filter is gone with the watch: painting after it reaches no watch.
    window.repaint();
    EXPECT_EQ(setUp.notices.size(), 2);
}

TEST(ViewDebugging, AViewWithoutParentPrintsTheHeaderAndOneLine)
{
    lwtest::widgetsApp();
    perftest::ConsoleCapture console;
    QWidget lonely;
    lonely.setObjectName(QStringLiteral("lonely"));
    // Declared after its parent so that it is destroyed first; in the other order the parent would
    // delete a stack object.
    QWidget child(&lonely);
    printViewStack(&lonely);
    const QStringList lines = console.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Printing view stack:");
    EXPECT_TRUE(lines[1].startsWith("0 <QWidget: ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("lonely"));

    printViewStack(&child);
    // The capture keeps the earlier two lines; the child adds a header, itself as 0 and its parent
    // as 1.
    EXPECT_EQ(console.lines().size(), 2 + 3);
    EXPECT_TRUE(console.lines().last().startsWith("1 <QWidget: "));
}

} // namespace
