// The main road on a private JACK server: the tagging program's preview model started through
// Configuration, its tick on the middleman thread, is recorded with jack_capture: its clicks come
// every half second across the loop's wraps, as aubioonset hears them, and nothing after the pause.
#include "PreviewModelSupport.h"

#include <JackCapture.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>

using namespace mmtest;

namespace
{

void spin(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The onset times in seconds that aubioonset hears in the first channel of wav, on a 32-frame hop.
std::vector<double> onsetSeconds(const std::string& wav)
{
    const std::string mono = wav + ".left.wav";
    lwtest::commandOutput("sox '" + wav + "' '" + mono + "' remix 1 2>&1");
    std::istringstream lines(lwtest::commandOutput("aubioonset -H 32 -B 128 -i '" + mono + "' 2>/dev/null"));
    std::vector<double> onsets;
    for (double t = 0.0; lines >> t;)
        onsets.push_back(t);
    return onsets;
}

// The peak level in dB of wav from `from` seconds on.
double peakDecibels(const std::string& wav, double from)
{
    const std::string stats
        = lwtest::commandOutput("sox '" + wav + "' -n trim " + std::to_string(from) + " stats 2>&1");
    std::smatch m;
    if (!std::regex_search(stats, m, std::regex(R"(Pk lev dB\s+(\S+))"))) {
        ADD_FAILURE() << stats;
        return 0.0;
    }
    return m[1].str() == "-inf" ? -INFINITY : std::stod(m[1].str());
}

class PreviewModelPlaybackJackTest : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 256); }
    void SetUp() override
    {
        lwtest::widgetsApp();
        if (!readyToCapture())
            GTEST_SKIP() << m_whyNot;
        if (lwtest::commandOutput("command -v aubioonset").empty())
            GTEST_SKIP() << "aubioonset is not installed";
    }
    // Waits until the program's output ports exist on the server.
    bool portsUp()
    {
        for (int i = 0; i < 100; ++i) {
            const std::string ports
                = lwtest::commandOutput("JACK_DEFAULT_SERVER='" + s_server->name() + "' jack_lsp 2>&1");
            if (ports.find("Loopwright:out_1") != std::string::npos)
                return true;
            spin(50);
        }
        return false;
    }

    lwtest::ScratchDir scratch;
};

TEST_F(PreviewModelPlaybackJackTest, TheClicksComeEveryHalfSecondAcrossTheWrapsAndStopAtThePause)
{
    PreviewModelPlayback playback(scratch, false);
    ASSERT_TRUE(playback.configuration->getEngine());
    playback.configuration->pauseTransport();
    ASSERT_TRUE(playback.configuration->playingTimeline());
    ASSERT_TRUE(portsUp());

    const std::string playing = (scratch.path() / "playing.wav").string();
    lwtest::captureOutput(playing, "10");
    EXPECT_GT(peakDecibels(playing, 0.0), -40.0) << "the clicks are heard";
    const std::vector<double> onsets = onsetSeconds(playing);
    ASSERT_GE(onsets.size(), 16u) << "a click every half second, across four wraps";
    // A loaded machine drops whole server periods (the recording then lacks them): a spacing is
    // half a second less a whole number of periods; a period lost inside a click moves its
    // detected onset by up to one period more.
    const double period = 256.0 / 48000.0;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const double lost = std::round((0.5 - (onsets[i] - onsets[i - 1])) / period);
        EXPECT_GE(lost, 0.0) << "click " << i << " at " << onsets[i];
        EXPECT_NEAR(onsets[i] - onsets[i - 1], 0.5 - lost * period, period)
            << "click " << i << " at " << onsets[i];
    }

    playback.configuration->pauseTransport();
    EXPECT_FALSE(playback.configuration->playingTimeline());
    spin(200);
    const std::string paused = (scratch.path() / "paused.wav").string();
    lwtest::captureOutput(paused, "1");
    EXPECT_LT(peakDecibels(paused, 0.0), -80.0) << "nothing sounds once paused";
}

} // namespace
