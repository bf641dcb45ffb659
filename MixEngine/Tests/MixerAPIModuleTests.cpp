// The C interface's module, chain, metering, latency and callback functions, and the creation
// functions under failing allocations, on a stepped null-device mixer.

#include "AUSurroundPanner.h"
#include "MixerAPI.h"
#include "QZModuleChain.h"
#include "TestEffects.h"
#include "TrackTestSupport.h"

#include <AllocationCounter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace
{

// A constant input makes the expected levels, peaks and output samples exactly 0.5 wherever
// nothing changes the gain. The silence flag is left unwritten.
OSStatus HalfSupplier(void*, Float64, UInt32 channels, UInt32 frames, Float32** buffers, Boolean*)
{
    for (UInt32 c = 0; c < channels; ++c)
        for (UInt32 i = 0; i < frames; ++i)
            buffers[c][i] = 0.5f;
    return 0;
}

// Answers "(null)" for a null string and also for one that does not fit the buffer as UTF-8, so a
// comparison fails readably instead of crashing.
std::string Text(CFStringRef string)
{
    char buffer[256] = {};
    if (string == nullptr || !CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8))
        return "(null)";
    return buffer;
}

// A gain effect that reports the latency and tail it is built with and remembers the buffer
// offset at which each value of its gain arrived.
enum : OSType { kOffsetRecorder = 'fxof', kLatent = 'fxlt' };
// Global because the effect is instantiated through its component entry, out of the test's reach.
// All bits set means that no matching value has arrived.
std::atomic<UInt32> gLastGainOffset { ~0u };

// Stands in for TestEffect where a test needs to see when a value arrives, or needs a known
// latency and tail. What it does not intercept goes on to the base class.
class RecordingEffect : public testeffects::TestEffect
{
public:
    using TestEffect::TestEffect;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue value, UInt32 bufferOffset) override
    {
        // Only 0.25 is noted, so gain values set for other reasons cannot overwrite the offset.
        // The exact comparison is sound because 0.25 has an exact binary form.
        if (id == testeffects::kGain && value == 0.25f)
            gLastGainOffset.store(bufferOffset);
        return TestEffect::SetParameter(id, scope, element, value, bufferOffset);
    }
    // A parameter the unit lists only once a value was set for it.
    OSStatus DescribeParameter(
        AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override
    {
        // Answers for the late parameter itself, since the base class is not asked about it; every
        // other id is described by the base.
        if (id != kLateParameter)
            return TestEffect::DescribeParameter(scope, id, info);
        std::strncpy(info.name, "late", sizeof info.name);
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        info.maxValue = 1.0f;
        return noErr;
    }
    static constexpr AudioUnitParameterID kLateParameter = 3;
    Float64 LatencySeconds() override { return 0.001; } // 48 frames at 48 kHz
    Float64 TailTimeSeconds() override { return 0.0101; } // 484.8 frames: rounded up
    bool HasTailTime() override { return true; }
};

// Gives the description of one of the two recording effects, registering both first if needed.
ComponentDescription Recording(OSType subtype)
{
    // The initialiser of a local static runs once per process, so repeated calls do not register
    // the same components again.
    static const bool registered = [] {
        for (OSType s : { kOffsetRecorder, kLatent }) {
            const ComponentDescription d = testeffects::Description(s);
            RegisterComponentWithNames(&d, AUEntry<RecordingEffect>, "Recording gain", "Remembers offsets");
        }
        return true;
    }();
    (void)registered;
    return testeffects::Description(subtype);
}

// A stepped mixer on which the test itself runs each cycle. It keeps every module it makes and
// destroys them at the end; a test only takes them out of their chains.
class MixerAPIModuleTests : public tracktest::SteppedMixer
{
protected:
    QZMixer* Mixer() { return mixer.get(); }
    QZTrack* NewTrack(UInt32 features, UInt32 channels = 2)
    {
        QZTrack* track = nullptr;
        // A failure is recorded but does not stop the test, as a function with a result cannot use
        // ASSERT; the null track is then returned.
        EXPECT_EQ(QZMixerCreateTrack(
                      Mixer(), &HalfSupplier, nullptr, channels, 48000.0, false, features, nullptr, &track),
            0);
        return track;
    }
    QZModule* NewModule(const ComponentDescription& description)
    {
        QZModule* module = nullptr;
        EXPECT_EQ(QZModuleCreateFromAudioUnit(&description, &module), 0);
        // Remembered for TearDown, so a test must not destroy the module itself.
        modules.push_back(module);
        return module;
    }
    void TearDown() override
    {
        mixer.reset(); // chains hand their modules back first
        for (QZModule* module : modules)
            QZModuleDestroy(module);
        SteppedMixer::TearDown();
    }
    // A recording effect in the pre-level chain of a new track, and its gain parameter.
    QZModule* NewRecorderOnTrack(QZModuleChain*& chain, QZParameter*& gain)
    {
        // Feature 0x1 is enough to give the track a pre-level chain. The chain and the gain go
        // back through the reference parameters, and the recorder is the result, for the caller to
        // remove from the chain.
        EXPECT_EQ(QZTrackGetPreLevelInserts(NewTrack(0x1), &chain), 0);
        QZModule* recorder = NewModule(Recording(kOffsetRecorder));
        EXPECT_EQ(QZModuleChainAddModule(chain, recorder), 0);
        EXPECT_EQ(QZModuleGetParameter(recorder, testeffects::kGain, kAudioUnitScope_Global, 0, &gain), 0);
        return recorder;
    }
    // Runs one cycle of kFrames samples and returns what it produced. Successive calls cover [0,
    // 512), [512, 1024) and so on, which is what the times in the tests below are reckoned from.
    std::vector<Float32> RenderCycle()
    {
        std::vector<Float32> out(tracktest::kFrames);
        Step(out.data());
        return out;
    }

