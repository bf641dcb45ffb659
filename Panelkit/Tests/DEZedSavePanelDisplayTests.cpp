// The professional save panel's real window on a private virtual display (no window manager):
// its size limits as the window system gets them, the middle of its top edge while it expands
// and collapses, the layout outlines in a screenshot, and a name typed from outside coming back
// as the chosen path. The window runs in a child process (this executable on the display through
// xcb), since the test main runs on the offscreen platform.

#include "DEZedNavDataSource.h"
#include "DEZedNavView.h"
#include "DEZedSavePanel.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedApplication.h>

#include <AppKit/PanelFactory.h>

#include "TestScratch.h"
#include "VirtualDisplay.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace
{

// Standard output is a pipe here, so a line left in the buffer would keep the parent waiting. The
// flush sends each answer at once.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The child: shows the panel LW_SAVEPANEL_MODE asks for, titled "savepanel-<mode>", then takes
// "expand" and "collapse" from its standard input, answering "DONE", until the input closes.
TEST(SavePanelWindowChild, Run)
{
    // Without a mode this is an ordinary run of the test program, and there is no window to show.
    // Only startChild sets the variable.
    const QString mode = qEnvironmentVariable("LW_SAVEPANEL_MODE");
    if (mode.isEmpty())
        LW_DESIGN_SKIP() << "started by the display tests";
    // Qt picks its platform when the application object is created, so this has to come before
    // widgetsApp below.
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsSet("LW_SAVEPANEL_DEBUG")) {
        // The test main gave this process its own preferences folder.
        const std::filesystem::path folder = qgetenv("XDG_CONFIG_HOME").toStdString() + "/loopwright";
        std::filesystem::create_directories(folder);
        // The stream is a temporary: it is closed, and the file complete, at the end of this
        // statement, before the application and the panel exist.
        std::ofstream(folder / "org.loopwright.Tessakit.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>DEZedSavePanel.debugLayout</key><true/></dict></plist>)";
    }
    QApplication& app = lwtest::widgetsApp();
    Tessakit::changeToLook(DEZedLook(qEnvironmentVariableIntValue("LW_SAVEPANEL_LOOK")));
    ProSystemPanels::install();
    // "open-<list|icon|column>": the open panel in that file-list mode.
    const bool open = mode.startsWith(QLatin1String("open-"));
    std::unique_ptr<AppKit::SavePanel> made;
    if (open)
        made = AppKit::PanelFactory::makeOpenPanel();
    else
        made = AppKit::PanelFactory::makeSavePanel();
    // Both factory calls have to yield a DEZedSavePanel, the open panel included, since the rest
    // of the child works through that type and its inner views.
    auto* panel = dynamic_cast<DEZedSavePanel*>(made.get());
    ASSERT_NE(nullptr, panel);
    // This type is where the ".aiff" in the path expected by the typed-name test comes from.
    panel->setRequiredFileType(QStringLiteral("aiff"));
    // Set before the panel is shown, so that it appears in the wanted state. Accessory and open
    // modes start expanded too.
    panel->setExpanded(mode != QLatin1String("collapsed") && mode != QLatin1String("typed"));
    if (mode == QLatin1String("accessory")) {
        auto* view = new QWidget;
        // The size matters to the parent: the expanded minimum of 520x274 becomes 640x314 with
        // this view, 40 higher for its height and 40 wider than its 600.
        view->resize(600, 40);
        panel->setAccessoryView(view);
    }
    panel->beginSheetForDirectory(qEnvironmentVariable("LW_SAVEPANEL_FOLDER"), QStringLiteral("Loop"),
        nullptr, [](AppKit::SavePanel& ended, int code) {
            say(code == AppKit::OKButton ? QStringLiteral("CHOSEN ") + ended.filename()
                                         : QStringLiteral("CANCELLED"));
        });
    // The parent finds the window by this title, so it has to be set before READY is printed.
    panel->window()->setWindowTitle(QStringLiteral("savepanel-") + mode);
    if (open) {
        // Drops the five characters of "open-", so "open-icon" leaves "icon". Any name other than
        // list or icon ends up in column mode.
        const QString listMode = mode.mid(5);
        panel->_navView->setFileListMode(listMode == QLatin1String("list") ? NSNavDataSource::ListMode
                : listMode == QLatin1String("icon")                        ? NSNavDataSource::IconMode
                                                                           : NSNavDataSource::ColumnMode);
    }
    // The delay runs inside the event loop and gives the window time to be mapped and laid out
    // before the parent measures it. READY goes out before SHOWN because the parent waits for them
    // in that order and drops lines it is not waiting for.
    QTimer::singleShot(700, [panel, open] {
        say(QStringLiteral("READY"));
        if (!open)
            return;
        // The file list's view on the screen: "SHOWN <name> <x> <y> <width> <height>".
        for (QWidget* view : { static_cast<QWidget*>(panel->_navView->_browser),
                 static_cast<QWidget*>(panel->_navView->_outline),
                 static_cast<QWidget*>(panel->_navView->_iconView) })
            if (view && view->isVisible()) {
                // Global coordinates, so that the parent can use them directly as a rectangle in
                // its screenshot of the whole display.
                const QPoint at = view->mapToGlobal(QPoint(0, 0));
                say(QStringLiteral("SHOWN %1 %2 %3 %4 %5")
                        .arg(view->objectName())
                        .arg(at.x())
                        .arg(at.y())
                        .arg(view->width())
                        .arg(view->height()));
            }
    });
    // Input is watched through the event loop, so the panel keeps painting and handling events
    // between commands. Each activation reads a single line, and stdio may buffer more than that,
    // so the parent should send one command and wait for its DONE before the next.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        // End of input is the normal way to finish: the parent closes its end of the pipe and the
        // event loop stops.
        if (!std::fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        // The trim removes the newline. Any line other than "expand" collapses the panel.
        panel->setExpanded(QByteArray(line).trimmed() == "expand");
        // DONE is held back 300 ms so that the new size has reached the window before the parent
        // measures it.
        QTimer::singleShot(300, [] { say(QStringLiteral("DONE")); });
    });
    // Limits the child's life to a minute, so it cannot linger if its input is never closed.
    QTimer::singleShot(60000, &app, [&app] { app.quit(); });
    app.exec();
}

