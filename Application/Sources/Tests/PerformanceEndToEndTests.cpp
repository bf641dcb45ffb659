// The performance tools in the tagging window on a virtual X display: an activity timed from a
// click on the window's "Timeline" tab by an outside input tool, logged through the "General"
// instrument; the tagging window's timeline has no scroller, so the scroll timings post nothing,
// and once it is given one, a scroll timing holds its arrow until the screen is quiet.
// Skipped where the display server, the input tool or sox is missing.

#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace
{

// The text of every General.log under a cache folder.
QString generalLog(const QString& cache)
{
    QString text;
    QDirIterator files(cache, { "General.log" }, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

class PerformanceEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const QString why = x.start(QStringLiteral("1280x800x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const std::string path = (scratch / "Loop.aif").string();
        lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 2 square 2 2>&1");
        // A cache of its own: the logs of earlier runs never answer for this one.
        QProcessEnvironment environment = x.clientEnvironment(scratch.path());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        show.setProcessEnvironment(environment);
        show.setProcessChannelMode(QProcess::MergedChannels);
        show.start(QStringLiteral(LW_PERFORMANCE_SHOW), { QString::fromStdString(path) });
        ASSERT_TRUE(show.waitForStarted(5000));
        for (QString line = nextLine(); line != QStringLiteral("ready"); line = nextLine()) {
            ASSERT_FALSE(line.isNull()) << "the window did not come up";
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.value(0) == QStringLiteral("tab")) {
                tabX = words.value(1).toInt();
                tabY = words.value(2).toInt();
            }
        }
    }

    void TearDown() override
    {
        if (show.state() == QProcess::NotRunning)
            return;
        show.write("q\n");
        if (!show.waitForFinished(5000)) {
            show.kill();
            show.waitForFinished(5000);
        }
    }

    QString nextLine() { return lwtest::nextLineOf(show); }
    // The next line that starts with prefix, or empty.
    QString lineStartingWith(const QString& prefix)
    {
        for (QString line = nextLine(); !line.isNull(); line = nextLine())
            if (line.startsWith(prefix))
                return line;
        return {};
    }

    lwtest::ScratchDir scratch;
    const QString cache = QString::fromStdString((scratch / "cache").string());
    lwtest::VirtualDisplay x;
    QProcess show;
    int tabX = 0;
    int tabY = 0;
};

TEST_F(PerformanceEndToEnd, AClickOnTheWindowIsTimedAndLoggedThroughTheGeneralInstrument)
{
    show.write("t\n");
    ASSERT_FALSE(
        lineStartingWith(QStringLiteral("QUICK -- begin the action within five seconds !")).isEmpty())
        << "the signal after the screen went quiet";
    x.xdotool({ "mousemove", QString::number(tabX), QString::number(tabY), "click", "1" });

    QElapsedTimer waited;
    waited.start();
    while (
        !generalLog(cache).contains(QStringLiteral("<Measurement key=\"Task\"")) && waited.elapsed() < 20000)
        QThread::msleep(100);
    const QString log = generalLog(cache);
    ASSERT_TRUE(log.contains(QStringLiteral("<Measurement key=\"Task\""))) << log.toStdString();
    show.write("s\n");
    EXPECT_EQ(lineStartingWith(QStringLiteral("state")), QStringLiteral("state 0"));

    // The tagging window's timeline has no scroller: nothing is pressed, no timing starts.
    show.write("h\n");
    EXPECT_EQ(lineStartingWith(QStringLiteral("scroll")), QStringLiteral("scroll 0"));
    show.write("v\n");
    EXPECT_EQ(lineStartingWith(QStringLiteral("scroll")), QStringLiteral("scroll 0"));
    show.write("s\n");
    EXPECT_EQ(lineStartingWith(QStringLiteral("state")), QStringLiteral("state 0"));
}

TEST_F(PerformanceEndToEnd, AScrollTimingHoldsTheTimelinesArrowUntilTheScreenIsQuietThenReleasesIt)
{
    // Once the file is in the timeline, zoomed in, there is something to scroll.
    QString scrollers;
    QElapsedTimer loading;
    loading.start();
    for (;;) {
        show.write("a\n");
        scrollers = lineStartingWith(QStringLiteral("scrollers"));
        if (scrollers.section(QLatin1Char(' '), 1, 1) == QStringLiteral("1") || loading.elapsed() > 20000)
            break;
        QThread::msleep(200);
    }
    ASSERT_EQ(scrollers.section(QLatin1Char(' '), 1, 1), QStringLiteral("1")) << scrollers.toStdString();
    show.write("h\n");
    ASSERT_EQ(lineStartingWith(QStringLiteral("scroll ")), QStringLiteral("scroll 1"));

    QElapsedTimer waited;
    waited.start();
    while (!generalLog(cache).contains(QStringLiteral("<Measurement key=\"Horizontal Scroll\""))
        && waited.elapsed() < 30000)
        QThread::msleep(100);
    ASSERT_TRUE(generalLog(cache).contains(QStringLiteral("<Measurement key=\"Horizontal Scroll\"")))
        << generalLog(cache).toStdString();
    show.write("s\n");
    EXPECT_EQ(lineStartingWith(QStringLiteral("state")), QStringLiteral("state 0"));

    // Held, the arrow repeated; released, it stays still.
    show.write("r\n");
    const QString released = lineStartingWith(QStringLiteral("hits"));
    EXPECT_GE(released.section(QLatin1Char(' '), 1, 1).toInt(), 2) << released.toStdString();
    EXPECT_EQ(released.section(QLatin1Char(' '), 2, 2), QStringLiteral("0"))
        << "the vertical one was never pressed";
    QThread::msleep(500);
    show.write("r\n");
    EXPECT_EQ(lineStartingWith(QStringLiteral("hits")), released);
}

} // namespace