    // Modules outlive the mixer: they are destroyed only after it has gone.
    std::vector<QZModule*> modules;
};

TEST_F(MixerAPIModuleTests, RequiredOutPointersGivenAsNullAreRefused)
{
    QZTrack* track = NewTrack(0x3F);
    QZModule* level = nullptr;
    ASSERT_EQ(QZTrackGetLevelModule(track, &level), 0);
    // Needed for the null checks to mean anything: a module whose levels were never enabled
    // answers -50 as well, whatever pointers it is given.
    ASSERT_EQ(QZModuleEnableLevelMetering(level), 0);
    QZModuleChain* chain = nullptr;
    ASSERT_EQ(QZTrackGetPreLevelInserts(track, &chain), 0);
    QZModule* effect = NewModule(testeffects::Effect(testeffects::kStereoOnly));
    // For the same reason the effect has to be in the chain, since asking for the bypass of a
    // module outside it is also answered with -50.
    ASSERT_EQ(QZModuleChainAddModule(chain, effect), 0);
    QZOutputBus* bus = nullptr;
    ASSERT_EQ(QZMixerCreateOutputBus(Mixer(), 0, 2, &bus), 0);
    UInt32 channels = 2;
    Float32 levels[2] = {};
    Float64 frames = 0;

    // Each entry names the call for the failure message. Where a function has several pointers
    // that may not be null, they are left out one at a time, while the functions that accept
    // either are given none.
    const std::vector<std::pair<const char*, std::function<OSStatus()>>> calls = {
        { "QZModuleCopyName", [&] { return QZModuleCopyName(effect, nullptr); } },
        { "QZModuleGetComponentDescription",
            [&] { return QZModuleGetComponentDescription(effect, nullptr); } },
        { "QZModuleGetLevels levels", [&] { return QZModuleGetLevels(level, 0, 1e9, &channels, nullptr); } },
        { "QZModuleGetLevels channels", [&] { return QZModuleGetLevels(level, 0, 1e9, nullptr, levels); } },
        { "QZModuleGetPanAlgorithm", [&] { return QZModuleGetPanAlgorithm(level, nullptr); } },
        { "QZGetEffectComponentDescription", [&] { return QZGetEffectComponentDescription(nullptr); } },
        { "QZModuleChainGetBypassForModule",
            [&] { return QZModuleChainGetBypassForModule(chain, effect, nullptr); } },
        { "QZMixerGetLatencyAndTail", [&] { return QZMixerGetLatencyAndTail(Mixer(), nullptr, nullptr); } },
        { "QZTrackGetLatencyAndTail", [&] { return QZTrackGetLatencyAndTail(track, nullptr, nullptr); } },
        { "QZMixerGetOutputBusInfo",
            [&] { return QZMixerGetOutputBusInfo(Mixer(), bus, nullptr, nullptr); } },
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), -50) << name;

    // One of the two is enough where the function takes either.
    UInt32 start = 99, count = 99;
    EXPECT_EQ(QZMixerGetOutputBusInfo(nullptr, bus, &start, nullptr), 0); // the mixer is not consulted
    EXPECT_EQ(QZMixerGetOutputBusInfo(Mixer(), bus, nullptr, &count), 0);
    // The bus was made with start channel 0 and two channels; the starting values of 99 show that
    // both results were really written.
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(QZMixerGetLatencyAndTail(Mixer(), nullptr, &frames), 0);
    EXPECT_EQ(QZTrackGetLatencyAndTail(track, &frames, nullptr), 0);
    EXPECT_EQ(QZModuleChainRemoveModule(chain, effect), 0);
}

// The report a refused call leaves when reporting is on: its status, and the expression of the
// failed precondition.
std::string ReportOf(const std::function<OSStatus()>& call, OSStatus& status)
{
    // The switch is global, so it is on just for the one call, and refused calls elsewhere stay
    // quiet. Stderr is captured around the call and has to be collected again before the next
    // capture can begin.
    QZError::sReportingEnabled = true;
    testing::internal::CaptureStderr();
    status = call();
    QZError::sReportingEnabled = false;
    return testing::internal::GetCapturedStderr();
}

