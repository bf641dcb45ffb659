// Capture through the HAL output unit: element 1 brings the device's input to the client's input
// callback, on the null device in stepping mode and from another client on a private JACK server.

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/CoreAudio.h>

#include "JackServer.h"
#include <CoreFoundation/JackCycleOrder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Opens the HAL output unit for capture alone and lets its input callback fetch the device's
// samples with AudioUnitRender on the bus it is given. The callback gets a pointer to a record
// owned by the test, writes samples, counts and statuses there, and the test compares them
// afterwards. Device, enable switches, callback, format and channel map are set before the unit is
// initialized and started. Two tests drive the null device cycle by cycle, so their counts and
// samples are exact; the JACK test runs in real time and checks a mean.
struct Capture {
    AudioUnit unit = nullptr;
    std::vector<Float32> left = std::vector<Float32>(4096), right = std::vector<Float32>(4096);
    std::atomic<int> calls { 0 };
    std::atomic<long> frames { 0 };
    std::atomic<double> sum { 0 };
    AudioTimeStamp first {};
    OSStatus lastStatus = noErr;
};

OSStatus captured(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
    UInt32 frames, AudioBufferList*)
{
    auto* c = static_cast<Capture*>(refCon);
    // AudioBufferList declares room for one buffer, so a list of two needs raw storage of the
    // computed size, aligned as the type requires.
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    list->mNumberBuffers = 2;
    // Each buffer holds one channel of 4-byte floats, so 512 frames take 2048 bytes. The vectors
    // have 4096 samples, which is the longest cycle this callback can take.
    list->mBuffers[0] = { 1, frames * 4, c->left.data() };
    list->mBuffers[1] = { 1, frames * 4, c->right.data() };
    c->lastStatus = AudioUnitRender(c->unit, flags, ts, bus, frames, list);
    // The old count is compared, so only the first call keeps its time stamp.
    if (c->calls++ == 0)
        c->first = *ts;
    double s = 0;
    for (UInt32 i = 0; i < frames; ++i)
        s += c->left[i];
    c->sum.store(c->sum.load() + s);
    c->frames += frames;
    return noErr;
}

AudioUnit openHAL(AudioDeviceID device)
{
    ComponentDescription d { kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
        kAudioUnitManufacturer_System, 0, 0 };
    AudioUnit u = nullptr;
    // EXPECT is used here because a fatal ASSERT returns without a value, which a function
    // returning a unit can't do.
    EXPECT_EQ(noErr, OpenAComponent(FindNextComponent(nullptr, &d), &u));
    EXPECT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device, sizeof device));
    return u;
}

void enableCaptureOnly(AudioUnit u, Capture& c)
{
    // Element 1 is the capture side and element 0 the playback side, so this turns capture on and
    // playback off.
    UInt32 on = 1, off = 0;
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(u, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &on, sizeof on));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &off, sizeof off));
    // The unit keeps the address of c for its callback, so c must outlive the running unit.
    AURenderCallbackStruct cb { captured, &c };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &cb, sizeof cb));
    // The callback renders through this pointer, so it has to be set before the unit starts.
    c.unit = u;
}

using HALCapture = lwtest::JackServerTest;

