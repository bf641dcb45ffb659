// The mixer's master strip without tracks: features, strip order, formats, slice sizes, speed,
// down-mix and output buses, built on the null device.

#include "AUDownMixer.h"
#include "QZError.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "TrackTestSupport.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreAudio/CanonicalFormat.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

// This initialiser runs before main, so the variable is in the environment before any test opens a
// device. When thisFileRuns is false, && stops there: the environment is left alone and the
// constant is false. Otherwise the comma operator drops setenv's result and yields true.
const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

using tracktest::ErrorText;

OSType SubtypeOf(QZModule* module)
{
    return module->GetDescription().componentSubType;
}

// An output unit whose stop answers badComponentSelector, as one old system output did.
ComponentResult BrokenStopOutputEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    // Holds the format block that the open call allocated. At open itself no storage has been set
    // yet, so that case must not touch this pointer.
    auto* format = reinterpret_cast<AudioStreamBasicDescription*>(storage);
    // Selectors without a case of their own end in noErr, so initialising and starting the unit
    // succeed and stopping is the one lifecycle call that fails.
    switch (cp->what) {
    case kComponentOpenSelect:
        // Each instance owns its own format, starting at 44100 Hz stereo, and the close case
        // deletes it.
        SetComponentInstanceStorage(argument<ComponentInstance>(cp, 0),
            reinterpret_cast<Handle>(new AudioStreamBasicDescription(canonicalAudioUnitFormat(44100.0, 2))));
        return noErr;
    case kComponentCloseSelect:
        delete format;
        return noErr;
    case kAudioOutputUnitStopSelect:
        return OSStatus(0x80008002);
    case kAudioUnitGetPropertyInfoSelect:
    case kAudioUnitGetPropertySelect: {
        // Arguments follow the order of the AudioUnit property calls: 0 is the instance, 1 the
        // property, 2 and 3 scope and element, 4 the data or, for the info call, the size. Scope
        // and element are not read, so one format answers for input and output alike.
        const UInt32 id = argument<UInt32>(cp, 1);
        static const UInt32 kMaxFrames = 4096;
        const void* value = id == kAudioUnitProperty_StreamFormat ? static_cast<const void*>(format)
            : id == kAudioUnitProperty_MaximumFramesPerSlice      ? &kMaxFrames
                                                                  : nullptr;
        const UInt32 size = id == kAudioUnitProperty_StreamFormat ? sizeof *format : sizeof kMaxFrames;
        // Must come before size is used: for an unknown property, size falls through to that of
        // kMaxFrames and means nothing.
        if (value == nullptr)
            return kAudioUnitErr_InvalidProperty;
        if (cp->what == kAudioUnitGetPropertyInfoSelect) {
            // The caller may pass null when it does not want the size.
            if (auto* out = argument<UInt32*>(cp, 4))
                *out = size;
            return noErr;
        }
        std::memcpy(argument<void*>(cp, 4), value, size);
        *argument<UInt32*>(cp, 5) = size;
        return noErr;
    }
    case kAudioUnitSetPropertySelect:
        // Setting any other property is accepted and dropped; only a format is remembered, so a
        // later get returns what was set.
        if (argument<UInt32>(cp, 1) == kAudioUnitProperty_StreamFormat)
            std::memcpy(format, argument<const void*>(cp, 4), sizeof *format);
        return noErr;
    default:
        return noErr;
    }
}

} // namespace

// Mask 0x10 asks for the inserts after the level without a level or mute to follow. 0x200 lies
// outside the masks named in its message. For 0x1FF with 0x400 the test asks only that some error
// comes back, not which one.
TEST(QZMixer, FeatureMasksThatCannotBuildAStripAreRefused)
{
    ASSERT_TRUE(kUseNullDevice);
    const struct {
        UInt32 features;
        const char* text;
    } cases[] = {
        { 0x10, "CheckFeaturesAny(kQZMixerFeatureLevellerMask | kQZMixerFeatureMuterMask)" },
        { 0x200,
            "(features & ~(kQZMixerFeaturesAllMask | kQZMixerFeatureQZPPrivateStereoOptMask | "
            "kQZMixerFeatureQZPPrivateMultiplexEffectsMask | "
            "kQZMixerFeatureQZPPrivatePreferStereoEffectsMask)) == 0" },
        { 0x1FF | 0x400, nullptr },
    };
    // Each mask gets a fresh mixer, so one refused Initialize cannot colour the next case.
    for (const auto& c : cases) {
        QZMixer mixer;
        // ErrorText returns the text of the check that failed, or an empty string when the call
        // went through.
        const std::string text = ErrorText([&] { mixer.Initialize(c.features); });
        if (c.text != nullptr)
            EXPECT_EQ(text, c.text) << std::hex << c.features;
        else
            EXPECT_NE(text, "") << std::hex << c.features;
    }
}