TEST_F(MixerAPIModuleTests, PreconditionsReportTheirStatusAndExpression)
{
    // The plain track has neither a post-level chain nor true bypass, and the full one has both.
    // The cases use the first for calls that must be refused for want of a feature.
    QZTrack* plain = NewTrack(0x1);
    QZTrack* full = NewTrack(0x3F);
    QZModuleChain* plainChain = nullptr;
    QZModuleChain* chain = nullptr;
    ASSERT_EQ(QZTrackGetPreLevelInserts(plain, &plainChain), 0);
    ASSERT_EQ(QZTrackGetPreLevelInserts(full, &chain), 0);
    QZModule* level = nullptr;
    QZParameter* param = nullptr;
    ASSERT_EQ(QZTrackGetLevelModule(full, &level), 0);
    ASSERT_EQ(QZTrackGetLevelParameter(full, &param), 0);
    QZModule* outsider = NewModule(testeffects::Effect(testeffects::kStereoOnly));
    QZOutputBus* bus = nullptr;
    QZModule* module = nullptr;
    QZMixer* made = nullptr;
    UInt32 channels = 1;
    Float32 levels[1];
    // The expression is compared character for character with the report, spaces included, so
    // rewording a precondition in the engine means changing its entry here.
    struct Case {
        const char* name;
        std::function<OSStatus()> call;
        OSStatus status;
        const char* expression;
    };
    const Case cases[] = {
        { "post-level inserts alone", [&] { return QZMixerCreate(0x10, &made); }, -50,
            "CheckFeaturesAny(kQZMixerFeatureLevellerMask | kQZMixerFeatureMuterMask)" },
        { "unknown mixer feature", [&] { return QZMixerCreate(0x200, &made); }, -50,
            "(features & ~(kQZMixerFeaturesAllMask | kQZMixerFeatureQZPPrivateStereoOptMask | "
            "kQZMixerFeatureQZPPrivateMultiplexEffectsMask | "
            "kQZMixerFeatureQZPPrivatePreferStereoEffectsMask)) "
            "== 0" },
        { "quality 3", [&] { return QZMixerSetSampleRateConverterQuality(Mixer(), 3); }, -50, "false" },
        { "mute of a mixer without one",
            [&] { return QZMixerGetOverallLevelSecondParameter(Mixer(), &param); }, -50,
            "CheckFeatures(features)" },
        { "latency without out-pointers", [&] { return QZMixerGetLatencyAndTail(Mixer(), nullptr, nullptr); },
            -50, "(totallatency != NULL) || (totaltail != NULL)" },
        { "bus info without out-pointers",
            [&] {
                EXPECT_EQ(QZMixerCreateOutputBus(Mixer(), 0, 2, &bus), 0);
                return QZMixerGetOutputBusInfo(Mixer(), bus, nullptr, nullptr);
            },
            -50, "(startchannelp != NULL) || (numchannelsp != NULL)" },
        { "bus of a track on the main list", [&] { return QZMixerGetTrackOutputBus(Mixer(), plain, &bus); },
            -50, "*bus != NULL" },
        { "linear fade of length 0", [&] { return QZTrackEnable(plain, 0.0, 1, 0); }, -50,
            "fadelength != 0" },
        { "curve none", [&] { return QZTrackEnableWithCurve(plain, 0.0, 50, 0); }, -50,
            "curvetype != kQZFadeNone" },
        { "output module without a post-level chain", [&] { return QZTrackGetOutputModule(plain, &module); },
            -50, "inserts != NULL" },
        { "index past the count", [&] { return QZModuleChainAddModuleAtIndex(chain, outsider, 1); }, -50,
            "index < mModules.size()" },
        { "true bypass of a chain without it",
            [&] { return QZModuleChainSetBypassForChain(plainChain, 1, 0); }, -50, "mSupportsTrueBypass" },
        { "bypass of a module not in the chain",
            [&] { return QZModuleChainSetBypassForModule(chain, outsider, 1, 0); }, -50,
            "FindModule(module, index)" },
        { "slave mode of a module without slaves",
            [&] { return QZModuleChainSetSlaveModuleMode(chain, outsider, 1, nullptr); }, -50,
            "(module->GetSlaveModule () != NULL)" },
        { "levels tested before channels", [&] { return QZModuleGetLevels(level, 0, 1, nullptr, nullptr); },
            -50, "levels != NULL" },
        { "peaks tested before channels", [&] { return QZModuleGetPeakValues(level, nullptr, nullptr); }, -50,
            "levels != NULL" },
        { "levels never enabled", [&] { return QZModuleGetLevels(level, 0, 1, &channels, levels); }, -50,
            "mLevelsCollector != NULL" },
        { "peaks never enabled", [&] { return QZModuleDisablePeakMetering(level); }, -50,
            "mPeakValuesCollector != NULL" },
        { "release without retain", [&] { return QZParameterRelease(param); }, -50, "false" },
        { "pan law of a unit without one", [&] { return QZModuleSetPanAlgorithm(level, 1); },
            kAudioUnitErr_InvalidProperty,
            "::AudioUnitSetProperty(panmodule->GetUnit(), kAudioUnitProperty_PanAlgorithm, "
            "kAudioUnitScope_Global, 0, &data, sizeof(data))" },
    };
    for (const Case& c : cases) {
        OSStatus status = 0;
        const std::string report = ReportOf(c.call, status);
        EXPECT_EQ(status, c.status) << c.name;
        // Only the beginning is built, without the closing bracket. For "quality 3" it reads:
        // QZError: "false" (error: -50.
        const std::string expected
            = "QZError: \"" + std::string(c.expression) + "\" (error: " + std::to_string(c.status);
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix; whatever is reported after it is ignored.
        EXPECT_EQ(report.rfind(expected, 0), 0u) << c.name << ": " << report; // the first report is the throw
    }
    // Two of the cases were refused creations, and neither may have written the pointer.
    EXPECT_EQ(made, nullptr);
    // The interface's own preconditions name its source file.
    OSStatus status = 0;
    const std::string own
        = ReportOf([&] { return QZMixerGetLatencyAndTail(Mixer(), nullptr, nullptr); }, status);
    EXPECT_NE(own.find("API/MixerAPI"), std::string::npos) << own;
}