TEST_F(HALCapture, SteppedNullDeviceDeliversEachCycleToTheInputCallback)
{
    // In stepping mode a cycle runs when the test asks for one, which makes the number of calls
    // and frames below exact.
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(true));
    AudioUnit u = openHAL(AudioNullDeviceID());
    UInt32 has = 0, size = sizeof has;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioOutputUnitProperty_HasIO, kAudioUnitScope_Input, 1, &has, &size));
    EXPECT_EQ(1u, has);
    Capture c;
    enableCaptureOnly(u, c);
    // The capture side takes the device's rate; another rate is refused.
    AudioStreamBasicDescription f {};
    size = sizeof f;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, &size));
    EXPECT_EQ(48000.0, f.mSampleRate);
    f.mSampleRate = 44100;
    EXPECT_EQ(kAudioUnitErr_FormatNotSupported,
        AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof f));
    // Channel 0 exists but 5 lies past the device's inputs, and one bad entry is enough to have
    // the map refused.
    const SInt32 badMap[2] = { 0, 5 };
    EXPECT_EQ(kAudioUnitErr_InvalidPropertyValue,
        AudioUnitSetProperty(
            u, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 1, badMap, sizeof badMap));
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    ASSERT_EQ(noErr, AudioOutputUnitStart(u));
    // Two steps make two callbacks and 512 + 256 = 768 frames. The kept time stamp is the first
    // one, with sample time 0 and host time 777, not 999.
    ASSERT_EQ(noErr, AudioNullDeviceStep(512, 777));
    ASSERT_EQ(noErr, AudioNullDeviceStep(256, 999));
    ASSERT_EQ(noErr, AudioOutputUnitStop(u));
    EXPECT_EQ(2, c.calls.load());
    EXPECT_EQ(768, c.frames.load());
    EXPECT_EQ(noErr, c.lastStatus);
    EXPECT_EQ(0.0, c.first.mSampleTime);
    EXPECT_EQ(777u, c.first.mHostTime);
    EXPECT_EQ(0.0, c.sum.load()); // the null device captures silence
    // Outside the input callback there is nothing to fetch.
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    list->mNumberBuffers = 2;
    list->mBuffers[0] = { 1, 256, c.left.data() };
    list->mBuffers[1] = { 1, 256, c.right.data() };
    AudioTimeStamp ts {};
    EXPECT_EQ(kAudioUnitErr_CannotDoInCurrentContext, AudioUnitRender(u, nullptr, &ts, 1, 64, list));
    CloseComponent(u);
    AudioNullDeviceSetStepping(false);
}

// Device channel c captures c + 1 + frame / 1000.
void rampPerChannel(void*, UInt32 channel, UInt64 firstFrame, UInt32 frames, Float32* out)
{
    // The value depends on the running frame number as well as the channel, so swapped channels
    // and stale cycles both show: channel 2 at frame 64 gives 3.064.
    for (UInt32 i = 0; i < frames; ++i)
        out[i] = Float32(channel + 1) + Float32(firstFrame + i) / 1000.0f;
}

struct Lent {
    AudioUnit unit = nullptr;
    std::vector<std::vector<Float32>> lent = std::vector<std::vector<Float32>>(3),
                                      copied = std::vector<std::vector<Float32>>(3);
    // Both start at -1, so a callback that never ran fails the status checks instead of passing
    // for success.
    OSStatus lentStatus = -1, copiedStatus = -1;
};

OSStatus fetchBothWays(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
    UInt32 frames, AudioBufferList*)
{
    auto* l = static_cast<Lent*>(refCon);
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(3)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    list->mNumberBuffers = 3;
    // Null data pointers ask the unit to fill in pointers to its own buffers instead of copying.
    for (UInt32 c = 0; c < 3; ++c)
        list->mBuffers[c] = { 1, frames * 4, nullptr };
    l->lentStatus = AudioUnitRender(l->unit, flags, ts, bus, frames, list);
    // The status is part of the condition because after a failed render the data pointers may
    // still be null.
    for (UInt32 c = 0; c < 3 && l->lentStatus == noErr; ++c) {
        const auto* samples = static_cast<const Float32*>(list->mBuffers[c].mData);
        // The samples are copied out at once, since the test compares them after the unit has been
        // closed.
        l->lent[c].assign(samples, samples + frames);
    }
    for (UInt32 c = 0; c < 3; ++c) {
        // Filled with -1 first, so a channel the render leaves untouched can't pass for silence.
        l->copied[c].assign(frames, -1.0f);
        list->mBuffers[c] = { 1, frames * 4, l->copied[c].data() };
    }
    // A second fetch in the same callback with the same time stamp must yield the same cycle
    // again, not the next one.
    l->copiedStatus = AudioUnitRender(l->unit, flags, ts, bus, frames, list);
    return noErr;
}

