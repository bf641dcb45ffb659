// The engine on the null device: construction, the tempo map, the transport with nested
// suspension, position reports, the Audio Unit host callbacks and render timing.

#include "EngineTestSupport.h"

#include "AllocationCounter.h"
#include "CAutoMutex.h"
#include "CDiskCache.h"
#include "CException.h"
#include "CFeeder.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"
#include "CTransportSuspension.h"
#include "PerformanceControllerHooks.h"

#include <CoreAudio/HostTime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using loop::CEngine;
using loop::CEngineRef;

// gtest builds a new fixture object for each test, so no test sees another's engine. The device
// rate is set once for the suite, before the first engine exists, because the frame numbers below
// count on 44100 Hz.
class CEngineTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }

    CEngineRef engine { new CEngine() };
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(CEngineTests, ConstructionGivesASixChannelMixAtTheMixersRateWithTheMasterRowAtMinusSix)
{
    EXPECT_EQ(enginetest::mixChannels(*engine), 6u);
    EXPECT_EQ(engine->getEngineSampleRate(), engine->getMixFormatSampleRate());
    EXPECT_EQ(engine->getEngineSampleRate(), 44100.0);
    EXPECT_EQ(engine->getExportSampleRate(), 44100.0);

    // The master row writes the master factor times its own value.
    QZParameter* level = nullptr;
    ASSERT_EQ(QZMixerGetOverallLevelParameter(engine->getMixer(), &level), 0);
    Float32 written = 0;
    QZParameterGetCurrentValue(level, &written);
    // A gain of -6 dB is 10^(-6/20) = 0.501187 as a linear factor. The master row stands at 0 dB,
    // a factor of 1, so the product written to the mixer is the master factor alone.
    EXPECT_NEAR(written, 0.501187f, 1e-5);
    EXPECT_NEAR(engine->getMasterRowAutomatableGainParameter()->getCurrentValue(), 0.0f, 1e-4);
    // At 0 dB both factors are 1 and the mixer must read 1.0. This shows that the product is
    // written again when the master gain changes, not just at construction.
    engine->getMasterGainParameter()->setCurrentValue(0.0f);
    QZParameterGetCurrentValue(level, &written);
    EXPECT_NEAR(written, 1.0f, 1e-5);

    float minimum = 0, maximum = 0, initial = 0;
    engine->getMasterGainParameter()->getRangeInfo(&minimum, &maximum, &initial, nullptr);
    EXPECT_EQ(minimum, -96.0f);
    EXPECT_EQ(maximum, 6.0f);
    EXPECT_EQ(initial, -6.0f);

    EXPECT_EQ(engine->getMovieAudioTrack(), nullptr);
    EXPECT_EQ(engine->numberOfMasterEffects(), 0u);
    EXPECT_THROW(engine->masterEffectAtIndex(0), std::out_of_range);
}

TEST_F(CEngineTests, ConstructionLetsFeedersPlayEveryChannel)
{
    // A process that starts with no channels allowed would render every engine track silent.
    loop::setPlaybackChannelBitmap(0);
    // The bitmap is shared by the whole process, and the fixture's engine was built before it was
    // cleared. The 32 set bits read below can therefore come only from this second construction.
    CEngineRef fresh(new CEngine());
    EXPECT_EQ(loop::playbackChannelBitmap(), 0xFFFFFFFFu);
}

TEST_F(CEngineTests, OptionsSetThroughTheInterfaceReachWhatReadsThem)
{
    CEngineRef fresh(new CEngine());
    // The setters are called through the interface and the results read elsewhere, from the
    // concrete class or the free function, so a setter that stores its value where nobody reads it
    // fails here.
    loop::IEngine& engine = *fresh;
    EXPECT_TRUE(fresh->getAdjacentSectionOption()); // on for a new engine
    engine.setAdjacentSectionOption(false);
    EXPECT_FALSE(fresh->getAdjacentSectionOption());
    engine.setPlaybackChannelBitmap(0b11);
    EXPECT_EQ(loop::playbackChannelBitmap(), 0b11u);
    // All channels are allowed again because the bitmap outlives this test's engine and a later
    // test in the process would inherit the two-channel value.
    engine.setPlaybackChannelBitmap(0xFFFFFFFFu);
}