TEST_F(MixerAPIModuleTests, ModulesNameTheirComponentOrSayNoneMatches)
{
    QZModule* effect = NewModule(testeffects::Effect(testeffects::kStereoOnly));
    CFStringRef name = nullptr, info = nullptr;
    // Both strings are released below, including the one from the call named Get, so the caller
    // owns each of them.
    ASSERT_EQ(QZModuleCopyName(effect, &name), 0);
    ASSERT_EQ(QZModuleGetComponentDescription(effect, &info), 0);
    EXPECT_EQ(Text(name), "Test gain");
    EXPECT_EQ(Text(info), "A gain for tests");
    CFRelease(name);
    CFRelease(info);

    // The description to search with for any effect: the type is set and the rest is zero, which
    // the Component Manager takes as matching everything.
    ComponentDescription every {};
    ASSERT_EQ(QZGetEffectComponentDescription(&every), 0);
    EXPECT_EQ(every.componentType, OSType('aufx'));
    // Joining the four fields with OR checks in one comparison that each is zero.
    EXPECT_EQ(every.componentSubType | every.componentManufacturer | every.componentFlags
            | every.componentFlagsMask,
        0u);

    // A module whose component went away after the module was made, and one never registered.
    const ComponentDescription going = testeffects::Description('fxgo');
    Component component = RegisterComponentWithNames(&going, AUEntry<testeffects::TestEffect>, "Gone", "");
    // The module has to be made while its component is still registered; only then is the
    // component withdrawn, leaving a module whose name can no longer be looked up.
    QZModule* orphan = NewModule(going);
    ASSERT_EQ(UnregisterComponent(component), noErr);
    name = reinterpret_cast<CFStringRef>(0x1);
    EXPECT_EQ(QZModuleCopyName(orphan, &name), -2005);
    QZModule* untouched = reinterpret_cast<QZModule*>(0x1);
    // Starts as a marker instead of null, so the last check shows that a failed creation does not
    // even clear the pointer. The marker is never dereferenced.
    QZModule* made = untouched;
    const ComponentDescription never = testeffects::Description('fxnv');
    EXPECT_EQ(QZModuleCreateFromAudioUnit(&never, &made), -2005);
    EXPECT_EQ(made, untouched);
}

TEST_F(MixerAPIModuleTests, LevelsCoverTheRecordedCyclesOfTheWindowOnly)
{
    QZTrack* track = NewTrack(0x4);
    QZModule* level = nullptr;
    ASSERT_EQ(QZTrackGetLevelModule(track, &level), 0);
    UInt32 channels = 2;
    Float32 levels[4] = { -1, -1, -1, -1 };
    // Metering that was never enabled can be neither disabled nor read: both answer -50, unlike
    // metering that was enabled and later turned off.
    EXPECT_EQ(QZModuleDisableLevelMetering(level), -50); // never enabled
    EXPECT_EQ(QZModuleGetLevels(level, 0, 1, &channels, levels), -50);
    ASSERT_EQ(QZModuleEnableLevelMetering(level), 0);
    mixer->Start();
    RenderCycle();
    RenderCycle();

    struct Case {
        const char* name;
        Float64 from, to;
        UInt32 capacity;
        OSStatus status;
        UInt32 channels;
        Float32 first;
    };
    // Two cycles of 512 frames, so the records cover [0, 1024). The window 10.9 to 11.2 becomes 10
    // to 11 and still gets the level of the whole first cycle; the last window begins at 2024,
    // past every record.
    const Float64 past = 2 * tracktest::kFrames;
    const Case cases[] = {
        { "both cycles, room for more", 0, past, 4, 0, 2, 0.5f },
        { "a window inside one cycle, floored", 10.9, 11.2, 4, 0, 2, 0.5f },
        { "capacity below the channels", 0, past, 1, 0, 1, 0.5f },
        { "after every record", past + 1000, past + 2000, 4, -1, 4, 0.0f },
    };
    for (const Case& c : cases) {
        // Goes in as the room in the array and comes out as the number of channels reported: 4
        // becomes 2 for the stereo track, while 1 stays 1.
        UInt32 n = c.capacity;
        // Filled with -1, which is neither expected value, so a slot that was not written cannot
        // pass for a level.
        Float32 out[4] = { -1, -1, -1, -1 };
        EXPECT_EQ(QZModuleGetLevels(level, c.from, c.to, &n, out), c.status) << c.name;
        EXPECT_EQ(n, c.channels) << c.name; // left as it was for -1
        EXPECT_EQ(out[0], c.first) << c.name; // cleared before the records are read
    }
    EXPECT_EQ(QZModuleDisableLevelMetering(level), 0);
}

TEST_F(MixerAPIModuleTests, PeaksReportEveryChannelOfTheCollectorEvenBeyondTheCapacity)
{
    // Set before the track is made, so that the track's level unit takes on the six channels.
    ASSERT_EQ(QZMixerSetMixFormat(Mixer(), 6, 48000.0), 0);
    QZTrack* track = NewTrack(0x4, 6); // the level unit carries the six channels of the mix
    QZModule* level = nullptr;
    ASSERT_EQ(QZTrackGetLevelModule(track, &level), 0);
    ASSERT_EQ(QZModuleEnablePeakMetering(level), 0);
    mixer->Start();
    RenderCycle();
    UInt32 channels = 2;
    // One slot more than the capacity passed in, as a guard that shows whether the call writes
    // past it.
    Float32 peaks[3] = { -1, -1, -1 };
    ASSERT_EQ(QZModuleGetPeakValues(level, &channels, peaks), 0);
    // This is the collector's number of channels and not the number of values written. A caller
    // must not read that many from an array with room for two.
    EXPECT_EQ(channels, 6u);
    EXPECT_EQ(peaks[0], 0.5f);
    EXPECT_EQ(peaks[1], 0.5f);
    EXPECT_EQ(peaks[2], -1.0f); // beyond the capacity: untouched
    Float32 peak = -1;
    // Reading a peak takes it and starts it again from zero. Channel 5 lay beyond the capacity of
    // the first read, so its 0.5 is still there once and is gone on the second read.
    EXPECT_EQ(QZModuleGetChannelPeakValue(level, 5, &peak), 0); // not taken by the first read
    EXPECT_EQ(peak, 0.5f);
    EXPECT_EQ(QZModuleGetChannelPeakValue(level, 5, &peak), 0); // taken: no render since
    EXPECT_EQ(peak, 0.0f);
}