// Bits 0x1 and 0x2 share a single 'vol ' unit, 0x4 adds 'pan*', and 0x8 and 0x10 add the chains
// before and after the level. The bits from 0x20 to 0x80 add nothing to the strip, which is why
// 0x3B and 0xF9 expect the same modules as 0x19. The last module is the one just ahead of 'sTim',
// so a strip without features ends at 'uniT' itself.
TEST(QZMixer, StripOrderAndLastModuleFollowTheFeatures)
{
    const OSType chainTail = 0; // a chain shows as its tail unit; its subtype is the chain's own
    const struct {
        UInt32 features;
        std::vector<OSType> strip; // chain tails as chainTail
        OSType last;
    } cases[] = {
        { 0x0, { 'uniT', 'sTim', 'def ' }, 'uniT' },
        { 0x1, { 'uniT', 'vol ', 'sTim', 'def ' }, 'vol ' },
        { 0x2, { 'uniT', 'vol ', 'sTim', 'def ' }, 'vol ' },
        { 0x4, { 'uniT', 'pan*', 'sTim', 'def ' }, 'pan*' },
        { 0x8, { 'uniT', chainTail, 'sTim', 'def ' }, chainTail },
        { 0x19, { 'uniT', chainTail, 'vol ', chainTail, 'sTim', 'def ' }, chainTail },
        { 0x3B, { 'uniT', chainTail, 'vol ', chainTail, 'sTim', 'def ' }, chainTail },
        { 0xF9, { 'uniT', chainTail, 'vol ', chainTail, 'sTim', 'def ' }, chainTail },
        { 0x1F, { 'uniT', chainTail, 'vol ', chainTail, 'pan*', 'sTim', 'def ' }, 'pan*' },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "features 0x" << c.features);
        QZMixer mixer;
        mixer.Initialize(c.features);
        std::vector<QZModule*> strip = mixer.GetStripModules();
        // An ASSERT, because the loop below indexes both lists by the same i.
        ASSERT_EQ(strip.size(), c.strip.size());
        // The insert accessors fail without their feature, so the mask is tested before each call
        // and null stands for a chain that was not built.
        QZModule* pre = (c.features & 0x8) ? mixer.GetPreLevelInserts()->GetTailModule() : nullptr;
        QZModule* post = (c.features & 0x10) ? mixer.GetPostLevelInserts()->GetTailModule() : nullptr;
        for (size_t i = 0; i < strip.size(); ++i) {
            if (c.strip[i] == chainTail)
                EXPECT_TRUE(strip[i] == pre || strip[i] == post) << i;
            else
                EXPECT_EQ(SubtypeOf(strip[i]), c.strip[i]) << i;
        }
        // With both chains present the one after the level is last; with 0x8 alone it is the one
        // before. For 0x1F the balance comes after both, so the subtype is compared instead.
        QZModule* last = mixer.GetLastModule();
        if (c.last == chainTail)
            EXPECT_EQ(last, post != nullptr ? post : pre);
        else
            EXPECT_EQ(SubtypeOf(last), c.last);
        // The strip really is wired in that order: each module's input comes from the one before.
        for (size_t i = 1; i < strip.size(); ++i)
            EXPECT_TRUE(strip[i]->GetInputBusIsConnected(0)) << i;
    }
}

