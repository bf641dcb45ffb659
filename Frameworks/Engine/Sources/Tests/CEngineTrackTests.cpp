// Engine tracks on the null device: the track, allocation and suspension tables, what a track
// keeps when its mix-engine track is made again, and cueing sections and silence onto a track.

#include "EngineTrackTables.h"
#include "RawStripValues.h"

#include "AllocationCounter.h"
#include "CAudioSection.h"
#include "CFeeder.h"
#include "CFileAudioSource.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <CoreFoundation/CFNotificationCenter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace
{

using enginetest::trackOf;
using loop::CAudioSection;
using loop::CEngine;
using loop::CEngineOutputBus;
using loop::CEngineTrack;
using loop::CSequencedObjectRef;
using loop::IEngineTrackBaseRef;

class CEngineTrackTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void TearDown() override { CEngineOutputBus::freeOutputChannelLayouts(); }
};

TEST_F(CEngineTrackTests, TrackConstructionAndRecreation)
{
    loop::CEngineRef engine(new CEngine());
    enginetest::runEngineTrackTable(*engine);
}

TEST_F(CEngineTrackTests, OutputBusChannelAllocation)
{
    enginetest::runChannelAllocationTable(2); // the null device is stereo
}

TEST_F(CEngineTrackTests, FailedGraphChangesResumeAPlayingTransport)
{
    enginetest::runSuspensionTable();
}

TEST_F(CEngineTrackTests, ReconnectedBusEnablesItsTracks)
{
    loop::CEngineRef engine(new CEngine());
    IEngineTrackBaseRef bus = engine->newOutputBus(2);
    IEngineTrackBaseRef strip = engine->newTrack({}, 2, bus);
    ASSERT_TRUE(strip->isEnabled());
    enginetest::busOf(bus).disconnectOutputChannels();
    strip->disable(0.0);
    ASSERT_FALSE(strip->isEnabled());
    enginetest::busOf(bus).setNumChannels(2);
    EXPECT_TRUE(enginetest::busOf(bus).isConnected());
    EXPECT_TRUE(strip->isEnabled());
    engine->deleteTrack(strip);
}

