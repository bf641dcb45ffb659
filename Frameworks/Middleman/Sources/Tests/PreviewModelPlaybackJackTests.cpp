// The main road on a private JACK server: the tagging program's preview model started through
// Configuration, its tick on the middleman thread, is recorded with jack_capture: its clicks come
// every half second across the loop's wraps (every two thirds of a second at 90 beats per
// minute), as aubioonset hears them, nothing sounds after the pause, and a row's gain envelope
// shows in each beat's level.
#include "PreviewModelSupport.h"

#include <JackCapture.h>
#include <NumericUtilities.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <map>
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

// The peak level in dB of wav from `from` seconds on, for `length` seconds (0: to the end).
double peakDecibels(const std::string& wav, double from, double length = 0.0)
{
    const std::string stats = lwtest::commandOutput("sox '" + wav + "' -n trim " + std::to_string(from)
        + (length > 0.0 ? " " + std::to_string(length) : std::string()) + " stats 2>&1");
    std::smatch m;
    if (!std::regex_search(stats, m, std::regex(R"(Pk lev dB\s+(\S+))"))) {
        ADD_FAILURE() << stats;
        return 0.0;
    }
    return m[1].str() == "-inf" ? -INFINITY : std::stod(m[1].str());
}

// The spacing of successive onsets is `beat` seconds. A loaded machine drops whole server periods
// (the recording then lacks them): a spacing is a beat less a whole number of periods; a period
// lost inside a click moves its detected onset by up to one period more, and a click lost with its
// periods leaves one spacing of two beats (allowed once a capture).
void expectClicksEvery(const std::vector<double>& onsets, double beat)
{
    const double period = 256.0 / 48000.0;
    int missed = 0;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const double spacing = onsets[i] - onsets[i - 1];
        const double beats = spacing > 1.5 * beat ? 2.0 : 1.0;
        if (beats > 1.0)
            ++missed;
        const double lost = std::round((beats * beat - spacing) / period);
        EXPECT_GE(lost, 0.0) << "click " << i << " at " << onsets[i];
        EXPECT_NEAR(spacing, beats * beat - lost * period, period) << "click " << i << " at " << onsets[i];
    }
    EXPECT_LE(missed, 1) << "more than one click was lost";
}

class PreviewModelPlaybackJackTest : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 256, 2, true); }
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
    expectClicksEvery(onsets, 0.5);

    playback.configuration->pauseTransport();
    EXPECT_FALSE(playback.configuration->playingTimeline());
    spin(200);
    const std::string paused = (scratch.path() / "paused.wav").string();
    lwtest::captureOutput(paused, "1");
    EXPECT_LT(peakDecibels(paused, 0.0), -80.0) << "nothing sounds once paused";
}

TEST_F(PreviewModelPlaybackJackTest, AtTempo90TheClicksComeEveryTwoThirdsOfASecond)
{
    PreviewModelPlayback playback(scratch, false);
    ASSERT_TRUE(playback.configuration->getEngine());
    playback.model->setTempo(90.0f);
    playback.model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(90.0f);
    playback.model->updateTempoMap();
    playback.configuration->pauseTransport();
    ASSERT_TRUE(playback.configuration->playingTimeline());
    ASSERT_TRUE(portsUp());

    const std::string playing = (scratch.path() / "playing.wav").string();
    lwtest::captureOutput(playing, "10");
    const std::vector<double> onsets = onsetSeconds(playing);
    ASSERT_GE(onsets.size(), 12u) << "a click every two thirds of a second, across three wraps";
    expectClicksEvery(onsets, 60.0 / 90.0);
}

TEST_F(PreviewModelPlaybackJackTest, ARowGainEnvelopeShowsInEachBeatsLevel)
{
    PreviewModelPlayback playback(scratch, false);
    ASSERT_TRUE(playback.configuration->getEngine());
    // From 0 to -12 dB over the loop's 4 beats, evenly along the fader's taper.
    const std::shared_ptr<Envelope> volume = playback.model->rowAtIndex(0)->envelopeForParameterID(0);
    ASSERT_TRUE(volume);
    volume->removeAllObjects();
    volume->addObject(std::make_shared<EnvelopePoint>(0.0, 0, 0.0f));
    volume->addObject(std::make_shared<EnvelopePoint>(4.0, 0, -12.0f));
    const auto levelAtBeat = [](double k) {
        const double a = FaderPositionToDecibels(0.0f), b = FaderPositionToDecibels(-12.0f);
        return double(DecibelsToFaderPosition(float(a + (b - a) * k / 4.0)));
    };
    playback.configuration->pauseTransport();
    ASSERT_TRUE(playback.configuration->playingTimeline());
    ASSERT_TRUE(portsUp());

    const std::string playing = (scratch.path() / "playing.wav").string();
    // Three repetitions at least follow the first loud click wherever the capture starts, so that
    // a click lost to a dropped period still leaves two whole ones to compare.
    lwtest::captureOutput(playing, "8");
    const std::vector<double> onsets = onsetSeconds(playing);
    ASSERT_GE(onsets.size(), 8u);
    std::vector<double> levels;
    for (const double onset : onsets)
        levels.push_back(peakDecibels(playing, std::max(0.0, onset - 0.005), 0.05));
    // The first click of a repetition is the loud one; each click's beat is its place in time
    // from it (a loaded machine may lose a click to a dropped period). The level jumps back up at
    // the first beat, and the engine's level glides over its whole period to a new value, so that
    // click is heard partly before the jump's end: the beats after it are compared with beat 1.
    // The exact law is checked on the null device; here, that the fade is heard beat by beat.
    std::size_t first = 0;
    for (std::size_t i = 1; i < 4 && i < levels.size(); ++i)
        if (levels[i] > levels[first])
            first = i;
    std::map<long, std::map<long, double>> byRepetition; // repetition -> beat -> level
    for (std::size_t i = first; i < onsets.size(); ++i) {
        const long beat = std::lround((onsets[i] - onsets[first]) / 0.5);
        byRepetition[beat / 4][beat % 4] = levels[i];
    }
    int compared = 0;
    for (const auto& [repetition, beats] : byRepetition) {
        if (!beats.count(1))
            continue;
        if (beats.count(0)) {
            EXPECT_GT(beats.at(0), beats.at(1) + 1.0) << "repetition " << repetition;
        }
        for (long k = 2; k < 4; ++k) {
            if (!beats.count(k))
                continue;
            ++compared;
            EXPECT_NEAR(beats.at(k) - beats.at(1), levelAtBeat(double(k)) - levelAtBeat(1.0), 0.5)
                << "beat " << k << " of repetition " << repetition;
        }
    }
    EXPECT_GE(compared, 4) << "the fade is heard over two repetitions at least";
}

} // namespace
