// The timeline end to end on a virtual X display: a 4-second loop made with sox, taken as 8 beats
// at 120 beats per minute, fitted in a window 681 pixels wide (80 pixels per beat) with the
// markers row, the beats ruler and two sync points. Synthetic clicks and drags move the
// playhead, create and drag a marker and drag a sync point off the row; screenshots are probed
// at the x positions the geometry gives (section edges, ruler ticks, playhead and marker lines);
// arrow keys nudge the selected marker. Skipped where the display server, the input tool or the
// screenshot tool is missing.

#include <DrawingPalette.h>
#include <LoopModel.h>

#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <filesystem>
#include <string>

namespace
{

constexpr double kPixelsPerBeat = 80; // (681 - 41) / 8
constexpr int kProbeY = 120; // inside the section row, below the rulers and the section's name
constexpr int kMarkersRowY = 10;
constexpr int kRulerTop = 15; // below the markers row
constexpr int kRulerY = 25;

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipped where a tool is missing or the server does not start.
        if (const QString why = x.start(QStringLiteral("800x300x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();

        const std::string loop = (scratch / "Loop.wav").string();
        lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + loop + "' synth 4 sine 220 2>&1");
        show.setProcessEnvironment(x.clientEnvironment(scratch.path()));
        show.start(QStringLiteral(LW_TIMELINE_SHOW), { QString::fromStdString(loop), QStringLiteral("8") });
        ASSERT_TRUE(show.waitForStarted(5000));
        ASSERT_TRUE(show.waitForReadyRead(30000)) << show.readAllStandardError().toStdString();
        const QList<QByteArray> ready = show.readLine().trimmed().split(' ');
        ASSERT_EQ(ready.value(0), "ready");
        gridInterval = ready.value(1).toDouble();
        ASSERT_GT(gridInterval, 0);
    }

    void TearDown() override
    {
        if (show.state() != QProcess::NotRunning) {
            show.kill();
            show.waitForFinished(5000);
        }
    }

    void xdotool(const QStringList& arguments)
    {
        int exitCode = -1;
        x.xdotool(arguments, &exitCode);
        ASSERT_EQ(exitCode, 0);
        QThread::msleep(400); // the repaint
    }

    static QStringList moveTo(int x, int y)
    {
        return { QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("sleep"),
            QStringLiteral("0.1") };
    }

    void click(int x, int y)
    {
        xdotool(moveTo(x, y) + QStringList { QStringLiteral("click"), QStringLiteral("1") });
    }

    // Press at from, move through the points, release at the last.
    void drag(QPoint from, const std::vector<QPoint>& through)
    {
        QStringList arguments = moveTo(from.x(), from.y());
        arguments << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("sleep")
                  << QStringLiteral("0.1");
        for (const QPoint& point : through)
            arguments << moveTo(point.x(), point.y());
        arguments << QStringLiteral("mouseup") << QStringLiteral("1");
        xdotool(arguments);
    }

    QImage screenshot(const char* name) { return x.screenshot(scratch / name); }

    static bool near(QColor a, QColor b)
    {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
            && std::abs(a.blue() - b.blue()) <= 3;
    }

    static int xOf(double beats) { return static_cast<int>(std::lround(beats * kPixelsPerBeat)); }

    // Whether column x shows color at the probe height.
    static bool lineAt(const QImage& shot, double beats, const QColor& color)
    {
        return near(shot.pixelColor(xOf(beats), kProbeY), color);
    }

    lwtest::ScratchDir scratch;
    lwtest::VirtualDisplay x;
    QProcess show;
    double gridInterval = 0;
};

TEST_F(EndToEnd, RulerClicksMarkerCreationDragsAndRemovalShowWhereTheGeometrySays)
{
    LoopBuildLabelAttributes(); // the palette
    const QImage first = screenshot("first.png");
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(lineAt(first, 0, PlayheadColor));
    EXPECT_TRUE(lineAt(first, 2, TimelineMarkerColor));
    EXPECT_TRUE(lineAt(first, 6, TimelineMarkerColor));
    // The section covers the 8 beats: its body up to the last pixel before its end, the
    // background after it.
    EXPECT_FALSE(near(first.pixelColor(1, kProbeY), TimelineBackgroundColor));
    EXPECT_FALSE(near(first.pixelColor(xOf(8) - 2, kProbeY), TimelineBackgroundColor));
    EXPECT_TRUE(near(first.pixelColor(xOf(8) + 3, kProbeY), TimelineBackgroundColor));
    // The grid's interval is the ruler's: a tick at each grid line, none halfway between.
    const int tickY = kRulerTop + 2;
    for (double beats = gridInterval; beats < 8; beats += gridInterval) {
        if (beats == 2 || beats == 6)
            continue; // the sync points' lines run over the ruler there
        EXPECT_TRUE(near(first.pixelColor(xOf(beats), tickY), BeatsRulerTickColor)) << beats;
        EXPECT_TRUE(near(first.pixelColor(xOf(beats) + 1, tickY), BeatsRulerTickHighlightColor)) << beats;
        EXPECT_TRUE(near(first.pixelColor(xOf(beats - gridInterval / 2), tickY), BeatsRulerBackgroundColor))
            << beats;
    }

    // The ruler moves the playhead to the click.
    click(xOf(2.5), kRulerY);
    const QImage moved = screenshot("playhead.png");
    EXPECT_TRUE(lineAt(moved, 2.5, PlayheadColor));
    EXPECT_FALSE(lineAt(moved, 0, PlayheadColor));

    // A click on the markers row creates a marker there; dragged, it follows the pointer.
    click(xOf(3.75), kMarkersRowY);
    EXPECT_TRUE(lineAt(screenshot("created.png"), 3.75, TimelineMarkerColor));
    drag({ xOf(3.75), kMarkersRowY }, { { xOf(4.5), kMarkersRowY }, { xOf(5.25), kMarkersRowY } });
    const QImage dragged = screenshot("dragged.png");
    EXPECT_TRUE(lineAt(dragged, 5.25, TimelineMarkerColor));
    EXPECT_FALSE(lineAt(dragged, 3.75, TimelineMarkerColor));

    // The first sync point dragged off the row leaves the model.
    drag({ xOf(2), kMarkersRowY }, { { xOf(2), 60 }, { xOf(2), kProbeY } });
    const QImage removed = screenshot("removed.png");
    EXPECT_FALSE(lineAt(removed, 2, TimelineMarkerColor));
    EXPECT_TRUE(lineAt(removed, 6, TimelineMarkerColor));
    EXPECT_TRUE(lineAt(removed, 5.25, TimelineMarkerColor));

    show.write("q\n");
    ASSERT_TRUE(show.waitForFinished(20000));
    const QString state = QString::fromLatin1(show.readAllStandardOutput());
    EXPECT_TRUE(state.contains(QStringLiteral("marker 7 6.0000"))) << state.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("marker 0 5.2500"))) << state.toStdString();
    EXPECT_FALSE(state.contains(QStringLiteral("marker 7 2.0000"))) << state.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("playhead 2.5000"))) << state.toStdString();
}

TEST_F(EndToEnd, NudgedMarkersRepaintWhereTheyMoved)
{
    LoopBuildLabelAttributes(); // the palette
    // A created marker is selected; each right arrow moves it one pixel, 1/80 of a beat.
    click(xOf(3.75), kMarkersRowY);
    ASSERT_TRUE(lineAt(screenshot("created.png"), 3.75, TimelineMarkerColor));
    QStringList keys { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50") };
    for (int press = 0; press < 8; ++press)
        keys << QStringLiteral("Right");
    xdotool(keys);
    const QImage nudged = screenshot("nudged.png");
    EXPECT_TRUE(lineAt(nudged, 3.85, TimelineMarkerColor));
    EXPECT_FALSE(lineAt(nudged, 3.75, TimelineMarkerColor));

    show.write("q\n");
    ASSERT_TRUE(show.waitForFinished(20000));
    const QString state = QString::fromLatin1(show.readAllStandardOutput());
    EXPECT_TRUE(state.contains(QStringLiteral("marker 0 3.8500"))) << state.toStdString();
}

} // namespace