TEST_F(CEngineTests, MixChannelCountsAreWholeMultiplesOfSix)
{
    EXPECT_EQ(engine->numberOfOutputJacks(), 2u); // the null device is stereo
    struct Case {
        std::uint32_t requested;
        UInt32 mixChannels;
    };
    // Requests round up to a multiple of six, with six as the least: 0 and 2 give 6, 7 and 8 give
    // 12, while 6 and 12 stay. The order also takes one engine up to 12, back down to 6 and up
    // again.
    for (const Case c :
        { Case { 0, 6 }, Case { 2, 6 }, Case { 8, 12 }, Case { 12, 12 }, Case { 6, 6 }, Case { 7, 12 } }) {
        engine->setMixChannelCount(c.requested);
        EXPECT_EQ(enginetest::mixChannels(*engine), c.mixChannels) << c.requested;
    }
    EXPECT_EQ(engine->getSystemSampleRate(), 44100.0);
}

TEST_F(CEngineTests, MeterLevelsReadAsIfTheMasterGainWereZeroDecibels)
{
    std::int32_t count = 3;
    // The entries start at 1, so a floor value read afterwards must have been written by the call.
    float levels[3] = { 1, 1, 1 };
    engine->getMeterLevels(&count, levels);
    EXPECT_EQ(count, 3);
    for (float level : levels)
        EXPECT_EQ(level, -96.0f); // metering off

    // The count goes in as the room in the array and comes back as the number of levels filled. No
    // room, or no array, is refused with an exception.
    count = 0;
    EXPECT_THROW(engine->getMeterLevels(&count, levels), rurize::CException);
    count = 1;
    EXPECT_THROW(engine->getMeterLevels(&count, nullptr), rurize::CException);

    engine->setEnableMasterMeter(true);
    count = 2;
    levels[0] = levels[1] = 0.0f;
    // The master gain of a new engine is -6 dB, yet silence must read exactly -96, not a floor
    // moved by those 6 dB. The call may lower the count, so only the entries it reports are
    // checked.
    engine->getMeterLevels(&count, levels); // silence, as many channels as the module has read
    EXPECT_LE(count, 2);
    for (std::int32_t i = 0; i < count; ++i)
        EXPECT_EQ(levels[i], -96.0f);
    engine->setEnableMasterMeter(false);
    count = 1;
    engine->getMeterLevels(&count, levels);
    EXPECT_EQ(levels[0], -96.0f);
}

TEST_F(CEngineTests, TempoMapConvertsBeatsAndFramesBothWays)
{
    // A beat lasts 22050 frames at 120 and 44100 at 60. The first segment thus ends at 4 * 22050 =
    // 88200 frames, and beat 5 lies at 88200 + 44100 = 132300.
    engine->addTempoEvent(120.0f, 0.0);
    engine->addTempoEvent(60.0f, 4.0);
    EXPECT_FALSE(engine->hasConstantTempo());
    struct Case {
        double frames;
        double beats;
        float tempo; // reported by framesToBeats
    };
    const Case cases[] = {
        { 0.0, 0.0, 120.0f },
        { 44100.0, 2.0, 60.0f }, // inside the first segment: the tempo of the entry that ends it
        { 88200.0, 4.0, 60.0f },
        { 132300.0, 5.0, 60.0f },
    };
    for (const Case& c : cases) {
        float tempo = 0;
        EXPECT_DOUBLE_EQ(engine->framesToBeats(c.frames, &tempo), c.beats) << c.frames;
        EXPECT_EQ(tempo, c.tempo) << c.frames;
        EXPECT_DOUBLE_EQ(engine->beatsToFrames(c.beats), c.frames) << c.beats;
    }
    // Positions before the start are clamped to 0 in both directions, and the tempo pointer may be
    // null when the caller does not want the tempo.
    EXPECT_EQ(engine->beatsToFrames(-3.0), 0.0);
    EXPECT_EQ(engine->framesToBeats(-10.0, nullptr), 0.0);
}

