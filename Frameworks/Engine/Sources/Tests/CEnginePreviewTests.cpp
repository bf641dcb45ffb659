// The file preview on the null device: the preview track as the output buses shape it, the
// preview and the timeline starting and stopping each other's transport only when the other is
// not playing, and the preview refused while an offline bounce pulls the mix by hand.

#include "EngineTrackTables.h"

#include "CAudioSection.h"

#include <gtest/gtest.h>

namespace
{

using enginetest::busOf;
using enginetest::trackOf;
using loop::CAudioSection;
using loop::CEngine;
using loop::CEngineOutputBus;
using loop::CEngineRef;
using loop::CEngineTrack;
using loop::CSequencedObjectRef;
using loop::IEngineTrackBaseRef;

// The section gets no audio source, only its mode: these tests look at tracks, feeders, cues and
// transport state, never at rendered sound.
CSequencedObjectRef oneShotSection()
{
    rurize::CSharedObjectRef<CAudioSection> section(new CAudioSection());
    section->setMode(CAudioSection::kModeOneShot);
    // The returned reference is built from the raw pointer while the local one still holds the
    // section, so the object outlives the hand-over to the base type.
    return CSequencedObjectRef(section.get());
}

UInt32 tracksIn(QZMixer* mixer)
{
    // Starting from zero keeps the result defined if the call fails without writing it; the
    // expectation then records the failure and the caller carries on.
    UInt32 count = 0;
    EXPECT_EQ(QZMixerCountTracks(mixer, &count), noErr);
    return count;
}

// Each test gets a fresh engine, but the output layouts and the name of the failing call are
// shared by the whole process. They are therefore reset on both sides of every test.
class CEnginePreviewTests : public testing::Test
{
protected:
    // Runs once before the first fixture object exists, so the device is chosen before any engine
    // is constructed.
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void SetUp() override
    {
        enginetest::g_failing.clear();
        CEngineOutputBus::freeOutputChannelLayouts();
        CEngineOutputBus::addOutputChannelLayout(enginetest::stereoLayout());
    }
    void TearDown() override
    {
        // Needed even where a test clears the name itself: a fatal assertion returns early and
        // skips the rest of the test body.
        enginetest::g_failing.clear();
        CEngineOutputBus::freeOutputChannelLayouts();
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so it exists before
    // the stereo layout is installed and outlives its removal.
    CEngineRef engine { new CEngine() };
};

TEST_F(CEnginePreviewTests, ThePreviewTrackIsMadeOnceAndReusedWhileItsWidthFits)
{
    const CSequencedObjectRef first = oneShotSection(), second = oneShotSection();
    struct Step {
        const char* what;
        // A null pointer stands for a request with an empty section reference.
        const CSequencedObjectRef* section;
        bool reused;
        std::uint32_t channels;
    };
    const Step steps[] = {
        { "the first request makes a track as wide as the mix", &first, false, 6 },
        { "the same width reuses it and adds the section", &second, true, 6 },
        { "an empty section adds nothing to the reused track", nullptr, true, 6 },
    };
    // Holding the last track here keeps it alive, so a new track cannot turn up at the same
    // address and pass for a reused one. It starts empty, which is why the first step counts as
    // not reused.
    IEngineTrackBaseRef previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared before each request, so whatever the list holds afterwards was created by that
        // request alone.
        enginetest::g_creations.clear();
        IEngineTrackBaseRef track
            = engine->getPreviewTrack(step.section ? *step.section : CSequencedObjectRef());
        ASSERT_TRUE(track);
        EXPECT_EQ(track, engine->getPreviewTrackIfMade());
        EXPECT_EQ(track == previous, step.reused);
        EXPECT_EQ(enginetest::g_creations.empty(), step.reused);
        EXPECT_EQ(track->getNumChannels(), step.channels);
        CEngineTrack& made = trackOf(track);
        EXPECT_TRUE(made.isPreviewTrack());
        // The preview track is nobody's timeline track.
        EXPECT_TRUE(engine->getTracks().empty());
        if (step.section) {
            EXPECT_TRUE(made.findFeederForSection(*step.section));
        }
        if (step.reused) {
            EXPECT_EQ(made.getPannerUIMode(), std::uint32_t('6chn'));
            EXPECT_TRUE(busOf(engine->getMainOutputBus()).isPreviewMuteLinked());
        }
        previous = track;
    }
}

TEST_F(CEnginePreviewTests, ABusBeyondThePreviewTracksChannelsReplacesItWithAWiderOne)
{
    CEngineOutputBus::freeOutputChannelLayouts(); // the 5.1 default: a six-channel main bus
    const CSequencedObjectRef first = oneShotSection(), second = oneShotSection();
    IEngineTrackBaseRef narrow = engine->getPreviewTrack(first);
    ASSERT_TRUE(narrow);
    ASSERT_EQ(narrow->getNumChannels(), 6u);
    // The session's own buses: the main one the preview track plays on, then a 7.1 bus over it.
    ASSERT_EQ(engine->newOutputBus(6), engine->getMainOutputBus());
    QZMixer* main = busOf(engine->getMainOutputBus()).getSubMixer();
    // Counted while the narrow track is still in the mixer. The same count after the replacement
    // means that no extra track was left behind.
    const UInt32 tracksBefore = tracksIn(main);
    IEngineTrackBaseRef surround = engine->newOutputBus(8);
    // The bus is eight channels wide and the sum is eight, so it starts at channel 0 and reaches
    // two channels beyond the six-channel preview track.
    ASSERT_EQ(busOf(surround).getFirstOutputChannel() + surround->getNumChannels(), 8u);
    ASSERT_EQ(engine->getPreviewTrackIfMade(), narrow) << "a new bus alone keeps the preview track";

    enginetest::g_creations.clear();
    IEngineTrackBaseRef wide = engine->getPreviewTrack(second);
    ASSERT_TRUE(wide);
    EXPECT_NE(wide, narrow);
    EXPECT_EQ(engine->getPreviewTrackIfMade(), wide);
    ASSERT_EQ(enginetest::g_creations.size(), 1u);
    EXPECT_EQ(enginetest::g_creations[0].channels, 8u);
    EXPECT_EQ(wide->getNumChannels(), 8u);
    EXPECT_TRUE(trackOf(wide).isPreviewTrack());
    EXPECT_TRUE(trackOf(wide).findFeederForSection(second));
    EXPECT_FALSE(trackOf(wide).findFeederForSection(first)) << "the new track starts with the asked section";
    EXPECT_TRUE(engine->getTracks().empty());

    // The old track left the mixer and the engine: only the test still holds it.
    EXPECT_FALSE(trackOf(narrow).getQZTrack());
    // The one remaining count is this test's own reference; a reference kept by the engine would
    // make it two.
    EXPECT_EQ(narrow->getRefCount(), 1);
    EXPECT_EQ(tracksIn(main), tracksBefore);

    // Asked again at the same width, the wider track is kept and linked to the preview solo.
    enginetest::g_creations.clear();
    EXPECT_EQ(engine->getPreviewTrack({}), wide);
    EXPECT_TRUE(enginetest::g_creations.empty());
    // The panner mode is the same code as for the six-channel track, although this track has eight
    // channels.
    EXPECT_EQ(wide->getPannerUIMode(), std::uint32_t('6chn'));
    EXPECT_TRUE(busOf(engine->getMainOutputBus()).isPreviewMuteLinked());
}

TEST_F(CEnginePreviewTests, ThePreviewWillNotStartDuringAnOfflineBounce)
{
    IEngineTrackBaseRef preview = engine->getPreviewTrack(oneShotSection());
    ASSERT_TRUE(preview);
    engine->setTempo(120.0f);
    // The range is in beats: at 120 BPM and 44,100 Hz a beat lasts 22,050 frames, so the end lies
    // 2,048.5 frames in. The tempo has to be set first for this to hold.
    engine->setBounceRange(0.0, 2048.5 / 22050.0);
    engine->setOfflineBounce(true, 0, true, true);
    ASSERT_TRUE(engine->isPullingManually());
    // Read after the bounce is set up, so the later comparison shows only what the refused start
    // did. The 90 BPM it asked for must not reach the track.
    const float tempo = trackOf(preview).getTempoState()->get().tempo;
    try {
        engine->startPreviewPlay(90.0f);
        ADD_FAILURE() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "CEngine::startPreviewPlay: we're playing manually!");
    }
    EXPECT_FALSE(engine->isPreviewPlaying());
    EXPECT_FALSE(enginetest::transportPlays(*engine));
    EXPECT_EQ(trackOf(preview).getTempoState()->get().tempo, tempo);
    // The bounce goes on as if nothing was asked.
    double position = 0;
    // The first pull moves the position from 0 to 1,024 frames, well inside the 2,048.5-frame
    // range, so there is still material left and the call returns true.
    EXPECT_TRUE(engine->manualPullABuffer(0, &position, nullptr));
    EXPECT_EQ(position, 1024.0);
    engine->setOfflineBounce(false, 0, true, true);
    EXPECT_FALSE(engine->isPullingManually());
}