TEST_F(MixerAPIModuleTests, OneDisableEndsMeteringHoweverOftenItWasEnabled)
{
    QZModule* level = nullptr;
    ASSERT_EQ(QZTrackGetLevelModule(NewTrack(0x4), &level), 0);
    // Enabled twice, then disabled once further down: enabling is not counted, so a single disable
    // has to be enough.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(QZModuleEnablePeakMetering(level), 0);
        ASSERT_EQ(QZModuleEnableLevelMetering(level), 0);
    }
    mixer->Start();
    RenderCycle();
    Float32 peak = 0;
    ASSERT_EQ(QZModuleGetChannelPeakValue(level, 0, &peak), 0);
    // Shows that metering was running, and also takes the peak, so that a later 0.0 can only mean
    // that nothing was collected after the disable.
    ASSERT_EQ(peak, 0.5f);
    ASSERT_EQ(QZModuleDisablePeakMetering(level), 0);
    ASSERT_EQ(QZModuleDisableLevelMetering(level), 0);
    RenderCycle();
    EXPECT_EQ(QZModuleGetChannelPeakValue(level, 0, &peak), 0);
    EXPECT_EQ(peak, 0.0f); // nothing metered since
    UInt32 channels = 2;
    Float32 levels[2];
    // Frame 513 lies inside the second cycle, [512, 1024), which was rendered after the disable.
    // The first cycle's record does not reach the window.
    const Float64 second = tracktest::kFrames + 1;
    // The answer is -1, for no record in the window, and not the -50 of a module whose levels were
    // never enabled.
    EXPECT_EQ(QZModuleGetLevels(level, second, second + 10, &channels, levels), -1); // no record of it
}

TEST_F(MixerAPIModuleTests, PanAlgorithmIsWrittenAndReadAsItsCode)
{
    QZTrack* track = NewTrack(0x10);
    QZModule* pan = nullptr;
    ASSERT_EQ(QZTrackGetPanModule(track, &pan), 0);
    UInt32 size = 0;
    Boolean writable = 0;
    ASSERT_EQ(QZModuleGetAudioUnitPropertyInfo(
                  pan, kAudioUnitProperty_PanAlgorithm, kAudioUnitScope_Global, 0, &size, &writable),
        0);
    EXPECT_EQ(size, sizeof(UInt32));
    // Crossed comes first and the default second, so the second pass also shows that the setting
    // can be taken back.
    for (Boolean cross : { Boolean(1), Boolean(0) }) {
        ASSERT_EQ(QZModuleSetPanAlgorithm(pan, cross), 0);
        UInt32 code = 0;
        // The size is passed by pointer, so it is set afresh to the room available before each
        // read.
        size = sizeof code;
        ASSERT_EQ(QZModuleGetAudioUnitProperty(
                      pan, kAudioUnitProperty_PanAlgorithm, kAudioUnitScope_Global, 0, &code, &size),
            0);
        // The interface takes a Boolean, but the unit holds a four-character code: 1 is stored as
        // 'crss' and 0 as 'dflt'.
        EXPECT_EQ(code, cross ? UInt32('crss') : UInt32('dflt'));
        // Begins as the opposite of the expected answer, so a call that wrote nothing would fail
        // the check.
        Boolean read = !cross;
        ASSERT_EQ(QZModuleGetPanAlgorithm(pan, &read), 0);
        EXPECT_EQ(read, cross);
    }
    // A unit without the property answers with its own status, not -50.
    QZModule* level = nullptr;
    ASSERT_EQ(QZTrackGetLevelModule(NewTrack(0x4), &level), 0);
    // The status of the unit comes through unchanged, so a caller can tell a unit without the
    // property from a refused argument.
    const OSStatus status = QZModuleSetPanAlgorithm(level, 1);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -50);
}

