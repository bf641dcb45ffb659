// The output units and their device: a change of the device's format reaches each unit's
// stream-format listeners (and no unit's removal silences another's), the pulled output unit
// renders only when its caller pulls it, and a preview at another rate than the device's plays,
// stops and plays again without allocating or waiting on a lock in the device's cycle (also when
// it is started again before it hears of its device's stop, or from two threads at once), its rate
// converter warmed up once for each format it plays, and a client in any linear PCM layout is
// heard as it wrote its samples.

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "PreviewTone.h"
#include <AudioUnit/DeviceOutputSeam.h>
#include <AudioUnit/PulledOutputUnit.h>

#include <ResamplerCount.h>
#include <TestFiles.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace
{

const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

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

// The null device in stepping mode at 48 kHz, `period` frames a cycle.
void stepDeviceAt48k(UInt32 period)
{
    EXPECT_EQ(noErr, AudioNullDeviceSetStepping(true));
    setDeviceRate(48000.0);
    EXPECT_EQ(noErr,
        AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false, kAudioDevicePropertyBufferFrameSize,
            sizeof period, &period));
}

// A default output unit fed the preview, initialized.
AudioUnit openPreview()
{
    AudioUnit unit = open(kAudioUnitSubType_DefaultOutput);
    EXPECT_EQ(noErr, feedPreview(unit));
    EXPECT_EQ(noErr, AudioUnitInitialize(unit));
    return unit;
}

Float64 deviceSideRate(AudioUnit unit)
{
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    EXPECT_EQ(noErr,
        AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, &size));
    return f.mSampleRate;
}

// How far what was played at 48 kHz is from the preview's 1 kHz half-scale tone from the start's
// first frame, after the rate filter's first swing: error energy over the tone's.
double toneError(const std::vector<Float32>& played)
{
    double error = 0, energy = 0;
    for (size_t i = 2048; i < played.size(); ++i) {
        const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 48000.0);
        error += (played[i] - ideal) * (played[i] - ideal);
        energy += ideal * ideal;
    }
    return error / energy;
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
        AudioUnitGetProperty(
            hal, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 0, map.data(), &mapSize);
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
        AudioUnitSetProperty(
            unit, kPulledOutputProperty_Target, kAudioUnitScope_Global, 0, &none, sizeof none));
    EXPECT_EQ(entry.render(entry.context, 10), 0u);
    AudioUnitUninitialize(unit);
    CloseComponent(unit);
}

// A 44.1 kHz preview on a 48 kHz device, cycle by cycle on this thread: started, stopped and
// started again, no cycle allocates, frees or waits on a lock, and each start plays the tone from
// its beginning at the device's rate.
TEST(OutputUnits, APreviewAtAnotherRateAllocatesNothingAndTakesNoLockAcrossARestart)
{
    constexpr UInt32 period = 512;
    stepDeviceAt48k(period);
    AudioUnit unit = openPreview();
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
        EXPECT_LT(toneError(played), 1e-6);
    }
    AudioUnitUninitialize(unit);
    CloseComponent(unit);
    EXPECT_EQ(noErr, AudioNullDeviceSetStepping(false));
}

// A client's samples in its own layout: sample i of channel c is the exact fraction
// ((7 i + 1000 c) mod 20000 − 10000) / 32768, so any 16-bit or float layout carries it unchanged.
struct ClientPcm {
    AudioStreamBasicDescription format;
    static Float32 value(Float64 time, UInt32 c)
    {
        return Float32((std::llround(time) * 7 + 1000 * c) % 20000 - 10000) / 32768.0f;
    }
    static OSStatus render(void* client, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        const auto& f = static_cast<const ClientPcm*>(client)->format;
        const bool big = f.mFormatFlags & kAudioFormatFlagIsBigEndian;
        const bool split = f.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
        const UInt32 sample = f.mBitsPerChannel / 8;
        for (UInt32 i = 0; i < frames; ++i)
            for (UInt32 c = 0; c < f.mChannelsPerFrame; ++c) {
                const Float32 v = value(ts->mSampleTime + i, c);
                unsigned char bytes[4];
                if (sample == 2) {
                    const auto n = std::uint16_t(std::int16_t(v * 32768.0f));
                    std::memcpy(bytes, &n, 2);
                } else {
                    std::memcpy(bytes, &v, 4);
                }
                if (big)
                    std::reverse(bytes, bytes + sample);
                auto* out = static_cast<unsigned char*>(data->mBuffers[split ? c : 0].mData);
                std::memcpy(out + (split ? i : i * f.mChannelsPerFrame + c) * sample, bytes, sample);
            }
        return noErr;
    }
};

