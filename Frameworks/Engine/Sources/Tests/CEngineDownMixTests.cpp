// The engine's down mix, offline bounce and manual pull on the stereo null device: the matrices it
// installs, a failing installation, the system rate when the device's rate cannot be read, and
// bounces pulled block by block.

#include "DownMixRecorder.h"
#include "EngineTestSupport.h"

#include "CEngineOutputBus.h"
#include "CException.h"

#include <AudioUnit/AudioUnit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

// Compares the gain matrices and sample rates a CEngine ends up with against worked-out values,
// then bounces ranges offline and checks where the pulls stop. Installations leave their trace in
// downmixtest::installations, which a test clears just before the step it measures. Two shared
// switches script trouble: failuresToCome makes coming installations fail, and gFailRateReads
// makes the wrapped AudioDeviceGetProperty refuse nominal sample rate reads. Both outlive a single
// test, so the fixture resets them before and after. A bounce needs its order kept: tempo, range,
// setOfflineBounce, then pulls until one returns false.
extern "C" OSStatus __real_AudioDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID property, UInt32* size, void* data);

namespace
{

std::atomic<bool> gFailRateReads { false }; // also read by device notices on their own thread

} // namespace

// The __wrap_ and __real_ prefixes belong to the GNU linker's --wrap option: calls to
// AudioDeviceGetProperty from other object files arrive here, and the __real_ name reaches the
// system's function. Without that option the __real_ name would not link.
extern "C" OSStatus __wrap_AudioDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
    AudioDevicePropertyID property, UInt32* size, void* data)
{
    // Other properties still go through, so the device stays usable while its rate is unreadable.
    // size and data are left untouched, so the caller has the status alone to go by.
    if (gFailRateReads && property == kAudioDevicePropertyNominalSampleRate)
        return kAudioHardwareUnknownPropertyError;
    return __real_AudioDeviceGetProperty(device, channel, isInput, property, size, data);
}

namespace
{

using downmixtest::installations;
using loop::CEngine;
using loop::CEngineRef;

// 20·log10(0.707) is about -3.01 dB. Gains are compared with EXPECT_EQ, so the engine has to use
// this very three-digit value; the square root of one half would fail.
constexpr Float32 k3dB = 0.707f;

class CEngineDownMixTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void SetUp() override
    {
        // The engine member is constructed before SetUp runs, so this also drops whatever its
        // constructor installed.
        installations.clear();
        downmixtest::failuresToCome = 0;
        gFailRateReads = false;
    }
    void TearDown() override
    {
        // The next test's engine is built before its SetUp, so a switch left on by a test that
        // ended early would already act on that constructor.
        downmixtest::failuresToCome = 0;
        gFailRateReads = false;
    }

    // Sets the width on the mixer itself, past the engine. A failed ASSERT_EQ leaves only this
    // helper; the test goes on, marked as failed.
    void setMixChannels(UInt32 channels)
    {
        ASSERT_EQ(QZMixerSetMixFormat(engine->getMixer(), channels, 44100.0), noErr);
    }

    CEngineRef engine { new CEngine() };
};

struct FoldCase {
    UInt32 mixChannels;
    std::vector<std::pair<Float32, Float32>> leftRight; // by mix channel
};

TEST_F(CEngineDownMixTests, AWideMixOnAStereoDeviceIsFoldedByItsWidth)
{
    // With six channels, channel 2 goes to both sides at 0.707, channel 3 is dropped, and 4 and 5
    // go to one side each. With five nothing is dropped, so the one-sided pair is 3 and 4; with
    // four, 2 and 3 both go to both sides.
    const FoldCase cases[] = {
        { 4, { { 1, 0 }, { 0, 1 }, { k3dB, k3dB }, { k3dB, k3dB } } },
        { 5, { { 1, 0 }, { 0, 1 }, { k3dB, k3dB }, { k3dB, 0 }, { 0, k3dB } } },
        { 6, { { 1, 0 }, { 0, 1 }, { k3dB, k3dB }, { 0, 0 }, { k3dB, 0 }, { 0, k3dB } } },
    };
    ASSERT_EQ(engine->numberOfOutputJacks(), 2u);
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.mixChannels);
        setMixChannels(c.mixChannels);
        installations.clear();
        // The cases share one engine, so from the second on this repeats settings already in
        // place. The forced applyDownMix makes sure that a matrix for the new width is recorded
        // after the clear.
        engine->setUpDownMix(true, 6);
        engine->applyDownMix(true);
        ASSERT_FALSE(installations.empty());
        const auto& installed = installations.back();
        ASSERT_EQ(installed.outputs, 2u);
        ASSERT_EQ(installed.inputs, c.mixChannels);
        for (UInt32 i = 0; i < c.mixChannels; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(installed.gain(0, i), c.leftRight[i].first);
            EXPECT_EQ(installed.gain(1, i), c.leftRight[i].second);
        }
        UInt32 outputs = 0;
        QZMixerGetDownMix(engine->getMixer(), &outputs);
        EXPECT_EQ(outputs, 2u);
    }
}