TEST_F(CEngineTrackTests, EngineMixerBusesFollowTheOutputBuses)
{
    loop::CEngineRef engine(new CEngine());
    IEngineTrackBaseRef bus = engine->newOutputBus(2);
    IEngineTrackBaseRef strip = engine->newTrack({}, 2, bus);
    QZOutputBus* stray = nullptr;
    ASSERT_EQ(QZMixerCreateOutputBus(engine->getMixer(), 2, 2, &stray), 0);
    auto starts = [&] {
        std::vector<UInt32> firsts;
        for (const auto& range : engine->listQZOutputBuses(""))
            firsts.push_back(range.firstChannel);
        return firsts;
    };
    ASSERT_EQ(starts().size(), 2u);
    engine->updateQZOutputBusUsage();
    EXPECT_EQ(starts(), std::vector<UInt32> { 0 }) << "only the bus nothing plays into goes";

    // Widening unplugs the bus's tracks and plugs them back in on the new range.
    QZOutputBus* qz = enginetest::busOf(bus).getQZOutputBus();
    engine->resizeOutputBus(&enginetest::busOf(bus), qz, 0, 8);
    ASSERT_NE(qz, nullptr);
    UInt32 first = 99, channels = 0;
    ASSERT_EQ(QZMixerGetOutputBusInfo(engine->getMixer(), qz, &first, &channels), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(channels, 8u);
    EXPECT_GE(enginetest::mixChannels(*engine), 8u);
    EXPECT_NE(trackOf(strip).getQZTrack(), nullptr);
    EXPECT_EQ(engine->getSuspendCount(), 0u);
    engine->deleteTrack(strip);
}

// The loudest sample of the engine's whole mix over the second half of a render, once the
// level changes set before it have settled.
float heardPeak(CEngine& engine)
{
    const UInt32 channels = enginetest::mixChannels(engine);
    const std::vector<Float32> mix = enginetest::renderOffline(engine, 4096, channels);
    const std::vector<Float32> late(mix.begin() + std::ptrdiff_t(mix.size() / 2), mix.end());
    float peak = 0.0f;
    for (UInt32 channel = 0; channel < channels; ++channel)
        peak = std::max(peak, enginetest::peakOf(late, channels, channel));
    return peak;
}

// Tracks on buses of up to eight channels, on a device as wide, so that no down mix stands in the
// way of an offline render.
class WideDeviceTests : public CEngineTrackTests
{
protected:
    void SetUp() override { ASSERT_EQ(AudioNullDeviceSetOutputChannelCount(8), noErr); }
    void TearDown() override
    {
        AudioNullDeviceSetOutputChannelCount(2);
        CEngineTrackTests::TearDown();
    }
};

// A track given a new mix-engine track keeps there what it was given (its level, mute, bypass,
// meter and, at the same width, its pan), and its parameters reach that track alone: the old
// one goes back to the mix engine's pool, from which the next strip of its kind takes it.
TEST_F(WideDeviceTests, ARemadeTrackKeepsItsSettingsAndItsParametersReachOnlyItsOwnTrack)
{
    using enginetest::rawBypassOf;
    using enginetest::rawLevelOf;
    using enginetest::rawPanOf;
    using enginetest::rawSwitchOf;
    struct Case {
        const char* remake;
        std::uint32_t trackChannels, busChannels;
        std::function<void(CEngineTrack&)> run;
        bool keepsPan; // the same width, and a panner on both tracks
        bool metered; // the new track has a pan module, which the meter reads
        bool oldGoesToNext; // a track of other features: the old one waits in the pool
    } const cases[] = {
        { "six channels from two", 2, 6, [](CEngineTrack& t) { t.setNumChannels(6); }, false, true, false },
        { "eight channels", 2, 6, [](CEngineTrack& t) { t.setNumChannels(8); }, false, false, true },
        { "locked on", 2, 2, [](CEngineTrack& t) { t.lockEnabled(true); }, true, true, false },
        { "mono, locked on without panner", 1, 2, [](CEngineTrack& t) { t.lockEnabled(true); }, false, false,
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remake);
        loop::CEngineRef engine(new CEngine());
        const IEngineTrackBaseRef bus = engine->newOutputBus(c.busChannels);
        const IEngineTrackBaseRef remade = engine->newTrack({}, c.trackChannels, bus);
        CEngineTrack& track = trackOf(remade);
        remade->getParameter(0)->setCurrentValue(-9.0f);
        remade->getParameter(1)->setCurrentValue(40.0f);
        remade->getParameter(2)->setCurrentValue(1.0f);
        remade->getParameter(4)->setCurrentValue(1.0f);
        QZTrack* const old = track.getQZTrack();
        const Float32 level = rawLevelOf(old);
        const Float32 pan = rawPanOf(old);

        c.run(track);
        QZTrack* const own = track.getQZTrack();
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(rawLevelOf(own), level);
        EXPECT_EQ(rawSwitchOf(QZTrackGetMuteParameter, own), 1.0f);
        EXPECT_TRUE(rawBypassOf(own));
        if (c.keepsPan) {
            EXPECT_EQ(rawPanOf(own), pan);
        }

        const IEngineTrackBaseRef next = engine->newTrack({}, 2, bus);
        QZTrack* const nextOwn = trackOf(next).getQZTrack();
        ASSERT_EQ(nextOwn == old, c.oldGoesToNext);
        const Float32 nextLevel = rawLevelOf(nextOwn);
        enginetest::SampleSupplier tone { { std::vector<Float32>(4096, 0.5f) } };
        tone.installOn(track, engine->getEngineSampleRate());
        remade->getParameter(2)->setCurrentValue(0.0f);
        remade->getParameter(4)->setCurrentValue(0.0f);
        remade->getParameter(0)->setCurrentValue(-20.0f);
        EXPECT_NEAR(rawLevelOf(own), loop::DBToLinear(-20.0f), 1e-6f);
        EXPECT_EQ(rawSwitchOf(QZTrackGetMuteParameter, own), 0.0f);
        EXPECT_EQ(rawLevelOf(nextOwn), nextLevel) << "the next strip's level";
        EXPECT_EQ(rawSwitchOf(QZTrackGetMuteParameter, nextOwn), 0.0f) << "the next strip's mute";

        const float quiet = heardPeak(*engine);
        remade->getParameter(0)->setCurrentValue(0.0f);
        const float loud = heardPeak(*engine);
        ASSERT_GT(loud, 0.0f);
        EXPECT_NEAR(quiet / loud, loop::DBToLinear(-20.0f), 1e-3f);
        if (c.metered) {
            float meters[8];
            std::uint32_t count = 8;
            remade->getMeterLevels(&count, meters);
            EXPECT_GT(*std::max_element(meters, meters + count), -96.0f) << "the meter";
        }
        remade->getParameter(2)->setCurrentValue(1.0f);
        EXPECT_EQ(heardPeak(*engine), 0.0f) << "muted";

        engine->deleteTrack(next);
        engine->deleteTrack(remade);
    }
}

// Another strip's solo holds a track's mute on, over the user's own state; a track remade
// meanwhile stays held and keeps that state for when the solo ends.
TEST_F(CEngineTrackTests, ATrackRemadeUnderAnotherStripsSoloKeepsItsOwnMuteBeneath)
{
    for (const float userMute : { 0.0f, 1.0f }) {
        SCOPED_TRACE(testing::Message() << "own mute " << userMute);
        loop::CEngineRef engine(new CEngine());
        const IEngineTrackBaseRef bus = engine->newOutputBus(6);
        const IEngineTrackBaseRef remade = engine->newTrack({}, 2, bus);
        const IEngineTrackBaseRef soloed = engine->newTrack({}, 2, bus);
        remade->getParameter(2)->setCurrentValue(userMute);
        soloed->getParameter(3)->setCurrentValue(1.0f);
        ASSERT_EQ(enginetest::rawSwitchOf(QZTrackGetMuteParameter, trackOf(remade).getQZTrack()), 1.0f);

        remade->setNumChannels(6);
        QZTrack* const own = trackOf(remade).getQZTrack();
        EXPECT_EQ(enginetest::rawSwitchOf(QZTrackGetMuteParameter, own), 1.0f) << "held";
        EXPECT_EQ(remade->getParameter(2)->getCurrentValue(), userMute) << "reported";
        if (userMute == 0.0f) {
            // Unmuted once more, it stays silent under the solo.
            remade->getParameter(2)->setCurrentValue(0.0f);
            EXPECT_EQ(enginetest::rawSwitchOf(QZTrackGetMuteParameter, own), 1.0f) << "held when unmuted";
        }

        soloed->getParameter(3)->setCurrentValue(0.0f);
        EXPECT_EQ(enginetest::rawSwitchOf(QZTrackGetMuteParameter, own), userMute) << "after the solo";
        engine->deleteTrack(soloed);
        engine->deleteTrack(remade);
    }
}

// ---- Cueing

CSequencedObjectRef makeSection(double positionInBeats, std::uint8_t mode)
{
    rurize::CSharedObjectRef<CAudioSection> section(new CAudioSection());
    section->setPosition(positionInBeats);
    section->setMode(mode);
    return CSequencedObjectRef(section.get());
}

// The engine asks each of its tracks, and for a reload the preview track too, about the section
// or source: a narrower playback window reaches every feeder of the source, and a conversion
// makes the audio tracks' feeders afresh.
TEST_F(CEngineTrackTests, ReloadsAndConversionsReachEveryTrackThatPlaysTheSection)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch.path() / "stereo.aiff").string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 0.5 sine 440 2>&1");
    const loop::IAudioSourceRef source
        = loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false);
    rurize::CSharedObjectRef<CAudioSection> audio(new CAudioSection(source, 0.0, 1.0, -1));
    const CSequencedObjectRef section(audio.get());
    loop::CEngineRef engine(new CEngine());
    const IEngineTrackBaseRef strips[] = { engine->newTrack(section, 2, {}), engine->newTrack(section, 2, {}),
        engine->getPreviewTrack(section) };
    const IEngineTrackBaseRef elsewhere = engine->newTrack(makeSection(0.0, 1), 2, {});
    const auto channelsOn = [&](const IEngineTrackBaseRef& strip) {
        AudioStreamBasicDescription format {};
        loop::IFeederRef feeder = trackOf(strip).findFeederForSection(section);
        if (!feeder)
            return 0u;
        feeder->getFormat(&format);
        return format.mChannelsPerFrame;
    };
    for (const auto& strip : strips)
        ASSERT_EQ(channelsOn(strip), 2u);

    audio->setPlaybackChannels(1, 0);
    engine->reloadSectionsForAudioSource(loop::IMediaSourceRef(source.get()));
    for (const auto& strip : strips)
        EXPECT_EQ(channelsOn(strip), 1u);

    std::vector<loop::IFeederRef> before;
    for (const auto& strip : strips)
        before.push_back(trackOf(strip).findFeederForSection(section));
    engine->convertAudioSectionToOneShot(section);
    EXPECT_NE(trackOf(strips[0]).findFeederForSection(section), before[0]);
    EXPECT_NE(trackOf(strips[1]).findFeederForSection(section), before[1]);
    EXPECT_EQ(trackOf(strips[2]).findFeederForSection(section), before[2]) << "the preview track";
    EXPECT_FALSE(trackOf(elsewhere).findFeederForSection(section));

    for (const auto& strip : { strips[0], strips[1], elsewhere })
        engine->deleteTrack(strip);
}

