// The output units and their device: a change of the device's format reaches each unit's
// stream-format listeners (and no unit's removal silences another's), the pulled output unit
// renders only when its caller pulls it, and a preview at another rate than the device's plays,
// stops and plays again without allocating or waiting on a lock in the device's cycle.

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "PreviewTone.h"
#include "PulledOutputUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <numbers>
#include <vector>

namespace
{

const bool kUseNullDevice = (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

AudioUnit open(OSType subtype)
{
    ComponentDescription d { kAudioUnitType_Output, subtype, kAudioUnitManufacturer_System, 0, 0 };
    AudioUnit u = nullptr;
    EXPECT_EQ(noErr, OpenAComponent(FindNextComponent(nullptr, &d), &u));
    return u;
}

struct FormatNotes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<AudioUnitScope, AudioUnitElement>> heard;

    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return heard.size() >= count; });
    }
    size_t seen()
    {
        std::lock_guard lock(mutex);
        return heard.size();
    }
};

void formatChanged(
    void* client, AudioUnit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    auto* notes = static_cast<FormatNotes*>(client);
    std::lock_guard lock(notes->mutex);
    if (id == kAudioUnitProperty_StreamFormat)
        notes->heard.emplace_back(scope, element);
    notes->changed.notify_all();
}

void setDeviceRate(Float64 rate)
{
    const AudioObjectPropertyAddress a { kAudioDevicePropertyNominalSampleRate,
        kAudioObjectPropertyScopeGlobal, 0 };
    ASSERT_EQ(noErr, AudioObjectSetPropertyData(AudioNullDeviceID(), &a, 0, nullptr, sizeof rate, &rate));
}

Float64 deviceSideRate(AudioUnit unit)
{
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    EXPECT_EQ(noErr,
        AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, &size));
    return f.mSampleRate;
}

TEST(OutputUnits, ADeviceFormatChangeReachesEveryOutputUnitOfThatDevice)
{
    AudioUnit byDefault = open(kAudioUnitSubType_DefaultOutput);
    AudioUnit hal = open(kAudioUnitSubType_HALOutput);
    AudioUnit leaving = open(kAudioUnitSubType_HALOutput);
    const AudioDeviceID device = AudioNullDeviceID();
    for (AudioUnit u : { hal, leaving })
        ASSERT_EQ(noErr,
            AudioUnitSetProperty(u, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                &device, sizeof device));
    FormatNotes notes[2];
    ASSERT_EQ(noErr,
        AudioUnitAddPropertyListener(byDefault, kAudioUnitProperty_StreamFormat, formatChanged, &notes[0]));
    ASSERT_EQ(
        noErr, AudioUnitAddPropertyListener(hal, kAudioUnitProperty_StreamFormat, formatChanged, &notes[1]));
    // A unit closed on the same device takes only its own device listeners with it.
    CloseComponent(leaving);

    const Float64 rates[] = { 96000.0, 44100.0 };
    size_t expected = 0;
    for (Float64 rate : rates) {
        setDeviceRate(rate);
        ++expected;
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(notes[i].waitFor(expected)) << "unit " << i << " at " << rate;
            std::lock_guard lock(notes[i].mutex);
            EXPECT_EQ(notes[i].heard.back(),
                std::make_pair(AudioUnitScope(kAudioUnitScope_Output), AudioUnitElement(0)));
        }
        EXPECT_EQ(deviceSideRate(byDefault), rate);
        EXPECT_EQ(deviceSideRate(hal), rate);
    }
    CloseComponent(byDefault);
    CloseComponent(hal);
    setDeviceRate(48000.0);
    EXPECT_EQ(notes[0].seen(), expected); // closed units hear nothing more
}

