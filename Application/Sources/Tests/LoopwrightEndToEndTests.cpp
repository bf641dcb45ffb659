// The program end to end on a virtual X display, started as a user starts it with a folder of
// loop files: the open-file limit, the files in the drawer's list, the selected file's section on
// the timeline (probed where the timeline's geometry puts its edges), a second launch that hands
// its file to the running program, starts at one moment that make one program, quitting, the
// display going away under it, and the refusal to run without an audio output. Skipped where the
// display server, the input tool or the screenshot tool is missing.

#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <sys/resource.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{

// The classic look's selection, and the timeline's palette.
const QColor kHighlight(0x3a, 0x6e, 0xb8);
const QColor kRulerBackground(170, 175, 187);
const QColor kTimelineBackground(141, 147, 159);
// The timeline fits a section in its width less this margin.
constexpr int kFitMargin = 41;
constexpr int kListX = 200; // inside the drawer's list, right of the short names the tests list
constexpr int kClickX = 40;

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
        && std::abs(a.blue() - b.blue()) <= 3;
}

struct Band {
    int top;
    int bottom;
    int centre() const { return (top + bottom) / 2; }
};

// Runs of rows of the colour down column x.
std::vector<Band> bands(const QImage& shot, int x, QColor color, int from, int to)
{
    std::vector<Band> found;
    int start = -1;
    for (int y = from; y <= to; ++y) {
        const bool on = near(shot.pixelColor(x, y), color);
        if (on && start < 0)
            start = y;
        if (!on && start >= 0) {
            found.push_back({ start, y - 1 });
            start = -1;
        }
    }
    return found;
}

// Where the timeline lies in a screenshot: the ruler's extent across the screen and a height
// inside the section row, below the section's name; none before the ruler shows.
struct TimelineFrame {
    int left;
    int right;
    int sectionY;
};

std::optional<TimelineFrame> timelineFrame(const QImage& shot)
{
    const auto ruler = bands(shot, shot.width() / 2, kRulerBackground, 0, shot.height() - 1);
    if (ruler.empty())
        return std::nullopt;
    const int rulerY = ruler[0].centre();
    int left = -1;
    int right = -1;
    for (int x = 0; x < shot.width(); ++x)
        if (near(shot.pixelColor(x, rulerY), kRulerBackground)) {
            left = left < 0 ? x : left;
            right = x;
        }
    if (right - left <= 200)
        return std::nullopt;
    return TimelineFrame { left, right, ruler.back().bottom + 40 };
}

// The timeline's ruler across the screen, where the playhead's handle moves while the preview
// plays; null before the ruler shows.
QImage rulerOf(const QImage& shot)
{
    const auto ruler = bands(shot, shot.width() / 2, kRulerBackground, 0, shot.height() - 1);
    if (ruler.empty())
        return {};
    return shot.copy(0, ruler.front().top, shot.width(), ruler.back().bottom - ruler.front().top + 1);
}

// The soft and hard limits of open files of a running process, as /proc shows them; -1 for
// "unlimited" or what cannot be read.
std::pair<long long, long long> openFileLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return { -1, -1 };
    const QString line = QString::fromLatin1(limits.readAll()).split('\n').filter("Max open files").value(0);
    const auto match = QRegularExpression(QStringLiteral("Max open files\\s+(\\S+)\\s+(\\S+)")).match(line);
    if (!match.hasMatch())
        return { -1, -1 };
    const auto value = [](const QString& text) {
        bool ok = false;
        const long long number = text.toLongLong(&ok);
        return ok ? number : -1;
    };
    return { value(match.captured(1)), value(match.captured(2)) };
}

class ProgramEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipped where a tool is missing or the server does not start.
        if (const QString why = x.start(QStringLiteral("1280x800x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();

        std::filesystem::create_directory(scratch / "Loops");
        for (const char* name : { "Alpha", "Beta", "Gamma" })
            tone((scratch / "Loops" / (std::string(name) + ".aif")).string());
        environment = x.clientEnvironment(scratch.path());
        environment.insert(QStringLiteral("LOOPWRIGHT_AUDIO_DEVICE"), QStringLiteral("null"));
    }

    void TearDown() override
    {
        if (program.state() == QProcess::NotRunning)
            return;
        program.terminate();
        if (!program.waitForFinished(5000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    static void tone(const std::string& path, double seconds = 2)
    {
        lwtest::commandOutput(
            "sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) + " sine 330 2>&1");
    }

    // Output of xdotool; fails the test on an error.
    QString xdotool(const QStringList& arguments) { return x.xdotool(arguments); }

    // Visible windows whose title matches, waiting for one.
    QStringList waitForWindows(const QString& title = QStringLiteral("^Loopwright$"), bool onlyVisible = true)
    {
        QStringList found;
        for (int attempt = 0; attempt < 60 && found.isEmpty(); ++attempt) {
            if (attempt > 0)
                QThread::msleep(500);
            QStringList arguments { QStringLiteral("search"), QStringLiteral("--name"), title };
            if (onlyVisible)
                arguments.insert(1, QStringLiteral("--onlyvisible"));
            found = xdotool(arguments).split('\n', Qt::SkipEmptyParts);
        }
        return found;
    }

    int windowWidth(const QString& window)
    {
        const QString geometry = xdotool({ QStringLiteral("getwindowgeometry"), window });
        const auto match = QRegularExpression(QStringLiteral("Geometry: (\\d+)x")).match(geometry);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

    void click(int x, int y)
    {
        xdotool({ QStringLiteral("mousemove"), QString::number(x), QString::number(y),
            QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("click"), QStringLiteral("1") });
        QThread::msleep(800); // binding and the repaint
    }

    QImage screenshot(const char* name) { return x.screenshot(scratch / name); }

    // Takes screenshots until one shows what ready looks for, or 20 seconds pass: a loaded machine
    // reads, binds and repaints late.
    QImage screenshotWhen(const char* name, const std::function<bool(const QImage&)>& ready)
    {
        QImage shot;
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (attempt > 0)
                QThread::msleep(500);
            shot = screenshot(name);
            if (!shot.isNull() && ready(shot))
                break;
        }
        return shot;
    }

    void start(QProcess& process, const QStringList& arguments, const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(LW_LOOPWRIGHT), arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    // The environment of a program whose display is taken away: the display started again when
    // an earlier run stopped it, and what the sanitizers find ends the program with a signal too.
    QProcessEnvironment displayLossEnvironment()
    {
        if (x.display().isEmpty()) {
            EXPECT_TRUE(x.start(QStringLiteral("1280x800x24")).isEmpty());
        }
        QProcessEnvironment env = x.clientEnvironment(scratch.path());
        env.insert(QStringLiteral("LOOPWRIGHT_AUDIO_DEVICE"), QStringLiteral("null"));
        env.insert(
            QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + ":abort_on_error=1");
        return env;
    }

    // Whether the playhead moves: the ruler changes in two steps running, half a second apart (a
    // single change may be the timeline fitting the section), within 20 seconds.
    bool previewPlays()
    {
        QImage last;
        int moves = 0;
        for (int attempt = 0; attempt < 40 && moves < 2; ++attempt) {
            if (attempt > 0)
                QThread::msleep(500);
            const QImage now = rulerOf(screenshot("ruler.png"));
            moves = !now.isNull() && !last.isNull() && now != last ? moves + 1 : 0;
            last = now;
        }
        return moves >= 2;
    }

    lwtest::ScratchDir scratch;
    lwtest::VirtualDisplay x;
    QProcess program;
    QProcessEnvironment environment;
};

TEST_F(ProgramEndToEnd, ListsTheFilesShowsTheSelectedOneAndTakesASecondLaunch)
{
    start(program, { QString::fromStdString((scratch / "Loops").string()) }, environment);
    ASSERT_FALSE(waitForWindows().isEmpty());

    // Every added file is listed and selected: three rows of equal height.
    const QImage listed = screenshotWhen("listed.png",
        [](const QImage& shot) { return bands(shot, kListX, kHighlight, 20, 400).size() == 3; });
    ASSERT_FALSE(listed.isNull());
    const auto rows = bands(listed, kListX, kHighlight, 20, 400);
    ASSERT_EQ(rows.size(), 3u);
    const int rowHeight = rows[1].top - rows[0].top;
    EXPECT_GT(rowHeight, 10);
    EXPECT_EQ(rows[2].top - rows[1].top, rowHeight);

    // The first file alone: its section on the timeline from the left edge to the fitted width,
    // the background after it.
    click(kClickX, rows[0].centre());
    const QImage shown = screenshotWhen("shown.png", [](const QImage& shot) {
        const auto frame = timelineFrame(shot);
        return bands(shot, kListX, kHighlight, 20, 400).size() == 1 && frame
            && !near(shot.pixelColor(frame->left + 4, frame->sectionY), kTimelineBackground);
    });
    const auto selected = bands(shown, kListX, kHighlight, 20, 400);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].top, rows[0].top);

    const auto frame = timelineFrame(shown);
    ASSERT_TRUE(frame);
    const int left = frame->left;
    const int right = frame->right;
    const int sectionY = frame->sectionY;
    const int expectedEnd = left + (right - left + 1) - kFitMargin;
    EXPECT_FALSE(near(shown.pixelColor(left + 4, sectionY), kTimelineBackground));
    EXPECT_FALSE(near(shown.pixelColor(expectedEnd - 4, sectionY), kTimelineBackground));
    EXPECT_TRUE(near(shown.pixelColor(expectedEnd + 4, sectionY), kTimelineBackground));
    EXPECT_TRUE(near(shown.pixelColor(right - 2, sectionY), kTimelineBackground));

    // A second launch hands its file over and ends; the file is listed and selected in sorted
    // place (Alpha, Beta, Delta, Gamma).
    const std::string delta = (scratch / "Delta.aif").string();
    tone(delta);
    QProcess second;
    start(second, { QString::fromStdString(delta) }, environment);
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    const QImage added = screenshotWhen("added.png", [&](const QImage& shot) {
        const auto marked = bands(shot, kListX, kHighlight, 20, 400);
        return marked.size() == 1 && marked[0].top != rows[0].top;
    });
    const auto afterAdding = bands(added, kListX, kHighlight, 20, 400);
    ASSERT_EQ(afterAdding.size(), 1u);
    EXPECT_EQ(afterAdding[0].top, rows[0].top + 2 * rowHeight);

    // The middleman thread runs until the program quits (the delegate's tests see it end there).
    QStringList threads;
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(program.processId()))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(program.processId()).arg(task));
            comm.open(QIODevice::ReadOnly))
            threads << QString::fromLatin1(comm.readAll()).trimmed();
    EXPECT_TRUE(threads.contains(QStringLiteral("Middleman"))) << threads.join(' ').toStdString();

    // Quitting ends the program.
    xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+q") });
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// Starts at one moment, round after round, as a desktop makes them when files are opened at
// once: two starts, and three to give the race more pairs. One start is the program, in one
// window, and lists every file; the others hand their files over and end. Each round's program is
// killed, leaving its channel behind for the next round's starts to take over.
TEST_F(ProgramEndToEnd, StartsAtOnceLeaveOneProgramListingEveryFile)
{
    constexpr int kRounds = 6;
    const QStringList files { QString::fromStdString((scratch / "Loops" / "Alpha.aif").string()),
        QString::fromStdString((scratch / "Loops" / "Beta.aif").string()),
        QString::fromStdString((scratch / "Loops" / "Gamma.aif").string()) };
    for (int round = 0; round < kRounds; ++round) {
        const int count = 2 + round % 2;
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) + " starts");
        // Each start waits in a shell until all are there, then becomes the program.
        std::array<QProcess, 3> starts;
        for (int i = 0; i < count; ++i) {
            starts[i].setProcessEnvironment(environment);
            starts[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
            starts[i].start(QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"), QStringLiteral("echo ready; read go; exec \"$0\" \"$1\" >/dev/null"),
                    QStringLiteral(LW_LOOPWRIGHT), files[i] });
        }
        for (int i = 0; i < count; ++i) {
            QByteArray said;
            while (!said.contains("ready") && starts[i].waitForReadyRead(20000))
                said += starts[i].readAllStandardOutput();
            ASSERT_TRUE(said.contains("ready"));
        }
        for (int i = 0; i < count; ++i)
            starts[i].closeWriteChannel();

        // All but one end, having handed their files over.
        const auto ended = [&] {
            int n = 0;
            for (int i = 0; i < count; ++i)
                n += starts[i].state() == QProcess::NotRunning ? 1 : 0;
            return n;
        };
        for (int waited = 0; waited < 600 && ended() < count - 1; ++waited)
            for (int i = 0; i < count; ++i)
                starts[i].waitForFinished(50);
        ASSERT_EQ(ended(), count - 1) << "more than one start still runs: more than one program";
        QProcess* running = nullptr;
        for (int i = 0; i < count; ++i) {
            if (starts[i].state() != QProcess::NotRunning) {
                running = &starts[i];
                continue;
            }
            EXPECT_EQ(starts[i].exitStatus(), QProcess::NormalExit) << i;
            EXPECT_EQ(starts[i].exitCode(), 0) << i;
        }
        ASSERT_TRUE(running);
        EXPECT_EQ(waitForWindows().size(), 1);

        // Every file of the list selected: a row for each start.
        const QImage listed = screenshotWhen("round-listed.png",
            [](const QImage& shot) { return bands(shot, kListX, kHighlight, 20, 400).size() == 1; });
        const auto selected = bands(listed, kListX, kHighlight, 20, 400);
        ASSERT_EQ(selected.size(), 1u);
        click(kClickX, selected[0].centre());
        std::size_t rows = 0;
        for (int attempt = 0; attempt < 40 && rows != std::size_t(count); ++attempt) {
            xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+a") });
            QThread::msleep(500);
            rows = bands(screenshot("round-all.png"), kListX, kHighlight, 20, 400).size();
        }
        EXPECT_EQ(rows, std::size_t(count));
        running->kill();
        running->waitForFinished(10000);
    }
}