class CueingTests : public CEngineTrackTests
{
protected:
    void SetUp() override
    {
        engine->setAuxFlag(false);
        track().newAudioSection(section);
    }
    void TearDown() override
    {
        for (auto& strip : { strip, other })
            if (strip)
                engine->deleteTrack(strip);
        CEngineTrackTests::TearDown();
    }
    CEngineTrack& track() { return trackOf(strip); }
    // frame → feeder of the waiting cues
    std::map<double, loop::IFeeder*> cuedFeeders()
    {
        std::map<double, loop::IFeeder*> feeders;
        for (const auto& [frame, entry] : track().copyCues())
            feeders[frame] = entry.feeder.get();
        return feeders;
    }
    void cue(const CSequencedObjectRef& what, double beats, double offsetSeconds = 0.0)
    {
        track().cueAudioSection(what, beats, 0.0, offsetSeconds, offsetSeconds != 0.0, 1.0, 1.0, 0.0);
    }

    loop::CEngineRef engine { new CEngine() };
    IEngineTrackBaseRef bus { engine->newOutputBus(2) };
    IEngineTrackBaseRef strip { engine->newTrack({}, 2, bus) };
    IEngineTrackBaseRef other;
    CSequencedObjectRef section { makeSection(4.0, 1) };
};

TEST_F(CueingTests, CuesShareAStartFrameByTheirRules)
{
    loop::IFeeder* feeder = track().findFeederForSection(section).get();
    loop::IFeeder* silent = track().getSilentFeeder().get();
    ASSERT_TRUE(feeder);
    const CSequencedObjectRef unmade = makeSection(8.0, 1); // no feeder made for it

    cue(section, 2.0);
    cue({}, 2.0);
    EXPECT_EQ(cuedFeeders(), (std::map<double, loop::IFeeder*> { { 44100.0, feeder } }))
        << "silence never displaces a section cue";

    cue(unmade, 2.0);
    EXPECT_EQ(cuedFeeders(), (std::map<double, loop::IFeeder*> { { 44100.0, silent } }))
        << "another section displaces it, and one without feeder plays silence";

    cue(section, 4.0);
    cue({}, 0.0);
    cue(section, 0.0);
    EXPECT_EQ(cuedFeeders(), (std::map<double, loop::IFeeder*> { { 0.0, feeder } }))
        << "a cue at beat 0 onto one at frame 0 empties the map";
}