// The mixer reads outputs × mix channels gains: a pair sum on a stereo device covers all six.
TEST_F(CEngineDownMixTests, MonoSumsCarryEachPairOrTheWholeMixOnEveryOutput)
{
    struct Case {
        bool upDownMix;
        bool attenuate;
        std::vector<Float32> perInput; // the same on both outputs
    };
    // Full scale on channels 0 and 1 sums to 0.5 + 0.5 = 1 with attenuation and to 2 without. Over
    // the whole mix the attenuated row adds up to 2 × 0.707 + 4 × 0.5 = 3.414, against 6.
    const Case cases[] = {
        { false, true, { 0.5f, 0.5f, 0, 0, 0, 0 } },
        { false, false, { 1, 1, 0, 0, 0, 0 } },
        { true, true, { k3dB, k3dB, 0.5f, 0.5f, 0.5f, 0.5f } },
        { true, false, { 1, 1, 1, 1, 1, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "up/down " << c.upDownMix << " attenuate " << c.attenuate);
        // A new engine for each case, since its mono switch must still be off: an engine already
        // summing would install nothing.
        CEngineRef fresh(new CEngine());
        fresh->setUpDownMix(c.upDownMix, 6);
        installations.clear();
        fresh->sumEachOutputBusToMono(true, c.attenuate);
        ASSERT_EQ(installations.size(), 1u);
        const auto& installed = installations.back();
        ASSERT_EQ(installed.outputs, 2u);
        ASSERT_EQ(installed.inputs, 6u);
        for (UInt32 o = 0; o < 2; ++o)
            for (UInt32 i = 0; i < 6; ++i)
                EXPECT_EQ(installed.gain(o, i), c.perInput[i]) << "output " << o << " input " << i;
        // Only a change of the mono switch counts.
        installations.clear();
        fresh->sumEachOutputBusToMono(true, !c.attenuate);
        EXPECT_TRUE(installations.empty());
    }
}

TEST_F(CEngineDownMixTests, AnUnchangedDownMixIsInstalledAgainOnlyWhenForced)
{
    // The width asked for is 2, yet the engine is expected to report 6.
    engine->setUpDownMix(true, 2);
    EXPECT_TRUE(engine->isUpDownMixOn());
    EXPECT_EQ(engine->getDownMixChannels(), 6u);
    ASSERT_FALSE(installations.empty());
    installations.clear();
    engine->applyDownMix(false);
    EXPECT_TRUE(installations.empty());
    engine->applyDownMix(true);
    EXPECT_EQ(installations.size(), 1u);
    engine->setUpDownMix(false, 6);
    // One is the forced installation above, still in the list; the other comes from switching off
    // and has 0 outputs, so no matrix is left.
    ASSERT_EQ(installations.size(), 2u);
    EXPECT_EQ(installations.back().outputs, 0u);
}

TEST_F(CEngineDownMixTests, AFailedInstallationIsTriedOnceMoreAndThenLeavesTheEngineAsItWas)
{
    engine->setOutputDevice(AudioNullDeviceID(), kAudioUnitSubType_HALOutput);
    engine->start();
    ASSERT_TRUE(enginetest::transportPlays(*engine));

    installations.clear();
    // Two failures use up the first try and the single retry, so the exception gets out. With one
    // failure, as at the end of this test, the retry succeeds.
    downmixtest::failuresToCome = 2;
    try {
        engine->setUpDownMix(true, 6);
        ADD_FAILURE() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "error: QZMixerSetDownMix failed with -50");
    }
    EXPECT_TRUE(installations.empty());
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_TRUE(enginetest::transportPlays(*engine));

    // Format notices after the engine's next own change are followed again: no down mix is
    // installed, so the mix goes back to what the device needs.
    engine->stop();
    engine->setOutputDevice(0, kAudioUnitSubType_DefaultOutput);
    setMixChannels(12);
    const AudioObjectPropertyAddress format { kAudioDevicePropertyStreamFormat,
        kAudioObjectPropertyScopeInput, 0 };
    // Called directly, with the engine as client data, so the notice runs on this thread before
    // the mix is checked. The 12 channels set past the engine make its return to 6 visible.
    CEngine::streamFormatChangedHelper(AudioNullDeviceID(), 1, &format, engine.get());
    EXPECT_EQ(enginetest::mixChannels(*engine), 6u);

    downmixtest::failuresToCome = 1;
    engine->applyDownMix(true);
    ASSERT_EQ(installations.size(), 1u);
    EXPECT_EQ(installations.back().outputs, 2u);
}