AudioStreamBasicDescription pcm(Float64 rate, UInt32 bits, bool isFloat, bool big, bool split)
{
    const UInt32 sample = bits / 8, frame = split ? sample : 2 * sample;
    const AudioFormatFlags flags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger)
        | kAudioFormatFlagIsPacked | (big ? AudioFormatFlags(kAudioFormatFlagIsBigEndian) : 0)
        | (split ? AudioFormatFlags(kAudioFormatFlagIsNonInterleaved) : 0);
    return { rate, kAudioFormatLinearPCM, flags, frame, 1, frame, 2, bits, 0 };
}

// A HAL unit on the stepped null device at 48 kHz, fed by `client`, started.
AudioUnit startClientOutput(ClientPcm& client, UInt32 period)
{
    stepDeviceAt48k(period);
    AudioUnit unit = open(kAudioUnitSubType_HALOutput);
    const AudioDeviceID device = AudioNullDeviceID();
    EXPECT_EQ(noErr,
        AudioUnitSetProperty(
            unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device, sizeof device));
    EXPECT_EQ(noErr,
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &client.format,
            sizeof client.format));
    AURenderCallbackStruct cb { &ClientPcm::render, &client };
    EXPECT_EQ(noErr,
        AudioUnitSetProperty(
            unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
    EXPECT_EQ(noErr, AudioUnitInitialize(unit));
    EXPECT_EQ(noErr, AudioOutputUnitStart(unit));
    return unit;
}

void finishClientOutput(AudioUnit unit)
{
    AudioOutputUnitStop(unit);
    AudioUnitUninitialize(unit);
    CloseComponent(unit);
    EXPECT_EQ(noErr, AudioNullDeviceSetStepping(false));
}

// Plays `cycles` device cycles of `period` frames, none allocating, freeing or waiting on a lock;
// what channel c played.
std::vector<Float32> playCycles(UInt32 cycles, UInt32 period, UInt32 c)
{
    std::vector<Float32> played(cycles * period);
    for (UInt32 cycle = 0; cycle < cycles; ++cycle) {
        {
            lwtest::AllocationScope allocations;
            lwtest::BlockingLockScope locks;
            EXPECT_EQ(noErr, AudioNullDeviceStep(period, 1'000'000'000ULL + cycle));
            EXPECT_EQ(allocations.count() + allocations.frees() + locks.count(), 0u) << "cycle " << cycle;
        }
        EXPECT_EQ(noErr, AudioNullDeviceCopyLastOutput(c, played.data() + cycle * period, period));
    }
    return played;
}

TEST(OutputUnits, AClientInAnyLinearPcmLayoutIsPlayedAsItWroteItWithoutAllocating)
{
    struct Case {
        const char* name;
        UInt32 bits;
        bool isFloat, big, split;
    };
    const Case cases[] = {
        { "16-bit interleaved", 16, false, false, false },
        { "16-bit big-endian interleaved", 16, false, true, false },
        { "16-bit per channel", 16, false, false, true },
        { "float big-endian interleaved", 32, true, true, false },
        { "float big-endian per channel", 32, true, true, true },
    };
    constexpr UInt32 period = 256;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ClientPcm client { pcm(48000.0, k.bits, k.isFloat, k.big, k.split) };
        AudioUnit unit = startClientOutput(client, period);
        for (UInt32 c = 0; c < 2; ++c) {
            // Each channel's own run of cycles; the sample times go on from the last.
            const std::vector<Float32> played = playCycles(4, period, c);
            const Float64 start = (c * 4) * period;
            for (UInt32 i = 0; i < played.size(); ++i)
                ASSERT_EQ(played[i], ClientPcm::value(start + i, c)) << "channel " << c << " frame " << i;
        }
        finishClientOutput(unit);
    }
}

TEST(OutputUnits, AnInterleaved16BitClientAtAnotherRatePlaysItsToneAtTheDevicesRate)
{
    struct Tone {
        static OSStatus render(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32,
            UInt32 frames, AudioBufferList* data)
        {
            auto* out = static_cast<std::int16_t*>(data->mBuffers[0].mData);
            for (UInt32 i = 0; i < frames; ++i)
                out[2 * i] = out[2 * i + 1] = std::int16_t(std::lround(
                    16384.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * (ts->mSampleTime + i) / 44100.0)));
            return noErr;
        }
    };
    constexpr UInt32 period = 512;
    ClientPcm client { pcm(44100.0, 16, false, false, false) };
    AudioUnit unit = startClientOutput(client, period);
    AURenderCallbackStruct cb { &Tone::render, nullptr };
    ASSERT_EQ(noErr, AudioOutputUnitStop(unit));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
    ASSERT_EQ(noErr, AudioOutputUnitStart(unit));
    const std::vector<Float32> played = playCycles(40, period, 1);
    EXPECT_LT(toneError(played), 1e-6);
    finishClientOutput(unit);
}

// Starts `unit` again on the notice thread in the gap where the unit has read its device stopped
// and not yet acted on that, the first time it does so once armed. Running-state notices of the
// device left by earlier tests may still be on their way, so it is armed only while the client's
// unit runs, and what follows is judged only once the notice thread has moved past the restart.
class RestartInTheGap
{
public:
    explicit RestartInTheGap(AudioUnit unit)
    {
        s_unit = unit;
        audiounit::setDeviceStoppedSeamForTesting(&restart);
        AudioObjectAddPropertyListener(AudioNullDeviceID(), &kRunning, &heard, this);
    }
    ~RestartInTheGap()
    {
        AudioObjectRemovePropertyListener(AudioNullDeviceID(), &kRunning, &heard, this);
        audiounit::setDeviceStoppedSeamForTesting(nullptr);
        s_unit = nullptr;
        s_armed = false;
        s_restarted = false;
    }
    void arm() { s_armed = true; }
    // Once true, the unit's listener is done with the notice it restarted the unit in: the notice
    // thread calls one listener at a time, and one was called after the restart.
    bool waitUntilPast()
    {
        std::unique_lock lock(m_mutex);
        return m_heard.wait_for(lock, std::chrono::seconds(10), [&] { return m_pastRestart; });
    }
    static OSStatus status() { return s_status; }

private:
    static void restart(AudioUnit unit)
    {
        if (unit != s_unit || !s_armed.exchange(false))
            return;
        s_status = AudioOutputUnitStart(unit);
        s_restarted = true;
    }
    static OSStatus heard(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client)
    {
        auto* self = static_cast<RestartInTheGap*>(client);
        if (s_restarted) {
            std::lock_guard lock(self->m_mutex);
            self->m_pastRestart = true;
            self->m_heard.notify_all();
        }
        return noErr;
    }

    static constexpr AudioObjectPropertyAddress kRunning { kAudioDevicePropertyDeviceIsRunning,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    static inline AudioUnit s_unit = nullptr;
    static inline std::atomic<bool> s_armed { false };
    static inline std::atomic<bool> s_restarted { false };
    static inline std::atomic<OSStatus> s_status { noErr };
    std::mutex m_mutex;
    std::condition_variable m_heard;
    bool m_pastRestart = false;
};

UInt32 isRunning(AudioUnit unit)
{
    UInt32 running = 0, size = sizeof running;
    EXPECT_EQ(noErr,
        AudioUnitGetProperty(
            unit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &running, &size));
    return running;
}

// Stop then Play at once on a busy machine: the unit hears of its device's stop only after it
// was started again. The start comes in the gap between its reading the device stopped and its
// acting on that; it still runs and plays the preview from its start.
TEST(OutputUnits, AStartRightAfterAStopKeepsTheUnitRunningAndPlaying)
{
    constexpr UInt32 period = 512;
    stepDeviceAt48k(period);
    AudioUnit unit = openPreview();
    {
        RestartInTheGap gap(unit);
        ASSERT_EQ(noErr, AudioOutputUnitStart(unit));
        gap.arm(); // the device runs: the first reading of it stopped comes after this stop
        ASSERT_EQ(noErr, AudioOutputUnitStop(unit));
        ASSERT_TRUE(gap.waitUntilPast()) << "the unit never read its device stopped";
        EXPECT_EQ(RestartInTheGap::status(), noErr);
    }
    EXPECT_EQ(isRunning(unit), 1u);
    EXPECT_LT(toneError(playCycles(40, period, 0)), 1e-6);
    EXPECT_EQ(noErr, AudioOutputUnitStop(unit));
    AudioUnitUninitialize(unit);
    CloseComponent(unit);
    EXPECT_EQ(noErr, AudioNullDeviceSetStepping(false));
}

// Holds the first start of a unit inside its build of the device procedure until a second call
// on the unit, made meanwhile, has shown what it does: waits for its turn, or returns. A second
// start that builds too is noted on its way.
class HeldStart
{
public:
    explicit HeldStart(AudioUnit unit)
    {
        s_unit = unit;
        s_self = this;
        audiounit::setStartStopSeamForTesting(&atPoint);
    }
    ~HeldStart()
    {
        release();
        audiounit::setStartStopSeamForTesting(nullptr);
        s_self = nullptr;
        s_unit = nullptr;
    }
    bool waitUntilHeld()
    {
        return waitFor([&] { return m_held; });
    }
    // Called by the second call's thread once it returned.
    void secondReturned()
    {
        update([&] { m_secondReturned = true; });
    }
    bool waitForSecondCall()
    {
        return waitFor([&] { return m_secondWaited || m_secondReturned; });
    }
    void release()
    {
        update([&] { m_released = true; });
    }
    bool secondWaited()
    {
        std::lock_guard lock(m_mutex);
        return m_secondWaited;
    }
    bool secondBuilt()
    {
        std::lock_guard lock(m_mutex);
        return m_secondBuilt;
    }

private:
    static void atPoint(AudioUnit unit, audiounit::StartStopPoint point)
    {
        HeldStart* self = s_self;
        if (!self || unit != s_unit)
            return;
        std::unique_lock lock(self->m_mutex);
        if (point == audiounit::StartStopPoint::WaitsForTurn) {
            self->m_secondWaited = true;
        } else if (self->m_held) {
            self->m_secondBuilt = true;
        } else {
            self->m_held = true;
            self->m_changed.notify_all();
            self->m_changed.wait(lock, [&] { return self->m_released; });
        }
        self->m_changed.notify_all();
    }
    template <class F> void update(F change)
    {
        std::lock_guard lock(m_mutex);
        change();
        m_changed.notify_all();
    }
    template <class F> bool waitFor(F condition)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), condition);
    }

    static inline AudioUnit s_unit = nullptr;
    static inline HeldStart* s_self = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
    bool m_secondWaited = false;
    bool m_secondBuilt = false;
    bool m_secondReturned = false;
};