// The device's change notices come on their own thread while the client sets formats and reads
// the channel map of the same unit: neither may see the other's half-built formats or maps (run
// under ThreadSanitizer, this shows a race; under the address sanitizer, a freed map).
TEST(OutputUnits, DeviceChangesWhileTheClientSetsFormatsLeaveTheUnitWhole)
{
    AudioUnit hal = open(kAudioUnitSubType_HALOutput);
    const AudioDeviceID device = AudioNullDeviceID();
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            hal, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device, sizeof device));
    std::atomic<bool> done { false };
    std::thread changes([&] {
        for (int i = 0; i < 200 && !done; ++i)
            setDeviceRate(i % 2 ? 96000.0 : 44100.0);
    });
    for (int i = 0; i < 400; ++i) {
        AudioStreamBasicDescription f {};
        UInt32 size = sizeof f;
        ASSERT_EQ(noErr,
            AudioUnitGetProperty(hal, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, &size));
        f.mChannelsPerFrame = 1 + UInt32(i % 4);
        f.mBytesPerFrame = f.mBytesPerPacket = 4;
        AudioUnitSetProperty(hal, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
        UInt32 mapSize = 0;
        Boolean writable = false;
        ASSERT_EQ(noErr,
            AudioUnitGetPropertyInfo(
                hal, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 0, &mapSize, &writable));
        std::vector<SInt32> map(mapSize / sizeof(SInt32) + 1);
        mapSize = UInt32(map.size() * sizeof(SInt32));
        AudioUnitGetProperty(hal, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 0, map.data(), &mapSize);
        for (SInt32 c : map)
            EXPECT_LT(c, 4);
    }
    done = true;
    changes.join();
    CloseComponent(hal);
    setDeviceRate(48000.0);
}

// Writes the sample index into every channel.
OSStatus indexRamp(void* calls, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
    AudioBufferList* data)
{
    ++*static_cast<int*>(calls);
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
        for (UInt32 i = 0; i < frames; ++i)
            static_cast<Float32*>(data->mBuffers[c].mData)[i] = Float32(i);
    return noErr;
}

TEST(OutputUnits, ThePulledOutputRendersOnlyWhenItsCallerPulls)
{
    AudioUnit unit = open(kAudioUnitSubType_PulledOutput);
    const AudioStreamBasicDescription six { 44100, kAudioFormatLinearPCM, kAudioFormatFlagsAudioUnitCanonical,
        4, 1, 4, 6, 32, 0 };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &six, sizeof six));
    int calls = 0;
    AURenderCallbackStruct cb { indexRamp, &calls };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
    ASSERT_EQ(noErr, AudioUnitInitialize(unit));
    ASSERT_EQ(noErr, AudioOutputUnitStart(unit));
    UInt32 running = 0, size = sizeof running;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(
            unit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &running, &size));
    EXPECT_EQ(1u, running);
    EXPECT_EQ(0, calls); // started, nothing plays it

    std::vector<Float32> samples(6 * 512);
    std::vector<unsigned char> storage(AudioBufferListByteSize(6));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = 6;
    for (UInt32 c = 0; c < 6; ++c)
        list->mBuffers[c] = { 1, 512 * 4, samples.data() + c * 512 };
    AudioTimeStamp ts {};
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(noErr, AudioUnitRender(unit, &flags, &ts, 0, 512, list));
    EXPECT_EQ(1, calls);
    for (UInt32 c = 0; c < 6; ++c)
        EXPECT_EQ(511.0f, samples[c * 512 + 511]) << "channel " << c;
    AudioOutputUnitStop(unit);
    AudioUnitUninitialize(unit);
    CloseComponent(unit);
}

// Each sample tells its channel and its frame in the whole stream.
OSStatus timeRamp(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
    AudioBufferList* data)
{
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
        for (UInt32 i = 0; i < frames; ++i)
            static_cast<Float32*>(data->mBuffers[c].mData)[i] = Float32(c * 100000 + ts->mSampleTime + i);
    return noErr;
}

