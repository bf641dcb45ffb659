// The movie view's sound: it plays at the view's volume, is silent while muted without losing the
// volume, and starts, stops and goes back to the beginning with the picture.

#include <AppKit/MovieView.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <limits>

namespace
{

// Drives a movie view through volume, mute, start, stop, rewind and replacement, and checks what
// it tells its sound. RecordingSound plays nothing: it logs starts and stops in order and keeps
// the last gain it was given. ShortMovieView fixes the length and the frame rate, so playback can
// reach its end quickly. The fixture gives the view a movie and a sound before each test, and the
// tests then compare the log after each step.
class RecordingSound : public AppKit::MovieSound
{
public:
    void startAtTime(double seconds) override { log << QStringLiteral("start %1").arg(seconds); }
    void stop() override { log << QStringLiteral("stop"); }
    void setGain(float value) override { gain = value; }

    QStringList log;
    // No gain the tests expect is negative, so -1 would show that setGain was never called.
    float gain = -1.0f;
};

// A movie of 25 frames a second lasting 0.2 seconds.
class ShortMovieView : public AppKit::MovieView
{
protected:
    // At 25 frames a second this makes 5 frames, short enough for a test to wait for the end.
    double movieDurationSeconds() const override { return 0.2; }
    double movieFrameRate() const override { return 25.0; }
};

// The application exists before the view.
struct WidgetsFirst {
    WidgetsFirst() { lwtest::widgetsApp(); }
};

// C++ constructs bases before members, so WidgetsFirst has the application ready when view is
// constructed. SetUp would be too late for that.
class MovieViewSoundTest : public ::testing::Test, private WidgetsFirst
{
protected:
    void SetUp() override
    {
        view.setMovie(movie);
        view.setSound(sound);
    }

    std::shared_ptr<AppKit::Movie> movie = std::make_shared<AppKit::Movie>(nullptr);
    std::shared_ptr<RecordingSound> sound = std::make_shared<RecordingSound>();
    ShortMovieView view;
};

TEST_F(MovieViewSoundTest, TheSoundPlaysAtTheVolumeAndIsSilentWhileMuted)
{
    EXPECT_FLOAT_EQ(1.0f, sound->gain); // a new sound takes the view's gain at once
    struct Step {
        const char* what;
        bool muted;
        float volume;
        float gain;
    };
    // The steps build on each other, as they share one view. Muting at 0.5 gives gain 0, setting
    // 0.25 while muted keeps it at 0, and unmuting brings out 0.25. Out of range, 1.5 gives gain 1
    // and -0.5 gives 0, though volume() still answers the number that was set.
    const Step steps[] = {
        { "half", false, 0.5f, 0.5f },
        { "muted", true, 0.5f, 0.0f },
        { "volume changed while muted", true, 0.25f, 0.0f },
        { "unmuted: the volume set meanwhile", false, 0.25f, 0.25f },
        { "above the range", false, 1.5f, 1.0f },
        { "below the range", false, -0.5f, 0.0f },
        { "not a number", false, std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        view.setVolume(s.volume);
        view.setMuted(s.muted);
        EXPECT_FLOAT_EQ(s.gain, sound->gain);
        EXPECT_EQ(s.muted, view.isMuted());
        // NaN is not equal to itself, so the comparison would fail even if the view kept the
        // value.
        if (!std::isnan(s.volume)) {
            EXPECT_FLOAT_EQ(s.volume, view.volume());
        }
    }
}

TEST_F(MovieViewSoundTest, TheSoundStartsStopsAndRewindsWithThePicture)
{
    view.start();
    view.start(); // already playing
    EXPECT_EQ(QStringList { "start 0" }, sound->log);
    // Rewinding during playback stops the sound and starts it again at 0, which adds two entries
    // to the log.
    view.gotoBeginning();
    EXPECT_EQ((QStringList { "start 0", "stop", "start 0" }), sound->log);
    view.stop();
    view.stop(); // already stopped
    EXPECT_EQ((QStringList { "start 0", "stop", "start 0", "stop" }), sound->log);

    sound->log.clear();
    view.gotoBeginning(); // stopped: no sound
    EXPECT_TRUE(sound->log.isEmpty());
    view.start();
    // Nothing calls stop() here; the wait runs until the view ends playback by itself, and the
    // "stop" in the log comes from that.
    ASSERT_TRUE(lwtest::spinUntil([&] { return !view.isPlaying(); }));
    EXPECT_EQ((QStringList { "start 0", "stop" }), sound->log) << "the movie's end stops its sound";
}

TEST_F(MovieViewSoundTest, AChangeOfMovieOrSoundDuringPlaybackHandsTheSoundOver)
{
    view.start();
    auto later = std::make_shared<RecordingSound>();
    // Muting comes before the change of sound, so the gain of 0 on the new sound shows that it
    // receives the view's present state and not full volume.
    view.setMuted(true);
    view.setSound(later);
    EXPECT_EQ((QStringList { "start 0", "stop" }), sound->log);
    EXPECT_EQ(QStringList { "start 0" }, later->log);
    EXPECT_FLOAT_EQ(0.0f, later->gain);

    // A new movie stops the sound and does not start it again: the log ends with "stop".
    view.setMovie(std::make_shared<AppKit::Movie>(nullptr));
    EXPECT_EQ((QStringList { "start 0", "stop" }), later->log);
    view.setMovie(nullptr);
    view.start(); // no movie: nothing plays
    EXPECT_EQ((QStringList { "start 0", "stop" }), later->log);
}

} // namespace