TEST_F(CEngineTests, AnEmptyTempoMapPlaysAt120AfterTheFirstBeatConversion)
{
    float tempo = -1;
    // With no entry in the map, a frame conversion has nothing to divide by: it answers 0 and
    // leaves the caller's tempo alone.
    EXPECT_EQ(engine->framesToBeats(44100.0, &tempo), 0.0);
    EXPECT_EQ(tempo, -1.0f); // untouched
    // This call is what gives the map its default tempo. The same frame conversion that answered 0
    // above then gives 44100 / 22050 = 2 beats, so the answer depends on which conversion came
    // first.
    EXPECT_EQ(engine->beatsToFrames(2.0), 44100.0);
    EXPECT_EQ(engine->framesToBeats(44100.0, &tempo), 2.0);
    EXPECT_EQ(tempo, 120.0f);
}

TEST_F(CEngineTests, TempoEventsAtBeatZeroStartANewListAndElsewhereReplaceOneEntry)
{
    const auto frameOfBeat = [&](double beat) { return engine->beatsToFrames(beat); };
    engine->addTempoEvent(60.0f, 0.0);
    engine->addTempoEvent(120.0f, 8.0);
    engine->addTempoEvent(240.0f, 16.0);
    // 8 beats at 60, 8 at 120, 4 at 240.
    EXPECT_DOUBLE_EQ(frameOfBeat(20.0), 44100.0 * (8 + 4 + 1));

    // An entry already stands at beat 8, so it is replaced: those 8 beats now last 16 seconds
    // instead of 4. The entries at beats 0 and 16 keep their places.
    engine->addTempoEvent(30.0f, 8.0);
    EXPECT_DOUBLE_EQ(frameOfBeat(20.0), 44100.0 * (8 + 16 + 1));
    EXPECT_FALSE(engine->hasConstantTempo());

    // An event at beat 0 drops the whole list, including the entries at 8 and 16. One tempo is
    // left, and 20 beats at 120 last 10 seconds.
    engine->addTempoEvent(120.0f, 0.0);
    EXPECT_TRUE(engine->hasConstantTempo());
    EXPECT_DOUBLE_EQ(frameOfBeat(20.0), 44100.0 * 10);
}