// The display goes away under the running program, with and without an unsaved edit: the program
// ends, and nothing of its teardown at exit drives a window or a notification that is gone.
TEST_F(ProgramEndToEnd, WhenItsDisplayGoesAwayItEndsWithoutASignal)
{
    const QString loop = QString::fromStdString((scratch / "Loops" / "Alpha.aif").string());
    for (const bool edit : { false, true }) {
        SCOPED_TRACE(edit ? "with an edit" : "without an edit");
        const QProcessEnvironment env = displayLossEnvironment();
        ASSERT_FALSE(x.display().isEmpty());
        QProcess running;
        start(running, { loop }, env);
        const QStringList windows = waitForWindows();
        ASSERT_FALSE(windows.isEmpty());
        // The loop listed and selected: its tag set is made.
        const QImage selected = screenshotWhen("loop-shown.png",
            [](const QImage& shot) { return bands(shot, kListX, kHighlight, 20, 400).size() == 1; });
        ASSERT_EQ(bands(selected, kListX, kHighlight, 20, 400).size(), 1u);
        if (edit) {
            // The keyboard follows the pointer: D in the Key menu edits the selected loop, once the
            // window has it; the title then carries the edited mark.
            const auto edited = [&] {
                return !x.xdotool({ QStringLiteral("search"), QStringLiteral("--name"),
                                      QStringLiteral("^Loopwright\\*$") },
                             nullptr)
                            .trimmed()
                            .isEmpty();
            };
            for (int attempt = 0; attempt < 40 && !edited(); ++attempt) {
                xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), windows.first(),
                    QStringLiteral("600"), QStringLiteral("500"), QStringLiteral("key"),
                    QStringLiteral("d") });
                QThread::msleep(500);
            }
            ASSERT_TRUE(edited()) << "the loop was not edited";
        }
        x.stop();
        ASSERT_TRUE(running.waitForFinished(30000));
        EXPECT_EQ(running.exitStatus(), QProcess::NormalExit) << "ended by signal " << running.exitCode();
    }
}

