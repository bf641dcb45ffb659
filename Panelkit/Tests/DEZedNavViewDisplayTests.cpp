// The navigation browser's real window on a private virtual display (no window manager): the
// listing against find, a Finder label set from outside showing its tint in the row, double
// clicks from the input tool, and the debug frames in a screenshot. The window runs in a child
// process (this executable on the display through xcb), since the test main runs offscreen.

#include "DEZedNavDataSource.h"
#include "DEZedNavScopeView.h"
#include "DEZedNavView.h"
#include "ProSystemPanels.h"

#include "TestScratch.h"
#include "VirtualDisplay.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <Tessakit/DEZedColor.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace
{

// The parent reads these lines through a pipe, where stdout is normally buffered in blocks.
// Without the flush after each line, READY or PONG could stay in the buffer while the parent waits
// for it.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Prints what a client of the browser gets.
class PrintingClient : public DEZedBKNavBrowserClient
{
public:
    bool browserWriteRowsWithIndexes(DEZedBrowser&, const QList<int>&, qint64, QMimeData&) override
    {
        return false;
    }
    QMenu* browserMenuForEvent(DEZedBrowser&, const AppKit::Event&, DEZedBrowserCell*) override
    {
        return nullptr;
    }
    void browserDoubleClicked(DEZedBrowser&, const AppKit::Event&, DEZedBrowserCell* cell) override
    {
        // A null cell means the double click hit no row. It prints "DOUBLE none", so the parent
        // can tell that apart from no double click at all.
        say(QStringLiteral("DOUBLE ") + (cell ? cell->stringValue() : QStringLiteral("none")));
    }
};

// The child: a window titled "navview-<mode>" with the browser on LW_NAVVIEW_FOLDER; prints
// "NAME <name>" and "ROW <name> <x> <y> <w> <h>" (screen) for the first column's rows, then
// "READY"; answers "ping" on its input with "PONG", until the input closes.
TEST(NavViewWindowChild, Run)
{
    // An ordinary run of the test executable has no mode set and leaves here. The fixture's SetUp
    // makes the opposite check, so a child never starts children of its own.
    const QString mode = qEnvironmentVariable("LW_NAVVIEW_MODE");
    if (mode.isEmpty())
        LW_DESIGN_SKIP() << "started by the display tests";
    // Qt picks its platform plugin when the application object is constructed, so this has to come
    // before widgetsApp().
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The children of one test share their preferences folder: only the debug one keeps the switches.
    const std::filesystem::path folder = qgetenv("XDG_CONFIG_HOME").toStdString() + "/loopwright";
    // A debug child may have left its switches in this folder. They are removed before the
    // application and the panels are set up, so that a later child in another mode starts without
    // them.
    std::filesystem::remove(folder / "org.loopwright.Tessakit.plist");
    if (mode == QLatin1String("debug")) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "org.loopwright.Tessakit.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>DEZedNavBrowserCell.frameInterior</key><true/>
<key>DEZedNavBrowserCell.frameImage</key><true/></dict></plist>)";
    }
    QApplication& app = lwtest::widgetsApp();
    ProSystemPanels::install();
    DEZedNavView::install();
    if (mode == QLatin1String("scope")) {
        // The scope bar alone, its frame on the screen printed once it is shown.
        DEZedNavScopeView bar;
        bar.setWindowTitle(QStringLiteral("navview-scope"));
        bar.resize(600, 30);
        bar.move(0, 0);
        bar.show();
        // The delay gives the bar time to be mapped and painted. READY goes out last because the
        // parent stops reading there and takes its screenshot.
        QTimer::singleShot(700, [&] {
            const QPoint at = bar.mapToGlobal(QPoint(0, 0));
            say(QStringLiteral("SCOPE %1 %2 %3 %4")
                    .arg(at.x())
                    .arg(at.y())
                    .arg(bar.width())
                    .arg(bar.height()));
            say(QStringLiteral("READY"));
        });
        // Closing the pipe also makes descriptor 0 readable; fgets then returns null and the event
        // loop ends. Unlike the browser modes, this one drops the lines it reads and sends no
        // PONG.
        QSocketNotifier input(0, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char line[64] = {};
            if (!std::fgets(line, sizeof line, stdin))
                app.quit();
        });
        // Upper limit for the child's life, in case its input is never closed.
        QTimer::singleShot(60000, &app, [&app] { app.quit(); });
        app.exec();
        return;
    }
    const QString listed = qEnvironmentVariable("LW_NAVVIEW_FOLDER");
    // The parent counts the entries with find and passes the number here, so the child knows when
    // the listing is complete.
    const int expected = qEnvironmentVariableIntValue("LW_NAVVIEW_COUNT");

    DEZedBKNavDataSource source;
    source.setRootPath(listed);
    PrintingClient client;
    auto delegate = std::dynamic_pointer_cast<DEZedBKNavBrowserDelegate>(source.delegateForMode(1));
    ASSERT_TRUE(delegate);
    delegate->setBrowserKitDelegate(&client);
    QWidget window;
    window.setWindowTitle(QStringLiteral("navview-") + mode);
    auto* browser = new DEZedBKNavBrowser(&window);
    auto* layout = new QVBoxLayout(&window);
    // Without margins the browser fills the whole 700 by 400 window, down to the empty space the
    // click test aims at.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
    delegate->setBrowser(browser);
    window.resize(700, 400);
    // With the window at the screen's origin, a fixed screen position such as y 380 lies inside
    // its 400 pixels of height.
    window.move(0, 0);
    window.show();

    QTimer poll;
    // Rows may arrive after the window is shown, so this looks every 100 ms until there is a
    // column with at least the expected number of rows. If that never happens, READY is never
    // printed.
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (browser->matrices().isEmpty() || browser->model()->rowCount(browser->rootIndex()) < expected)
            return;
        // Stopped before the delayed report is scheduled, otherwise each further tick would print
        // the rows again.
        poll.stop();
        QTimer::singleShot(700, [&] {
            DEZedBrowserMatrix* matrix = browser->matrices().first();
            const QModelIndex root = browser->rootIndex();
            for (int row = 0; row < browser->model()->rowCount(root); ++row) {
                const QModelIndex index = browser->model()->index(row, 0, root);
                const QString name = index.data().toString();
                const QRect rect = matrix->visualRect(index);
                // visualRect answers in viewport coordinates, so the viewport does the mapping.
                // The parent needs screen coordinates both for the input tool and for reading
                // pixels.
                const QPoint at = matrix->viewport()->mapToGlobal(rect.topLeft());
                say(QStringLiteral("NAME ") + name);
                // The name comes last because it may contain spaces: the parent takes four numbers
                // and joins the rest again. It is also the last one filled in, so a percent sign
                // in a name is not taken for a placeholder.
                say(QStringLiteral("ROW %1 %2 %3 %4 %5")
                        .arg(at.x())
                        .arg(at.y())
                        .arg(rect.width())
                        .arg(rect.height())
                        .arg(name));
            }
            say(QStringLiteral("READY"));
        });
    });
    poll.start(100);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        // Reads one line per activation. Two pings sent together could leave the second in the
        // stdio buffer, where the notifier does not see it, so the parent waits for each PONG
        // before it writes again.
        if (!std::fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        // Printed from the same event loop that handles the mouse, so double clicks handled before
        // the ping have their lines ahead of the PONG.
        say(QStringLiteral("PONG"));
    });
    QTimer::singleShot(60000, &app, [&app] { app.quit(); });
    app.exec();
    // The window and its browser are declared after the delegate and destroyed before it, so the
    // delegate lets go of the browser first.
    delegate->setBrowser(nullptr);
}

