// The support services on a real X display (a private virtual one, no window manager): the
// critical alert's OK and "Quit" clicked from outside, the copied report read back by another
// X client, and the Help menu's items reaching the desktop's opener (a recording stand-in first
// on the path). The windows run in a child process (this executable on the display through xcb),
// since the test main runs on the offscreen platform.

#include <HelpMenu.h>
#include <LoopAssertionHandler.h>
#include <LoopAssertionPanel.h>

#include <Foundation/AssertionHandler.h>

#include "TestScratch.h"
#include "VirtualDisplay.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace
{

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

struct Widget {
    void check(int value) { LWParameterAssertInMethod(value > 0, this); }
};

// Says where the shown alert's buttons are and what it reads, once it has been on screen a moment.
void describeAlertSoon(int shownFor = 0)
{
    QTimer::singleShot(100, [shownFor] {
        QDialog* shown = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                shown = dialog;
        if (!shown || shownFor < 3) {
            describeAlertSoon(shown ? shownFor + 1 : 0);
            return;
        }
        QStringList texts;
        for (const QLabel* label : shown->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                texts << label->text();
        say(QStringLiteral("TEXT ")
            + texts.join(QLatin1Char('|')).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        for (const QAbstractButton* button : shown->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            const QPoint centre = button->mapToGlobal(button->rect().center());
            say(QStringLiteral("BUTTON %1 %2 %3")
                    .arg(QString(button->text()).remove(QLatin1Char('&')))
                    .arg(centre.x())
                    .arg(centre.y()));
        }
        say(QStringLiteral("READY"));
    });
}

// The child: does what LW_SUPPORT_MODE asks for, says what the parent needs, and runs until its
// standard input closes.
TEST(SupportOnDisplayChild, Run)
{
    const QByteArray mode = qgetenv("LW_SUPPORT_MODE");
    if (mode.isEmpty())
        LW_DESIGN_SKIP() << "started by the display tests";
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication& app = lwtest::widgetsApp();
    // As with the program's main window open: closing the alert is not closing the last window.
    app.setQuitOnLastWindowClosed(false);
    LoopAssertionHandler::install();
    std::unique_ptr<LoopAssertionPanel> panel;
    if (mode == "alert") {
        // An assertion failing inside an event, as it would in the program.
        QTimer::singleShot(0, [] {
            describeAlertSoon();
            Widget().check(0);
            say(QStringLiteral("WENT ON"));
        });
    } else if (mode == "copy") {
        panel = std::make_unique<LoopAssertionPanel>(QStringLiteral("Reported \"100%\" of %@ \\ here"));
        panel->commentsView()->setPlainText(QStringLiteral("It stopped."));
        panel->a_copy();
        // What was copied, for the parent to compare byte for byte.
        QFile copied(qEnvironmentVariable("LW_SUPPORT_COPIED"));
        if (copied.open(QIODevice::WriteOnly))
            copied.write(panel->stringValue().toUtf8());
        say(QStringLiteral("READY"));
    } else if (mode == "open") {
        QAction document;
        document.setData(QStringLiteral("README.md"));
        QAction page;
        page.setData(QUrl(QStringLiteral("https://example.org/help?topic=loops&x=1")));
        say(QStringLiteral("OPENED %1 %2").arg(HelpMenu::openPath(&document)).arg(HelpMenu::openURL(&page)));
        say(QStringLiteral("READY"));
    }
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
    QTimer::singleShot(60000, &app, [&app] { app.quit(); });
    app.exec();
    say(QStringLiteral("LOOP ENDED"));
}

class SupportOnDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("LW_SUPPORT_MODE"))
            LW_DESIGN_SKIP() << "inside its own child process";
        lwtest::widgetsApp();
        if (const QString why = m_display.start(QStringLiteral("1024x768x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    // Starts the child in mode; answers its lines up to READY.
    QStringList startChild(
        QProcess& child, const char* mode, QList<std::pair<QString, QString>> variables = {})
    {
        variables.append({ QStringLiteral("LW_SUPPORT_MODE"), QString::fromLatin1(mode) });
        m_display.startTestsInChild(
            child, m_scratch.path(), QStringLiteral("SupportOnDisplayChild.Run"), variables);
        QStringList lines;
        for (QString line = lwtest::nextLineOf(child); !line.isNull(); line = lwtest::nextLineOf(child)) {
            lines << line;
            if (line == QLatin1String("READY"))
                return lines;
        }
        ADD_FAILURE() << "the child never got ready: " << lines.join('\n').toStdString()
                      << child.readAllStandardError().toStdString();
        return lines;
    }

    // Lines the child prints until it ends or its input is closed; the child must end cleanly.
    QStringList endChild(QProcess& child, bool closeInput = true)
    {
        if (closeInput)
            child.closeWriteChannel();
        EXPECT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(0, child.exitCode()) << child.readAllStandardError().toStdString();
        return QString::fromLocal8Bit(child.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static QString valueOf(const QStringList& lines, const QString& tag)
    {
        for (const QString& line : lines)
            if (line.startsWith(tag + QLatin1Char(' ')))
                return line.mid(tag.size() + 1);
        return {};
    }

    lwtest::VirtualDisplay m_display;
    lwtest::ScratchDir m_scratch;
};

TEST_F(SupportOnDisplay, TheAlertsOKGoesOnAndQuitEndsTheProgram)
{
    struct Case {
        const char* button;
        bool wentOn;
    };
    for (const Case& c : { Case { "OK", true }, Case { "Quit", false } }) {
        SCOPED_TRACE(c.button);
        QProcess child;
        const QStringList lines = startChild(child, "alert");
        const QString text = valueOf(lines, QStringLiteral("TEXT"));
        EXPECT_TRUE(text.contains(QStringLiteral("An Unexpected Problem"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Invalid parameter not satisfying: value > 0")))
            << text.toStdString();
        const QStringList where
            = valueOf(lines, QStringLiteral("BUTTON ") + QLatin1String(c.button)).split(' ');
        ASSERT_EQ(where.size(), 2) << lines.join('\n').toStdString();
        m_display.xdotool({ QStringLiteral("mousemove"), where[0], where[1], QStringLiteral("click"),
            QStringLiteral("1") });
        // The failing event runs to its end either way; "Quit" then ends the event loop, and so
        // the program, while OK leaves it running until told to end.
        QStringList after;
        for (QString line = lwtest::nextLineOf(child); !line.isNull(); line = lwtest::nextLineOf(child)) {
            after << line;
            if (line == QLatin1String(c.wentOn ? "WENT ON" : "LOOP ENDED"))
                break;
        }
        if (c.wentOn) {
            EXPECT_FALSE(child.waitForFinished(1000)) << "OK leaves the program running";
            EXPECT_EQ(after, QStringList { QStringLiteral("WENT ON") });
        } else {
            EXPECT_EQ(after, (QStringList { QStringLiteral("WENT ON"), QStringLiteral("LOOP ENDED") }));
        }
        after += endChild(child, c.wentOn);
        EXPECT_EQ(after.count(QStringLiteral("LOOP ENDED")), 1) << after.join('\n').toStdString();
    }
}

TEST_F(SupportOnDisplay, TheCopiedReportIsOnTheClipboardForOtherPrograms)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "needs xclip (tools/install-deps installs it)";
    const QString copiedPath = QString::fromStdString((m_scratch.path() / "copied.txt").string());
    QProcess child;
    startChild(child, "copy", { { QStringLiteral("LW_SUPPORT_COPIED"), copiedPath } });
    const QString pasted = m_display.run(QStringLiteral("xclip"),
        { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
    QFile copied(copiedPath);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(pasted, QString::fromUtf8(copied.readAll()));
    EXPECT_TRUE(pasted.startsWith(QStringLiteral("It stopped.\n\n") + QString(81, QLatin1Char('-'))))
        << pasted.toStdString();
    EXPECT_TRUE(pasted.contains(QStringLiteral("Reported \"100%\" of %@ \\ here"))) << pasted.toStdString();
    endChild(child);
}

TEST_F(SupportOnDisplay, HelpItemsReachTheDesktopsOpener)
{
    // An opener first on the path that records each argument it gets, one per line.
    const std::filesystem::path bin = m_scratch.path() / "bin";
    std::filesystem::create_directories(bin);
    const QString record = QString::fromStdString((m_scratch.path() / "opened.txt").string());
    const QString opener = QString::fromStdString((bin / "xdg-open").string());
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.toUtf8() + "'; done\n");
    }
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess child;
    const QStringList lines = startChild(child, "open",
        { { QStringLiteral("PATH"),
              QString::fromStdString(bin.string()) + QLatin1Char(':') + qEnvironmentVariable("PATH") },
            // Any desktop name would send Qt to that desktop's own opener first.
            { QStringLiteral("XDG_CURRENT_DESKTOP"), QString() } });
    EXPECT_EQ(valueOf(lines, QStringLiteral("OPENED")), QStringLiteral("1 1"));
    // The opener runs detached: wait for both of its lines.
    QStringList opened;
    QElapsedTimer waited;
    waited.start();
    while (opened.size() < 2 && waited.elapsed() < 20000) {
        QFile file(record);
        if (file.open(QIODevice::ReadOnly))
            opened = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QThread::msleep(50);
    }
    ASSERT_EQ(opened.size(), 2) << opened.join('\n').toStdString();
    opened.sort();
    EXPECT_TRUE(
        opened[0].startsWith(QStringLiteral("file:///")) && opened[0].endsWith(QStringLiteral("/README.md")))
        << opened[0].toStdString();
    EXPECT_EQ(opened[1], QStringLiteral("https://example.org/help?topic=loops&x=1"));
    endChild(child);
}

} // namespace
