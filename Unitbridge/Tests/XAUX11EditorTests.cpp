// An installed LV2 plug-in's own X11 editor hosted over a view of a host window on a real X
// display (a private virtual one, no window manager): where its child window sits, how it follows
// the editor's resize requests, sheets, miniaturising and moves of the host window, and its level.
// The host runs in a child process (this executable on the display through xcb), since the test
// main runs on the offscreen platform; the parent reads the windows back with xwininfo and xprop.

#include "XAUViewController.h"

#include <AppKit/Window.h>
#include <AudioUnit/LV2UnitEditors.h>
#include <CoreAudioKit/AUCarbonViewBase.h>
#include <Foundation/NotificationCenter.h>

#include "TestScratch.h"
#include "VirtualDisplay.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

namespace
{

// Standard output is a pipe here and would be buffered in blocks; without the flush the parent
// would wait for a line still held in this process.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The first installed effect whose editor is an X11 one; null when none is installed.
AudioUnit openFirstUnitWithX11Editor()
{
    ComponentDescription effects { kAudioUnitType_Effect, 0, 0, 0, 0 };
    for (Component c = FindNextComponent(nullptr, &effects); c; c = FindNextComponent(c, &effects)) {
        AudioUnit unit = nullptr;
        if (OpenAComponent(c, &unit) != noErr)
            continue;
        // The editor is filled in only as a probe. A unit that has one is returned open, and the
        // caller must close it; the others are closed before the search goes on.
        LV2UnitEditor editor;
        if (LV2UnitEditorFor(unit, editor))
            return unit;
        CloseComponent(unit);
    }
    return nullptr;
}

// A window with one view, set 30 pixels below its top so that the origins of the two differ. The
// layout gives the view its parent, and the window then deletes it. Before an editor is opened,
// the position and size below put the view at 100,110 with 200x120.
struct HostWindow {
    QWidget window;
    QWidget* view = new QWidget;
    HostWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 30, 0, 0);
        layout->addWidget(view);
        window.setWindowTitle(QStringLiteral("lw-editor-host"));
        window.move(100, 80);
        window.resize(200, 150);
    }
    // Answers one block of lines ending in DONE, which is where the parent stops reading, so DONE
    // must stay last.
    void report()
    {
        const QPoint origin = window.geometry().topLeft() + view->mapTo(&window, QPoint(0, 0));
        say(QStringLiteral("VIEW %1 %2 %3 %4")
                .arg(origin.x())
                .arg(origin.y())
                .arg(view->width())
                .arg(view->height()));
        // The frame holds doubles, while the parent reads the numbers with toInt, which gives 0
        // for text with a fraction.
        const QRectF frame = AppKit::windowFrame(&window);
        say(QStringLiteral("WINDOW %1 %2 %3 %4")
                .arg(frame.x())
                .arg(frame.y())
                .arg(frame.width())
                .arg(frame.height()));
        say(QStringLiteral("DONE"));
    }
};