TEST_F(MixerAPIModuleTests, TrueBypassPassesTheSignalAroundOneModuleOrTheWholeChain)
{
    QZTrack* track = NewTrack(0x21); // pre-level inserts with true bypass
    QZModuleChain* chain = nullptr;
    ASSERT_EQ(QZTrackGetPreLevelInserts(track, &chain), 0);
    QZModule* mute = NewModule(testeffects::Effect(testeffects::kStereoOnly));
    QZModule* outsider = NewModule(testeffects::Effect(testeffects::kStereoOnly));
    ASSERT_EQ(QZModuleChainAddModule(chain, mute), 0);
    QZParameter* gain = nullptr;
    ASSERT_EQ(QZModuleGetParameter(mute, testeffects::kGain, kAudioUnitScope_Global, 0, &gain), 0);
    // With a gain of 0 the output tells the path: 0.0 means that the signal went through the
    // module, 0.5 that it went around it.
    ASSERT_EQ(QZParameterSetCurrentValue(gain, 0.0f), 0);
    mixer->Start();
    // One cycle is rendered and dropped before the one that is judged, so a change is not measured
    // in the cycle in which it takes effect. Each switch of the bypass below is followed by the
    // same pair.
    RenderCycle();
    EXPECT_EQ(RenderCycle().back(), 0.0f);

    // Starts as 1 so that the false below must have been written by the call.
    Boolean bypassed = 1;
    EXPECT_EQ(QZModuleChainGetBypassForModule(chain, mute, &bypassed), 0);
    EXPECT_FALSE(bypassed);
    EXPECT_EQ(QZModuleChainSetBypassForModule(chain, mute, 1, 0.0), 0);
    EXPECT_EQ(QZModuleChainGetBypassForModule(chain, mute, &bypassed), 0);
    EXPECT_TRUE(bypassed);
    RenderCycle();
    EXPECT_EQ(RenderCycle().back(), 0.5f);
    EXPECT_EQ(QZModuleChainSetBypassForModule(chain, mute, 0, 0.0), 0);
    RenderCycle();
    EXPECT_EQ(RenderCycle().back(), 0.0f);

    // The module's own bypass was switched off above, so it is the chain's flag alone that sends
    // the signal around now.
    ASSERT_EQ(QZModuleChainSetBypassForChain(chain, 1, 0.0), 0);
    EXPECT_EQ(QZModuleChainGetBypassForChain(chain, &bypassed), 0);
    EXPECT_TRUE(bypassed);
    RenderCycle();
    EXPECT_EQ(RenderCycle().back(), 0.5f);
    ASSERT_EQ(QZModuleChainSetBypassForChain(chain, 0, 0.0), 0);
    RenderCycle();
    EXPECT_EQ(RenderCycle().back(), 0.0f);

    // Not in the chain; a chain made without true bypass.
    EXPECT_EQ(QZModuleChainGetBypassForModule(chain, outsider, &bypassed), -50);
    EXPECT_EQ(QZModuleChainSetBypassForModule(chain, outsider, 1, 0.0), -50);
    QZModuleChain* plain = nullptr;
    ASSERT_EQ(QZTrackGetPreLevelInserts(NewTrack(0x1), &plain), 0);
    EXPECT_EQ(QZModuleChainSetBypassForChain(plain, 1, 0.0), -50);
    // The variable still holds the true read from the other chain, so the false that follows is
    // this call's answer.
    EXPECT_EQ(QZModuleChainGetBypassForChain(plain, &bypassed), 0);
    EXPECT_FALSE(bypassed); // refused before the flag was stored
    // The module is handed back by the test, and the fixture destroys it afterwards.
    EXPECT_EQ(QZModuleChainRemoveModule(chain, mute), 0);
}

TEST_F(MixerAPIModuleTests, StereoPannerFlagTakesEffectOnlyWithStereoOptimisation)
{
    // A six-channel effect on a six-channel track runs whole, unless the track pans in stereo:
    // then it runs over three stereo buses.
    struct Case {
        const char* name;
        UInt32 features;
        Boolean onStereoPannerTrack;
        UInt32 buses;
    };
    // The feature sets differ only in bit 0x40, the stereo optimisation. With that bit and the
    // flag both present, six channels split into 6 / 2 = 3 buses; if either is missing there is
    // one bus of six.
    const Case cases[] = {
        { "stereo optimisation, on a stereo-panner track", 0xC1, 1, 3 },
        { "stereo optimisation, not on one", 0xC1, 0, 1 },
        { "no stereo optimisation: the flag is ignored", 0x81, 1, 1 },
    };
    ASSERT_EQ(QZMixerSetMixFormat(Mixer(), 6, 48000.0), 0);
    for (const Case& c : cases) {
        QZModuleChain* chain = nullptr;
        ASSERT_EQ(QZTrackGetPreLevelInserts(NewTrack(c.features, 6), &chain), 0) << c.name;
        // Set while the chain is still empty, because the number of buses is read from an element
        // that is added afterwards.
        ASSERT_EQ(QZModuleChainSetIsOnStereoPannerTrack(chain, c.onStereoPannerTrack), 0) << c.name;
        QZModule* effect = NewModule(testeffects::Effect(testeffects::kStereoAndSix));
        ASSERT_EQ(QZModuleChainAddModule(chain, effect), 0) << c.name;
        // Looks into the chain object itself, past the C interface, to see how the effect was laid
        // out.
        EXPECT_EQ(chain->GetElementAt(0)->GetNumBuses(), c.buses) << c.name;
        EXPECT_EQ(QZModuleChainRemoveModule(chain, effect), 0) << c.name;
    }
}