// The entry point renders a six-channel mix into a taker's buffers: whole slices beyond the
// unit's maximum frames, never past the buffers' end, silence where the mix has no channel,
// nothing at all without a target, and without allocating.
TEST(OutputUnits, ThePulledOutputRendersIntoItsTakersBuffersWithinTheirSize)
{
    AudioUnit unit = open(kAudioUnitSubType_PulledOutput);
    const AudioStreamBasicDescription six { 44100, kAudioFormatLinearPCM, kAudioFormatFlagsAudioUnitCanonical,
        4, 1, 4, 6, 32, 0 };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &six, sizeof six));
    AURenderCallbackStruct cb { timeRamp, nullptr };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
    const UInt32 maxFrames = 512;
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
            &maxFrames, sizeof maxFrames));
    ASSERT_EQ(noErr, AudioUnitInitialize(unit));

    // Pointer-sized values only.
    PulledOutputRenderEntry entry {};
    UInt32 size = 8;
    EXPECT_EQ(paramErr,
        AudioUnitGetProperty(
            unit, kPulledOutputProperty_RenderEntry, kAudioUnitScope_Global, 0, &entry, &size));
    size = sizeof entry;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(
            unit, kPulledOutputProperty_RenderEntry, kAudioUnitScope_Global, 0, &entry, &size));
    ASSERT_EQ(size, 16u);
    ASSERT_NE(entry.render, nullptr);
    EXPECT_EQ(entry.render(entry.context, 256), 0u); // no target yet

    std::vector<Float32> memory(7 * 800, -1.0f);
    Float32* buffers[7];
    for (int c = 0; c < 7; ++c)
        buffers[c] = memory.data() + c * 800;
    const PulledOutputTarget target { buffers, 7, 800 };
    const PulledOutputTarget* address = &target;
    EXPECT_EQ(paramErr,
        AudioUnitSetProperty(unit, kPulledOutputProperty_Target, kAudioUnitScope_Global, 0, &address, 4));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            unit, kPulledOutputProperty_Target, kAudioUnitScope_Global, 0, &address, sizeof address));

    {
        lwtest::AllocationScope allocations;
        EXPECT_EQ(entry.render(entry.context, 2000), 800u);
        EXPECT_EQ(allocations.count(), 0u);
    }
    for (int c = 0; c < 6; ++c)
        for (UInt32 i : { 0u, 511u, 512u, 799u })
            EXPECT_EQ(buffers[c][i], Float32(c * 100000 + i)) << "channel " << c << " frame " << i;
    EXPECT_EQ(buffers[6][0], 0.0f);
    EXPECT_EQ(buffers[6][799], 0.0f);
    // The next pull carries on where the last one ended.
    EXPECT_EQ(entry.render(entry.context, 10), 10u);
    EXPECT_EQ(buffers[1][0], Float32(100000 + 800));

    const PulledOutputTarget* none = nullptr;
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(unit, kPulledOutputProperty_Target, kAudioUnitScope_Global, 0, &none, sizeof none));
    EXPECT_EQ(entry.render(entry.context, 10), 0u);
    AudioUnitUninitialize(unit);
    CloseComponent(unit);
}

// A 44.1 kHz preview on a 48 kHz device, cycle by cycle on this thread: started, stopped and
// started again, no cycle allocates, frees or waits on a lock, and each start plays the tone from
// its beginning at the device's rate.
TEST(OutputUnits, APreviewAtAnotherRateAllocatesNothingAndTakesNoLockAcrossARestart)
{
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(true));
    setDeviceRate(48000.0);
    UInt32 period = 512;
    ASSERT_EQ(noErr,
        AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false, kAudioDevicePropertyBufferFrameSize,
            sizeof period, &period));
    AudioUnit unit = open(kAudioUnitSubType_DefaultOutput);
    ASSERT_EQ(noErr, feedPreview(unit));
    ASSERT_EQ(noErr, AudioUnitInitialize(unit));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(noErr, AudioOutputUnitStart(unit));
        std::vector<Float32> played(40 * period);
        for (UInt32 cycle = 0; cycle < 40; ++cycle) {
            lwtest::AllocationScope allocations;
            lwtest::BlockingLockScope locks;
            ASSERT_EQ(noErr, AudioNullDeviceStep(period, 1'000'000'000ULL + cycle));
            ASSERT_EQ(allocations.count(), 0u) << "cycle " << cycle;
            ASSERT_EQ(allocations.frees(), 0u) << "cycle " << cycle;
            ASSERT_EQ(locks.count(), 0u) << "cycle " << cycle;
            ASSERT_EQ(noErr, AudioNullDeviceCopyLastOutput(0, played.data() + cycle * period, period));
        }
        ASSERT_EQ(noErr, AudioOutputUnitStop(unit));
        // After the filter's first swing, the ideal tone at 48 kHz from the start's first frame.
        double error = 0, energy = 0;
        for (size_t i = 2048; i < played.size(); ++i) {
            const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 48000.0);
            error += (played[i] - ideal) * (played[i] - ideal);
            energy += ideal * ideal;
        }
        EXPECT_LT(error / energy, 1e-6);
    }
    AudioUnitUninitialize(unit);
    CloseComponent(unit);
    EXPECT_EQ(noErr, AudioNullDeviceSetStepping(false));
}

} // namespace