// The host: opens the editor, says where things are, and obeys the parent's lines until its
// standard input closes ("RESIZE w h": the editor asks for that size; "POST name": the host window
// posts that notification; "REPORT").
TEST(X11EditorChild, Run)
{
    // Carries the window level and also marks the process as the child, so even the ordinary case
    // needs a value that isn't empty, such as "normal".
    const QByteArray level = qgetenv("LW_X11EDITOR_LEVEL");
    if (level.isEmpty())
        LW_DESIGN_SKIP() << "started by the display tests";
    // Must come before the application object is built, which is when Qt chooses its platform.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication& app = lwtest::widgetsApp();
    AudioUnit unit = openFirstUnitWithX11Editor();
    ASSERT_TRUE(unit) << "no installed plug-in with an X11 editor (tools/install-deps installs a set)";
    HostWindow host;
    if (level == "floating")
        AppKit::setWindowLevel(&host.window, AppKit::WindowLevel::Floating);
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(unit, host.view);
    ASSERT_TRUE(controller && controller->childWindow()) << "the editor was not hosted";
    // The editor is the first subview of the root control; its bounds are what RESIZE changes
    // later.
    ControlRef root = nullptr;
    GetRootControl(controller->carbonWindow(), &root);
    ControlRef editor = HIViewGetFirstSubview(root);
    ASSERT_TRUE(editor);
    // The ids are sent once, ahead of the first report, because the parent's first read ends at
    // DONE. It needs them to ask xwininfo and xprop about these windows.
    say(QStringLiteral("HOST %1").arg(host.window.winId()));
    say(QStringLiteral("CHILD %1").arg(controller->childWindow()->winId()));
    QTest::qWait(500); // the editor draws itself
    host.report();

    // Watches standard input from the event loop, so the windows keep being served between
    // commands. Each activation reads one line, which fits a parent that waits for DONE before it
    // sends the next.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        // Reading fails once the parent closes its end, and that is the normal way for the host to
        // stop.
        if (!std::getline(std::cin, line)) {
            app.quit();
            return;
        }
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("RESIZE")) {
            // The origin is kept and the far edges are worked out from it: with left at 10, a
            // width of 240 puts right at 260 - 10, that is 250. Rect fields are 16 bits wide,
            // hence the casts.
            Rect bounds {};
            GetControlBounds(editor, &bounds);
            bounds.right = short(bounds.left + words.value(1).toInt());
            bounds.bottom = short(bounds.top + words.value(2).toInt());
            SetControlBounds(editor, &bounds);
        } else if (words.value(0) == QLatin1String("POST")) {
            Foundation::NotificationCenter::defaultCenter().postNotificationName(
                words.value(1), &host.window);
        }
        // Leaves 300 ms for the command to take effect before the places are read. REPORT has no
        // branch above: a word that isn't known just yields a report.
        QTimer::singleShot(300, &app, [&host] { host.report(); });
    });
    // Ends the host after two minutes even if its input is never closed.
    QTimer::singleShot(120000, &app, [&app] { app.quit(); });
    app.exec();
    // The controller goes first, while the view it sits over and the unit it shows still exist;
    // the unit is closed last.
    controller.reset();
    host.window.close();
    QApplication::processEvents();
    CloseComponent(unit);
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
    // Compares mapped along with the numbers, so one EXPECT_EQ checks place, size and visibility
    // together.
    bool operator==(const Geometry&) const = default;
};

// GoogleTest uses this to print a mismatch, for instance as "99,111 200x120 mapped".
std::ostream& operator<<(std::ostream& out, const Geometry& g)
{
    return out << g.x << ',' << g.y << ' ' << g.width << 'x' << g.height
               << (g.mapped ? " mapped" : " unmapped");
}