TEST_F(MixerAPIModuleTests, SlaveModeIsTakenOnlyByAModuleWithSlavesInTheChain)
{
    ASSERT_EQ(QZMixerSetMixFormat(Mixer(), 6, 48000.0), 0);
    QZModuleChain* chain = nullptr;
    ASSERT_EQ(QZTrackGetPreLevelInserts(NewTrack(0xC1, 6), &chain), 0);
    // An effect that takes only stereo needs 6 / 2 = 3 instances for six channels, so it gets
    // slaves. The one that also takes six channels runs as a single instance and has none.
    QZModule* stereoOnly = NewModule(testeffects::Effect(testeffects::kStereoOnly)); // three instances
    QZModule* whole = NewModule(testeffects::Effect(testeffects::kStereoAndSix)); // one
    QZModule* outsider = NewModule(testeffects::Effect(testeffects::kStereoOnly));
    ASSERT_EQ(QZModuleChainAddModule(chain, stereoOnly), 0);
    ASSERT_EQ(QZModuleChainAddModule(chain, whole), 0);
    Boolean hasSlave = 0;
    ASSERT_EQ(QZModuleChainModuleHasSlave(nullptr, stereoOnly, &hasSlave), 0); // the chain is not asked
    EXPECT_TRUE(hasSlave);
    ASSERT_EQ(QZModuleChainModuleHasSlave(chain, whole, &hasSlave), 0);
    EXPECT_FALSE(hasSlave);

    EXPECT_EQ(QZModuleChainSetSlaveModuleMode(chain, whole, 7, nullptr), -50);
    // The mode and the pointer are arbitrary marks that are read back from the element; the
    // fixture's address serves just as a value that is easy to recognise.
    EXPECT_EQ(QZModuleChainSetSlaveModuleMode(chain, stereoOnly, 7, this), 0);
    EXPECT_EQ(chain->GetElementAt(0)->mGroupingValue, 7u);
    EXPECT_EQ(chain->GetElementAt(0)->mGroupingData, this);
    mixer->Start();
    EXPECT_EQ(RenderCycle().back(), 0.5f); // rewired, and still playing
    // A slave taken out of its chain goes with its element.
    ASSERT_EQ(QZModuleChainRemoveModule(chain, stereoOnly), 0);
    // The outsider is of the same kind as the module that was accepted, but it was never added to
    // a chain and so has no slaves. That lack is what the precondition tests.
    EXPECT_EQ(QZModuleChainSetSlaveModuleMode(chain, outsider, 1, nullptr), -50);
    EXPECT_EQ(QZModuleChainRemoveModule(chain, whole), 0);
}

// The times start at -1, which no cycle here can report, so a callback that did not run is told
// apart from one that ran at 0.
struct CallbackRecord {
    int calls = 0;
    Float64 time = -1, callTime = -1, cycleStart = -1, cycleEnd = -1;
};
void RecordCallback(void* refcon, Float64 time, Float64 callTime, Float64 cycleStart, Float64 cycleEnd)
{
    // The right-hand side is worked out before the assignment, so the old count is read first and
    // a second call would show up as 2.
    auto* r = static_cast<CallbackRecord*>(refcon);
    *r = { r->calls + 1, time, callTime, cycleStart, cycleEnd };
}

TEST_F(MixerAPIModuleTests, ScheduledCallbacksRunOnceInTheirCycleBeforeOrAfterItRenders)
{
    NewTrack(0);
    mixer->Start();
    RenderCycle();
    const Float64 cycle = tracktest::kFrames;
    CallbackRecord before, after;
    // 2 × 512 + 99.9 = 1123.9 falls in the third cycle, [1024, 1536), and is reported floored as
    // 1123. The last argument chooses the side: 1 runs before the cycle renders, 0 after it.
    ASSERT_EQ(QZMixerScheduleCallback(Mixer(), &RecordCallback, &before, 2 * cycle + 99.9, 1), 0);
    ASSERT_EQ(QZMixerScheduleCallback(Mixer(), &RecordCallback, &after, 2 * cycle + 99.9, 0), 0);
    RenderCycle(); // [512, 1024): not yet
    EXPECT_EQ(before.calls + after.calls, 0);
    // The first of these two steps is the cycle the callbacks belong to. The second goes one
    // further, to show that they do not run again.
    RenderCycle();
    RenderCycle();
    EXPECT_EQ(before.calls, 1);
    EXPECT_EQ(after.calls, 1);
    const Float64 start = 2 * cycle, end = 3 * cycle; // one past the last sample
    EXPECT_EQ(before.time, start + 99);
    // The time of the call depends on the side: the cycle's start, 1024, for the callback before
    // rendering and its end, 1536, for the one after. The scheduled time and the cycle's bounds
    // are the same for both.
    EXPECT_EQ(before.callTime, start);
    EXPECT_EQ(before.cycleStart, start);
    EXPECT_EQ(before.cycleEnd, end);
    EXPECT_EQ(after.time, start + 99);
    EXPECT_EQ(after.callTime, end);
    EXPECT_EQ(after.cycleStart, start);
    EXPECT_EQ(after.cycleEnd, end);
}

TEST_F(MixerAPIModuleTests, PostedValueAt99Point9ArrivesAtOffset99)
{
    QZModuleChain* chain = nullptr;
    QZParameter* gain = nullptr;
    QZModule* recorder = NewRecorderOnTrack(chain, gain);
    mixer->Start();
    RenderCycle();
    const Float64 next = tracktest::kFrames;
    // The value is due at 512 + 99.9 = 611.9 in the cycle that starts at 512. The unit should get
    // it at offset 99, so the fraction is dropped and not rounded up to 100.
    ASSERT_EQ(QZParameterPostValueAtTime(gain, 0.25f, next + 99.9), 0);
    RenderCycle();
    EXPECT_EQ(gLastGainOffset.load(), 99u);
    EXPECT_EQ(QZModuleChainRemoveModule(chain, recorder), 0);
}