// A caller without buffers of its own is pointed at the device's input as it is; a channel the
// map leaves out is silent either way, and a caller with buffers gets the same samples copied.
TEST_F(HALCapture, ACallerWithoutBuffersGetsTheDeviceInputAndMappedOutChannelsAreSilent)
{
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(true));
    ASSERT_EQ(noErr, AudioNullDeviceSetInputChannelCount(3));
    ASSERT_EQ(noErr, AudioNullDeviceSetInputProc(&rampPerChannel, nullptr));
    AudioUnit u = openHAL(AudioNullDeviceID());
    Capture unused;
    enableCaptureOnly(u, unused);
    Lent l;
    l.unit = u;
    // Replaces the callback that enableCaptureOnly has just installed, so the Capture record
    // passed there gets no data.
    AURenderCallbackStruct cb { fetchBothWays, &l };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &cb, sizeof cb));
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, &size));
    f.mChannelsPerFrame = 3;
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof f));
    // The index is the client's channel and the value the device's: client 0 takes device channel
    // 2, client 1 takes nothing, client 2 takes device channel 0.
    const SInt32 map[3] = { 2, -1, 0 };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 1, map, sizeof map));
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    ASSERT_EQ(noErr, AudioOutputUnitStart(u));
    ASSERT_EQ(noErr, AudioNullDeviceStep(64, 1));
    ASSERT_EQ(noErr, AudioNullDeviceStep(64, 2));
    ASSERT_EQ(noErr, AudioOutputUnitStop(u));
    CloseComponent(u);
    // The null device's settings outlast this test, so they are put back after the unit is closed.
    // The checks come later because a failing ASSERT leaves the test at once and would skip this.
    AudioNullDeviceSetInputProc(nullptr, nullptr);
    AudioNullDeviceSetInputChannelCount(2);
    AudioNullDeviceSetStepping(false);

    ASSERT_EQ(noErr, l.lentStatus);
    ASSERT_EQ(noErr, l.copiedStatus);
    std::vector<Float32> expected[3]
        = { std::vector<Float32>(64), std::vector<Float32>(64, 0.0f), std::vector<Float32>(64) };
    // The callback overwrites its vectors in each cycle, so frames 64 to 127 remain, and client
    // channel 0 runs from 3.064 to 3.127. The sums repeat the float arithmetic of rampPerChannel,
    // which is why an exact comparison holds.
    for (UInt32 i = 0; i < 64; ++i) {
        expected[0][i] = 3.0f + Float32(64 + i) / 1000.0f; // the second cycle
        expected[2][i] = 1.0f + Float32(64 + i) / 1000.0f;
    }
    for (UInt32 c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(l.lent[c], expected[c]);
        EXPECT_EQ(l.copied[c], expected[c]);
    }
}

// Another client plays a constant into our first input port.
struct Source {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    // JACK takes a plain function pointer and an untyped argument, so this is static and gets its
    // Source through arg.
    static int process(jack_nframes_t frames, void* arg)
    {
        const jackcycle::Scope order;
        auto* s = static_cast<Source*>(arg);
        auto* data = static_cast<float*>(jack_port_get_buffer(s->out, frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            data[i] = 0.3f;
        return 0;
    }
};

TEST_F(HALCapture, JackInputReachesTheClient)
{
    // Without a reachable server the test is skipped, not failed.
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    Source source;
    jack_status_t status {};
    // JackNoStartServer makes the open fail if no server is running, instead of launching one.
    source.client = jack_client_open("source", JackNoStartServer, &status);
    ASSERT_NE(nullptr, source.client);
    source.out = jack_port_register(source.client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // The callback must be in place before activation, since JACK calls it from then on.
    jack_set_process_callback(source.client, &Source::process, &source);
    ASSERT_EQ(0, jack_activate(source.client));

    AudioUnit u = openHAL(m_device);
    Capture c;
    enableCaptureOnly(u, c);
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    ASSERT_EQ(noErr, AudioOutputUnitStart(u));
    // The unit's ports are looked up once it has started. The pattern accepts whatever follows the
    // fixed start of the client name, and the returned array must be released with jack_free.
    const char** ours
        = jack_get_ports(source.client, "^Loopwright[^:]*:in_1$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    ASSERT_NE(nullptr, ours);
    ASSERT_EQ(0, jack_connect(source.client, jack_port_name(source.out), ours[0]));
    jack_free(ours);
    // Gives the connection time to take effect before the totals are cleared, so silence from
    // before it doesn't pull the mean down.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.sum = 0;
    c.frames = 0;
    // The deadline keeps the test from hanging if no input arrives; the frame count check after
    // the loop then fails.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (c.frames.load() < 24000 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(noErr, AudioOutputUnitStop(u));
    // The process callback uses the local source, so its client is closed before that variable
    // goes away.
    jack_client_close(source.client);
    CloseComponent(u);
    ASSERT_GE(c.frames.load(), 24000);
    // The sum covers the left channel, which the first input port feeds: 24000 frames of 0.3 add
    // up to 7200, and 7200 / 24000 = 0.3. The tolerance of 0.001 would be used up by about 80
    // silent frames among 24000.
    EXPECT_NEAR(0.3, c.sum.load() / double(c.frames.load()), 1e-3);
}

} // namespace