class X11Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("LW_X11EDITOR_LEVEL"))
            LW_DESIGN_SKIP() << "inside its own child process";
        lwtest::widgetsApp();
        if (const QString why = m_display.start(QStringLiteral("1024x768x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QStringList missing = lwtest::VirtualDisplay::missingTools({ "xwininfo", "xprop" });
            !missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.join(", ").toStdString();
    }

    void TearDown() override
    {
        // Nothing runs if the test was skipped before startHost. Otherwise closing the channel
        // ends the host's event loop, and its exit code brings failures inside the child into this
        // test.
        if (m_child.state() == QProcess::NotRunning)
            return;
        m_child.closeWriteChannel();
        EXPECT_TRUE(m_child.waitForFinished(30000));
        EXPECT_EQ(0, m_child.exitCode()) << m_child.readAllStandardError().toStdString();
    }

    // Starts the host at level; answers its lines up to the first DONE.
    void startHost(const char* level)
    {
        m_display.startTestsInChild(m_child, m_scratch.path(), QStringLiteral("X11EditorChild.Run"),
            { { QStringLiteral("LW_X11EDITOR_LEVEL"), QString::fromLatin1(level) } });
        readUntilDone();
    }

    // Returns after the host's next DONE, so m_values then holds the places as they are after the
    // command.
    void command(const QString& line)
    {
        m_child.write((line + QLatin1Char('\n')).toUtf8());
        m_child.waitForBytesWritten(5000);
        readUntilDone();
    }

    void readUntilDone()
    {
        // Splits at the first space: "VIEW 100 110 200 120" is stored under VIEW. Later reports
        // overwrite VIEW and WINDOW, while HOST and CHILD keep their first values. A null line
        // means that no more output came.
        for (QString line = lwtest::nextLineOf(m_child); !line.isNull(); line = lwtest::nextLineOf(m_child)) {
            const int space = line.indexOf(QLatin1Char(' '));
            if (space > 0)
                m_values[line.left(space)] = line.mid(space + 1);
            if (line == QLatin1String("DONE"))
                return;
        }
        FAIL() << "the host stopped: " << m_child.readAllStandardOutput().toStdString()
               << m_child.readAllStandardError().toStdString();
    }

    Geometry reported(const QString& tag) const
    {
        // A tag that was never sent gives zeros. The lines carry no visibility, so mapped is taken
        // as true.
        const QStringList n = m_values.value(tag).split(QLatin1Char(' '));
        return { n.value(0).toInt(), n.value(1).toInt(), n.value(2).toInt(), n.value(3).toInt(), true };
    }

    // The child window as expected over the reported view: one pixel left of and below its origin.
    Geometry expectedChild() const
    {
        // For VIEW 100 110 200 120 this gives 99,111 200x120.
        Geometry g = reported(QStringLiteral("VIEW"));
        g.x -= 1;
        g.y += 1;
        return g;
    }

    QString run(const QString& tool, const QStringList& arguments) const
    {
        return m_display.run(tool, arguments);
    }

    Geometry windowGeometry(const QString& id) const
    {
        const QString info = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        // Reads the number after a label, with an optional minus sign for windows past the left or
        // top edge; a label that isn't found gives 0.
        auto number = [&](const char* label) {
            const QRegularExpression re(QLatin1String(label) + QStringLiteral(":\\s*(-?\\d+)"));
            return re.match(info).captured(1).toInt();
        };
        // X calls a window viewable only if it and all its ancestors are mapped.
        return { number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
            number("Height"), info.contains(QLatin1String("IsViewable")) };
    }

    // The child window's geometry once it matches, or its last one after two seconds.
    Geometry childSettledAt(const Geometry& expected) const
    {
        Geometry now;
        // The X server shows changes with a delay, so up to 20 looks are taken, 100 ms apart. The
        // last geometry is returned even without a match, so that the failure message can print
        // it.
        for (int i = 0; i < 20; ++i) {
            now = windowGeometry(m_values.value(QStringLiteral("CHILD")));
            if (now == expected)
                break;
            QThread::msleep(100);
        }
        return now;
    }

    lwtest::VirtualDisplay m_display;
    lwtest::ScratchDir m_scratch;
    QProcess m_child;
    QMap<QString, QString> m_values;
};

TEST_F(X11Editor, OpensOverTheViewAndFollowsResizeRequestsSheetsAndMoves)
{
    startHost("normal");
    // FAIL in readUntilDone returns only from that function, so the test has to stop itself here.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(expectedChild(), childSettledAt(expectedChild()));
    const QString tree = run(QStringLiteral("xwininfo"),
        { QStringLiteral("-children"), QStringLiteral("-id"), m_values.value(QStringLiteral("CHILD")) });
    EXPECT_FALSE(tree.contains(QLatin1String("0 children")))
        << "the editor's own window lies inside the child";

    // Copied now, because the next command overwrites the reported values.
    const Geometry view = reported(QStringLiteral("VIEW"));
    const Geometry window = reported(QStringLiteral("WINDOW"));
    // Only the width changes: a view of 200 asks for 240, and the window must grow by the same 40
    // while its height and origin stay.
    command(QStringLiteral("RESIZE %1 %2").arg(view.width + 40).arg(view.height));
    EXPECT_EQ(view.width + 40, reported(QStringLiteral("VIEW")).width);
    const Geometry grown = reported(QStringLiteral("WINDOW"));
    EXPECT_EQ(window.width + 40, grown.width);
    EXPECT_EQ(window.height, grown.height);
    EXPECT_EQ(window.x, grown.x);
    EXPECT_EQ(window.y, grown.y);
    EXPECT_EQ(expectedChild(), childSettledAt(expectedChild()));

    command(QStringLiteral("RESIZE 0 %1").arg(view.height));
    // Compared with the grown frame, since the earlier resize is still in force.
    EXPECT_EQ(grown, reported(QStringLiteral("WINDOW"))) << "a zero-sized request changes nothing";

    const char* const pairs[][2]
        = { { "NSWindowWillBeginSheetNotification", "NSWindowDidEndSheetNotification" },
              { "NSWindowWillMiniaturizeNotification", "NSWindowDidDeminiaturizeNotification" } };
    // No sheet is opened and nothing is miniaturised; the posted notifications alone must hide the
    // child and bring it back.
    for (const auto& [begin, end] : pairs) {
        SCOPED_TRACE(begin);
        command(QStringLiteral("POST ") + QLatin1String(begin));
        // Only mapped differs, so the child must also keep its place and size while it is hidden.
        Geometry hidden = expectedChild();
        hidden.mapped = false;
        EXPECT_EQ(hidden, childSettledAt(hidden));
        command(QStringLiteral("POST ") + QLatin1String(end));
        EXPECT_EQ(expectedChild(), childSettledAt(expectedChild()));
    }

    // Moves the host window from outside its process. The REPORT that follows fetches the new
    // places, because no command caused this move.
    run(QStringLiteral("xdotool"),
        { QStringLiteral("windowmove"), m_values.value(QStringLiteral("HOST")), QStringLiteral("300"),
            QStringLiteral("200") });
    QThread::msleep(300);
    command(QStringLiteral("REPORT"));
    EXPECT_EQ(300, reported(QStringLiteral("WINDOW")).x);
    EXPECT_EQ(expectedChild(), childSettledAt(expectedChild())) << "the host window carries its child";
    m_display.screenshot(m_scratch.path() / "hosted-editor.png"); // kept for a look by eye
}

TEST_F(X11Editor, AFloatingHostWindowGetsAChildKeptAboveIt)
{
    startHost("floating");
    ASSERT_FALSE(HasFailure());
    const QString child = m_values.value(QStringLiteral("CHILD"));
    const QString host = m_values.value(QStringLiteral("HOST"));
    // With no window manager to act on it, the property shows only what the child asks for; the
    // real stacking order is checked separately below.
    const QString state
        = run(QStringLiteral("xprop"), { QStringLiteral("-id"), child, QStringLiteral("_NET_WM_STATE") });
    EXPECT_TRUE(state.contains(QLatin1String("_NET_WM_STATE_ABOVE"))) << state.toStdString();
    const QString transient
        = run(QStringLiteral("xprop"), { QStringLiteral("-id"), child, QStringLiteral("WM_TRANSIENT_FOR") });
    // The host sent its id in decimal and xprop prints hexadecimal: 4194311 is looked for as
    // 0x400007.
    EXPECT_TRUE(transient.contains(QStringLiteral("0x%1").arg(host.toULongLong(), 0, 16)))
        << transient.toStdString();
    // xwininfo lists the root's children top first.
    const QString stack
        = run(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-children") });
    // The space after the id keeps it from matching the start of a longer one.
    const qsizetype hostAt = stack.indexOf(QStringLiteral("0x%1 ").arg(host.toULongLong(), 0, 16));
    const qsizetype childAt = stack.indexOf(QStringLiteral("0x%1 ").arg(child.toULongLong(), 0, 16));
    // indexOf gives -1 for a missing window, and a missing child would then pass the comparison
    // below, so both must be found first.
    ASSERT_GE(hostAt, 0);
    ASSERT_GE(childAt, 0);
    EXPECT_LT(childAt, hostAt) << stack.toStdString();
}

} // namespace
