// The preview on the real playback engine and the null device, stepped one cycle at a time on the
// test's thread: files made by sox (a 2-bar loop tagged with root note A, a file longer than the
// one-shot threshold, a missing file) are heard, or leave no preview.
#include "MatchMakerSupport.h"
#include "PreviewFileSupport.h"

#include <CCoreAudioFileWriter.h>
#include <CDiskCache.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/NullDevice.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace mmtest;

namespace
{

// Gives a MatchMaker files to preview and judges the result by the samples the null device
// rendered. The fixture sets a model, which brings the engine; a test then sets a preview, starts
// it and calls the stepping helpers, which serve the sample caches and render one cycle per pass.
// With stepping on, a test decides between which two cycles a change falls. The last test steps
// from a second thread instead, so that changes and rendering overlap.
constexpr UInt32 kCycleFrames = 512;

QUrl urlOf(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

// A stereo 440 Hz sine at 44.1 kHz; tagged as a loop of beats with root note A when beats > 0.
std::string soxFile(
    const lwtest::ScratchDir& scratch, const std::string& name, double seconds, std::uint32_t beats)
{
    // With beats 0 the optional stays empty and sineFile returns the file as sox wrote it;
    // otherwise the loop description is written into it afterwards.
    return sineFile(scratch, name, seconds, beats == 0 ? std::nullopt : std::optional(loopInA(beats)));
}

// Members are destroyed in reverse order, so matchMaker goes first, while the model in sample and
// the files in scratch still exist. Keep it declared last.
class PreviewEngineTests : public ::testing::Test
{
protected:
    // Runs before the first fixture, and so its MatchMaker, is constructed. The final 1 replaces a
    // value already in the environment.
    static void SetUpTestSuite() { setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1); }
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        // Zero is not silence for these two settings: the tests expect to hear the sine with both
        // at 0. Setting them here keeps a stored preference from shifting the levels.
        ZodiZerivazeriz::setFloat(0.0f, kPreviewVolumeKey);
        ZodiZerivazeriz::setFloat(0.0f, kMasterVolumeKey);
        // The threshold lies between the lengths the tests use: 4-second files stay loops, the
        // 6-second one becomes a one-shot.
        ZodiZerivazeriz::setFloat(5.0f, kOneShotDeniedThresholdKey);
        // Stepping is on before newModel brings up the engine, so cycles come from the tests' own
        // steps.
        ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
        sample = previewModel(soxSource(scratch, "row.wav", 2));
        matchMaker.newModel(sample.model.get());
        ASSERT_TRUE(matchMaker.getEngine());
    }
    void TearDown() override
    {
        // The preview goes first, then the model pointer is taken back while sample still owns the
        // model. Stepping is a setting of the device, not of this fixture, so it is put back for
        // whatever runs next.
        matchMaker.stopPreview();
        matchMaker.setPreview(QUrl());
        matchMaker.newModel(nullptr);
        AudioNullDeviceSetStepping(false);
    }