// A mixer with mute alone still has a 'vol ' unit in its strip, yet the level accessors refuse.
// They go by the features asked for at Initialize, not by whether a fitting module happens to
// exist.
TEST(QZMixer, AccessorsNeedTheirFeatures)
{
    QZMixer muteOnly;
    muteOnly.Initialize(kQZMixerFeatureMuterMask);
    // Index 0 is the unity mixer at the head of the strip, so the volume unit is at 1.
    EXPECT_EQ(SubtypeOf(muteOnly.GetStripModules()[1]), OSType('vol '));
    for (auto call : std::vector<std::function<void()>> { [&] { muteOnly.GetOverallLevelModule(); },
             [&] { muteOnly.GetOverallLevelParameter(); }, [&] { muteOnly.GetOverallMuteParameter(); },
             [&] { muteOnly.GetOverallBalanceModule(); }, [&] { muteOnly.GetPreLevelInserts(); },
             [&] { muteOnly.GetPostLevelInserts(); }, [&] { muteOnly.CheckFeatures(0x3); } })
        EXPECT_EQ(ErrorText(call), "CheckFeatures(features)");

    QZMixer full;
    // 0xF9 has neither bit 0x2 nor 0x4, so mute and balance are added by name.
    full.Initialize(0xF9 | kQZMixerFeatureBalanceMask | kQZMixerFeatureMuterMask);
    EXPECT_EQ(SubtypeOf(full.GetOverallLevelModule()), OSType('vol '));
    EXPECT_EQ(SubtypeOf(full.GetOverallBalanceModule()), OSType('pan*'));
    // Level and mute live on the same 'vol ' unit but must be two separate parameters, or muting
    // would overwrite the level.
    EXPECT_NE(full.GetOverallLevelParameter(), full.GetOverallMuteParameter());
    EXPECT_NE(full.GetOverallMuteParameter(), nullptr);
}

// A bus of 4 channels from channel 2 ends at 6, so the mix may not shrink below 6 channels while
// that bus exists. The check has to come before the format is stored, since a refused call must
// leave the old format whole.
TEST(QZMixer, MixFormatBelowABusIsRefusedAndKept)
{
    QZMixer mixer;
    mixer.Initialize(0xF9);
    mixer.SetMixFormat(6, 0.0, false);
    mixer.CreateOutputBus(2, 4);
    // Taken by value: GetMixFormat refers to the mixer's own format, and a reference would be
    // compared with itself.
    const AudioStreamBasicDescription before = mixer.GetMixFormat();
    EXPECT_EQ(
        ErrorText([&] { mixer.SetMixFormat(4, 0.0, false); }), "format.mChannelsPerFrame >= lastbuschannel");
    EXPECT_EQ(std::memcmp(&before, &mixer.GetMixFormat(), sizeof before), 0);
    // Exactly reaching the bus's end is allowed.
    mixer.SetMixFormat(6, 48000.0, false);
    EXPECT_EQ(mixer.GetMixFormat().mSampleRate, 48000.0);
    // The accepted format has to reach the end of the strip, not only the mixer's own record.
    EXPECT_EQ(mixer.GetTimeModule()->GetOutputFormat().mChannelsPerFrame, 6u);
}

// A smaller request is ignored without an error, and a larger one is passed on to the strip's
// modules.
TEST(QZMixer, MaximumFramesOnlyGrow)
{
    QZMixer mixer;
    mixer.Initialize(0x3B);
    const UInt32 start = mixer.GetMaximumFramesPerSlice();
    // Makes sure that the 512 asked for next really is below the current value.
    ASSERT_GE(start, 1024u);
    mixer.SetMaximumFramesPerSlice(512);
    EXPECT_EQ(mixer.GetMaximumFramesPerSlice(), start);
    mixer.SetMaximumFramesPerSlice(start + 1024);
    EXPECT_EQ(mixer.GetMaximumFramesPerSlice(), start + 1024);
    EXPECT_EQ(mixer.GetOverallLevelModule()->GetMaximumFramesPerSlice(), start + 1024);
    EXPECT_EQ(mixer.GetTimeModule()->GetMaximumFramesPerSlice(), start + 1024);
}

// The output rate is the mix rate times the speed: 44100 × 1.5 = 66150 and 44100 × 0.5 = 22050.
// Speed 0 gives the same rate as speed 1, so the rate never becomes 0 here. The input side stays
// at the mix rate.
TEST(QZMixer, PlaybackSpeedScalesTheTimeModulesOutputRate)
{
    const struct {
        Float32 speed;
        Float64 outputRate;
    } cases[] = { { 1.5f, 66150.0 }, { 1.0f, 44100.0 }, { 0.0f, 44100.0 }, { 0.5f, 22050.0 } };
    QZMixer mixer;
    mixer.Initialize(0xF9);
    // One mixer runs through all speeds, so each must replace the one before. Were they multiplied
    // together, 1.0 after 1.5 would still show 66150.
    for (const auto& c : cases) {
        mixer.SetPlaybackSpeed(c.speed);
        EXPECT_EQ(mixer.GetTimeModule()->GetOutputFormat().mSampleRate, c.outputRate) << c.speed;
        EXPECT_EQ(mixer.GetTimeModule()->GetInputFormat().mSampleRate, 44100.0);
    }
    // A speed survives a change of format.
    mixer.SetPlaybackSpeed(1.5f);
    // 48000 × 1.5 = 72000; a format change that forgot the speed would show 48000.
    mixer.SetMixFormat(2, 48000.0, false);
    EXPECT_EQ(mixer.GetTimeModule()->GetOutputFormat().mSampleRate, 72000.0);
}