TEST_F(CEnginePreviewTests, AnOfflineBounceStartsWithNothingCuedOnThePreviewTrack)
{
    // A preview cued before the bounce must not play into it.
    IEngineTrackBaseRef preview = engine->getPreviewTrack(oneShotSection());
    ASSERT_TRUE(preview);
    CEngineTrack& track = trackOf(preview);
    engine->setTempo(120.0f);
    track.cueAudioSection(oneShotSection(), 1000.0, 0.0, 0.0, false, 1.0, 1.0, 0.0);
    // Without a cue waiting here, the empty list after the bounce starts would prove nothing.
    ASSERT_FALSE(track.copyCues().empty());
    engine->setBounceRange(0.0, 2048.5 / 22050.0);
    engine->setOfflineBounce(true, 0, true, true);
    // No buffer has been pulled yet, so entering the bounce is itself what drops the cue.
    EXPECT_TRUE(track.copyCues().empty());
    engine->setOfflineBounce(false, 0, true, true);
}

TEST_F(CEnginePreviewTests, AFailingTrackCreationLeavesNoPreviewTrack)
{
    // Makes the named mixer call fail, so the engine has to hand back an empty reference and keep
    // no half-made track.
    enginetest::g_failing = "QZMixerCreateTrack";
    EXPECT_FALSE(engine->getPreviewTrack(oneShotSection()));
    EXPECT_FALSE(engine->getPreviewTrackIfMade());
    // Lifted before the start below, so that the preview stays silent for want of a track and not
    // because of the injected failure.
    enginetest::g_failing.clear();
    // Nothing to play: the preview does not start.
    engine->startPreviewPlay(120.0f);
    EXPECT_FALSE(engine->isPreviewPlaying());
    EXPECT_FALSE(enginetest::transportPlays(*engine));
    // The next request makes one again.
    EXPECT_TRUE(engine->getPreviewTrack({}));
}