    // Cycles until the device plays something above -40 dB; the cycle it did, or -1 within limit.
    int cyclesToSound(int limit = 200)
    {
        std::vector<Float32> left(kCycleFrames);
        for (int cycle = 0; cycle < limit; ++cycle) {
            // Serving the caches by hand before each step answers what earlier cycles asked for,
            // so the result does not hang on the timing of another thread.
            loop::CSRSampleCache::instance()->serviceRequestsNow();
            loop::CSampleCache::instance()->serviceRequestsNow();
            loop::CDiskCache::instance()->serviceRequestsNow();
            // The time moves on by one cycle's length in nanoseconds: 512 / 44100 s = 11'609'977
            // ns. The default limit of 200 cycles is thus about 2.3 s of audio.
            if (AudioNullDeviceStep(kCycleFrames, 1'000'000'000ULL + std::uint64_t(cycle) * 11'609'977ULL)
                != noErr)
                return -1;
            AudioNullDeviceCopyLastOutput(0, left.data(), kCycleFrames);
            // -40 dB is 10^(-40 / 20) = 0.01. The whole cycle is searched because a sine passes
            // through zero and single samples may be tiny.
            for (Float32 x : left)
                if (std::fabs(x) > 0.01f)
                    return cycle;
        }
        return -1;
    }

    // The loudest sample of both channels over that many cycles; -1 when the device failed.
    float peakOver(int cycles)
    {
        std::vector<Float32> channel(kCycleFrames);
        float peak = 0.0f;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            loop::CSRSampleCache::instance()->serviceRequestsNow();
            loop::CSampleCache::instance()->serviceRequestsNow();
            loop::CDiskCache::instance()->serviceRequestsNow();
            // A failed step returns -1, which a peak of absolute values can't be, so a broken
            // device is not taken for silence.
            if (AudioNullDeviceStep(kCycleFrames, 2'000'000'000ULL + std::uint64_t(cycle) * 11'609'977ULL)
                != noErr)
                return -1.0f;
            for (UInt32 c = 0; c < 2; ++c) {
                AudioNullDeviceCopyLastOutput(c, channel.data(), kCycleFrames);
                for (Float32 x : channel)
                    peak = std::max(peak, std::fabs(x));
            }
        }
        return peak;
    }

    lwtest::ScratchDir scratch;
    SampleModel sample;
    MatchMaker matchMaker;
};

TEST_F(PreviewEngineTests, ATaggedLoopAndALongFileAreHeardAndTheLongOnePlaysAsAOneShot)
{
    struct Case {
        const char* what;
        double seconds;
        std::uint32_t beats;
        std::uint8_t sourceType;
    };
    // Both files carry a loop tag that fits 120 BPM (8 beats * 0.5 s = 4 s, 12 * 0.5 s = 6 s);
    // only the length against the 5-second threshold changes the expected source type.
    const Case cases[] = {
        { "a 2-bar loop at 120 BPM with root note A", 4.0, 8, 0 },
        { "longer than the one-shot threshold", 6.0, 12, 1 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = matchMaker.setPreview(
            urlOf(soxFile(scratch, "f" + std::to_string(n++) + ".aif", c.seconds, c.beats)));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->sourceType(), c.sourceType);
        EXPECT_EQ(source->midiRootNote(), 57u);
        // Key 69 is an A, as is the tag's root note 57 an octave below, so the key and the file
        // agree.
        matchMaker.startPreviewWithTempo(120.0f, 69, false);
        EXPECT_TRUE(matchMaker.isPreviewing());
        EXPECT_GE(cyclesToSound(), 0) << "the preview is heard";
        matchMaker.stopPreview();
        EXPECT_FALSE(matchMaker.isPreviewing());
    }
}

TEST_F(PreviewEngineTests, NilAndAMissingFileLeaveNoPreviewAndAnotherFileTakesOverAPlayingOne)
{
    auto first = matchMaker.setPreview(urlOf(soxFile(scratch, "first.aif", 4.0, 8)));
    ASSERT_TRUE(first);
    matchMaker.startPreviewWithTempo(120.0f, 69, false);
    ASSERT_TRUE(matchMaker.isPreviewing());
    auto second = matchMaker.setPreview(urlOf(soxFile(scratch, "second.aif", 4.0, 8)));
    ASSERT_TRUE(second);
    EXPECT_TRUE(matchMaker.isPreviewing()) << "the preview carries on with the new file";
    EXPECT_EQ(matchMaker.preview().get(), second.get());

    // The first pass takes away the file that is playing; the second starts from the empty state
    // the first one left. In both, starting must change nothing.
    for (const QUrl& url : { QUrl(), urlOf((scratch.path() / "missing.aif").string()) }) {
        EXPECT_FALSE(matchMaker.setPreview(url));
        EXPECT_FALSE(matchMaker.preview());
        EXPECT_FALSE(matchMaker.previewAudioSection());
        EXPECT_FALSE(matchMaker.isPreviewing());
        matchMaker.startPreviewWithTempo(120.0f, 69, false);
        EXPECT_FALSE(matchMaker.isPreviewing()) << "nothing to start";
    }
}

// The main output's meters while a sine plays on the preview track: one level per channel, and
// twice the amplitude reads 20 log10(2) = 6.02 dB higher.
TEST_F(PreviewEngineTests, TheMetersReadADoubledSineSixDecibelsHigher)
{
    std::vector<float> peaks;
    for (double amplitude : { 0.25, 0.5 }) {
        SCOPED_TRACE(amplitude);
        const std::string file
            = sineFile(scratch, "amp" + number(amplitude) + ".aif", 4.0, loopInA(8), amplitude);
        ASSERT_TRUE(matchMaker.setPreview(urlOf(file)));
        matchMaker.startPreviewWithTempo(120.0f, 69, false);
        ASSERT_GE(cyclesToSound(), 0);
        // The meter is read after every cycle and the highest reading kept, so the comparison does
        // not depend on where in the sine one cycle happens to end.
        float peak = -96.0f;
        for (int cycle = 0; cycle < 40; ++cycle) {
            // A limit of 1 steps exactly one cycle and also demands sound in it: 512 frames hold
            // about five periods of 440 Hz.
            ASSERT_GE(cyclesToSound(1), 0);
            const std::vector<float> levels = matchMaker.getMetersForRow(-1);
            ASSERT_EQ(levels.size(), 2u) << "one level per channel of the main output";
            peak = std::max(peak, levels[0]);
        }
        matchMaker.stopPreview();
        peaks.push_back(peak);
    }
    EXPECT_GT(peaks[0], -40.0f) << "the sine reached the meter";
    EXPECT_NEAR(peaks[1] - peaks[0], 6.02f, 0.1f);
}

// The master mute silences the whole mix, the preview with it, and unmuting brings it back.
TEST_F(PreviewEngineTests, AMutedMasterIsHeardAsSilenceUntilUnmuted)
{
    ASSERT_TRUE(matchMaker.setPreview(urlOf(soxFile(scratch, "muted.aif", 4.0, 8))));
    matchMaker.startPreviewWithTempo(120.0f, 69, false);
    // Sound is required before muting, so the silence measured later is the mute's doing and not a
    // preview that never began.
    ASSERT_GE(cyclesToSound(), 0);
    const loop::IEngineRef engine = matchMaker.getEngine();
    engine->setMasterMute(true);
    peakOver(1); // the mute glides in over the first frames
    EXPECT_EQ(peakOver(40), 0.0f);
    engine->setMasterMute(false);
    // The peak is taken over 40 cycles, about 0.46 s, so a glide back from silence at the start
    // does not matter.
    EXPECT_GT(peakOver(40), 0.1f);
    matchMaker.stopPreview();
}

TEST_F(PreviewEngineTests, AReplacedSectionLivesUntilTheCurrentEventIsOver)
{
    const QUrl first = urlOf(soxFile(scratch, "first.aif", 4.0, 8));
    const QUrl second = urlOf(soxFile(scratch, "second.aif", 4.0, 8));
    struct Case {
        const char* what;
        std::function<void()> replace;
    };
    const Case cases[] = {
        { "by another file", [&] { matchMaker.setPreview(second); } },
        { "by no file", [&] { matchMaker.setPreview(QUrl()); } },
        { "by no section", [&] { matchMaker.setPreviewAudioSection(nullptr); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(matchMaker.setPreview(first));
        matchMaker.startPreviewWithTempo(120.0f, 69, false);
        ASSERT_GE(cyclesToSound(), 0);
        // A weak pointer watches the section without keeping it alive; a shared one here would
        // make the last check fail.
        const std::weak_ptr<AudioSection> replaced = matchMaker.previewAudioSection();
        c.replace();
        EXPECT_FALSE(replaced.expired()) << "a render cycle under way may still read it";
        // No event loop runs during a test, so queued work, the release among it, has to be run by
        // hand.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(replaced.expired()) << "released once the event is over";
        matchMaker.stopPreview();
    }
}

// The device renders on its own thread while the preview changes files under it (AddressSanitizer
// finds a section released under a cycle).
TEST_F(PreviewEngineTests, ReplacingFilesWhileTheDeviceRendersReleasesNothingInUse)
{
    const QUrl files[]
        = { urlOf(soxFile(scratch, "a.aif", 4.0, 8)), urlOf(soxFile(scratch, "b.aif", 4.0, 8)) };
    ASSERT_TRUE(matchMaker.setPreview(files[0]));
    matchMaker.startPreviewWithTempo(120.0f, 69, false);
    std::atomic<bool> stop { false };
    // The thread uses stop by reference, so it must be joined before this function returns. The
    // loop below therefore uses EXPECT, not ASSERT: an early return would destroy a joinable
    // std::thread, which ends the program.
    std::thread device([&] {
        for (std::uint64_t cycle = 0; !stop.load(); ++cycle)
            AudioNullDeviceStep(kCycleFrames, 1'000'000'000ULL + cycle * 11'609'977ULL);
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(matchMaker.setPreview(files[i % 2]));
        // Lets the delayed releases happen now, while the other thread is rendering, instead of
        // piling up until the end.
        QCoreApplication::processEvents();
    }
    stop = true;
    device.join();
    EXPECT_TRUE(matchMaker.isPreviewing());
}

} // namespace