// The down-mixer exists only between a SetDownMix with a channel count and one with count 0. While
// it exists the time module carries the reduced channel count and the mix itself keeps its six
// channels.
TEST(QZMixer, DownMixerIsCreatedChangedAndRemoved)
{
    QZMixer mixer;
    mixer.Initialize(0x3B);
    mixer.SetDownMix(0, nullptr); // nothing to remove
    EXPECT_EQ(mixer.GetDownMixer(), nullptr);
    EXPECT_EQ(ErrorText([&] { mixer.GetDownMixChannels(); }), "mDownMixer != NULL");

    mixer.SetMixFormat(6, 0.0, false);
    // A channel count without a map is refused before anything is built, so no down-mixer is left
    // behind.
    EXPECT_EQ(ErrorText([&] { mixer.SetDownMix(2, nullptr); }), "map != NULL");
    EXPECT_EQ(mixer.GetDownMixer(), nullptr);
    // One gain for each pair of input and output channel, 6 × 2 = 12 values.
    std::vector<Float32> sixToTwo(6 * 2, 0.5f);
    mixer.SetDownMix(2, sixToTwo.data());
    ASSERT_NE(mixer.GetDownMixer(), nullptr);
    EXPECT_EQ(mixer.GetDownMixChannels(), 2u);
    EXPECT_EQ(mixer.GetOutputChannelCount(), 2u);
    EXPECT_EQ(mixer.GetMixChannelCount(), 6u);
    EXPECT_EQ(mixer.GetTimeModule()->GetOutputFormat().mChannelsPerFrame, 2u);
    UInt32 size = 0;
    Boolean writable = false;
    // Asks the unit itself for the size of its map, which shows that the whole matrix arrived: 12
    // floats, 48 bytes.
    ASSERT_EQ(AudioUnitGetPropertyInfo(mixer.GetDownMixer()->GetUnit(), kAudioUnitProperty_DownMixMap,
                  kAudioUnitScope_Global, 0, &size, &writable),
        noErr);
    EXPECT_EQ(size, 6u * 2u * sizeof(Float32));

    std::vector<Float32> sixToOne(6, 1.0f);
    // Changing the count from 2 to 1 needs no removal in between; the new map has 6 × 1 values.
    mixer.SetDownMix(1, sixToOne.data());
    EXPECT_EQ(mixer.GetDownMixChannels(), 1u);
    EXPECT_EQ(mixer.GetTimeModule()->GetOutputFormat().mChannelsPerFrame, 1u);

    // Count 0 removes the down-mixer, needs no map, and gives the time module the six mix channels
    // back.
    mixer.SetDownMix(0, nullptr);
    EXPECT_EQ(mixer.GetDownMixer(), nullptr);
    EXPECT_EQ(mixer.GetOutputChannelCount(), 6u);
    EXPECT_EQ(mixer.GetTimeModule()->GetOutputFormat().mChannelsPerFrame, 6u);
}