// A client starting the unit from a notice's thread while its own thread starts or stops it: the
// second call waits for the start under way, which builds the unit's device procedure, rate
// converter and times alone. Two starts make one that plays the preview from its start and one
// stop ends, device included; a stop that came during the start stops the unit it made. The first
// start is held inside its build until the second call has waited or returned, so every run
// meets the overlap.
TEST(OutputUnits, ASecondStartOrStopWaitsForTheStartUnderWay)
{
    constexpr UInt32 period = 512;
    stepDeviceAt48k(period);
    const struct {
        const char* second;
        OSStatus (*call)(AudioUnit);
        UInt32 runningAfter;
    } cases[] = {
        { "start", AudioOutputUnitStart, 1 },
        { "stop", AudioOutputUnitStop, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        AudioUnit unit = openPreview();
        const int resamplersBefore = lwtest::resamplersMade();
        OSStatus first = -1, second = -1;
        bool held = false, shown = false;
        {
            HeldStart hold(unit);
            std::thread own([&] { first = AudioOutputUnitStart(unit); });
            held = hold.waitUntilHeld();
            std::thread fromNotice([&] {
                second = c.call(unit);
                hold.secondReturned();
            });
            shown = hold.waitForSecondCall();
            hold.release();
            own.join();
            fromNotice.join();
            EXPECT_TRUE(held) << "the first start never built its device procedure";
            EXPECT_TRUE(shown) << "the second call neither waited nor returned";
            EXPECT_TRUE(hold.secondWaited()) << "the second call did not wait for the start under way";
            EXPECT_FALSE(hold.secondBuilt()) << "two starts built the device procedure at once";
        }
        EXPECT_EQ(first, noErr);
        EXPECT_EQ(second, noErr);
        EXPECT_EQ(isRunning(unit), c.runningAfter);
        if (c.runningAfter) {
            EXPECT_LT(toneError(playCycles(24, period, 0)), 1e-6);
            EXPECT_EQ(lwtest::resamplersMade() - resamplersBefore, 1);
            EXPECT_EQ(noErr, AudioOutputUnitStop(unit));
            EXPECT_EQ(isRunning(unit), 0u);
        }
        EXPECT_EQ(AudioNullDeviceStep(period, 2'000'000'000ULL), OSStatus(kAudioHardwareNotRunningError))
            << "a device procedure of the unit still runs";
        AudioUnitUninitialize(unit);
        CloseComponent(unit);
    }
    EXPECT_EQ(noErr, AudioNullDeviceSetStepping(false));
}

void setInputChannels(AudioUnit unit, UInt32 channels)
{
    const AudioStreamBasicDescription f { 44100, kAudioFormatLinearPCM, kAudioFormatFlagsAudioUnitCanonical,
        4, 1, 4, channels, 32, 0 };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f));
}

// A mix engine building its graph sets an output unit's sizes and formats many times over before
// anything plays: a 44.1 kHz unit on a 48 kHz device warms its rate converter up when it first
// plays a format, not at each of those calls, and not again when it plays the same one again.
TEST(OutputUnits, AUnitWarmsItsRateConverterUpOnceForEachFormatItPlays)
{
    constexpr UInt32 period = 512;
    stepDeviceAt48k(period);
    const int before = lwtest::resamplersMade();
    AudioUnit unit = openPreview();
    for (UInt32 frames : { 1024u, 4096u, 4096u }) {
        // A new size is taken while uninitialised, as the mix engine does.
        ASSERT_EQ(noErr, AudioUnitUninitialize(unit));
        ASSERT_EQ(noErr,
            AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                &frames, sizeof frames));
        ASSERT_EQ(noErr, AudioUnitInitialize(unit));
    }
    for (UInt32 channels : { 2u, 6u, 1u })
        setInputChannels(unit, channels);
    EXPECT_EQ(lwtest::resamplersMade() - before, 0) << "before anything played";

    const auto play = [&] {
        EXPECT_EQ(noErr, AudioOutputUnitStart(unit));
        EXPECT_LT(toneError(playCycles(24, period, 0)), 1e-6);
        EXPECT_EQ(noErr, AudioOutputUnitStop(unit));
    };
    play();
    play();
    EXPECT_EQ(lwtest::resamplersMade() - before, 1) << "one format played twice";
    setInputChannels(unit, 2);
    play();
    EXPECT_EQ(lwtest::resamplersMade() - before, 2) << "a second format";

    AudioUnitUninitialize(unit);
    CloseComponent(unit);
    EXPECT_EQ(noErr, AudioNullDeviceSetStepping(false));
}

TEST(OutputUnits, AnInputFormatOutsideClientPcmIsRefused)
{
    AudioUnit unit = open(kAudioUnitSubType_HALOutput);
    const AudioStreamBasicDescription refused[] = {
        pcm(48000.0, 24, false, false, false), // 24-bit
        pcm(48000.0, 8, false, false, false), // 8-bit
        pcm(48000.0, 64, true, false, false), // double
        { 48000.0, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 3, 1, 3, 2, 16, 0 }, // not packed
        pcm(0.0, 16, false, false, false), // no rate
    };
    for (const auto& f : refused)
        EXPECT_EQ(kAudioUnitErr_FormatNotSupported,
            AudioUnitSetProperty(
                unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f))
            << f.mBitsPerChannel << " bits";
    CloseComponent(unit);
}

} // namespace