// Each test gets its own display, scratch folder and child process. The tests talk to the child
// through its pipes and look at its window from outside with X tools. A test that needs several
// windows runs them one after another through the same m_child.
class SavePanelWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The child inherits this variable, so a display test run there stops here instead of
        // starting children of its own.
        if (!qEnvironmentVariableIsEmpty("LW_SAVEPANEL_MODE"))
            LW_DESIGN_SKIP() << "inside its own child process";
        lwtest::widgetsApp();
        // start answers the reason it failed, or an empty string on success. A machine without the
        // display or the tools skips the tests rather than failing them.
        if (const QString why = m_display.start(QStringLiteral("1280x1024x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QStringList missing = lwtest::VirtualDisplay::missingTools({ "xwininfo", "xprop" });
            !missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.join(", ").toStdString();
    }

    void TearDown() override
    {
        // This also runs after a skipped SetUp or a failed assertion, when the child may never
        // have started or may still be running. Closing its input asks it to quit, and killing it
        // is the last resort.
        if (m_child.state() != QProcess::NotRunning) {
            m_child.closeWriteChannel();
            if (!m_child.waitForFinished(20000))
                m_child.kill();
        }
    }

    // Starts the child; answers the window's id once it is up.
    QString startChild(const char* mode, int look = 0, bool debugLayout = false)
    {
        QList<std::pair<QString, QString>> variables { { QStringLiteral("LW_SAVEPANEL_MODE"),
                                                           QString::fromLatin1(mode) },
            { QStringLiteral("LW_SAVEPANEL_LOOK"), QString::number(look) },
            { QStringLiteral("LW_SAVEPANEL_FOLDER"), folder() } };
        if (debugLayout)
            variables.append({ QStringLiteral("LW_SAVEPANEL_DEBUG"), QStringLiteral("1") });
        m_display.startTestsInChild(
            m_child, m_scratch.path(), QStringLiteral("SavePanelWindowChild.Run"), variables);
        // The window may not exist before READY, so searching earlier could find nothing. On
        // failure waitFor has already recorded the reason, and the empty id stops the test at its
        // assertion.
        if (waitFor(QStringLiteral("READY")).isEmpty())
            return {};
        // The search prints one id per line and the first is taken; no match gives an empty
        // string. The anchors make the title match as a whole.
        return m_display
            .xdotool({ QStringLiteral("search"), QStringLiteral("--name"),
                QStringLiteral("^savepanel-") + QLatin1String(mode) + QLatin1Char('$') })
            .trimmed()
            .split('\n')
            .value(0);
    }

    // The child's next line starting with tag; empty when none comes.
    QString waitFor(const QString& tag)
    {
        // Lines that do not match are read and lost, so callers have to wait for tags in the order
        // the child prints them.
        for (QString line = lwtest::nextLineOf(m_child); !line.isNull(); line = lwtest::nextLineOf(m_child))
            if (line.startsWith(tag))
                return line;
        ADD_FAILURE() << "no " << tag.toStdString()
                      << " from the child: " << m_child.readAllStandardError().toStdString();
        return {};
    }

    QString run(const QString& tool, const QStringList& arguments) { return m_display.run(tool, arguments); }

    // The minimum and maximum sizes in the window's size hints ("" when not given).
    QString hint(const QString& id, const char* which)
    {
        // A hint such as "minimum size: 520 by 274" comes back as "520x274", the form used in the
        // table of cases.
        const QString hints
            = run(QStringLiteral("xprop"), { QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS") });
        const auto match
            = QRegularExpression(QStringLiteral("%1 size: (\\d+) by (\\d+)").arg(QLatin1String(which)))
                  .match(hints);
        return match.hasMatch() ? match.captured(1) + QLatin1Char('x') + match.captured(2) : QString();
    }

    // The window's left edge, top edge and width on the screen.
    QList<int> placement(const QString& id)
    {
        const QString info = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        QList<int> values;
        for (const char* name : { "Absolute upper-left X", "Absolute upper-left Y", "Width" }) {
            const auto match
                = QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
            // A missing value becomes -1, so the list has three entries whatever the tool prints
            // and callers can index it freely.
            values << (match.hasMatch() ? match.captured(1).toInt() : -1);
        }
        return values;
    }

    QString folder() const { return QString::fromStdString(m_scratch.path().string()); }

    lwtest::VirtualDisplay m_display;
    lwtest::ScratchDir m_scratch;
    // Declared last and so destroyed first, while the scratch folder and the display that the
    // child uses still exist.
    QProcess m_child;
};

TEST_F(SavePanelWindow, TheWindowSystemGetsThePanelsSizeLimits)
{
    struct Case {
        const char* mode;
        int look;
        const char* minimum; // "" : none given
        bool fixed;
    };
    const Case cases[] = {
        { "expanded", 0, "520x274", false },
        { "accessory", 0, "640x314", false },
        { "expanded", 2, "", false },
        { "collapsed", 0, nullptr, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " look " + std::to_string(c.look));
        const QString id = startChild(c.mode, c.look);
        ASSERT_FALSE(id.isEmpty());
        const QString minimum = hint(id, "minimum");
        const QString maximum = hint(id, "maximum");
        if (c.fixed) {
            // Without this check two missing hints would compare equal and pass as a fixed size.
            EXPECT_FALSE(minimum.isEmpty());
            EXPECT_EQ(minimum, maximum) << "only the expanded panel can be resized";
        } else {
            const QString expected = QString::fromLatin1(c.minimum);
            // A minimum of 0x0 limits nothing, so it counts the same as no hint.
            EXPECT_TRUE(minimum == expected || (expected.isEmpty() && minimum == QStringLiteral("0x0")))
                << minimum.toStdString();
            EXPECT_TRUE(maximum.isEmpty() || maximum != minimum) << maximum.toStdString();
        }
        // The child has to be gone before the next case starts another one through the same
        // QProcess.
        m_child.closeWriteChannel();
        EXPECT_TRUE(m_child.waitForFinished(20000));
    }
}

TEST_F(SavePanelWindow, ExpandingAndCollapsingKeepTheMiddleOfTheTopEdge)
{
    const QString id = startChild("collapsed");
    ASSERT_FALSE(id.isEmpty());
    const QList<int> collapsed = placement(id);
    for (const char* command : { "expand\n", "collapse\n" }) {
        SCOPED_TRACE(command);
        m_child.write(command);
        m_child.waitForBytesWritten(5000);
        ASSERT_FALSE(waitFor(QStringLiteral("DONE")).isEmpty());
        // Both rounds compare with the first placement, so collapsing must also lead back to it.
        // For example, a window at 400 and 321 wide has a doubled middle of 1121; at 300 and 520
        // wide it has 1120, which the tolerance of one accepts.
        const QList<int> now = placement(id);
        EXPECT_EQ(collapsed[1], now[1]) << "the top edge";
        // Twice the middle, so that an odd change of width is one pixel at most.
        EXPECT_LE(std::abs((2 * collapsed[0] + collapsed[2]) - (2 * now[0] + now[2])), 1);
        // Shows that the panel really grew; a window that never changed would pass the other
        // checks.
        if (QByteArray(command) == "expand\n") {
            EXPECT_GT(now[2], collapsed[2]);
        }
    }
}

TEST_F(SavePanelWindow, TheLayoutSwitchOutlinesTheRowsAndIsLoggedOnce)
{
    const QString id = startChild("expanded", 0, true);
    ASSERT_FALSE(id.isEmpty());
    const QImage screen = m_display.screenshot(
        std::filesystem::path(qgetenv("LW_TEST_SCRATCH").toStdString()) / "savepanel-debug-layout.png");
    int green = 0;
    int orange = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            // The mask removes the alpha byte, so only exact red, green and blue values are
            // compared. Each comparison adds 0 or 1.
            const QRgb p = screen.pixel(x, y) & 0xffffff;
            green += p == 0x00ff00;
            orange += p == 0xff8000;
        }
    // Two rows: each outline runs around its row and its label.
    EXPECT_GT(green, 2 * 400);
    EXPECT_GT(orange, 2 * 60);
    m_child.closeWriteChannel();
    // Error output is read only after the child has ended, so the count covers its whole run.
    EXPECT_TRUE(m_child.waitForFinished(20000));
    const QString errors = QString::fromLocal8Bit(m_child.readAllStandardError());
    EXPECT_EQ(1, errors.count(QStringLiteral("DEZedSavePanel _debugLayout DEZedSavePanel.debugLayout")))
        << errors.toStdString();
}

TEST_F(SavePanelWindow, ATypedNameComesBackAsTheChosenPath)
{
    const QString id = startChild("typed");
    ASSERT_FALSE(id.isEmpty());
    // The keyboard follows the pointer on a display without a window manager.
    m_display.xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("30"),
        QStringLiteral("30") });
    // Selects the suggested name "Loop", so that the typed text replaces it instead of being added
    // to it.
    m_display.xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+a") });
    m_display.xdotool({ QStringLiteral("type"), QStringLiteral("Typed Groove") });
    m_display.xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
    EXPECT_EQ(QStringLiteral("CHOSEN ") + folder() + QStringLiteral("/Typed Groove.aiff"),
        waitFor(QStringLiteral("CHOSEN")));
}