// The order of the cases matters, because accepted buses stay and later cases collide with them.
// The first bus takes channels 2 and 3. After that {2, 1} has the same start, {3, 2} begins inside
// it and {0, 3} runs into channel 2, while {0, 2} and {4, 4} only touch its edges and are allowed.
TEST(QZMixer, OutputBusRangesAreChecked)
{
    // Expected for a range past the end, 7 + 2 = 9 of 8 channels, and also for the two sums that
    // wrap to small numbers. 1 + 0xFFFFFFFF is 0 in 32 bits and would pass a plain comparison.
    const char* const wrapped = "(startchannel + numchannels) <= GetMixChannelCount()";
    const struct {
        UInt32 start, count;
        const char* text; // nullptr: accepted
    } cases[] = {
        { 2, 2, nullptr },
        { 0, 0, "numchannels > 0" },
        { 7, 2, wrapped },
        { 0xFFFFFFFF, 2, wrapped }, // wraps around to 1 in 32 bits
        { 1, 0xFFFFFFFF, wrapped },
        { 2, 1, "bus->GetStartChannel() != startchannel" },
        { 3, 2, "(bus->GetStartChannel() + bus->GetChannelCount()) <= startchannel" },
        { 0, 3, "bus->GetStartChannel() >= (startchannel + numchannels)" },
        { 0, 2, nullptr },
        { 4, 4, nullptr },
    };
    QZMixer mixer;
    mixer.Initialize(0xF9);
    mixer.SetMixFormat(8, 0.0, false);
    UInt32 made = 0;
    for (const auto& c : cases) {
        const std::string text = ErrorText([&] { mixer.CreateOutputBus(c.start, c.count); });
        EXPECT_EQ(text, c.text ? c.text : "") << c.start << "+" << c.count;
        // Only accepted cases count, and the total is compared after every case, so a refused
        // range must not leave a bus behind.
        made += c.text ? 0 : 1;
        EXPECT_EQ(mixer.CountOutputBusses(), made);
    }
    // Three buses were made, so index 3 is the first one out of range.
    EXPECT_EQ(ErrorText([&] { mixer.GetIndexedOutputBus(made); }), "index < CountOutputBusses()");
    // Indices follow the order of creation, not the start channel: index 0 starts at channel 2,
    // index 1 at channel 0 and index 2 at channel 4.
    EXPECT_EQ(mixer.GetIndexedOutputBus(1)->GetStartChannel(), 0u);
    EXPECT_EQ(mixer.GetIndexedOutputBus(2)->GetUnityMixer()->GetOutputFormat().mChannelsPerFrame, 4u);
}

// The first bus creates the joiner and connects it to the unity mixer; destroying the last bus
// undoes both. Each bus is connected to the joiner input with the number of its start channel, so
// the buses here use inputs 0, 2 and later 4.
TEST(QZMixer, JoinerLivesExactlyWhileBusesExist)
{
    QZMixer mixer;
    mixer.Initialize(0xF9);
    mixer.SetMixFormat(6, 0.0, false);
    EXPECT_EQ(mixer.GetOutputBusJoiner(), nullptr);
    QZOutputBus* a = mixer.CreateOutputBus(0, 2);
    QZOutputBus* b = mixer.CreateOutputBus(2, 4);
    QZModule* joiner = mixer.GetOutputBusJoiner();
    ASSERT_NE(joiner, nullptr);
    // The main list is empty, so the joiner sits on the input after none: 0.
    EXPECT_EQ(mixer.GetOutputBusJoinerMixInput(), 0u);
    EXPECT_TRUE(mixer.GetUnityMixer()->GetInputBusIsConnected(0));
    EXPECT_TRUE(joiner->GetInputBusIsConnected(0));
    EXPECT_TRUE(joiner->GetInputBusIsConnected(2));

    // The foreign bus also starts at channel 0, as bus a does, so it must be recognised by
    // identity and not by its range.
    QZMixer other;
    other.Initialize(0);
    QZOutputBus* foreign = other.CreateOutputBus(0, 1);
    EXPECT_EQ(ErrorText([&] { mixer.DestroyOutputBus(foreign); }), "foundbus");

    mixer.DestroyOutputBus(a);
    // One bus is left, so the joiner must be the very same module, with only input 0 freed.
    EXPECT_EQ(mixer.GetOutputBusJoiner(), joiner);
    EXPECT_FALSE(joiner->GetInputBusIsConnected(0));
    mixer.DestroyOutputBus(b);
    EXPECT_EQ(mixer.GetOutputBusJoiner(), nullptr);
    EXPECT_FALSE(mixer.GetUnityMixer()->GetInputBusIsConnected(0));
    // Creating a bus after the last one went must build and connect a joiner anew, on input 4 this
    // time.
    mixer.CreateOutputBus(4, 2);
    ASSERT_NE(mixer.GetOutputBusJoiner(), nullptr);
    EXPECT_TRUE(mixer.GetOutputBusJoiner()->GetInputBusIsConnected(4));
    EXPECT_TRUE(mixer.GetUnityMixer()->GetInputBusIsConnected(0));
    // The mix format can change under buses: the joiner is connected again.
    mixer.SetMixFormat(8, 0.0, false);
    EXPECT_EQ(mixer.GetOutputBusJoiner()->GetOutputFormat().mChannelsPerFrame, 8u);
    EXPECT_TRUE(mixer.GetUnityMixer()->GetInputBusIsConnected(0));
}