// The two players overlap in both orders: the timeline joins a preview and outlasts it, then a
// preview joins the timeline and outlasts it. The transport must run as long as either one plays.
TEST_F(CEnginePreviewTests, PreviewAndTimelineStopTheTransportOnlyWhenTheOtherIsNotPlaying)
{
    IEngineTrackBaseRef preview = engine->getPreviewTrack(oneShotSection());
    ASSERT_TRUE(preview);
    CEngineTrack& track = trackOf(preview);
    engine->setTempo(120.0f);

    engine->startPreviewPlay(90.0f);
    EXPECT_TRUE(engine->isPreviewPlaying());
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_TRUE(enginetest::transportPlays(*engine));
    // Started alone, the preview puts its own tempo on its track in place of the engine's 120 BPM.
    EXPECT_EQ(track.getTempoState()->get().tempo, 90.0f);

    engine->start();
    // The timeline is still playing, so only the preview ends. At 120 BPM, 44,100 frames are one
    // second or two beats; a map left at the preview's 90 BPM would give 1.5.
    engine->stopPreviewPlay();
    EXPECT_FALSE(engine->isPreviewPlaying());
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_TRUE(enginetest::transportPlays(*engine));
    // The timeline's tempo map stays.
    EXPECT_DOUBLE_EQ(engine->framesToBeats(44100.0, nullptr), 2.0);

    // Beside a playing timeline the preview neither resets nor retimes anything.
    engine->startPreviewPlay(60.0f);
    EXPECT_TRUE(engine->isPreviewPlaying());
    // The track keeps the 90 BPM of the first start; the 60 asked for here is ignored because the
    // timeline is running.
    EXPECT_EQ(track.getTempoState()->get().tempo, 90.0f);
    engine->stop();
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_TRUE(enginetest::transportPlays(*engine));

    // Now nothing else plays, so this stop also halts the transport, zeroes its host time and
    // empties the tempo map.
    engine->stopPreviewPlay();
    EXPECT_FALSE(engine->isPreviewPlaying());
    EXPECT_FALSE(enginetest::transportPlays(*engine));
    EXPECT_TRUE(track.copyCues().empty());
    EXPECT_EQ(engine->getTransportHostTime(), 0u);
    // The framework sends the tempo list again before the next start.
    EXPECT_EQ(engine->framesToBeats(44100.0, nullptr), 0.0);

    // A second stop finds nothing to do.
    engine->stopPreviewPlay();
    EXPECT_FALSE(engine->isPreviewPlaying());
}

