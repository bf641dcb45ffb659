// The preview transport of the program end to end: the program runs on a virtual X display and
// plays on a private JACK server; the keys of its window play, pause and restart the selected
// loop, a file made a loop in the window plays in its key, and what its output ports play is
// recorded and measured (its level, its pitch). Skipped where the display server, the input tool,
// JACK, the recorder or the pitch tracker is missing.

#include <JackServer.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The Loop button of the tag editor's Type.
constexpr int kLoopTypeX = 740;
constexpr int kLoopTypeY = 381;

// Records what the program's output ports play for seconds into scratch/name.wav; answers its path.
std::string recorded(const lwtest::ScratchDir& scratch, const std::string& name, int seconds)
{
    const std::string file = (scratch / (name + ".wav")).string();
    const std::string capture = lwtest::commandOutput("jack_capture --daemon -d " + std::to_string(seconds)
        + " --port 'Loopwright:out_*' -fn '" + file + "' 2>&1; echo \"status $?\"");
    EXPECT_NE(capture.find("status 0"), std::string::npos) << capture;
    return file;
}

// The RMS level in dB of what the program's output ports play for about half a second; -200 for
// digital silence or a recording that did not happen.
double recordedDecibels(const lwtest::ScratchDir& scratch, const std::string& name)
{
    const std::string file = recorded(scratch, name, 1);
    const std::string stats = lwtest::commandOutput("sox '" + file + "' -n trim 0.3 0.5 stat 2>&1");
    std::smatch m;
    if (!std::regex_search(stats, m, std::regex(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))")))
        return -200.0;
    const double rms = std::stod(m[1].str());
    return rms > 0 ? 20.0 * std::log10(rms) : -200.0;
}

// The median pitch in hertz that aubiopitch hears in the first channel of what the program's
// output ports play for two seconds; 0 when it hears none.
double recordedHertz(const lwtest::ScratchDir& scratch, const std::string& name)
{
    const std::string file = recorded(scratch, name, 2);
    const std::string left = file + ".left.wav";
    lwtest::commandOutput("sox '" + file + "' '" + left + "' remix 1 2>&1");
    std::istringstream lines(lwtest::commandOutput("aubiopitch -p yin -u Hz -i '" + left + "' 2>/dev/null"));
    std::vector<double> pitches;
    for (double seconds = 0.0, hertz = 0.0; lines >> seconds >> hertz;)
        if (hertz > 0.0)
            pitches.push_back(hertz);
    if (pitches.empty())
        return 0.0;
    std::nth_element(pitches.begin(), pitches.begin() + std::ptrdiff_t(pitches.size() / 2), pitches.end());
    return pitches[pitches.size() / 2];
}

class PreviewTransportEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (lwtest::commandOutput("command -v jack_capture").empty()
            || lwtest::commandOutput("command -v jack_lsp").empty()
            || lwtest::commandOutput("command -v aubiopitch").empty())
            GTEST_SKIP() << "needs jack_capture, jack_lsp and aubiopitch";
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

// A 44.1 kHz one-shot made a loop in the window (Type, then Escape and D for the key D) plays on
// the 48 kHz server before it is saved: a fourth lower at the user's key A, and as recorded once
// Ctrl+T gives the preview the file's key. The stretcher transposes to within a sixth of a
// semitone (1 %); played at the server's rate unconverted the tone would sound at 476.9 Hz.
TEST_F(PreviewTransportEndToEnd, JackAOneShotMadeALoopInDPlaysInItsKeyAtTheFilesRate)
{
    loop = (scratch / "Tone.aif").string();
    const std::string tone = (scratch / "t.wav").string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + tone
        + "' synth 0.25 sine 440 fade 0.005 0.25 0.05 vol 0.6 2>&1 && sox '" + tone + "' '" + loop
        + "' repeat 7 2>&1");
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());

    x.xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
    x.xdotool({ QStringLiteral("mousemove"), QString::number(kLoopTypeX), QString::number(kLoopTypeY),
        QStringLiteral("click"), QStringLiteral("1") });
    key(window, QStringLiteral("Escape"));
    key(window, QStringLiteral("d"));
    key(window, QStringLiteral("shift+Return"));
    const double d = 440.0 * std::pow(2.0, -5.0 / 12.0);
    EXPECT_NEAR(recordedHertz(scratch, "users-key"), d, d * 0.01);

    key(window, QStringLiteral("ctrl+t"));
    EXPECT_NEAR(recordedHertz(scratch, "files-key"), 440.0, 4.4);
    key(window, QStringLiteral("space"));
}

} // namespace
