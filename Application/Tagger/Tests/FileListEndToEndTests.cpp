// The file list's keys on a virtual X display: the table in a tagging window in a child
// program, keys typed by an outside input tool, and what the window heard read back from the
// program's output. A screenshot shows the arrow cells as they draw by state, probed at the
// places the program computed. Skipped where the display server, the input tool, the
// screenshot tool or sox is missing.

#include <OpenDescriptors.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>

namespace
{

class FileListEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipped where a tool is missing or the server does not start.
        if (const QString why = x.start(QStringLiteral("640x240x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();

        QStringList files;
        for (const char* name : { "Cherry.aif", "Almond.aif", "Banana.aif" }) {
            const std::string path = (scratch / name).string();
            lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 0.2 sine 440 2>&1");
            files << QString::fromStdString(path);
        }
        show.setProcessEnvironment(x.clientEnvironment(scratch.path()));
        show.start(QStringLiteral(LW_FILE_LIST_SHOW), files);
        ASSERT_TRUE(show.waitForStarted(5000));
        for (QString line = nextLine(); line != QStringLiteral("ready"); line = nextLine()) {
            ASSERT_FALSE(line.isNull()) << show.readAllStandardError().toStdString();
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.value(0) == QStringLiteral("arrow"))
                arrows[words.value(1)] = QPoint(words.value(2).toInt(), words.value(3).toInt());
        }
    }

    void TearDown() override
    {
        if (show.state() != QProcess::NotRunning) {
            show.kill();
            show.waitForFinished(5000);
        }
    }

    QString nextLine() { return lwtest::nextLineOf(show); }

    // Types keys (xdotool key names) and answers the lines the program printed for them.
    QStringList type(const QStringList& keys, int expectedLines)
    {
        int exitCode = -1;
        x.xdotool(
            QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60") } + keys,
            &exitCode);
        EXPECT_EQ(exitCode, 0);
        QStringList lines;
        while (lines.size() < expectedLines) {
            const QString line = nextLine();
            if (line.isNull())
                break;
            lines << line;
        }
        return lines;
    }

    void send(const char* line)
    {
        show.write(line);
        show.write("\n");
        show.waitForBytesWritten(5000);
    }

    QImage screenshot(const char* name) { return x.screenshot(scratch / name); }

    lwtest::ScratchDir scratch;
    lwtest::VirtualDisplay x;
    QProcess show;
    QMap<QString, QPoint> arrows;
};

TEST_F(FileListEndToEnd, KeysMoveSelectTypeAheadAndReachTheWindow)
{
    using L = QStringList;
    // Rows, sorted: Almond, Banana, Cherry; nothing selected.
    EXPECT_EQ(type({ "Down" }, 1), L { "one Almond.aif" });
    EXPECT_EQ(type({ "Right" }, 1), L { "one Banana.aif" });
    send("d");
    EXPECT_EQ(nextLine(), QStringLiteral("none"));
    EXPECT_EQ(type({ "Up" }, 1), L { "one Cherry.aif" });
    EXPECT_EQ(type({ "a" }, 1), L { "one Almond.aif" });
    EXPECT_EQ(type({ "Escape" }, 1), L { "focus 3" });
    EXPECT_EQ(type({ "space" }, 1), L { "play" });
    EXPECT_EQ(type({ "shift+Return" }, 2), (L { "to start", "play" }));
    // Delete asks the controller, which removes the selected file; the selection moves to the row
    // that took its place.
    EXPECT_EQ(type({ "Delete" }, 2), (L { "remove", "one Banana.aif" }));
    QThread::msleep(600); // a new type-ahead search
    EXPECT_EQ(type({ "c" }, 1), L { "one Cherry.aif" });

    send("q");
    EXPECT_EQ(nextLine(), QStringLiteral("file Banana.aif"));
    EXPECT_EQ(nextLine(), QStringLiteral("file Cherry.aif"));
    EXPECT_TRUE(show.waitForFinished(10000));
}

// Twenty thousand loops (one small file, copied) list while the window answers a key typed
// meanwhile, with a few dozen descriptors open at any time.
TEST_F(FileListEndToEnd, TwentyThousandLoopsListWhileTheWindowAnswersAKey)
{
    namespace fs = std::filesystem;
    constexpr int kLoops = 20000;
    const fs::path library = scratch / "library";
    fs::create_directory(library);
    const std::string loop = (scratch / "Loop.aif").string();
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + loop + "' synth 0.02 sine 440 2>&1");
    for (int i = 0; i < kLoops; ++i)
        fs::copy_file(loop, library / ("Loop " + std::to_string(100000 + i) + ".aif"));
    const auto openDescriptors = [&] { return lwtest::openDescriptorCount(pid_t(show.processId())); };
    const std::size_t before = openDescriptors();
    send(("a " + library.string()).c_str());
    ASSERT_EQ(nextLine(), QStringLiteral("adding"));
    int exitCode = -1;
    x.xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }, &exitCode);
    EXPECT_EQ(exitCode, 0);

    QStringList lines;
    std::size_t most = before;
    QElapsedTimer waited;
    waited.start();
    // A generous cap: it only turns a hang into a failure.
    while (!lines.contains(QStringLiteral("added")) && waited.elapsed() < 20 * 60 * 1000
        && show.state() == QProcess::Running) {
        most = std::max(most, openDescriptors());
        if (show.canReadLine())
            lines << QString::fromUtf8(show.readLine()).trimmed();
        else
            show.waitForReadyRead(50);
    }
    EXPECT_EQ(lines.join(QStringLiteral(" | ")).toStdString(),
        QStringLiteral("focus 3 | several %1 | added").arg(kLoops).toStdString())
        << show.readAllStandardError().toStdString();
    EXPECT_LE(most, before + 40) << "descriptors open while listing";
}

TEST_F(FileListEndToEnd, ArrowCellsDrawTheArrowByTheirState)
{
    const QImage shot = screenshot("arrows.png");
    ASSERT_FALSE(shot.isNull());
    // A black arrow over white: enabled at 0.7 opacity, disabled at 0.3, none on a leaf.
    const struct {
        const char* state;
        int red;
    } cases[] = { { "enabled", 77 }, { "disabled", 179 }, { "leaf", 255 } };
    for (const auto& c : cases) {
        ASSERT_TRUE(arrows.contains(QLatin1String(c.state))) << c.state;
        const QPoint at = arrows[QLatin1String(c.state)];
        EXPECT_NEAR(shot.pixelColor(at).red(), c.red, 6) << c.state << " at " << at.x() << "," << at.y();
    }
}

} // namespace