TEST_F(CEngineTests, NestedSuspensionsRestartOnlyAtTheOutermostResumeAndOnlyWhenPlaying)
{
    {
        loop::CTransportSuspension outer(*engine);
        loop::CTransportSuspension inner(*engine);
    }
    EXPECT_FALSE(enginetest::transportPlays(*engine)); // nothing played: nothing restarts

    engine->start();
    ASSERT_TRUE(enginetest::transportPlays(*engine));
    // The wait ends as soon as a cycle has set the host time, or after 400 * 5 ms = 2 seconds.
    // Without a rendered cycle the catch-up measured below would have no running clock to start
    // from.
    for (int wait = 0; wait < 400 && engine->getTransportHostTime() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a cycle renders
    ASSERT_NE(engine->getTransportHostTime(), 0u);
    const Float64 startBefore = enginetest::transportStartFrames(*engine);
    engine->suspendTransport();
    EXPECT_FALSE(enginetest::transportPlays(*engine));
    EXPECT_TRUE(engine->isPlaying()); // the flags stay
    // The depth is now two, so the first resume below must leave the transport stopped and the
    // second one restarts it.
    engine->suspendTransport();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    engine->resumeTransport();
    EXPECT_FALSE(enginetest::transportPlays(*engine));
    engine->resumeTransport();
    EXPECT_TRUE(enginetest::transportPlays(*engine));
    const Float64 catchUp = enginetest::transportStartFrames(*engine) - startBefore;
    // The restart moves the start frame on by whole 512-frame buffers. The 50 ms sleep is 2205
    // frames, and rounding to buffers may lose up to one of them, hence the lower bound of 1693.
    // The upper bound of two seconds leaves room for a slow machine.
    EXPECT_EQ(std::fmod(catchUp, 512.0), 0.0) << catchUp;
    EXPECT_GE(catchUp, 0.05 * 44100.0 - 512.0);
    EXPECT_LT(catchUp, 2.0 * 44100.0);
    engine->stop();
    EXPECT_FALSE(enginetest::transportPlays(*engine));
}

TEST_F(CEngineTests, TheSuspensionGuardResumesWhenItsScopeThrows)
{
    engine->start();
    try {
        loop::CTransportSuspension suspended(*engine);
        EXPECT_FALSE(enginetest::transportPlays(*engine));
        // Unwinding destroys the guard before the handler is entered, so the transport must
        // already play again when the catch block is left.
        throw std::runtime_error("graph change failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(enginetest::transportPlays(*engine));
    engine->stop();
}

TEST_F(CEngineTests, StartWaitsForTheEarliestStartTimeOnlyWhenItIsAtMostOneSecondAhead)
{
    struct Case {
        double aheadSeconds;
        double leastWait, mostWait;
    };
    // A time 0.5 s ahead is waited for, with 0.05 s of tolerance below it. A time 2 s ahead lies
    // beyond the one-second limit and is ignored, so that start returns at once.
    for (const Case c : { Case { 0.5, 0.45, 0.95 }, Case { 2.0, 0.0, 0.4 } }) {
        engine->setEarliestStartHostTime(
            AudioGetCurrentHostTime() + AudioConvertNanosToHostTime(std::uint64_t(c.aheadSeconds * 1e9)));
        const auto began = Clock::now();
        engine->start();
        const double waited = secondsSince(began);
        EXPECT_GE(waited, c.leastWait) << c.aheadSeconds;
        EXPECT_LT(waited, c.mostWait) << c.aheadSeconds;
        engine->stop();
        // Cleared: the next start does not wait.
        const auto again = Clock::now();
        engine->start();
        EXPECT_LT(secondsSince(again), 0.4);
        engine->stop();
    }
}

TEST_F(CEngineTests, PositionReportsNeverWaitForTheGraphLock)
{
    engine->setTempo(120.0f);
    engine->setPositionFrames(44100.0);
    Float64 beats = 0, tempo = 0;
    ASSERT_EQ(CEngine::beatAndTempoCallback(engine.get(), &beats, &tempo), 0);
    EXPECT_EQ(beats, 2.0);
    EXPECT_EQ(tempo, 120.0);
    EXPECT_EQ(engine->getPlayheadLocation(), 2.0);

    // The lock is held by another thread, as it would be during a graph change, while this thread
    // makes the reports.
    std::atomic<bool> held { false }, release { false };
    std::thread holder([&] {
        rurize::CAutoMutex hold(engine->getGraphMutex());
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Without this wait the report could run before the holder has the lock, and the test would
    // pass without meeting the contended case.
    while (!held)
        std::this_thread::yield();
    const auto began = Clock::now();
    engine->setPositionFrames(88200.0);
    EXPECT_LT(secondsSince(began), 0.1);
    CEngine::beatAndTempoCallback(engine.get(), &beats, nullptr);
    EXPECT_EQ(beats, 2.0); // unchanged while the lock is held
    EXPECT_EQ(engine->getPlayheadLocation(), 2.0); // the last value
    // The frame position is stored even though the beat could not be worked out, which is what
    // lets the beat catch up later.
    EXPECT_EQ(engine->getPositionFrames(), 88200.0);
    // The checks above are EXPECTs, which do not leave the test, so the holder is released and
    // joined even when one fails. Destroying a std::thread that is still joinable would end the
    // process.
    release = true;
    holder.join();
    // With the lock free, the stored 88200 frames are converted at last: 88200 / 22050 = 4 beats.
    EXPECT_EQ(engine->getPlayheadLocation(), 4.0);
}

TEST_F(CEngineTests, TheLoopNoticeFiresOnEveryReportInTheLastBufferOfAPass)
{
    engine->setLoopPointHintSeconds(1.0);
    ASSERT_EQ(engine->getLoopPointHintFrames(), 44100);
    struct Case {
        double frames;
        bool notice;
    };
    // A pass is 44100 frames long and its last buffer starts at 44100 - 512 = 43588. Frame 88199
    // is 44099 into the second pass and 88100 is 44000 into it. Stepping back from one to the
    // other still gives a notice, as nothing remembers that this pass already had one.
    const Case cases[] = {
        { 43587.0, false },
        { 43588.0, true },
        { 44099.0, true },
        { 44100.0, false },
        { 44600.0, false },
        { 88199.0, true },
        { 88100.0, true },
    };
    for (const Case& c : cases) {
        const auto before = engine->loopPassNoticeCount();
        engine->setPositionFrames(c.frames);
        EXPECT_EQ(engine->loopPassNoticeCount() - before, c.notice ? 1u : 0u) << c.frames;
    }
}

TEST_F(CEngineTests, HostCallbacksAnswerTheMusicalPositionAndSurviveAZeroDenominator)
{
    // A callback without an engine answers with an error code instead of touching its output
    // pointers, which are null here as well.
    EXPECT_EQ(CEngine::beatAndTempoCallback(nullptr, nullptr, nullptr), -50);
    EXPECT_EQ(CEngine::musicalTimeLocationCallback(nullptr, nullptr, nullptr, nullptr, nullptr), -50);

    engine->setTempo(120.0f);
    engine->setPositionFrames(44100.0 * 3.25); // beat 6.5
    struct Case {
        std::uint32_t numerator, denominator;
        Float64 downbeat;
        UInt32 reportedDenominator;
    };
    for (const Case c : { Case { 3, 4, 4.5, 4 }, Case { 6, 8, 0.5, 8 }, Case { 4, 0, 4.5, 4 } }) {
        engine->setTimeSignature(c.numerator, c.denominator);
        // The outputs start at values that no case expects, so each one must have been written by
        // the callback. A denominator of 0 is reported as 4.
        UInt32 toNext = 99, denominator = 0;
        Float32 numerator = 0;
        Float64 downbeat = -1;
        ASSERT_EQ(
            CEngine::musicalTimeLocationCallback(engine.get(), &toNext, &numerator, &denominator, &downbeat),
            0);
        EXPECT_EQ(toNext, 0u); // the timeline does not play
        EXPECT_EQ(numerator, Float32(c.numerator));
        EXPECT_EQ(denominator, c.reportedDenominator);
        EXPECT_EQ(downbeat, c.downbeat) << c.denominator;
    }
}

TEST_F(CEngineTests, LoadIsRenderTimeOverTheAudioTimeTheLast88CyclesCovered)
{
    struct Case {
        UInt32 frames;
        double totalSeconds; // of 88 cycles
        double percent;
    };
    // The load is the summed render time over 88 * frames / 44100 seconds. For 512 frames that is
    // 45056 / 44100 = 1.0217 s, and 0.5108 s of rendering is about 50 percent. The other two rows
    // are built to give 25 and 100 percent.
    const Case cases[] = {
        { 512, 0.5108, 49.995 },
        { 256, 88 * 256 / 44100.0 * 0.25, 25.0 },
        { 1024, 88 * 1024 / 44100.0, 100.0 },
    };
    for (const Case& c : cases) {
        engine->start(); // clears the ring
        engine->stop();
        EXPECT_EQ(engine->getCPUPercent(), 0.0);
        // Sample times start at 512 because a cycle with sample time 0 does not update the load.
        // The last of the 88 calls fills the ring, and the load read below covers them all.
        for (int i = 0; i < 88; ++i)
            engine->recordRenderCycle(c.totalSeconds / 88, c.frames, 512.0 * (i + 1));
        EXPECT_NEAR(engine->getCPUPercent(), c.percent, 0.01) << c.frames;
    }
}

TEST_F(CEngineTests, The89thCycleReplacesTheFirstAndASampleTimeOfZeroKeepsTheLoad)
{
    engine->start();
    engine->stop();
    // One slow cycle in the first slot makes its replacement visible. The sum is 0.1 + 0.087 =
    // 0.187 s over 1.0217 s, about 18.3 percent.
    engine->recordRenderCycle(0.1, 512, 1.0);
    for (int i = 1; i < 88; ++i)
        engine->recordRenderCycle(0.001, 512, 1.0);
    const double full = 45056.0 / 44100.0;
    EXPECT_NEAR(engine->getCPUPercent(), (0.1 + 87 * 0.001) / full * 100, 1e-9);
    // The ring holds 88 cycles, so this one overwrites the slow first one. The sum falls to 0.089
    // s, about 8.7 percent.
    engine->recordRenderCycle(0.002, 512, 1.0);
    EXPECT_NEAR(engine->getCPUPercent(), (0.002 + 87 * 0.001) / full * 100, 1e-9);
    const double kept = engine->getCPUPercent();
    engine->recordRenderCycle(0.5, 512, 0.0);
    EXPECT_EQ(engine->getCPUPercent(), kept);
    // The 0.5 s cycle went into the ring without changing the published load. This cycle publishes
    // again, and the sum is 0.002 + 0.5 + 0.086 = 0.588 s, about 57.6 percent.
    engine->recordRenderCycle(0.001, 512, 1.0); // the ring still counted the 0.5 s cycle
    EXPECT_NEAR(engine->getCPUPercent(), (0.002 + 0.5 + 86 * 0.001) / full * 100, 1e-9);
}

TEST_F(CEngineTests, RenderNotificationStepsAllocateNothingOnceTheCachesExist)
{
    EXPECT_EQ(CEngine::renderNotify(nullptr, nullptr, nullptr, 0, 512, nullptr), -50);
    // The caches are created on first use, which allocates. Building them here keeps that one-time
    // cost out of the count below.
    loop::CDiskCache::instance();
    loop::CSampleCache::instance();
    loop::CSRSampleCache::instance();
    AudioTimeStamp stamp {};
    stamp.mSampleTime = 512.0;
    AudioUnitRenderActionFlags pre = kAudioUnitRenderAction_PreRender;
    AudioUnitRenderActionFlags post = kAudioUnitRenderAction_PostRender;
    // One round of both steps runs before counting starts, so anything set up by a first
    // notification is not charged to the steady state.
    CEngine::renderNotify(engine.get(), &pre, &stamp, 0, 512, nullptr); // warm up
    CEngine::renderNotify(engine.get(), &post, &stamp, 0, 512, nullptr);
    lwtest::AllocationScope scope;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(CEngine::renderNotify(engine.get(), &pre, &stamp, 0, 512, nullptr), 0);
        ASSERT_EQ(CEngine::renderNotify(engine.get(), &post, &stamp, 0, 512, nullptr), 0);
        Float64 beats = 0;
        CEngine::beatAndTempoCallback(engine.get(), &beats, nullptr);
        UInt32 toNext = 0;
        CEngine::musicalTimeLocationCallback(engine.get(), &toNext, nullptr, nullptr, nullptr);
        engine->setPositionFrames(512.0 * i);
    }
    EXPECT_EQ(scope.count(), 0u);
    // The stamp's own host time is zero, so a value other than zero here was not copied from it.
    EXPECT_NE(engine->getTransportHostTime(), 0u);
}

// Answers the engine's questions with fixed values, except for the one switch a test can turn, and
// keeps each logged key with its value so that both the number of entries and their content can be
// checked.
class RecordingController : public PerformanceControllerProtocol
{
public:
    bool performanceMonitoringEnabled() const override { return true; }
    bool dumpEngineTimes() const override { return dumpTimes; }
    bool dumpPeaksManagerTimes() const override { return false; }
    void logItemKey(const QString& key, double value) override
    {
        logged.emplace_back(key.toStdString(), value);
    }
    bool dumpTimes = true;
    std::vector<std::pair<std::string, double>> logged;
};

TEST_F(CEngineTests, StopLogsTheLoadWhenEngineTimesAreDumped)
{
    auto controller = std::make_shared<RecordingController>();
    InstallPerformanceController(controller);
    AudioNullDeviceSetStepping(true); // only the cycles below count
    // The round with dumping on must log one entry and the round with it off none, so exactly one
    // entry is expected after both.
    for (bool dump : { true, false }) {
        controller->dumpTimes = dump;
        engine->start();
        for (int i = 0; i < 88; ++i)
            engine->recordRenderCycle(0.5108 / 88, 512, 512.0);
        engine->stop();
    }
    // Stepping and the installed controller outlive this test, so both are put back before the
    // ASSERT, which leaves the test when it fails. The local shared pointer keeps the log readable
    // after the controller is uninstalled.
    AudioNullDeviceSetStepping(false);
    InstallPerformanceController(nullptr);
    ASSERT_EQ(controller->logged.size(), 1u);
    EXPECT_EQ(controller->logged[0].first, "Playback engine CPU percentage");
    EXPECT_NEAR(controller->logged[0].second, 50.0, 0.01);
}

TEST_F(CEngineTests, AStoppedEngineIsDestroyedWithoutWaiting)
{
    const auto began = Clock::now();
    // Dropping the fixture's reference here puts the destruction inside the timed span instead of
    // in the fixture's teardown.
    engine.reset();
    EXPECT_LT(secondsSince(began), 0.2);
}

} // namespace