TEST_F(SavePanelWindow, TheOpenPanelDrawsEachFileListModeInItsOwnView)
{
    // The files and the folder are made before the child starts, so they are there when the panel
    // first reads the directory.
    for (const char* name : { "Drum Loop.aif", "Bass Line.wav", "Pad.caf" })
        std::ofstream(m_scratch / name) << "x";
    std::filesystem::create_directory(m_scratch / "Takes");
    struct Case {
        const char* mode;
        const char* view;
    };
    for (const Case& c : { Case { "open-list", "_outline" }, Case { "open-icon", "_iconView" },
             Case { "open-column", "_browser" } }) {
        SCOPED_TRACE(c.mode);
        ASSERT_FALSE(startChild(c.mode).isEmpty());
        const QStringList shown = waitFor(QStringLiteral("SHOWN ")).split(QLatin1Char(' '));
        // The tag, the view's name and four numbers make six fields. The check also guards the
        // indexing below.
        ASSERT_EQ(6, shown.size());
        EXPECT_EQ(QLatin1String(c.view), shown[1]) << "only the mode's view shows";
        const QRect area(shown[2].toInt(), shown[3].toInt(), shown[4].toInt(), shown[5].toInt());
        const QImage screen
            = m_display.screenshot(std::filesystem::path(qgetenv("LW_TEST_SCRATCH").toStdString())
                / (std::string("openpanel-") + c.mode + ".png"));
        // Keeps the pixel reads below inside the image.
        ASSERT_TRUE(screen.rect().contains(area))
            << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
        // The rows are drawn: the view holds text and icons, not one blank colour.
        QSet<QRgb> colours;
        // Every second pixel in both directions is enough to count colours. The bounds are
        // inclusive because QRect's bottom and right are the last row and column inside it.
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2)
                colours.insert(screen.pixel(x, y));
        EXPECT_GT(colours.size(), 8);
        m_child.closeWriteChannel();
        EXPECT_TRUE(m_child.waitForFinished(20000));
    }
}

} // namespace