// A rectangle in screen pixels, as the child printed it. The centre uses whole-number division: x
// 0, y 20, width 200, height 17 gives (100, 28).
struct Row {
    int x = 0, y = 0, width = 0, height = 0;
    QPoint center() const { return QPoint(x + width / 2, y + height / 2); }
};

class NavViewWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps a child process from opening a display and starting further children.
        if (!qEnvironmentVariableIsEmpty("LW_NAVVIEW_MODE"))
            LW_DESIGN_SKIP() << "inside its own child process";
        lwtest::widgetsApp();
        // A machine without a usable virtual display skips these tests instead of failing them.
        if (const QString why = m_display.start(QStringLiteral("1024x768x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QStringList missing = lwtest::VirtualDisplay::missingTools({ "setfattr", "find" });
            !missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.join(", ").toStdString();
        // Files, a folder, a symbolic link, names with spaces and other letters, a hidden file.
        const std::filesystem::path root = m_scratch / "listing";
        std::filesystem::create_directories(root / "Sub Folder");
        for (const char* name : { "plain.aif", "with space.wav", "ünïcødé ß.caf", "labelled.aif", "Zed.aif" })
            std::ofstream(root / name) << "x";
        // Must appear neither in the browser nor in find's answer, which leaves out names starting
        // with a dot.
        std::ofstream(root / ".hidden") << "x";
        std::filesystem::create_symlink(root / "plain.aif", root / "link to plain");
    }

    void TearDown() override
    {
        if (m_child.state() != QProcess::NotRunning) {
            // The end of input makes the child quit its event loop by itself; it is killed only if
            // it is still running after 20 seconds.
            m_child.closeWriteChannel();
            if (!m_child.waitForFinished(20000))
                m_child.kill();
        }
    }

    QString folder() const { return QString::fromStdString((m_scratch / "listing").string()); }

    // Starts the child; answers the rows it printed once it is ready.
    std::map<QString, Row> startChild(const char* mode)
    {
        m_display.startTestsInChild(m_child, m_scratch.path(), QStringLiteral("NavViewWindowChild.Run"),
            { { QStringLiteral("LW_NAVVIEW_MODE"), QString::fromLatin1(mode) },
                { QStringLiteral("LW_NAVVIEW_FOLDER"), folder() },
                { QStringLiteral("LW_NAVVIEW_COUNT"), QString::number(findNames().size()) } });
        std::map<QString, Row> rows;
        // The child is a test executable and prints the test framework's lines too. Lines without
        // a known prefix are passed over, and a null line ends the reading.
        for (QString line = lwtest::nextLineOf(m_child); !line.isNull(); line = lwtest::nextLineOf(m_child)) {
            if (line == QLatin1String("READY"))
                return rows;
            if (line.startsWith(QLatin1String("SCOPE "))) {
                const QStringList parts = line.split(QLatin1Char(' '));
                // value() gives an empty string for a missing part, so a line that is too short
                // yields zeros and no out-of-range access.
                rows[QStringLiteral("scope")] = Row { parts.value(1).toInt(), parts.value(2).toInt(),
                    parts.value(3).toInt(), parts.value(4).toInt() };
            }
            // Names are kept as a list besides the map, so a name shown twice would still count
            // twice. The list is not cleared between children; a test that compares it should
            // start only one.
            if (line.startsWith(QLatin1String("NAME ")))
                m_names << line.mid(5);
            if (line.startsWith(QLatin1String("ROW "))) {
                const QStringList parts = line.split(QLatin1Char(' '));
                Row row { parts.value(1).toInt(), parts.value(2).toInt(), parts.value(3).toInt(),
                    parts.value(4).toInt() };
                // "ROW 0 20 200 17 with space.wav" splits into seven parts; those from the fifth
                // index on, joined by a space, give back "with space.wav".
                rows[parts.mid(5).join(QLatin1Char(' '))] = row;
            }
        }
        // This failure does not stop the test, and the rows may be incomplete, so callers check
        // for the names they need before using at().
        ADD_FAILURE() << "the child never got ready: " << m_child.readAllStandardError().toStdString();
        return rows;
    }

    // The child's lines up to its answer to a ping.
    QStringList linesUntilPong()
    {
        m_child.write("ping\n");
        QStringList lines;
        for (QString line = lwtest::nextLineOf(m_child); !line.isNull(); line = lwtest::nextLineOf(m_child)) {
            if (line == QLatin1String("PONG"))
                return lines;
            lines << line;
        }
        ADD_FAILURE() << "no PONG";
        return lines;
    }

    QStringList findNames() const
    {
        QProcess find;
        // The minimum depth leaves out the folder itself and the maximum depth keeps find out of
        // subfolders. The doubled backslash lets find, not the compiler, turn it into a line
        // break.
        find.start(QStringLiteral("find"),
            { folder(), QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-maxdepth"),
                QStringLiteral("1"), QStringLiteral("!"), QStringLiteral("-name"), QStringLiteral(".*"),
                QStringLiteral("-printf"), QStringLiteral("%f\\n") });
        EXPECT_TRUE(find.waitForFinished(20000));
        QStringList names
            = QString::fromUtf8(find.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Sorted here the same way as the shown names, so the comparison does not depend on the
        // order find happens to use.
        names.sort();
        return names;
    }

    // Members are destroyed in reverse order: the child process goes before the scratch folder and
    // the display it runs on.
    lwtest::VirtualDisplay m_display;
    lwtest::ScratchDir m_scratch;
    QProcess m_child;
    QStringList m_names;
};

TEST_F(NavViewWindow, TheColumnListsWhatFindLists)
{
    startChild("listing");
    QStringList shown = m_names;
    shown.sort();
    EXPECT_EQ(findNames(), shown);
    // Five files, one folder and one link. The fixed number also catches the case where both lists
    // are empty and therefore equal.
    EXPECT_EQ(7, shown.size());
}

TEST_F(NavViewWindow, AFinderLabelSetFromOutsideShowsItsTint)
{
    // Label 3: bits 1 to 3 of the Finder flags (byte 9 of the Finder information).
    const QString value = QStringLiteral("0x") + QStringLiteral("00").repeated(9) + QStringLiteral("06")
        + QStringLiteral("00").repeated(22);
    // The value has 9 + 1 + 22 = 32 bytes. 0x06 is binary 110, so bits 1 to 3 hold 3. It is set
    // before the child starts, so the first listing can already read it.
    m_display.run(QStringLiteral("setfattr"),
        { QStringLiteral("-n"), QStringLiteral("user.loopwright.FinderInfo"), QStringLiteral("-v"), value,
            folder() + QStringLiteral("/labelled.aif") });
    const auto rows = startChild("label");
    ASSERT_TRUE(rows.count(QStringLiteral("labelled.aif")) && rows.count(QStringLiteral("plain.aif")));
    const QImage screen = m_display.screenshot(m_scratch / "navview-label.png");
    const Row labelled = rows.at(QStringLiteral("labelled.aif"));
    const Row plain = rows.at(QStringLiteral("plain.aif"));
    // Near the row's right end, right of the name: the label's tint (theme tint 2).
    EXPECT_EQ(QColor(QStringLiteral("#e6c842")),
        screen.pixelColor(labelled.x + labelled.width - 10, labelled.y + 10));
    // The unlabelled row at the same offset is the control: the colour must come from the label
    // and not from the row's usual background.
    EXPECT_NE(QColor(QStringLiteral("#e6c842")), screen.pixelColor(plain.x + plain.width - 10, plain.y + 10));
}

TEST_F(NavViewWindow, OnlyTheSecondClickOfTheInputToolIsADoubleClick)
{
    const auto rows = startChild("clicks");
    ASSERT_TRUE(rows.count(QStringLiteral("plain.aif")));
    const QPoint at = rows.at(QStringLiteral("plain.aif")).center();
    const auto click = [&](int times, QPoint where) {
        m_display.xdotool(
            { QStringLiteral("mousemove"), QString::number(where.x()), QString::number(where.y()) });
        // The clicks of one call are 80 ms apart, close enough to count as belonging together.
        m_display.xdotool({ QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times),
            QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1") });
        // The pause also keeps the first click of the next call from pairing with the last one of
        // this call.
        QThread::msleep(1200); // past the double-click interval
        return linesUntilPong().filter(QStringLiteral("DOUBLE"));
    };
    EXPECT_EQ(QStringList(), click(1, at));
    EXPECT_EQ(QStringList({ "DOUBLE plain.aif" }), click(2, at));
    // A triple click is a double click and then a third: the third sends nothing.
    EXPECT_EQ(QStringList({ "DOUBLE plain.aif" }), click(3, at));
    // Empty space below the rows.
    EXPECT_EQ(QStringList({ "DOUBLE none" }), click(2, QPoint(at.x(), 380)));
}

TEST_F(NavViewWindow, TheDebugSwitchesFrameRowsAndIcons)
{
    const auto rows = startChild("debug");
    ASSERT_TRUE(rows.count(QStringLiteral("plain.aif")));
    const QImage screen = m_display.screenshot(m_scratch / "navview-debug.png");
    const Row row = rows.at(QStringLiteral("plain.aif"));
    // One pixel on the row's top edge for the row's frame; the next check looks near the left end,
    // ten pixels down, for the icon's frame.
    EXPECT_EQ(QColor(Qt::yellow), screen.pixelColor(row.x + row.width / 2, row.y));
    EXPECT_EQ(QColor(Qt::red), screen.pixelColor(row.x + 4, row.y + 10));

    // Without the switches the same places are neither.
    m_child.closeWriteChannel();
    // The same QProcess is started again below, which needs the first child to have ended; its
    // window is then gone from the display as well.
    m_child.waitForFinished(20000);
    const auto plainRows = startChild("plain");
    const QImage plainScreen = m_display.screenshot(m_scratch / "navview-plain.png");
    const Row again = plainRows.at(QStringLiteral("plain.aif"));
    EXPECT_NE(QColor(Qt::yellow), plainScreen.pixelColor(again.x + again.width / 2, again.y));
    EXPECT_NE(QColor(Qt::red), plainScreen.pixelColor(again.x + 4, again.y + 10));
}

// Outside check: the scope bar on the screen, read back by the screenshot tools.
TEST_F(NavViewWindow, TheScopeBarShowsItsTopLineOverItsGradient)
{
    const auto rows = startChild("scope");
    ASSERT_TRUE(rows.count(QStringLiteral("scope")));
    const Row bar = rows.at(QStringLiteral("scope"));
    const QImage screen = m_display.screenshot(m_scratch / "navview-scope.png");
    const QColor line = DEZedColor::finalPaneSeparatorColor();
    const QColor top = DEZedColor::navPanelScopeBarGradientTop();
    // Samples near both ends and in the middle: a bar at x 0 with width 600 is read at 1, 300 and
    // 598.
    for (int x : { bar.x + 1, bar.x + bar.width / 2, bar.x + bar.width - 2 }) {
        SCOPED_TRACE(x);
        // The mask drops the alpha byte, so only red, green and blue are compared.
        EXPECT_EQ(line.rgb() & 0xffffff, screen.pixelColor(x, bar.y).rgb() & 0xffffff);
        const QColor below = screen.pixelColor(x, bar.y + 1);
        // One line down the gradient may already have moved a little from its top colour. Three
        // channels each off by 3 add up to 9 and pass; each off by 4 gives 12 and fails.
        EXPECT_LE(std::abs(below.red() - top.red()) + std::abs(below.green() - top.green())
                + std::abs(below.blue() - top.blue()),
            9)
            << below.name().toStdString();
    }
}

} // namespace
