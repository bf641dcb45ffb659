// The main road on the null device, stepped one cycle at a time with the tick driven by the test
// (non-real-time operation): the tagging program's preview model, started through Configuration,
// sounds its clicks where they belong across the loop's wraps, at 120 and at 90 beats per minute,
// and nothing after it is paused; a gain envelope on the row or the master row lowers each beat's
// click by its share of the fade, on the fader's taper.
#include "PreviewModelSupport.h"

#include <CDiskCache.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>

#include <CoreAudio/NullDevice.h>

#include <LoopRow.h>
#include <NumericUtilities.h>

using namespace mmtest;

namespace
{

constexpr UInt32 kCycleFrames = 512;

class PreviewModelPlaybackTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1); }
    void SetUp() override
    {
        ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
        playback = std::make_unique<PreviewModelPlayback>(scratch, true);
        ASSERT_TRUE(playback->configuration->getEngine());
        rate = playback->configuration->getSystemSampleRate();
        ASSERT_GT(rate, 0.0);
    }
    void TearDown() override
    {
        playback.reset();
        AudioNullDeviceSetStepping(false);
    }

    // Plays seconds of cycles, a tick every 0.05 s of them; answers the left channel, up to the
    // first cycle the device does not play (it stopped). The caches serve their queued requests
    // before each cycle, as an offline pull would wait for them.
    std::vector<float> play(double seconds)
    {
        std::vector<float> left;
        std::vector<Float32> cycle(kCycleFrames);
        const auto cycles = std::size_t(seconds * rate / kCycleFrames);
        double sinceTick = 0.0;
        for (std::size_t n = 0; n < cycles; ++n) {
            loop::CSRSampleCache::instance()->serviceRequestsNow();
            loop::CSampleCache::instance()->serviceRequestsNow();
            loop::CDiskCache::instance()->serviceRequestsNow();
            hostTime += std::uint64_t(double(kCycleFrames) / rate * 1e9);
            if (AudioNullDeviceStep(kCycleFrames, hostTime) != noErr)
                break;
            AudioNullDeviceCopyLastOutput(0, cycle.data(), kCycleFrames);
            left.insert(left.end(), cycle.begin(), cycle.end());
            sinceTick += kCycleFrames / rate;
            if (sinceTick >= 0.05) {
                sinceTick -= 0.05;
                playback->middleMan->thread()->threadRunOnce();
            }
        }
        return left;
    }

    lwtest::ScratchDir scratch;
    std::unique_ptr<PreviewModelPlayback> playback;
    double rate = 0.0;
    std::uint64_t hostTime = 1'000'000'000ULL;
};

TEST_F(PreviewModelPlaybackTest, TheClicksLandOnTheBeatAcrossTheLoopsWrapsAndStopAtThePause)
{
    playback->configuration->pauseTransport();
    ASSERT_TRUE(playback->configuration->playingTimeline());
    const std::vector<float> heard = play(10.0);
    ASSERT_EQ(heard.size(), std::size_t(10.0 * rate / kCycleFrames) * kCycleFrames) << "the device plays on";

    float peak = 0.0f;
    for (float x : heard)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.5f) << "the clicks are heard at their level";

    const std::vector<std::size_t> onsets = clickOnsets(heard, 0.05f, std::size_t(0.1 * rate));
    ASSERT_GE(onsets.size(), 18u) << "a click every half second, across four wraps";
    const double beat = 0.5 * rate;
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR(double(onsets[i] - onsets[i - 1]), beat, 1.0) << "click " << i << " at " << onsets[i];

    playback->configuration->pauseTransport();
    EXPECT_FALSE(playback->configuration->playingTimeline());
    // The device stops with the transport; whatever it still plays is silent.
    for (float x : play(1.0))
        ASSERT_LT(std::fabs(x), 1e-4f) << "silent once paused";
}

TEST_F(PreviewModelPlaybackTest, AtTempo90TheLoopIsStretchedToAClickEveryTwoThirdsOfASecond)
{
    playback->model->setTempo(90.0f);
    playback->model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(90.0f);
    playback->model->updateTempoMap();
    playback->configuration->pauseTransport();
    ASSERT_TRUE(playback->configuration->playingTimeline());
    const std::vector<float> heard = play(8.0);

    const std::vector<std::size_t> onsets = clickOnsets(heard, 0.05f, std::size_t(0.1 * rate));
    ASSERT_GE(onsets.size(), 10u) << "a click every two thirds of a second, across two wraps";
    const double beat = 60.0 / 90.0 * rate;
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR(double(onsets[i] - onsets[i - 1]), beat, 0.001 * rate)
            << "click " << i << " at " << onsets[i];
}

TEST_F(PreviewModelPlaybackTest, AGainEnvelopeLowersEachBeatsClickByItsShareOfTheFadeOnTheFadersTaper)
{
    // Envelope values are decibels; between two points the level moves evenly along the fader's
    // taper, so a fade from 0 to -12 dB over 4 beats is not 3 dB a beat.
    const auto levelAtBeat = [](double k) {
        const double a = FaderPositionToDecibels(0.0f), b = FaderPositionToDecibels(-12.0f);
        return double(DecibelsToFaderPosition(float(a + (b - a) * k / 4.0)));
    };
    struct Case {
        const char* what;
        std::shared_ptr<LoopRow> (*row)(MTModel&);
    };
    const Case cases[] = {
        { "row 0's volume", [](MTModel& m) { return m.rowAtIndex(0); } },
        { "the master row's volume", [](MTModel& m) { return m.masterRow(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        playback.reset();
        playback = std::make_unique<PreviewModelPlayback>(scratch, true);
        const std::shared_ptr<LoopRow> row = c.row(*playback->model);
        ASSERT_TRUE(row);
        const std::shared_ptr<Envelope> volume = row->envelopeForParameterID(0);
        ASSERT_TRUE(volume);
        volume->removeAllObjects();
        volume->addObject(std::make_shared<EnvelopePoint>(0.0, 0, 0.0f));
        volume->addObject(std::make_shared<EnvelopePoint>(4.0, 0, -12.0f));
        playback->configuration->pauseTransport();
        ASSERT_TRUE(playback->configuration->playingTimeline());
        const std::vector<float> heard = play(6.0);

        const std::vector<std::size_t> onsets = clickOnsets(heard, 0.01f, std::size_t(0.1 * rate));
        ASSERT_GE(onsets.size(), 8u);
        const auto clickDecibels = [&](std::size_t onset) {
            float peak = 0.0f;
            for (std::size_t i = onset; i < std::min(heard.size(), onset + std::size_t(0.005 * rate)); ++i)
                peak = std::max(peak, std::fabs(heard[i]));
            return 20.0 * std::log10(double(peak));
        };
        // The first click of a repetition is the loud one.
        std::size_t first = 0;
        for (std::size_t i = 1; i < 4; ++i)
            if (clickDecibels(onsets[i]) > clickDecibels(onsets[first]))
                first = i;
        ASSERT_LE(first + 4, onsets.size());
        for (std::size_t k = 1; k < 4; ++k)
            EXPECT_NEAR(
                clickDecibels(onsets[first + k]) - clickDecibels(onsets[first]), levelAtBeat(double(k)), 0.15)
                << "beat " << k;
    }
}

} // namespace