TEST_F(CEngineDownMixTests, TheSystemRateIsTheDevicesOr44100WhenItCannotBeRead)
{
    struct Case {
        bool readFails;
        double expectedMixRate;
    };
    const AudioObjectPropertyAddress rate { kAudioDevicePropertyNominalSampleRate,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    for (const Case c : { Case { true, 44100.0 }, Case { false, 48000.0 } }) {
        SCOPED_TRACE(c.readFails);
        enginetest::useNullDeviceAt44100();
        CEngineRef fresh(new CEngine());
        fresh->setOutputDevice(AudioNullDeviceID(), kAudioUnitSubType_HALOutput);
        // Changed after the engine took the device, so that three candidates differ: 44,100 as the
        // fallback, 48,000 from the device and 96,000 as asked for.
        const Float64 hz = 48000.0;
        ASSERT_EQ(AudioObjectSetPropertyData(AudioNullDeviceID(), &rate, 0, nullptr, sizeof hz, &hz), noErr);
        gFailRateReads = c.readFails;
        fresh->setSystemSampleRate(96000.0);
        gFailRateReads = false;
        EXPECT_EQ(fresh->getSystemSampleRate(), c.expectedMixRate);
        EXPECT_EQ(fresh->getMixFormatSampleRate(), c.expectedMixRate);
        EXPECT_EQ(fresh->getEngineSampleRate(), c.expectedMixRate);
        EXPECT_EQ(fresh->getExportSampleRate(), 96000.0);
    }
    // The null device is shared with the tests that follow, so its rate is put back.
    enginetest::useNullDeviceAt44100();
}

// ---- Offline bounce

class CEngineBounceTests : public CEngineDownMixTests
{
protected:
    void SetUp() override
    {
        CEngineDownMixTests::SetUp();
        // At 120 BPM a beat lasts half a second, 22,050 frames at 44,100 Hz, which is the divisor
        // in setRangeFrames. For 1,500 frames the range ends 1,500.5 frames in, which is floored
        // to 1,500.
        engine->setTempo(120.0f);
    }
    // A range of whole frames at 120 BPM and 44,100 Hz; the half frame keeps the floor exact.
    void setRangeFrames(double frames) { engine->setBounceRange(0.0, (frames + 0.5) / 22050.0); }
};

TEST_F(CEngineBounceTests, ARangeIsPulledInBlocksOf1024FramesAndTheLastSaysNoMore)
{
    setRangeFrames(1500);
    std::int64_t start = -1, end = -1;
    engine->getBounceRange(nullptr, nullptr, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 1500);
    engine->setOfflineBounce(true, 0, false, true);
    EXPECT_TRUE(engine->isOfflineOrReWire());
    EXPECT_TRUE(engine->isPullingManually());

    double position = -1;
    EXPECT_TRUE(engine->manualPullABuffer(0, &position, nullptr));
    EXPECT_EQ(position, 1024.0);
    // The remaining 476 frames are still delivered here: false means that nothing is left after
    // this pull, not that it failed.
    EXPECT_FALSE(engine->manualPullABuffer(0, &position, nullptr));
    EXPECT_EQ(position, 1500.0);
    engine->setOfflineBounce(false, 0, false, true);
    EXPECT_FALSE(engine->isOfflineOrReWire());
}

TEST_F(CEngineBounceTests, PullsWithoutAListFillTheEnginesOwnBuffersForASixChannelMainBus)
{
    for (const bool interleaved : { true, false }) {
        SCOPED_TRACE(interleaved);
        CEngineRef fresh(new CEngine());
        fresh->setTempo(120.0f);
        fresh->newOutputBus(6);
        fresh->setBounceRange(0.0, 3000.5 / 22050.0);
        fresh->setOfflineBounce(true, 0, interleaved, true);
        AudioStreamBasicDescription format {};
        ASSERT_EQ(QZMixerGetProcessingFormat(fresh->getMixer(), &format), noErr);
        EXPECT_EQ(format.mChannelsPerFrame, 6u);
        EXPECT_EQ(bool(format.mFormatFlags & kAudioFormatFlagIsNonInterleaved), !interleaved);
        double position = 0;
        EXPECT_TRUE(fresh->manualPullABuffer(0, &position, nullptr));
        EXPECT_TRUE(fresh->manualPullABuffer(0, &position, nullptr));
        // 3,000 frames are 1,024 + 1,024 + 952, so the third pull is the last.
        EXPECT_FALSE(fresh->manualPullABuffer(0, &position, nullptr));
        EXPECT_EQ(position, 3000.0);
        fresh->setOfflineBounce(false, 0, interleaved, true);
    }
}

TEST_F(CEngineBounceTests, WhileBouncingTheTimelineWillNotStartAndTheMasterGainReadsUnity)
{
    loop::IEngineParameterRef gain = engine->getMasterGainParameter();
    gain->setCurrentValue(-12.0f);
    const float set = gain->getCurrentValue();
    setRangeFrames(2048);
    engine->setOfflineBounce(true, 0, true, true);
    EXPECT_FLOAT_EQ(gain->getCurrentValue(), 0.0f);

    // start() reports its refusal by printing instead of throwing, so the output is captured
    // around this call.
    testing::internal::CaptureStdout();
    engine->start();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Start timeline failed - playing manually"), std::string::npos);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_FALSE(enginetest::transportPlays(*engine));

    engine->setOfflineBounce(false, 0, true, true);
    EXPECT_FLOAT_EQ(gain->getCurrentValue(), set);
}

TEST_F(CEngineBounceTests, ABounceAskedForWhileTheTimelinePlaysChangesNothing)
{
    setRangeFrames(2048);
    engine->start();
    ASSERT_TRUE(engine->isPlaying());
    engine->setOfflineBounce(true, 0, true, false);
    EXPECT_FALSE(engine->isOfflineOrReWire());
    EXPECT_TRUE(enginetest::transportPlays(*engine));
    double position = 0;
    // While the timeline plays, a pull just returns false. After stop() the same call throws,
    // because the refused bounce did not switch manual pulling on.
    EXPECT_FALSE(engine->manualPullABuffer(0, &position, nullptr));
    engine->stop();
    try {
        engine->manualPullABuffer(0, &position, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "CEngine::manualPullABuffer called while m_playingManually is false.");
    }
}

TEST_F(CEngineBounceTests, ABounceAtAnotherExportRateLeavesTheLiveRateAfterwards)
{
    engine->setExportSampleRate(48000.0);
    setRangeFrames(1024);
    engine->setOfflineBounce(true, 0, true, true);
    EXPECT_EQ(engine->getMixFormatSampleRate(), 48000.0);
    engine->setOfflineBounce(false, 0, true, true);
    EXPECT_EQ(engine->getMixFormatSampleRate(), 44100.0);
    EXPECT_EQ(engine->getSystemSampleRate(), 44100.0);
    EXPECT_EQ(engine->getEngineSampleRate(), 44100.0);
}

TEST_F(CEngineBounceTests, APullWithoutARangeIsRefused)
{
    try {
        // No bounce was switched on either, so the message shows that the range is checked before
        // the manual mode.
        engine->manualPullABuffer(0, nullptr, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "CEngine::manualPullABuffer called with nonsensical start & end times.");
    }
}

} // namespace
