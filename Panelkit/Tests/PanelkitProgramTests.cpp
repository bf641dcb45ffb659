// The program itself with the module, on a virtual X display: started with the jumper's path log
// switched on in Tessakit's defaults, it logs the switch once, before any lookup, then one line
// per path lookup, the alert it shows when there is no audio output among them, its form from
// the module. With the module file missing it says so in one line, logs no lookup and shows its
// plain alert. Skipped where the display server or the input tool is missing.

#include "TestScratch.h"
#include "ToolOutput.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <filesystem>
#include <fstream>

namespace
{

class PanelkitProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const QString why = x.start(QStringLiteral("1024x768x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const std::filesystem::path config = scratch / "config";
        std::filesystem::create_directories(config / "loopwright");
        std::ofstream(config / "loopwright" / "org.loopwright.Tessakit.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>DEZedJumperBundle.logPaths</key><true/></dict></plist>)";
        environment = x.clientEnvironment(scratch.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(config.string()));
        environment.insert(QStringLiteral("LOOPWRIGHT_AUDIO_DEVICE"), QStringLiteral("null"));
        // The program's one alert at start: there is no audio output.
        environment.insert(QStringLiteral("LOOPWRIGHT_HIDE_AUDIO_OUTPUTS"), QStringLiteral("1"));
        environment.remove(QStringLiteral("LOOPWRIGHT_PANELKIT_MODULE"));
    }

    void TearDown() override
    {
        if (program.state() == QProcess::NotRunning)
            return;
        program.kill();
        program.waitForFinished(5000);
    }

    // Runs the program until its alert shows, answers it with Return and answers the lines it
    // wrote to its error output.
    QStringList runToTheAlert()
    {
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(LW_LOOPWRIGHT), {});
        EXPECT_TRUE(program.waitForStarted(5000));
        QStringList windows;
        for (int attempt = 0; attempt < 60 && windows.isEmpty(); ++attempt) {
            if (attempt > 0)
                QThread::msleep(500);
            windows = x.xdotool({ QStringLiteral("search"), QStringLiteral("--name"),
                                    QStringLiteral("^Loopwright$") })
                          .split('\n', Qt::SkipEmptyParts);
        }
        EXPECT_FALSE(windows.isEmpty()) << "no alert; program state " << program.state();
        if (!windows.isEmpty()) {
            QThread::msleep(500);
            // The keyboard follows the pointer on a display without a window manager.
            x.xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), windows.first(),
                QStringLiteral("20"), QStringLiteral("20") });
            x.xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
        }
        EXPECT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0);
        return QString::fromLocal8Bit(program.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    }

    lwtest::ScratchDir scratch;
    lwtest::VirtualDisplay x;
    QProcess program;
    QProcessEnvironment environment;
};

const QString kSwitchLine = QStringLiteral("DEZedJumperBundle: DEZedJumperBundle.logPaths");
const QRegularExpression kLookupLine(
    QStringLiteral("^DEZedJumperBundle pathForResource:ofType: (\\S+) (\\S+) (.+)$"));

TEST_F(PanelkitProgram, LogsTheSwitchOnceThenEachPathLookup)
{
    const QStringList lines = runToTheAlert();
    const QString all = lines.join('\n');
    EXPECT_EQ(lines.count(kSwitchLine), 1) << all.toStdString();
    const qsizetype switchAt = lines.indexOf(kSwitchLine);
    QStringList lookups;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(QStringLiteral("DEZedJumperBundle ")))
            continue;
        const auto match = kLookupLine.match(lines[i]);
        EXPECT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_GT(i, switchAt) << "a lookup before the switch was logged";
        lookups << match.captured(1) + QLatin1Char(' ') + match.captured(2) + QLatin1Char(' ')
                + QFileInfo(match.captured(3)).fileName();
        // A path answered is a file of the module's resources, or "nil".
        if (match.captured(3) != QLatin1String("nil")) {
            EXPECT_TRUE(QFileInfo::exists(match.captured(3))) << lines[i].toStdString();
        }
    }
    // One alert, one lookup of its form, answered from the module's resources.
    EXPECT_EQ(lookups.count(QStringLiteral("NSAlertPanel nib NSAlertPanel.ui")), 1) << all.toStdString();
    for (const QString& line : lines.filter(QStringLiteral("NSAlertPanel nib")))
        EXPECT_TRUE(line.contains(QStringLiteral("/loopwright/Panelkit/NSAlertPanel.ui")))
            << line.toStdString();
}