TEST_F(CueingTests, AuxSwitchesStartFiveMillisecondsEarlyWhereAudioExists)
{
    engine->setAuxFlag(true);
    struct Case {
        const char* what;
        bool silence;
        double offsetFrames;
        double start, end, offset;
    };
    const Case cases[] = {
        { "section with an offset", false, 1000.0, 43879.0, 44100.0, 779.0 },
        { "section at its first frame", false, 0.0, 44100.0, 44100.0, 0.0 },
        { "silence", true, 0.0, 43879.0, 44100.0, 0.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        track().flushCues();
        cue(c.silence ? CSequencedObjectRef() : section, 2.0, c.offsetFrames / 44100.0);
        const auto cues = track().copyCues();
        ASSERT_EQ(cues.size(), 1u);
        EXPECT_EQ(cues.begin()->first, c.start);
        EXPECT_EQ(cues.begin()->second.endFrame, c.end);
        EXPECT_NEAR(cues.begin()->second.offsetFrames, c.offset, 1e-6);
    }
    // Without the aux flag every switch is instantaneous.
    engine->setAuxFlag(false);
    track().flushCues();
    cue(section, 2.0, 1000.0 / 44100.0);
    const auto cues = track().copyCues();
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues.begin()->first, 44100.0);
    EXPECT_EQ(cues.begin()->second.endFrame, 44100.0);
}