// Without tracks the count can neither rise, since 0 < 0 is false, nor fall below 0, where an
// unsigned count would wrap. Both refusals leave it at 0.
TEST(QZMixer, SoloCountNeedsTracks)
{
    QZMixer mixer;
    mixer.Initialize(0xF9);
    EXPECT_EQ(ErrorText([&] { mixer.IncrementSoloCount(); }), "mSoloTrackCount < CountTracks()");
    EXPECT_EQ(ErrorText([&] { mixer.DecrementSoloCount(); }), "mSoloTrackCount > 0");
    EXPECT_EQ(mixer.GetSoloCount(), 0u);
}

TEST(QZMixer, OutputDeviceAndQualityChoices)
{
    QZMixer mixer;
    mixer.Initialize(0xF9);
    // Device 0 is kAudioDeviceUnknown. The HAL unit needs a real device, whereas other output
    // units may be chosen without one.
    EXPECT_EQ(ErrorText([&] { mixer.SetOutputDevice(kAudioUnitSubType_HALOutput, 0, 0); }),
        "(devicesubtype != kAudioUnitSubType_HALOutput) || (deviceid != kAudioDeviceUnknown)");
    EXPECT_EQ(ErrorText([&] { mixer.SetOutputDevice('none', 0, 0); }, -2003), "outcomp != 0");
    EXPECT_EQ(ErrorText([&] { mixer.SetRenderQuality(3); }), "false");
    EXPECT_EQ(ErrorText([&] { mixer.GetOutputUnit(nullptr); }), "(unit != NULL)");

    // Set before the device is changed, so the unit read back below must carry the quality
    // although it was chosen later. Mixer quality 1 arrives there as kRenderQuality_Medium.
    mixer.SetRenderQuality(1);
    mixer.SetOutputDevice(kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_System, AudioNullDeviceID());
    OSType subtype = 0, manufacturer = 0;
    AudioDeviceID device = 0;
    mixer.GetOutputDevice(&subtype, &manufacturer, &device);
    EXPECT_EQ(subtype, OSType(kAudioUnitSubType_HALOutput));
    EXPECT_EQ(manufacturer, OSType(kAudioUnitManufacturer_System));
    EXPECT_EQ(device, AudioNullDeviceID());
    AudioUnit unit = nullptr;
    mixer.GetOutputUnit(&unit);
    UInt32 quality = 0, size = sizeof quality;
    ASSERT_EQ(AudioUnitGetProperty(
                  unit, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &quality, &size),
        noErr);
    EXPECT_EQ(quality, UInt32(kRenderQuality_Medium));
}

// Stop must swallow exactly this failure: it returns normally and leaves a line on stderr instead.
// The component registered here is found through SetOutputDevice by its subtype and manufacturer.
TEST(QZMixer, StopTakesBadComponentSelectorAsSuccess)
{
    ComponentDescription d { kAudioUnitType_Output, 'bstp', 'lwts', 0, 0 };
    ASSERT_NE(RegisterComponentWithNames(&d, BrokenStopOutputEntry, "BrokenStop", "Output"), nullptr);
    QZMixer mixer;
    mixer.Initialize(0x3B);
    // Catching here puts the failed expression and its status in the report, and FAIL leaves the
    // test before Stop is tried on a mixer that never started.
    try {
        mixer.SetOutputDevice('bstp', 'lwts', 0);
        mixer.Start();
    } catch (const QZError& error) {
        FAIL() << error.mExpression << " " << error.mStatus;
    }
    // Capturing has to begin before Stop, so that its message can be compared whole.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ErrorText([&] { mixer.Stop(); }), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "QZMixer::Stop - encountered Talvenor regression, would have returned badComponentSelector, "
        "returning "
        "noErr instead...\n");
}

// User data works on a mixer that was never initialised. CopyUserData follows the Core Foundation
// copy rule, so the caller releases what it gets, and setting null clears the value.
TEST(QZMixer, UserDataIsRetainedAndReplaced)
{
    QZMixer mixer;
    EXPECT_EQ(mixer.CopyUserData(), nullptr);
    CFStringRef first = CFStringCreateWithCString(nullptr, "first", kCFStringEncodingUTF8);
    mixer.SetUserData(first);
    CFRelease(first); // the mixer keeps its own reference
    CFTypeRef copy = mixer.CopyUserData();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(CFEqual(copy, CFSTR("first")));
    CFRelease(copy);
    mixer.SetUserData(nullptr);
    EXPECT_EQ(mixer.CopyUserData(), nullptr);
}