TEST_F(PanelkitProgram, WithoutTheModuleOneLineAndThePlainAlert)
{
    environment.insert(QStringLiteral("LOOPWRIGHT_PANELKIT_MODULE"),
        QString::fromStdString((scratch / "gone" / "Panelkit.so").string()));
    const QStringList lines = runToTheAlert();
    const QString all = lines.join('\n');
    EXPECT_EQ(lines.filter(QStringLiteral("plain panels")).size(), 1) << all.toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("DEZedJumperBundle")).isEmpty()) << all.toStdString();
}

// The drawer's list in the classic look: selected rows in the highlight colour, down a column
// where no name is drawn.
const QColor kHighlight(0x3a, 0x6e, 0xb8);
constexpr int kListX = 200; // inside the drawer's list, right of the short names the test lists

int highlightedRows(const QImage& shot)
{
    int rows = 0;
    bool on = false;
    for (int y = 20; y <= 400 && y < shot.height(); ++y) {
        const QColor c = shot.pixelColor(kListX, y);
        const bool now = std::abs(c.red() - kHighlight.red()) <= 3
            && std::abs(c.green() - kHighlight.green()) <= 3 && std::abs(c.blue() - kHighlight.blue()) <= 3;
        rows += now && !on;
        on = now;
    }
    return rows;
}

TEST_F(PanelkitProgram, TheOpenSheetIsTheModulesPanelAndAddsTheChosenFiles)
{
    // Two loops in the folder the program starts in, and the open sheet at launch.
    const std::filesystem::path loops = scratch / "Loops";
    std::filesystem::create_directories(loops);
    for (const char* name : { "First.aif", "Second.aif" })
        lwtest::commandOutput(
            "sox -n -r 44100 -c 1 -b 16 '" + (loops / name).string() + "' synth 1 sine 440 2>&1");
    std::ofstream(scratch / "config" / "loopwright" / "org.loopwright.Loopwright.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>KQ Open Panel On Launch</key><true/></dict></plist>)";
    environment.remove(QStringLiteral("LOOPWRIGHT_HIDE_AUDIO_OUTPUTS"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QString::fromStdString(loops.string()));
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(QStringLiteral(LW_LOOPWRIGHT), {});
    ASSERT_TRUE(program.waitForStarted(5000));

    QStringList sheets;
    for (int attempt = 0; attempt < 60 && sheets.isEmpty(); ++attempt) {
        if (attempt > 0)
            QThread::msleep(500);
        sheets = x.xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--name"), QStringLiteral("^Open$") })
                     .split('\n', Qt::SkipEmptyParts);
    }
    ASSERT_FALSE(sheets.isEmpty()) << "no open sheet";
    QThread::msleep(1500); // the folder's listing
    x.xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), sheets.first(), QStringLiteral("60"),
        QStringLiteral("200") });
    x.xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+a") });
    x.xdotool({ QStringLiteral("key"), QStringLiteral("Return") });

    // Both files are listed and selected in the tagging window.
    int rows = 0;
    for (int attempt = 0; attempt < 40 && rows != 2; ++attempt) {
        QThread::msleep(500);
        rows = highlightedRows(x.screenshot(scratch / "added.png"));
    }
    EXPECT_EQ(2, rows);

    program.terminate();
    program.waitForFinished(10000);
    // The sheet's form was the module's, found through the jumper.
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("NSNavPanelContentView nib"))
        && errors.contains(QStringLiteral("/loopwright/Panelkit/NSNavPanelContentView.ui")))
        << errors.toStdString();
}

} // namespace