TEST_F(CueingTests, CuedSilenceDisablesOnlyATrackThatIsNotAloneOnItsBus)
{
    cue(section, 0.0);
    ASSERT_TRUE(strip->isEnabled());
    cue({}, 2.0);
    EXPECT_TRUE(strip->isEnabled()) << "the only active track of its bus keeps running";

    other = engine->newTrack({}, 2, bus);
    ASSERT_TRUE(other->isEnabled());
    track().flushCues();
    cue(section, 0.0);
    cue({}, 2.0);
    EXPECT_FALSE(strip->isEnabled()) << "stopped: disabled at the cue's start frame";
    EXPECT_TRUE(track().isAutoDisabled());
    EXPECT_DOUBLE_EQ(strip->getDisableTime(), 2.0);

    cue(section, 4.0);
    EXPECT_TRUE(strip->isEnabled()) << "a section cued again enables it";
    EXPECT_FALSE(track().isAutoDisabled());
}

TEST_F(CueingTests, TakingCuesWalksTheMapAndEmptiesTheSwitchWithNothingLeft)
{
    loop::FeederSlot& slot = *track().getFeederSlot();
    slot.switchFrame = 500.0;
    EXPECT_TRUE(track().takeNextCue(0.0));
    EXPECT_EQ(slot.switchFrame, -1.0) << "empty map";
    EXPECT_FALSE(track().cueWaiting());

    cue(section, 2.0);
    cue({}, 4.0);
    EXPECT_TRUE(track().cueWaiting());
    EXPECT_TRUE(track().takeNextCue(0.0));
    EXPECT_EQ(slot.switchFrame, 44100.0);
    EXPECT_EQ(slot.next.get(), track().findFeederForSection(section).get());
    EXPECT_FALSE(track().takeNextCue(0.0)) << "a next feeder still waits";

    // The render side switched; the cue at 44100 was taken, the one at 88200 is next.
    slot.current = slot.next;
    slot.next.reset();
    EXPECT_TRUE(track().takeNextCue(50000.0));
    EXPECT_EQ(slot.switchFrame, 88200.0);
    EXPECT_EQ(slot.next.get(), track().getSilentFeeder().get());
    EXPECT_EQ(track().copyCues().size(), 1u) << "only entries the playhead passed leave";

    track().getCueLock()->lock();
    slot.next.reset();
    EXPECT_FALSE(track().takeNextCue(50000.0)) << "a busy cue lock is never waited for";
    track().getCueLock()->unlock();
}

TEST_F(CueingTests, RenderSideNeitherAllocatesNorFreesNorDropsAFeedersLastReference)
{
    cue(section, 2.0);
    loop::IFeederRef feeder = track().findFeederForSection(section);
    track().forgetAudioSection(section); // the cue entry now holds the feeder for the track
    const std::int32_t held = feeder->getRefCount();
    {
        lwtest::AllocationScope scope;
        EXPECT_TRUE(track().takeNextCue(50000.0)); // past the entry's end: it leaves the map
        track().finishOneShotPreview();
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(scope.frees(), 0u);
    }
    EXPECT_TRUE(track().copyCues().empty());
    EXPECT_EQ(feeder->getRefCount(), held + 1) << "the slot took one, the retired entry kept its own";
    track().flushCues();
    EXPECT_EQ(feeder->getRefCount(), 1) << "released off the render thread";
}

TEST_F(CueingTests, TakingACueEveryBlockStaysAllocationFreeWhileAnotherThreadCues)
{
    const CSequencedObjectRef second = makeSection(8.0, 1);
    track().newAudioSection(second);
    std::atomic<bool> done { false };
    std::thread cueing([&] {
        for (int pass = 0; !done.load(); ++pass)
            for (int beat = 1; beat <= 8; ++beat)
                cue(beat % 2 ? section : second, pass * 8.0 + beat);
    });
    loop::FeederSlot& slot = *track().getFeederSlot();
    std::uint64_t allocations = 0;
    {
        lwtest::AllocationScope scope;
        double now = 0.0;
        for (int block = 0; block < 10000; ++block, now += 512.0) {
            track().takeNextCue(now);
            if (slot.next) {
                // What the supplier callback does at the switch; the map still holds the feeder.
                slot.current = slot.next;
                slot.next = nullptr;
            }
            track().reportRenderPosition(now);
        }
        allocations = scope.count() + scope.frees();
    }
    done = true;
    cueing.join();
    EXPECT_EQ(allocations, 0u) << "allocations and frees";
}

