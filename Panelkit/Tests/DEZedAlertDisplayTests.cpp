// The professional alert on a real X display (a private virtual one, no window manager): each
// style's window at exactly the size the layout computed, no window at all for a skipped alert,
// and the checkbox clicked from outside storing the choice in the preferences file.
// The window runs in a child process (this executable on the display through xcb), since the
// test main runs on the offscreen platform.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/Alert.h>
#include <AppKit/AlertPanel.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>
#include <Foundation/UserDefaults.h>

#include "TestScratch.h"
#include "VirtualDisplay.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace
{

// Each pair is the child's mode and its look number. The mode also ends the window's title, as in
// alert-aqua, by which the parent finds the window.
const char* const kStyles[][2] = { { "professional", "0" }, { "aqua", "2" }, { "large-gray", "3" } };
// Shared by both processes: the child ties it to the alert, and the parent looks for it in the
// preferences file.
const QString kChoiceKey = QStringLiteral("DisplayChoice");

// Standard output is a pipe here and so is buffered in blocks. Without the flush the parent would
// wait for lines that are still in the child.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The child: shows what LW_ALERT_MODE asks for, says what the parent needs, and runs until its
// standard input closes.
TEST(AlertWindowChild, Run)
{
    // In an ordinary run of all tests the variable is unset and this test skips itself.
    const QByteArray mode = qgetenv("LW_ALERT_MODE");
    if (mode.isEmpty())
        LW_DESIGN_SKIP() << "started by the display tests";
    // The test main chose the offscreen platform; the child shows its windows on the display.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt reads the platform name when the application object is made, so the variable has to be
    // set before this call.
    QApplication& app = lwtest::widgetsApp();
    // An unset or unreadable number gives look 0. The look is chosen before the module loads and
    // before the alert is made.
    Tessakit::changeToLook(DEZedLook(qEnvironmentVariableIntValue("LW_ALERT_LOOK")));
    ASSERT_TRUE(DEZedLoadPanelkit().loaded);
    AppKit::Alert alert;
    alert.setMessageText(QStringLiteral("The loop was changed on disk."));
    alert.setInformativeText(QStringLiteral("Keep your edits, or read the file again?"));
    alert.addButtonWithTitle(QStringLiteral("Keep"));
    alert.addButtonWithTitle(QStringLiteral("Cancel"));
    alert.addButtonWithTitle(QStringLiteral("Read Again"));
    alert.setDontWarnDefaultsKey(kChoiceKey, AppKit::AlertThirdButtonReturn);
    if (mode == "skip") {
        // The stored yes lets runModal() answer without a window, with the code of the third
        // button that the key was tied to above.
        Foundation::UserDefaults::standardUserDefaults().setBool(true, kChoiceKey);
        say(QStringLiteral("CODE %1").arg(alert.runModal()));
    } else {
        // A choice left from an earlier run would skip the alert, so it is removed and the removal
        // is written out before the alert begins.
        Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(kChoiceKey);
        Foundation::UserDefaults::standardUserDefaults().synchronize();
        // Begun rather than run modally, so that the title and the timers can be set before the
        // event loop starts below.
        alert.beginSheetModalForWindow(nullptr, {}, nullptr);
        QDialog* panel = alert.panel().panel();
        panel->setWindowTitle(QStringLiteral("alert-") + QString::fromLatin1(mode));
        // Has to fire before the READY timer at 500 ms, since the parent stops reading at READY
        // and would miss these two lines.
        QTimer::singleShot(300, [&alert, panel] {
            say(QStringLiteral("SIZE %1 %2").arg(panel->width()).arg(panel->height()));
            const QAbstractButton* box = alert.panel().suppressionButton();
            // Half the height is used for x as well, which hits the check mark at the left end
            // however long the title is: a box 20 high is clicked at (10, 10).
            const QPoint centre = box->mapToGlobal(QPoint(box->height() / 2, box->height() / 2));
            say(QStringLiteral("CHECK %1 %2").arg(centre.x()).arg(centre.y()));
        });
    }
    QTimer::singleShot(500, [] { say(QStringLiteral("READY")); });
    // When the parent closes its end of the pipe, descriptor 0 becomes readable with end of file,
    // and that ends the loop.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
    // Ends a child whose parent never closes the pipe, after 60 seconds.
    QTimer::singleShot(60000, &app, [&app] { app.quit(); });
    app.exec();
}

// Each test gets its own virtual display and scratch folder, starts the child on that display,
// reads its lines up to READY, looks at the display with outside tools, and ends the child by
// closing its input.
class AlertWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The child runs the same executable with this variable set, so the test keeps it from
        // starting displays and children of its own.
        if (!qEnvironmentVariableIsEmpty("LW_ALERT_MODE"))
            LW_DESIGN_SKIP() << "inside its own child process";
        lwtest::widgetsApp();
        // start() answers the reason for a failure, or an empty string on success. A machine
        // without the display or the tools skips these tests instead of failing them.
        if (const QString why = m_display.start(QStringLiteral("1024x768x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (const QStringList missing = lwtest::VirtualDisplay::missingTools({ "xwininfo", "plistutil" });
            !missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.join(", ").toStdString();
    }

    // Starts the child in mode and look; answers its lines up to READY.
    QStringList startChild(QProcess& child, const char* mode, const char* look)
    {
        m_display.startTestsInChild(child, m_scratch.path(), QStringLiteral("AlertWindowChild.Run"),
            { { QStringLiteral("LW_ALERT_MODE"), QString::fromLatin1(mode) },
                { QStringLiteral("LW_ALERT_LOOK"), QString::fromLatin1(look) } });
        QStringList lines;
        // One wait can bring several lines, so the inner loop takes all complete ones before
        // waiting again. The 30 seconds apply to each wait, not to the whole start.
        while (child.waitForReadyRead(30000)) {
            while (child.canReadLine()) {
                lines << QString::fromLocal8Bit(child.readLine()).trimmed();
                if (lines.back() == QLatin1String("READY"))
                    return lines;
            }
        }
        // Reached when a wait times out or the child ends early. The failure does not stop the
        // test, so the caller still gets the lines read so far.
        ADD_FAILURE() << "the child never got ready: " << child.readAllStandardError().toStdString();
        return lines;
    }

    void endChild(QProcess& child)
    {
        // The closed pipe is the child's signal to quit, so waiting without this would last until
        // the child's own time limit.
        child.closeWriteChannel();
        EXPECT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(0, child.exitCode())
            << child.readAll().toStdString() << child.readAllStandardError().toStdString();
    }

    QString run(const QString& tool, const QStringList& arguments) { return m_display.run(tool, arguments); }

    // The space after the tag is part of the match: "SIZE 420 150" asked for SIZE gives "420 150".
    // The first matching line wins, and none gives an empty string.
    static QString valueOf(const QStringList& lines, const QString& tag)
    {
        for (const QString& line : lines)
            if (line.startsWith(tag + QLatin1Char(' ')))
                return line.mid(tag.size() + 1);
        return {};
    }

    // The stored value of the choice in the preferences file, as plistutil reads it.
    QString storedChoice()
    {
        // Parent and child are one executable, so the main bundle's identifier names the file for
        // both. The path also relies on both using the same XDG_CONFIG_HOME.
        const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/loopwright/")
            + Foundation::Bundle::mainBundle()->bundleIdentifier() + QStringLiteral(".plist");
        const QString xml = run(QStringLiteral("plistutil"),
            { QStringLiteral("-f"), QStringLiteral("xml"), QStringLiteral("-i"), file });
        // Takes the boolean element right after the key, so a key followed by <true/> gives
        // "true". A missing file or key gives an empty string, which differs from a stored
        // "false".
        const QRegularExpression value(QStringLiteral("<key>%1</key>\\s*<(true|false)/>").arg(kChoiceKey));
        const auto match = value.match(xml);
        return match.hasMatch() ? match.captured(1) : QString();
    }

    lwtest::VirtualDisplay m_display;
    lwtest::ScratchDir m_scratch;
};

TEST_F(AlertWindows, EachStylesWindowHasTheComputedContentSize)
{
    for (const auto& [style, look] : kStyles) {
        SCOPED_TRACE(style);
        QProcess child;
        const QStringList lines = startChild(child, style, look);
        const QString size = valueOf(lines, QStringLiteral("SIZE"));
        ASSERT_FALSE(size.isEmpty()) << lines.join('\n').toStdString();
        // The search prints one window id per line and the first is taken. No match leaves an
        // empty id, which the assertion below catches.
        const QString id = run(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--name"),
                QStringLiteral("alert-") + QLatin1String(style) })
                               .trimmed()
                               .split('\n')
                               .value(0);
        ASSERT_FALSE(id.isEmpty());
        const QString info = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        const QStringList wh = size.split(' ');
        // The server's own numbers are compared with those the child printed: "420 150" has to
        // appear as Width: 420 and Height: 150.
        EXPECT_TRUE(info.contains(QStringLiteral("Width: ") + wh.value(0))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("Height: ") + wh.value(1))) << info.toStdString();
        // Kept for a look by eye.
        m_display.screenshot(std::filesystem::path(qgetenv("LW_TEST_SCRATCH").toStdString())
            / (std::string("alert-") + style + ".png"));
        endChild(child);
    }
}