// The display goes away while the preview plays, run after run: the program ends without a signal
// each time, its playback, timers and their threads stopped before the objects they use are
// destroyed at exit. A run that races the teardown crashes only some of the time.
TEST_F(ProgramEndToEnd, WhenItsDisplayGoesAwayDuringThePreviewItEndsWithoutASignal)
{
    constexpr int kRuns = 10;
    const std::string loop = (scratch / "Long.aif").string();
    tone(loop, 20);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const QProcessEnvironment env = displayLossEnvironment();
        ASSERT_FALSE(x.display().isEmpty());
        QProcess running;
        start(running, { QString::fromStdString(loop) }, env);
        ASSERT_FALSE(waitForWindows().isEmpty());
        const QImage listed = screenshotWhen("long-listed.png",
            [](const QImage& shot) { return bands(shot, kListX, kHighlight, 20, 400).size() == 1; });
        const auto rows = bands(listed, kListX, kHighlight, 20, 400);
        ASSERT_EQ(rows.size(), 1u);
        // The file selected and the window given the keys, then no field's focus, then play.
        click(kClickX, rows[0].centre());
        xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"),
            QStringLiteral("Escape"), QStringLiteral("space") });
        ASSERT_TRUE(previewPlays()) << "the preview did not play";
        x.stop();
        ASSERT_TRUE(running.waitForFinished(30000));
        EXPECT_EQ(running.exitStatus(), QProcess::NormalExit) << "ended by signal " << running.exitCode();
    }
}

