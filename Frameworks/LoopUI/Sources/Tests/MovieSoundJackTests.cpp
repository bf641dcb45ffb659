// A movie view's sound on a private JACK server: a movie with a 1 kHz tone plays through the
// view at its volume (recorded with jack_capture, measured by sox), muting silences it and
// unmuting brings it back at the same volume, and stopping the view stops it.

#include "DraggableMovieView.h"

#include <VideoSource.h>

#include <JackCapture.h>
#include <WidgetsTestApp.h>

#include <cmath>

namespace
{

class MovieSoundJackTests : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 256); }

    void SetUp() override
    {
        lwtest::widgetsApp();
        if (!readyToCapture())
            GTEST_SKIP() << m_whyNot;
    }

    // A mono 44.1 kHz tone at ffmpeg's default amplitude of 1/8 under a small picture, long
    // enough for every capture of a test.
    std::string toneMovie()
    {
        const std::string path = (m_scratch.path() / "tone.mov").string();
        lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:d=30 "
                              "-f lavfi -i sine=f=1000:r=44100:d=30 -c:v mpeg4 -c:a pcm_s16le '"
            + path + "'");
        return path;
    }

    // The loudest 50 ms of what the ports play over half a second: a period a loaded machine
    // drops does not lower it.
    static double playedDecibels() { return lwtest::capturedRMSDecibels(2, "RMS Pk dB")[0]; }

    lwtest::ScratchDir m_scratch;
};

TEST_F(MovieSoundJackTests, TheToneFollowsTheVolumeMuteAndStop)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(toneMovie()));
    ASSERT_TRUE(source);
    DraggableMovieView view;
    view.setVideoSource(source);
    ASSERT_TRUE(view.sound());
    view.start();
    ASSERT_TRUE(view.isPlaying());

    // A sine of amplitude 1/8 has an RMS level of 20 log10(0.125 / sqrt 2) dB.
    const double expected = 20.0 * std::log10(0.125 / std::sqrt(2.0));
    // The mono track plays at its own level on both sides.
    const auto levels = lwtest::capturedRMSDecibels(2, "RMS Pk dB");
    EXPECT_NEAR(levels[1], expected, 1.0);
    EXPECT_NEAR(levels[2], expected, 1.0);
    const double full = levels[0];

    view.setVolume(0.5f);
    const double half = playedDecibels();
    EXPECT_NEAR(half - full, 20.0 * std::log10(0.5), 0.5);

    view.setMuted(true);
    EXPECT_LT(playedDecibels(), -90.0);
    view.setMuted(false);
    EXPECT_NEAR(playedDecibels(), half, 0.5);

    view.stop();
    EXPECT_LT(playedDecibels(), -90.0);
    view.gotoBeginning();
    view.start();
    EXPECT_NEAR(playedDecibels(), half, 0.5);
}

} // namespace