TEST_F(CueingTests, ACueFromAnotherThreadReachesAnIdleTrackAtItsFrame)
{
    // The render side asks for cues every block without the lock while the map is empty; a cue
    // made meanwhile on another thread must still switch at its own frame.
    loop::FeederSlot& slot = *track().getFeederSlot();
    loop::IFeeder* const feeder = track().findFeederForSection(section).get();
    ASSERT_TRUE(feeder);
    std::vector<float> left(512), right(512);
    float* buffers[] = { left.data(), right.data() };
    std::thread cueing;
    int switchedIn = -1;
    for (int block = 0; block < 120 && switchedIn < 0; ++block) {
        if (block == 10)
            cueing = std::thread([&] { cue(section, 2.0); });
        if (block == 40)
            cueing.join(); // long before the cue's frame, 44100
        Boolean silence = false;
        EXPECT_EQ(loop::CFeeder::supplierProc(&slot, block * 512.0, 2, 512, buffers, &silence), 0);
        if (slot.current.get() == feeder)
            switchedIn = block;
    }
    EXPECT_EQ(switchedIn, 44100 / 512) << "the block that holds frame 44100";
}

TEST_F(CueingTests, FlushingWhileAnotherThreadRendersLeavesTheSlotOnSilence)
{
    // The render side pulls the slot block after block while this thread drives the track as the
    // framework does around a stop: cue, change the tempo, reload, copy the playing feeder, reset
    // the tempo, flush.
    loop::FeederSlot& slot = *track().getFeederSlot();
    loop::IFeeder* const silent = track().getSilentFeeder().get();
    std::atomic<bool> done { false };
    std::thread render([&] {
        std::vector<float> left(512), right(512);
        float* buffers[] = { left.data(), right.data() };
        for (double t = 0.0; !done.load(); t += 512.0)
            loop::CFeeder::supplierProc(&slot, t, 2, 512, buffers, nullptr);
    });
    for (int pass = 0; pass < 100; ++pass) {
        cue(section, 0.0); // long past: the next block switches to it
        track().setTempo(100.0f + pass % 7, 512.0 * pass);
        track().getSilentFeeder()->reloadFromAudioSource();
        while (slot.playing.load() == silent)
            std::this_thread::yield();
        track().reloadFeederForSection(section, {});
        track().resetFeederTempoStates(0.0);
        track().flushCues();
        EXPECT_EQ(slot.playing.load(), silent) << pass;
    }
    done = true;
    render.join();
    EXPECT_EQ(slot.current.get(), silent);
    EXPECT_FALSE(slot.next);
    EXPECT_EQ(slot.switchFrame, -1.0);
}

void countNotification(CFNotificationCenterRef, void* observer, CFStringRef, const void*, CFDictionaryRef)
{
    ++*static_cast<int*>(observer);
}

TEST_F(CueingTests, OneShotOnThePreviewTrackAnnouncesItsEndOnce)
{
    enginetest::OverloadRecorder mainLoop; // the application and the hand-over
    int finished = 0;
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &finished, countNotification,
        CFSTR("Finished Previewing OneShot"), nullptr, 0);
    track().setIsPreviewTrack(true);
    const CSequencedObjectRef oneShot = makeSection(0.0, 0);
    track().newAudioSection(oneShot);
    cue(oneShot, 0.0);
    {
        lwtest::AllocationScope renderThread;
        track().finishOneShotPreview();
        track().finishOneShotPreview();
        EXPECT_EQ(renderThread.count(), 0u);
        EXPECT_EQ(renderThread.frees(), 0u);
    }
    enginetest::spinMainLoop(300, [&] { return finished > 0; });
    enginetest::spinMainLoop(100);
    EXPECT_EQ(finished, 1);

    // A loop cued on the preview track announces nothing.
    cue(section, 4.0);
    track().finishOneShotPreview();
    enginetest::spinMainLoop(100);
    EXPECT_EQ(finished, 1);
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), &finished);
}

// A section whose position cannot be read.
class BrokenSection : public CAudioSection
{
public:
    double position() override
    {
        rurize::CParamException("no position").raise();
        return 0.0;
    }
};

TEST_F(CueingTests, AFailingCueIsReportedOnStandardOutputAndEndsThere)
{
    const CSequencedObjectRef broken(new BrokenSection());
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(cue(broken, 2.0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cueAudioSection failed\n");
    EXPECT_TRUE(track().copyCues().empty());
}

} // namespace
