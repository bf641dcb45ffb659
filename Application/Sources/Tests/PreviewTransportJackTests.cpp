// The preview transport of the program end to end: the program runs on a virtual X display and
// plays on a private JACK server; the keys of its window play, pause and restart the selected
// loop, and what its output ports play is recorded and measured. Skipped where the display
// server, the input tool, JACK or the recorder is missing.

#include <JackServer.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace
{

// The RMS level in dB of what the program's output ports play for about half a second; -200 for
// digital silence or a recording that did not happen.
double recordedDecibels(const lwtest::ScratchDir& scratch, const std::string& name)
{
    const std::string file = (scratch / (name + ".wav")).string();
    const std::string capture = lwtest::commandOutput(
        "jack_capture --daemon -d 1 --port 'Loopwright:out_*' -fn '" + file + "' 2>&1; echo \"status $?\"");
    EXPECT_NE(capture.find("status 0"), std::string::npos) << capture;
    const std::string stats = lwtest::commandOutput("sox '" + file + "' -n trim 0.3 0.5 stat 2>&1");
    std::smatch m;
    if (!std::regex_search(stats, m, std::regex(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))")))
        return -200.0;
    const double rms = std::stod(m[1].str());
    return rms > 0 ? 20.0 * std::log10(rms) : -200.0;
}

class PreviewTransportEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (lwtest::commandOutput("command -v jack_capture").empty()
            || lwtest::commandOutput("command -v jack_lsp").empty())
            GTEST_SKIP() << "needs jack_capture and jack_lsp";
        std::string why;
        if (!jack.start(why))
            GTEST_SKIP() << why;
        if (const QString why = x.start(QStringLiteral("1280x800x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        // The recorder and the port listing reach the private server.
        setenv("JACK_DEFAULT_SERVER", jack.name().c_str(), 1);
        loop = (scratch / "Loop.aif").string();
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + loop + "' synth 2 sine 330 vol 0.5 2>&1");
        environment = x.clientEnvironment(scratch.path());
        environment.insert(
            QStringLiteral("LOOPWRIGHT_AUDIO_DEVICE"), QString::fromStdString("jack:" + jack.name()));
        environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QString::fromStdString(jack.name()));
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(5000)) {
                program.kill();
                program.waitForFinished(5000);
            }
        }
        unsetenv("JACK_DEFAULT_SERVER");
    }

    // The program's window, once shown; its output ports, once they exist.
    QString startProgram()
    {
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(LW_LOOPWRIGHT), { QString::fromStdString(loop) });
        EXPECT_TRUE(program.waitForStarted(5000));
        QString window;
        for (int attempt = 0; attempt < 60 && window.isEmpty(); ++attempt) {
            if (attempt > 0)
                QThread::msleep(500);
            window = x.xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--name"), QStringLiteral("^Loopwright$") })
                         .split('\n', Qt::SkipEmptyParts)
                         .value(0);
        }
        for (int attempt = 0; attempt < 60; ++attempt) {
            if (lwtest::commandOutput("jack_lsp 2>/dev/null").find("Loopwright:out_") != std::string::npos)
                return window;
            QThread::msleep(500);
        }
        ADD_FAILURE() << "the program's output ports did not appear";
        return window;
    }

    void key(const QString& window, const QString& keys)
    {
        x.xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
        x.xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window, keys });
        QThread::msleep(800); // the transport and the read-ahead start
    }

    lwtest::ScratchDir scratch;
    lwtest::JackServer jack;
    lwtest::VirtualDisplay x;
    QProcess program;
    QProcessEnvironment environment;
    std::string loop;
};

// Space plays and pauses, shift and return play from the start; the loop is heard while it
// plays and nothing after.
TEST_F(PreviewTransportEndToEnd, JackKeysPlayPauseAndRestartTheLoop)
{
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    EXPECT_LT(recordedDecibels(scratch, "before"), -80.0);

    key(window, QStringLiteral("space"));
    EXPECT_GT(recordedDecibels(scratch, "playing"), -40.0);

    key(window, QStringLiteral("space"));
    EXPECT_LT(recordedDecibels(scratch, "paused"), -80.0);

    key(window, QStringLiteral("shift+Return"));
    EXPECT_GT(recordedDecibels(scratch, "restarted"), -40.0);

    key(window, QStringLiteral("space"));
    EXPECT_LT(recordedDecibels(scratch, "stopped"), -80.0);
}

} // namespace