TEST_F(MixerAPIModuleTests, ParameterLookupBuildsTheListAgainForAParameterTheUnitAddedLater)
{
    QZModuleChain* chain = nullptr;
    QZParameter* gain = nullptr;
    QZParameter* late = nullptr;
    // The helper has already looked up the gain, so the module's parameter list exists before the
    // late parameter does.
    QZModule* recorder = NewRecorderOnTrack(chain, gain);
    EXPECT_EQ(
        QZModuleGetParameter(recorder, RecordingEffect::kLateParameter, kAudioUnitScope_Global, 0, &late),
        -50);

    AudioUnit unit = nullptr;
    ASSERT_EQ(QZModuleGetAudioUnit(recorder, &unit), 0);
    // The value is set on the unit directly, behind the module's back, and from then on the unit
    // lists the parameter.
    ASSERT_EQ(
        AudioUnitSetParameter(unit, RecordingEffect::kLateParameter, kAudioUnitScope_Global, 0, 0.5f, 0),
        noErr);
    // The same lookup that was refused above now succeeds, though nothing told the module to
    // refresh its list.
    ASSERT_EQ(
        QZModuleGetParameter(recorder, RecordingEffect::kLateParameter, kAudioUnitScope_Global, 0, &late), 0);
    EXPECT_NE(late, nullptr);
    QZParameter* again = nullptr;
    ASSERT_EQ(QZModuleGetParameter(recorder, testeffects::kGain, kAudioUnitScope_Global, 0, &again), 0);
    EXPECT_EQ(again, gain); // a handle given out before stays valid
    Float32 value = 0;
    // Reading through the old handle shows that it still leads to a live parameter after the list
    // was built again.
    EXPECT_EQ(QZParameterGetCurrentValue(gain, &value), 0);
    EXPECT_EQ(QZModuleChainRemoveModule(chain, recorder), 0);
}

TEST_F(MixerAPIModuleTests, LatencyAndTailAreWholeFramesAtTheMixRate)
{
    QZTrack* track = NewTrack(0x3);
    Float64 latency = -1, tail = -1;
    ASSERT_EQ(QZTrackGetLatencyAndTail(track, &latency, &tail), 0);
    // With both chains empty the track adds no delay and no tail of its own; the starting -1 shows
    // that the zeros were written.
    EXPECT_EQ(latency, 0.0);
    EXPECT_EQ(tail, 0.0);

    QZModuleChain* pre = nullptr;
    QZModuleChain* post = nullptr;
    ASSERT_EQ(QZTrackGetPreLevelInserts(track, &pre), 0);
    ASSERT_EQ(QZTrackGetPostLevelInserts(track, &post), 0);
    QZModule* first = NewModule(Recording(kLatent));
    QZModule* second = NewModule(Recording(kLatent));
    ASSERT_EQ(QZModuleChainAddModule(pre, first), 0);
    ASSERT_EQ(QZModuleChainAddModule(post, second), 0);
    ASSERT_EQ(QZTrackGetLatencyAndTail(track, &latency, &tail), 0);
    // The two effects sit in different chains of the same track, before and after the level, and
    // their times add up: 48 + 48 frames.
    EXPECT_EQ(latency, 96.0); // 2 × 1 ms at 48 kHz
    // Each tail is 484.8 frames. Rounding each up to 485 or rounding the sum of 969.6 gives 970
    // alike, so this value does not settle which is done.
    EXPECT_EQ(tail, 970.0); // 2 × 10.1 ms = 969.6 frames
    // This track is the mixer's only one, so the mixer has to report the same figures.
    ASSERT_EQ(QZMixerGetLatencyAndTail(Mixer(), &latency, &tail), 0);
    EXPECT_EQ(latency, 96.0);
    EXPECT_EQ(tail, 970.0);
    EXPECT_EQ(QZModuleChainRemoveModule(pre, first), 0);
    EXPECT_EQ(QZModuleChainRemoveModule(post, second), 0);
}

// The allocation that makes the model object fails: -108, nothing written, nothing left behind.
TEST_F(MixerAPIModuleTests, CreationUnderAFailingAllocationAnswers108AndWritesNothing)
{
    const ComponentDescription effect = testeffects::Effect(testeffects::kStereoOnly);
    // Every creation is wrapped to take a void pointer, so one loop can check that the
    // out-parameter keeps its marker whatever its type.
    const std::vector<std::pair<const char*, std::function<OSStatus(void**)>>> creations = {
        { "QZMixerCreate", [](void** out) { return QZMixerCreate(0xF9, reinterpret_cast<QZMixer**>(out)); } },
        { "QZModuleCreateFromAudioUnit",
            [&](void** out) {
                return QZModuleCreateFromAudioUnit(&effect, reinterpret_cast<QZModule**>(out));
            } },
        { "QZMixerCreateTrack",
            [&](void** out) {
                return QZMixerCreateTrack(Mixer(), &HalfSupplier, nullptr, 2, 44100.0, 1, 0x3F, nullptr,
                    reinterpret_cast<QZTrack**>(out));
            } },
        { "QZMixerCreateInterleavedTrack",
            [&](void** out) {
                return QZMixerCreateInterleavedTrack(Mixer(), nullptr, nullptr, 3, 48000.0, 1, 0x3F, nullptr,
                    reinterpret_cast<QZTrack**>(out));
            } },
    };
    QZTrack::PurgeTrackPool(); // a pooled track would be taken without allocating
    for (const auto& [name, create] : creations) {
        auto* untouched = reinterpret_cast<void*>(0x1234);
        void* made = untouched;
        OSStatus status = 0;
        std::uint64_t failures = 0;
        {
            // The scope covers the creation alone and ends before the checks, which may allocate
            // for their messages.
            lwtest::FailingAllocationScope failing;
            status = create(&made);
            failures = failing.failures();
        }
        EXPECT_EQ(status, -108) << name;
        // Shows that an allocation was really refused during the call, so that -108 was not
        // answered for some other reason.
        EXPECT_GT(failures, 0u) << name;
        EXPECT_EQ(made, untouched) << name;
    }
    UInt32 tracks = 99;
    ASSERT_EQ(QZMixerCountTracks(Mixer(), &tracks), 0);
    // This test makes no track outside the loop, so any track counted here would be one that a
    // failed creation had left on the mixer.
    EXPECT_EQ(tracks, 0u);
}

} // namespace