TEST_F(CEnginePreviewTests, TheTimelineFlushesThePreviewTrackAndTellsItTheTempoUnlessThePreviewPlays)
{
    const CSequencedObjectRef section = oneShotSection();
    IEngineTrackBaseRef preview = engine->getPreviewTrack(section);
    ASSERT_TRUE(preview);
    CEngineTrack& track = trackOf(preview);
    engine->setTempo(120.0f);
    engine->addTempoEvent(90.0f, 4.0);
    EXPECT_EQ(track.getTempoState()->get().pendingTempo, 90.0f);
    // The change sits at beat 4, and four beats of 22,050 frames at 120 BPM make 88,200 frames.
    EXPECT_EQ(track.getTempoState()->get().pendingChangeFrame, 88200.0);

    for (bool previewing : { false, true }) {
        SCOPED_TRACE(previewing ? "beside a preview" : "alone");
        // Far ahead, so the render thread leaves the cue waiting.
        track.cueAudioSection(section, 1000.0, 0.0, 0.0, false, 1.0, 1.0, 0.0);
        ASSERT_FALSE(track.copyCues().empty());
        if (previewing)
            engine->startPreviewPlay(120.0f);
        engine->start();
        engine->stop();
        // Alone, a start and stop of the timeline removes the waiting cue; beside a running
        // preview the cue must survive both calls.
        EXPECT_EQ(track.copyCues().empty(), !previewing);
        // In the second pass this is what removes the surviving cue. In the first, no preview is
        // playing and the list is already empty.
        engine->stopPreviewPlay();
        EXPECT_TRUE(track.copyCues().empty());
    }
}

TEST_F(CEnginePreviewTests, ResetPlaybackReturnsTheTransportToThePlayheadOnlyWhileNothingPlays)
{
    QZTransport* transport = nullptr;
    ASSERT_EQ(QZMixerGetTransport(engine->getMixer(), &transport), 0);
    engine->setTempo(120.0f);
    engine->locate(2.0);
    // Two beats at 120 BPM are one second, hence 44,100 frames.
    ASSERT_EQ(enginetest::transportStartFrames(*engine), 44100.0);

    // Moves the transport without telling the engine, so the playhead still says beat 2 and the
    // reset has a difference to repair.
    ASSERT_EQ(QZTransportSetStartTime(transport, 0.0), 0);
    engine->resetPlayback();
    EXPECT_EQ(enginetest::transportStartFrames(*engine), 44100.0);
    EXPECT_DOUBLE_EQ(engine->getPlayheadLocation(), 2.0);

    ASSERT_TRUE(engine->getPreviewTrack({}));
    engine->startPreviewPlay(120.0f);
    ASSERT_TRUE(engine->isPreviewPlaying());
    engine->locate(4.0);
    // Read after the locate, so that resetPlayback is the only engine call between the two
    // readings being compared.
    const Float64 playing = enginetest::transportStartFrames(*engine);
    engine->resetPlayback();
    EXPECT_EQ(enginetest::transportStartFrames(*engine), playing);
    engine->stopPreviewPlay();
}

} // namespace