TEST_F(AlertWindows, ASkippedAlertShowsNoWindow)
{
    QProcess child;
    const QStringList lines = startChild(child, "skip", "0");
    // 1002 is the value of AlertThirdButtonReturn, the answer the child stored its choice for.
    EXPECT_EQ(QStringLiteral("1002"), valueOf(lines, QStringLiteral("CODE")));
    // The child is still running here, so a window it had put up would be in this list.
    const QString tree
        = run(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-children") });
    // Matches the indented lines that begin with a hexadecimal id, one per child of the root. The
    // multiline option lets the caret match at each line's start, not just at the start of the
    // text.
    const QRegularExpression windowId(
        QStringLiteral("^\\s+(0x[0-9a-f]+) "), QRegularExpression::MultilineOption);
    int listed = 0;
    for (auto it = windowId.globalMatch(tree); it.hasNext();) {
        const QString id = it.next().captured(1);
        // Without the count, a tool that printed nothing would let the loop run zero times and the
        // test pass.
        ++listed;
        const QString info = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        // IsViewable is the map state of a window that is really shown; one that exists but was
        // never mapped may stay in the list.
        EXPECT_FALSE(info.contains(QStringLiteral("IsViewable"))) << info.toStdString();
    }
    // Qt's own unmapped helper window is always there.
    EXPECT_GT(listed, 0) << tree.toStdString();
    endChild(child);
}

TEST_F(AlertWindows, ClickingTheCheckboxStoresYesThenNo)
{
    QProcess child;
    // Any mode other than skip shows the alert; this one also removes the stored choice first, so
    // the box starts from no stored value.
    const QStringList lines = startChild(child, "checkbox", "0");
    const QStringList at = valueOf(lines, QStringLiteral("CHECK")).split(' ');
    ASSERT_EQ(2, at.size()) << lines.join('\n').toStdString();
    // The order matters: the first click checks the box and stores true, the second unchecks it
    // and stores false.
    for (const QString& expected : { QStringLiteral("true"), QStringLiteral("false") }) {
        run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), at[0], at[1], QStringLiteral("click"), QStringLiteral("1") });
        QString stored;
        // The file is written by the other process at its own pace, so it is read up to 100 times
        // with 50 ms between, at least 5 seconds before giving up. The last value read is kept for
        // the message.
        for (int i = 0; i < 100 && (stored = storedChoice()) != expected; ++i)
            QThread::msleep(50);
        EXPECT_EQ(expected, stored);
    }
    endChild(child);
}

} // namespace