// The open-file limit: raised towards 10,240 as far as the hard limit allows, neither limit ever
// lowered, and the window shows whatever the limits are (a container's hard limit of 4,096 too).
TEST_F(ProgramEndToEnd, TheOpenFileLimitIsRaisedAsFarAsTheHardLimitAllowsAndNeverLowered)
{
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    // A hard limit that cannot be raised without privileges: the tests' own, or below it.
    const long long ownHard = own.rlim_max == RLIM_INFINITY ? 1048576 : static_cast<long long>(own.rlim_max);
    ASSERT_GE(ownHard, 4096) << "the tests' hard limit leaves no room for the cases";
    struct Case {
        long long soft, hard;
        long long expectedSoft, expectedHard;
    };
    const Case cases[] = {
        { 1024, 4096, 4096, 4096 },
        { 1024, ownHard, std::min<long long>(10240, ownHard), ownHard },
        { ownHard, ownHard, ownHard, ownHard },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("started with " + std::to_string(c.soft) + " " + std::to_string(c.hard));
        QProcess limited;
        limited.setChildProcessModifier([soft = rlim_t(c.soft), hard = rlim_t(c.hard)] {
            const rlimit limit { soft, hard };
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        start(limited, { QString::fromStdString((scratch / "Loops").string()) }, environment);
        if (waitForWindows().isEmpty()) {
            limited.waitForFinished(1000);
            ADD_FAILURE() << "no window; the program's state " << limited.state() << ", exit code "
                          << limited.exitCode();
            continue;
        }
        EXPECT_EQ(openFileLimits(limited.processId()), std::make_pair(c.expectedSoft, c.expectedHard));
        limited.kill();
        limited.waitForFinished(10000);
    }
}

TEST_F(ProgramEndToEnd, WithoutAnOutputTheAlertShowsAndNoTaggingWindow)
{
    QProcessEnvironment hidden = environment;
    hidden.insert(QStringLiteral("LOOPWRIGHT_HIDE_AUDIO_OUTPUTS"), QStringLiteral("1"));
    start(program, {}, hidden);
    // Any named window: the alert (a modal box that the search does not count as viewable).
    const QStringList windows = waitForWindows(QStringLiteral("^Loopwright$"), false);
    ASSERT_FALSE(windows.isEmpty()) << "program state " << program.state() << " exit " << program.exitCode();
    QThread::msleep(500);
    // No tagging window: every window shown is far narrower.
    for (const QString& window : waitForWindows(QStringLiteral("."), false))
        EXPECT_LT(windowWidth(window), 800) << window.toStdString();
    // The keyboard follows the pointer on a display without a window manager.
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), windows.first(), QStringLiteral("20"),
        QStringLiteral("20") });
    xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace

namespace
{

// The tag editor's text fields. Down this column they are the file name, author, copyright,
// comment, collection and theme fields, in that order.
const QColor kFieldBackground(244, 244, 244);
constexpr int kFieldX = 818;
// The "Transients" tab, and the division pop-up on its page.
constexpr int kTransientsTabX = 380;
constexpr int kTransientsTabY = 41;
const QRect kDivisionBand(340, 62, 850, 22);

// Dark pixels (text) inside a field's band, left part.
int inkIn(const QImage& shot, const Band& field)
{
    int ink = 0;
    for (int y = field.top; y <= field.bottom; ++y)
        for (int x = kFieldX - 80; x < kFieldX + 80; ++x)
            ink += shot.pixelColor(x, y).lightness() < 100 ? 1 : 0;
    return ink;
}

class TagEditingProgram : public ProgramEndToEnd
{
protected:
    std::vector<Band> listedRows()
    {
        const QImage listed = screenshotWhen("listed.png",
            [](const QImage& shot) { return bands(shot, kListX, kHighlight, 20, 400).size() == 3; });
        return bands(listed, kListX, kHighlight, 20, 400);
    }
    // The author field's band in a screenshot of the "Tags" page.
    static std::optional<Band> authorField(const QImage& shot)
    {
        const auto fields = bands(shot, kFieldX, kFieldBackground, 80, 300);
        if (fields.size() < 6)
            return std::nullopt;
        return fields[1];
    }
    // Selects row alone and answers the author's ink once the window shows that file.
    int authorInkOfRow(const Band& row, const char* name)
    {
        click(kClickX, row.centre());
        const QImage shot = screenshotWhen(name, [&](const QImage& s) {
            const auto marked = bands(s, kListX, kHighlight, 20, 400);
            return marked.size() == 1 && marked[0].top == row.top && authorField(s);
        });
        const auto field = authorField(shot);
        return field ? inkIn(shot, *field) : -1;
    }
};

TEST_F(TagEditingProgram, AnAuthorTypedForThreeFilesGoesToAllAndOneUndoTakesItBack)
{
    start(program, { QString::fromStdString((scratch / "Loops").string()) }, environment);
    ASSERT_FALSE(waitForWindows().isEmpty());
    const auto rows = listedRows();
    ASSERT_EQ(rows.size(), 3u);
    const QImage before = screenshotWhen("before.png", [](const QImage& shot) {
        const auto field = authorField(shot);
        return field && inkIn(shot, *field) == 0;
    });
    const auto field = authorField(before);
    ASSERT_TRUE(field);
    ASSERT_EQ(inkIn(before, *field), 0) << "the files have no author";

    click(kFieldX, field->centre());
    xdotool({ "type", "--delay", "40", "Zed Author" });
    // Confirmed, then the focus goes on to the field's check box: the window's keys reach it.
    xdotool({ "key", "--delay", "100", "Return", "Tab" });
    const QImage typed
        = screenshotWhen("typed.png", [&](const QImage& shot) { return inkIn(shot, *field) > 20; });
    EXPECT_GT(inkIn(typed, *field), 20);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_GT(authorInkOfRow(rows[i], ("typed-" + std::to_string(i) + ".png").c_str()), 20) << i;

    // One undo brings back every file's own (empty) author, and the three selected files.
    xdotool({ "key", "ctrl+z" });
    const QImage undone = screenshotWhen("undone.png", [](const QImage& shot) {
        const auto field = authorField(shot);
        return bands(shot, kListX, kHighlight, 20, 400).size() == 3 && field && inkIn(shot, *field) == 0;
    });
    EXPECT_EQ(bands(undone, kListX, kHighlight, 20, 400).size(), 3u);
    ASSERT_TRUE(authorField(undone));
    EXPECT_EQ(inkIn(undone, *authorField(undone)), 0);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(authorInkOfRow(rows[i], ("undone-" + std::to_string(i) + ".png").c_str()), 0) << i;
}

TEST_F(TagEditingProgram, BracketKeysStepTheTransientDivisionAndStopAtTheEnds)
{
    start(program, { QString::fromStdString((scratch / "Loops").string()) }, environment);
    ASSERT_FALSE(waitForWindows().isEmpty());
    const auto rows = listedRows();
    ASSERT_EQ(rows.size(), 3u);
    click(kClickX, rows[0].centre());
    click(kTransientsTabX, kTransientsTabY);
    const auto band = [&](const char* name) { return screenshot(name).copy(kDivisionBand); };

    // 1/4, 1/8, 1/16, 1/32: each key a step, none beyond the ends.
    const auto press = [&](const char* key, const char* name) {
        xdotool({ "key", key });
        QThread::msleep(800);
        return band(name);
    };
    const QImage at32 = press("bracketright", "division-32.png");
    EXPECT_EQ(press("bracketright", "division-32-end.png"), at32) << "no step beyond 1/32";
    const QImage at16 = press("bracketleft", "division-16.png");
    EXPECT_NE(at16, at32);
    const QImage at8 = press("bracketleft", "division-8.png");
    EXPECT_NE(at8, at16);
    const QImage at4 = press("bracketleft", "division-4.png");
    EXPECT_NE(at4, at8);
    EXPECT_EQ(press("bracketleft", "division-4-end.png"), at4) << "no step before 1/4";
    EXPECT_EQ(press("bracketright", "division-8-again.png"), at8);
    EXPECT_EQ(press("bracketright", "division-16-again.png"), at16);
}

} // namespace
