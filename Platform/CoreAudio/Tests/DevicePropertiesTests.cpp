// The system object and the null device: device list, defaults, names, UIDs, formats, settable
// properties and their errors, and listeners called on the notification thread.

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HostTime.h>
#include <CoreFoundation/CFString.h>

#include <CoreFoundation/CFScoped.h>

#include "StopFromInsideTheCycle.h"
#include <TestFiles.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The comma expression calls setenv and then yields true, so the constant is true exactly when
// thisFileRuns returned true. When it returned false, && stops before setenv and the environment
// is left alone. As a namespace-scope initialiser it runs ahead of the test bodies, so the
// variable is in place before their first audio call; the last argument, 1, replaces a value
// already set.
const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

// Collects notifications and the threads they arrive on.
struct Heard {
    // Guards both vectors: listeners append on the notification thread while the test thread
    // reads.
    std::mutex mutex;
    std::condition_variable changed;
    // Entry i here and entry i of `threads` describe the same notification; heardObject pushes the
    // pair under one lock.
    std::vector<AudioObjectPropertySelector> selectors;
    std::vector<std::thread::id> threads;

    // Returns true once at least `count` selectors have arrived, or false after five seconds. The
    // predicate is tested under the lock before sleeping, so a notification that came before the
    // call still counts.
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return selectors.size() >= count; });
    }
    // Under the lock: later notifications may still be arriving.
    AudioObjectPropertySelector first()
    {
        std::lock_guard lock(mutex);
        // Zero stands for "nothing heard yet", so callers wait for a notification before
        // comparing.
        return selectors.empty() ? 0 : selectors.front();
    }
    std::thread::id firstThread()
    {
        std::lock_guard lock(mutex);
        return threads.empty() ? std::thread::id() : threads.front();
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return selectors.size();
    }
};

// Appends one entry per address, not per call: a single call carrying three addresses satisfies
// waitFor(3). The client pointer must be a Heard that outlives the registration, which is why
// tests that keep one on the stack remove the listener before they return.
OSStatus heardObject(AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses, void* client)
{
    auto* h = static_cast<Heard*>(client);
    std::lock_guard lock(h->mutex);
    for (UInt32 i = 0; i < count; ++i) {
        h->selectors.push_back(addresses[i].mSelector);
        h->threads.push_back(std::this_thread::get_id());
    }
    h->changed.notify_all();
    return noErr;
}

// Adapts the AudioDevice listener signature to heardObject by wrapping the property ID in an
// address. The scope and element are fillers: heardObject reads just the selector, so the channel
// and the input flag of the notification are not recorded.
OSStatus heardDevice(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID id, void* client)
{
    const AudioObjectPropertyAddress a { id, kAudioObjectPropertyScopeOutput, 0 };
    return heardObject(0, 1, &a, client);
}

// Takes the string the caller was given.
std::string text(CFStringRef given)
{
    const CFScoped<CFStringRef> s(given);
    char buffer[256] = {};
    CFStringGetCString(s.get(), buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

TEST(DeviceProperties, NullDeviceIsListedAndIsTheDefaultOutput)
{
    // Stops here if the variable was not set, since the identity checks below hold only when the
    // null device is the one in use.
    ASSERT_TRUE(kUseNullDevice);
    UInt32 size = 0;
    ASSERT_EQ(noErr, AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr));
    // The info call reports bytes, so the number of devices is that size divided by the size of
    // one ID. The same `size` then goes into the read as the capacity of the vector.
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
    ASSERT_EQ(noErr, AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()));
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(AudioNullDeviceID(), ids[0]);
    AudioDeviceID output = 0;
    size = sizeof output;
    ASSERT_EQ(noErr, AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &output));
    EXPECT_EQ(AudioNullDeviceID(), output);

    CFStringRef uid = nullptr;
    size = sizeof uid;
    ASSERT_EQ(noErr, AudioDeviceGetProperty(output, 0, false, kAudioDevicePropertyDeviceUID, &size, &uid));
    EXPECT_EQ("null", text(uid));
    // The UID finds the device again.
    const CFScoped<CFStringRef> wanted(CFStringCreateWithCString(nullptr, "null", kCFStringEncodingUTF8));
    // The translation takes the address of a CFStringRef variable, not the string itself, so the
    // reference needs a named variable that lives through the call. The answer is written through
    // the other pointer into `found`; `t` is merely the property's data.
    CFStringRef wantedRef = wanted.get();
    AudioDeviceID found = 0;
    AudioValueTranslation t { &wantedRef, sizeof wantedRef, &found, sizeof found };
    size = sizeof t;
    ASSERT_EQ(noErr, AudioHardwareGetProperty(kAudioHardwarePropertyDeviceForUID, &size, &t));
    EXPECT_EQ(output, found);
}

// A value that does not fit is refused whole: nothing written, the size left as given, and no
// string made for the caller (a leak fails the run).
TEST(DeviceProperties, BufferTooSmallIsRefusedAndLeavesNothing)
{
    const AudioDeviceID d = AudioNullDeviceID();
    // Each size is one byte short of the value, for example 7 for the 8-byte Float64 sample rate,
    // so a check that is off by one would let it through.
    const struct {
        AudioDevicePropertyID id;
        UInt32 size;
    } cases[] = {
        { kAudioObjectPropertyName, sizeof(CFStringRef) - 1 },
        { kAudioDevicePropertyDeviceUID, sizeof(CFStringRef) - 1 },
        { kAudioDevicePropertyNominalSampleRate, sizeof(Float64) - 1 },
        { kAudioDevicePropertyStreamFormat, sizeof(AudioStreamBasicDescription) - 1 },
        { kAudioDevicePropertyBufferFrameSizeRange, sizeof(AudioValueRange) - 1 },
    };
    for (const auto& c : cases) {
        // Room for the largest case, a 40-byte stream description less one. The 0xAB fill is a
        // marker: if it is still there after the call, the start of the value was not written.
        unsigned char out[64];
        std::memset(out, 0xAB, sizeof out);
        // A fresh copy for each case, because the call takes the size by pointer and could change
        // it; the copy is compared with the original afterwards.
        UInt32 size = c.size;
        EXPECT_EQ(OSStatus(kAudioHardwareBadPropertySizeError),
            AudioDeviceGetProperty(d, 0, false, c.id, &size, out))
            << std::hex << c.id;
        EXPECT_EQ(c.size, size);
        EXPECT_EQ(0xAB, out[0]);
    }
}

TEST(DeviceProperties, FormatsRatesAndBufferSizes)
{
    const AudioDeviceID d = AudioNullDeviceID();
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    ASSERT_EQ(noErr, AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyStreamFormat, &size, &f));
    EXPECT_EQ(2u, f.mChannelsPerFrame);
    EXPECT_EQ(UInt32(kAudioFormatFlagsAudioUnitCanonical), f.mFormatFlags);
    // Its input side captures silence on two channels.
    size = sizeof f;
    ASSERT_EQ(noErr, AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyStreamFormat, &size, &f));
    EXPECT_EQ(2u, f.mChannelsPerFrame);

    // Each side has one stream, whose physical format is the side's format.
    AudioStreamID stream = 0;
    size = sizeof stream;
    ASSERT_EQ(noErr, AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyStreams, &size, &stream));
    AudioStreamBasicDescription physical {};
    size = sizeof physical;
    ASSERT_EQ(noErr, AudioStreamGetProperty(stream, 0, kAudioStreamPropertyPhysicalFormat, &size, &physical));
    EXPECT_EQ(2u, physical.mChannelsPerFrame);
    // A stream direction of 1 means input, matching the input side the stream was asked for. 0
    // would be an output stream.
    UInt32 direction = 0;
    size = sizeof direction;
    ASSERT_EQ(noErr, AudioStreamGetProperty(stream, 0, kAudioStreamPropertyDirection, &size, &direction));
    EXPECT_EQ(1u, direction);
    size = sizeof physical;
    // 0x7777 is used as an ID that names no object, so the refusal must be about the object and
    // not about the property or its size.
    EXPECT_EQ(OSStatus(kAudioHardwareBadObjectError),
        AudioStreamGetProperty(0x7777, 0, kAudioStreamPropertyPhysicalFormat, &size, &physical));

    size = 0;
    ASSERT_EQ(noErr,
        AudioDeviceGetPropertyInfo(
            d, 0, false, kAudioDevicePropertyAvailableNominalSampleRates, &size, nullptr));
    std::vector<AudioValueRange> rates(size / sizeof(AudioValueRange));
    ASSERT_EQ(noErr,
        AudioDeviceGetProperty(
            d, 0, false, kAudioDevicePropertyAvailableNominalSampleRates, &size, rates.data()));
    EXPECT_EQ(4u, rates.size());

    struct Case {
        AudioDevicePropertyID id;
        UInt32 size;
        double value;
        OSStatus status;
    };
    // The cases run in order against one device, and a refusal must leave the value accepted
    // before it. 44100 is set, then 12345 is refused as a rate and 48000 for its four-byte size,
    // so the rate still reads 44100 afterwards. In the same way a buffer of 256 frames survives
    // the refused request for 8.
    const Case cases[] = {
        { kAudioDevicePropertyNominalSampleRate, 8, 44100.0, noErr },
        { kAudioDevicePropertyNominalSampleRate, 8, 12345.0, OSStatus(kAudioDeviceUnsupportedFormatError) },
        { kAudioDevicePropertyNominalSampleRate, 4, 48000.0, OSStatus(kAudioHardwareBadPropertySizeError) },
        { kAudioDevicePropertyBufferFrameSize, 4, 256, noErr },
        { kAudioDevicePropertyBufferFrameSize, 4, 8, OSStatus(kAudioHardwareIllegalOperationError) },
        { kAudioDevicePropertyLatency, 4, 0, OSStatus(kAudioHardwareIllegalOperationError) },
        { 'zzzz', 4, 0, OSStatus(kAudioHardwareUnknownPropertyError) },
    };
    for (const Case& c : cases) {
        const Float64 rate = c.value;
        const UInt32 frames = UInt32(c.value);
        // The case's size picks the representation: eight bytes send the Float64, four bytes the
        // same number as a UInt32. The four-byte sample rate case therefore points at a real
        // four-byte value, and its size is what gets it refused.
        const void* data = c.size == 8 ? static_cast<const void*>(&rate) : static_cast<const void*>(&frames);
        EXPECT_EQ(c.status, AudioDeviceSetProperty(d, nullptr, 0, false, c.id, c.size, data))
            << std::hex << c.id;
    }
    Float64 rate = 0;
    size = sizeof rate;
    ASSERT_EQ(
        noErr, AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate));
    EXPECT_EQ(44100.0, rate);
    UInt32 frames = 0;
    size = sizeof frames;
    ASSERT_EQ(
        noErr, AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &frames));
    EXPECT_EQ(256u, frames);
    // The device is shared by the tests in this process, and later ones count on 48 kHz:
    // PacedDeviceRunsCyclesAndReportsRunningState expects 480 frames to last exactly 10 ms.
    rate = 48000;
    AudioDeviceSetProperty(d, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate);
}

// Marks the first sample of each output buffer with its channel number counted from one, so the
// buffer at index 10 holds 11. It relies on non-interleaved float output, one buffer per channel.
OSStatus fillEveryChannel(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
    AudioBufferList* out, const AudioTimeStamp*, void*)
{
    for (UInt32 c = 0; c < out->mNumberBuffers; ++c)
        static_cast<Float32*>(out->mBuffers[c].mData)[0] = Float32(c + 1);
    return noErr;
}

// Engines are built on wide devices without a server: a test widens the null device while it is
// stopped, and its format, its stream configuration and its cycles follow.
TEST(DeviceProperties, NullDeviceOutputsAreSetWhileStopped)
{
    const AudioDeviceID d = AudioNullDeviceID();
    Heard heard;
    ASSERT_EQ(noErr,
        AudioDeviceAddPropertyListener(
            d, 0, false, kAudioDevicePropertyStreamConfiguration, heardDevice, &heard));
    struct Case {
        UInt32 channels;
        OSStatus status;
        UInt32 expected; // outputs afterwards
    };
    // 32 is the largest count accepted; 0 and 33 are refused and the 32 set just before them
    // stays. The last case goes back to two outputs.
    const Case cases[] = {
        { 6, noErr, 6 },
        { 8, noErr, 8 },
        { 11, noErr, 11 },
        { 32, noErr, 32 },
        { 0, OSStatus(kAudioHardwareIllegalOperationError), 32 },
        { 33, OSStatus(kAudioHardwareIllegalOperationError), 32 },
        { 2, noErr, 2 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, AudioNullDeviceSetOutputChannelCount(c.channels)) << c.channels;
        AudioStreamBasicDescription f {};
        UInt32 size = sizeof f;
        ASSERT_EQ(noErr, AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyStreamFormat, &size, &f));
        EXPECT_EQ(c.expected, f.mChannelsPerFrame) << c.channels;
        size = sizeof f;
        ASSERT_EQ(noErr, AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyStreamFormat, &size, &f));
        EXPECT_EQ(2u, f.mChannelsPerFrame) << "the inputs stay two";
        size = 0;
        ASSERT_EQ(noErr,
            AudioDeviceGetPropertyInfo(d, 0, false, kAudioDevicePropertyStreamConfiguration, &size, nullptr));
        // A stream configuration is an AudioBufferList, whose length depends on its number of
        // buffers. With one buffer per channel, the reported size has to follow the new count.
        EXPECT_EQ(AudioBufferListByteSize(c.expected), size);
    }
    ASSERT_TRUE(heard.waitFor(1)); // changes close together are heard once
    EXPECT_EQ(AudioObjectPropertySelector(kAudioDevicePropertyStreamConfiguration), heard.first());
    // Removed before the count changes again below, so `heard` receives nothing from the second
    // half of the test.
    AudioDeviceRemovePropertyListener(d, 0, false, kAudioDevicePropertyStreamConfiguration, heardDevice);

    // A stepped cycle renders every output; a running device keeps its count.
    ASSERT_EQ(noErr, AudioNullDeviceSetOutputChannelCount(11));
    // With stepping on, the test runs the cycle itself through AudioNullDeviceStep, so the output
    // read back below is that of a known cycle.
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(true));
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(d, fillEveryChannel, nullptr, &id));
    ASSERT_EQ(noErr, AudioDeviceStart(d, id));
    EXPECT_EQ(OSStatus(kAudioHardwareIllegalOperationError), AudioNullDeviceSetOutputChannelCount(2));
    ASSERT_EQ(noErr, AudioNullDeviceStep(64, 1000));
    Float32 first = 0;
    // The channel argument counts from zero: index 10 is the eleventh output and holds the 11
    // written by fillEveryChannel, while index 11 is past the end and is refused.
    EXPECT_EQ(noErr, AudioNullDeviceCopyLastOutput(10, &first, 1));
    EXPECT_EQ(11.0f, first);
    EXPECT_EQ(OSStatus(kAudioHardwareIllegalOperationError), AudioNullDeviceCopyLastOutput(11, &first, 1));
    // The order matters: the channel count can be set only on a stopped device, so the stop has to
    // come before the return to two outputs at the end.
    ASSERT_EQ(noErr, AudioDeviceStop(d, id));
    ASSERT_EQ(noErr, AudioDeviceDestroyIOProcID(d, id));
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(false));
    EXPECT_EQ(noErr, AudioNullDeviceSetOutputChannelCount(2));
}

TEST(DeviceProperties, ChangesReachListenersOnTheNotificationThread)
{
    const AudioDeviceID d = AudioNullDeviceID();
    Heard heard;
    ASSERT_EQ(noErr,
        AudioDeviceAddPropertyListener(
            d, 0, false, kAudioDevicePropertyBufferFrameSize, heardDevice, &heard));
    UInt32 frames = 384;
    ASSERT_EQ(noErr,
        AudioDeviceSetProperty(
            d, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames));
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(AudioObjectPropertySelector(kAudioDevicePropertyBufferFrameSize), heard.first());
    // The listener must not be called on the thread that set the property, or a caller holding a
    // lock during the set could meet its own listener.
    EXPECT_NE(std::this_thread::get_id(), heard.firstThread());
    ASSERT_EQ(noErr,
        AudioDeviceRemovePropertyListener(d, 0, false, kAudioDevicePropertyBufferFrameSize, heardDevice));
    // Counted after the removal, so a notification that was heard before it does not upset the
    // comparison.
    const size_t before = heard.count();
    frames = 512;
    ASSERT_EQ(noErr,
        AudioDeviceSetProperty(
            d, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames));
    // Silence cannot be waited for with a condition, so the test allows a late notification 50 ms
    // to show up before comparing the counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(before, heard.count());
}

TEST(DeviceProperties, OverloadFromTheIOThreadIsHeardOnTheNotificationThread)
{
    const AudioDeviceID d = AudioNullDeviceID();
    Heard heard;
    const AudioObjectPropertyAddress over { kAudioDevicePropertyProcessorOverload,
        kAudioObjectPropertyScopeOutput, 0 };
    ASSERT_EQ(noErr, AudioObjectAddPropertyListener(d, &over, heardObject, &heard));
    // Written by the fake I/O thread and read only after join(), which orders the two accesses
    // without a lock.
    std::thread::id io;
    std::thread fakeIO([&] {
        io = std::this_thread::get_id();
        AudioNullDeviceReportOverload();
    });
    fakeIO.join();
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(AudioObjectPropertySelector(kAudioDevicePropertyProcessorOverload), heard.first());
    // Three threads are told apart: the one that reported the overload, the test's own and the one
    // that called the listener. Both comparisons are needed, as the first alone would allow
    // delivery on the test thread.
    EXPECT_NE(io, heard.firstThread());
    EXPECT_NE(std::this_thread::get_id(), heard.firstThread());
    ASSERT_EQ(noErr, AudioObjectRemovePropertyListener(d, &over, heardObject, &heard));
}

// Output times gathered by countCycles, one per cycle. The mutex covers `stamps` while the device
// runs; `changed` is signalled after each addition.
struct Cycles {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<AudioTimeStamp> stamps;
};

// Copies the output time by value, because the test looks at it long after the cycle that supplied
// it. It also writes one sample into the first output buffer, so that buffer must exist and hold
// at least one frame.
OSStatus countCycles(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
    AudioBufferList* out, const AudioTimeStamp* outTime, void* client)
{
    auto* c = static_cast<Cycles*>(client);
    auto* left = static_cast<Float32*>(out->mBuffers[0].mData);
    left[0] = 1.0f;
    std::lock_guard lock(c->mutex);
    c->stamps.push_back(*outTime);
    c->changed.notify_all();
    return noErr;
}

TEST(DeviceProperties, PacedDeviceRunsCyclesAndReportsRunningState)
{
    const AudioDeviceID d = AudioNullDeviceID();
    // Stepping off leaves the cycles to the device's own pacing, so the test has to wait for them
    // instead of causing them.
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(false));
    UInt32 frames = 480;
    ASSERT_EQ(noErr,
        AudioDeviceSetProperty(
            d, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames));
    // Registered before the device starts, so that both changes of the running state, the start
    // and the stop, are heard; waitFor(2) below depends on it.
    Heard running;
    ASSERT_EQ(noErr,
        AudioDeviceAddPropertyListener(
            d, 0, false, kAudioDevicePropertyDeviceIsRunning, heardDevice, &running));
    Cycles cycles;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(d, countCycles, &cycles, &id));
    ASSERT_EQ(noErr, AudioDeviceStart(d, id));
    {
        std::unique_lock lock(cycles.mutex);
        ASSERT_TRUE(cycles.changed.wait_for(
            lock, std::chrono::seconds(5), [&] { return cycles.stamps.size() >= 5; }));
    }
    AudioTimeStamp now {};
    EXPECT_EQ(noErr, AudioDeviceGetCurrentTime(d, &now));
    ASSERT_EQ(noErr, AudioDeviceStop(d, id));
    ASSERT_EQ(noErr, AudioDeviceDestroyIOProcID(d, id));
    ASSERT_TRUE(running.waitFor(2));
    // The stamps are read without the lock, which relies on the procedure having been stopped and
    // destroyed above. Host times are compared exactly: 480 / 48000 s is 10 ms, or 10,000,000 ns,
    // so they must follow the nominal schedule and not the moment each callback happened to run.
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(cycles.stamps[i - 1].mSampleTime + 480, cycles.stamps[i].mSampleTime);
        EXPECT_EQ(
            10'000'000u, cycles.stamps[i].mHostTime - cycles.stamps[i - 1].mHostTime); // 480 frames at 48 kHz
    }
    // A stopped device has no current time to give, and an ID that has been destroyed can no
    // longer start it.
    EXPECT_EQ(OSStatus(kAudioHardwareNotRunningError), AudioDeviceGetCurrentTime(d, &now));
    EXPECT_EQ(OSStatus(kAudioHardwareIllegalOperationError), AudioDeviceStart(d, id));
    AudioDeviceRemovePropertyListener(d, 0, false, kAudioDevicePropertyDeviceIsRunning, heardDevice);
}

// Read between cycles, the paced device's time runs on with the host clock, as a clock read from
// it needs: each reading stamps the moment it was taken, and all readings lie on one line of
// host time, whichever cycle they fall in.
TEST(DeviceProperties, CurrentTimeRunsOnBetweenCycles)
{
    const AudioDeviceID d = AudioNullDeviceID();
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(false));
    // At 48 kHz, 4096 frames last about 85 ms, while the readings below are taken roughly 10 ms
    // apart.
    UInt32 frames = 4096; // long cycles: several readings fall inside each
    ASSERT_EQ(noErr,
        AudioDeviceSetProperty(
            d, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames));
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    const AudioObjectPropertyAddress address { kAudioDevicePropertyNominalSampleRate,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    ASSERT_EQ(noErr, AudioObjectGetPropertyData(d, &address, 0, nullptr, &size, &rate));
    Cycles cycles;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(d, countCycles, &cycles, &id));
    ASSERT_EQ(noErr, AudioDeviceStart(d, id));
    {
        // Waits for the first cycle, so that the device's clock is running before it is read.
        std::unique_lock lock(cycles.mutex);
        ASSERT_TRUE(
            cycles.changed.wait_for(lock, std::chrono::seconds(5), [&] { return !cycles.stamps.empty(); }));
    }
    std::vector<AudioTimeStamp> readings;
    for (int i = 0; i < 8; ++i) {
        // Host time is taken on both sides of the reading, and the reading's own stamp must fall
        // between them. A stamp left over from the start of the cycle would come out earlier than
        // `before`.
        const UInt64 before = AudioGetCurrentHostTime();
        AudioTimeStamp now {};
        EXPECT_EQ(noErr, AudioDeviceGetCurrentTime(d, &now));
        const UInt64 after = AudioGetCurrentHostTime();
        EXPECT_GE(now.mHostTime, before);
        EXPECT_LE(now.mHostTime, after);
        readings.push_back(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(noErr, AudioDeviceStop(d, id));
    ASSERT_EQ(noErr, AudioDeviceDestroyIOProcID(d, id));
    for (size_t i = 1; i < readings.size(); ++i) {
        EXPECT_GT(readings[i].mSampleTime, readings[i - 1].mSampleTime) << i;
        // Turns elapsed host nanoseconds into frames: 10,000,000 ns at 48000 Hz gives 480. Every
        // reading is measured from the first and not from its neighbour, so a slow drift adds up
        // and shows, with one frame allowed for rounding.
        const double hostFrames = double(readings[i].mHostTime - readings[0].mHostTime) * rate / 1e9;
        EXPECT_NEAR(readings[i].mSampleTime - readings[0].mSampleTime, hostFrames, 1.0) << i;
    }
}

// Paced by its own thread, the null device stops after the cycle a procedure stops it in, its
// thread ending, and starts again with a new one.
TEST(DeviceProperties, AStopFromInsideTheCycleTakesEffectAfterItAndTheDeviceStartsAgain)
{
    const AudioDeviceID d = AudioNullDeviceID();
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(false));
    // Short cycles, about 5.3 ms each at 48 kHz; the checks themselves are in the shared helper
    // called below.
    UInt32 frames = 256;
    ASSERT_EQ(noErr,
        AudioDeviceSetProperty(
            d, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames));
    expectAStopFromInsideTheCycleToTakeEffectAfterIt(d);
}

// The null device's capture: a settable channel count, channel names, no input volume, and a
// test signal delivered to the I/O procedures frame after frame.
void rampSignal(void*, UInt32 channel, UInt64 firstFrame, UInt32 frames, Float32* out)
{
    // The value encodes both channel and frame: channel 2 at frame 70 gives 2070. Channels stay
    // distinct as long as fewer than 1000 frames are captured, and a lost, repeated or swapped
    // block shows up as a wrong number.
    for (UInt32 i = 0; i < frames; ++i)
        out[i] = Float32(channel * 1000 + firstFrame + i);
}

// Appends each input buffer to its channel's vector, so successive cycles join into one run of
// samples; resizing to an unchanged channel count keeps what is there. The frame count comes from
// the byte size, 28 bytes being 7 floats. There is no lock, so the tests read the vectors after
// destroying the procedure.
OSStatus keepInput(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
    AudioBufferList*, const AudioTimeStamp*, void* client)
{
    auto* kept = static_cast<std::vector<std::vector<Float32>>*>(client);
    kept->resize(in->mNumberBuffers);
    for (UInt32 c = 0; c < in->mNumberBuffers; ++c) {
        const auto* samples = static_cast<const Float32*>(in->mBuffers[c].mData);
        (*kept)[c].insert(
            (*kept)[c].end(), samples, samples + in->mBuffers[c].mDataByteSize / sizeof(Float32));
    }
    return noErr;
}

TEST(NullDeviceCapture, ChannelsNamesAndTestSignal)
{
    const AudioDeviceID d = AudioNullDeviceID();
    ASSERT_EQ(noErr, AudioNullDeviceSetInputChannelCount(3));
    // The refused 33 must leave the count at 3, which the format read below confirms.
    EXPECT_EQ(OSStatus(kAudioHardwareIllegalOperationError), AudioNullDeviceSetInputChannelCount(33));
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    ASSERT_EQ(noErr, AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyStreamFormat, &size, &f));
    EXPECT_EQ(f.mChannelsPerFrame, 3u);

    struct NameCase {
        UInt32 channel;
        bool input;
        const char* name; // null: no such property
    };
    // Channels are named from 1. With three inputs, channel 4 does not exist, and channel 0
    // addresses the device as a whole, which has no channel name.
    const NameCase names[] = { { 1, true, "Input 1" }, { 3, true, "Input 3" }, { 4, true, nullptr },
        { 0, true, nullptr }, { 2, false, "Output 2" } };
    for (const NameCase& n : names) {
        CFStringRef name = nullptr;
        size = sizeof name;
        const OSStatus s = AudioDeviceGetProperty(
            d, n.channel, n.input, kAudioDevicePropertyChannelNameCFString, &size, &name);
        // A failed read hands over no string, so the loop moves on before anything would be
        // released.
        if (!n.name) {
            EXPECT_EQ(OSStatus(kAudioHardwareUnknownPropertyError), s) << n.channel;
            continue;
        }
        ASSERT_EQ(noErr, s) << n.channel;
        // Releases the name at the end of each pass, including when an expectation fails.
        CFScoped<CFStringRef> held(name);
        char text[64] = {};
        CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
        EXPECT_STREQ(text, n.name);
    }
    for (AudioDevicePropertyID volume :
        { kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyVolumeDecibels }) {
        Float32 value = 0;
        size = sizeof value;
        EXPECT_EQ(OSStatus(kAudioHardwareUnknownPropertyError),
            AudioDeviceGetProperty(d, 1, true, volume, &size, &value));
    }

    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(true));
    ASSERT_EQ(noErr, AudioNullDeviceSetInputProc(&rampSignal, nullptr));
    std::vector<std::vector<Float32>> kept;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(d, &keepInput, &kept, &id));
    ASSERT_EQ(noErr, AudioDeviceStart(d, id));
    // The input count is fixed while the device runs, so the procedure's buffers cannot change in
    // number between cycles.
    EXPECT_EQ(OSStatus(kAudioHardwareIllegalOperationError), AudioNullDeviceSetInputChannelCount(2));
    // Two steps of different lengths make 64 + 32 = 96 frames per channel. The second must begin
    // at frame 64 of the signal, so channel 1 carries on from 1063 to 1064 across the boundary.
    ASSERT_EQ(noErr, AudioNullDeviceStep(64, 1));
    ASSERT_EQ(noErr, AudioNullDeviceStep(32, 2));
    AudioDeviceStop(d, id);
    AudioDeviceDestroyIOProcID(d, id);
    ASSERT_EQ(kept.size(), 3u);
    for (UInt32 c = 0; c < 3; ++c) {
        ASSERT_EQ(kept[c].size(), 96u);
        for (UInt32 i = 0; i < 96; ++i)
            ASSERT_EQ(kept[c][i], Float32(c * 1000 + i)) << "channel " << c;
    }
    // Puts the shared device back as other tests expect it. This works only after the stop above,
    // since the channel count is refused on a running device.
    AudioNullDeviceSetInputProc(nullptr, nullptr);
    AudioNullDeviceSetStepping(false);
    AudioNullDeviceSetInputChannelCount(2);
}

// Samples chosen against the steps of each format: exact, between two steps, beyond full scale.
void edgeSignal(void*, UInt32, UInt64 firstFrame, UInt32 frames, Float32* out)
{
    // 1/65536 is half a 16-bit step but exactly 128 steps of 24 bits, 0.3 falls between steps in
    // both integer formats, and 1.0 and 2.0 lie above the largest integer sample.
    const Float32 values[] = { 0.5f, -1.0f, 1.0f, 0.3f, -0.3f, 1.0f / 65536.0f, 2.0f };
    // The values repeat every seven frames, so a seven-frame cycle starting at a multiple of seven
    // delivers each of them once, in order.
    for (UInt32 i = 0; i < frames; ++i)
        out[i] = values[(firstFrame + i) % 7];
}

// The inputs' physical format as the hardware describes it, and the capture quantised to it,
// while the I/O procedure still gets 32-bit float.
TEST(NullDeviceCapture, InputSampleFormatIsDescribedAndQuantisesTheCapture)
{
    const AudioDeviceID d = AudioNullDeviceID();
    struct Case {
        UInt32 bits;
        bool isFloat;
        OSStatus set;
        UInt32 bytesPerFrame;
        std::vector<Float32> captured; // of edgeSignal's seven values
    };
    const Float32 step16 = 1.0f / 32768.0f;
    // In 16 bits, 0.3 is 9830.4 steps and becomes 9830, half a step becomes 0, and both 1.0 and
    // 2.0 are held at 32767 steps. In 24 bits, the float nearest 0.3 is 2516582.5 steps and
    // becomes 2516582. 32-bit float passes everything through, 2.0 included. The last two formats
    // are refused, so their remaining columns are not used.
    const Case cases[] = {
        { 16, false, noErr, 2,
            { 0.5f, -1.0f, 1.0f - step16, 9830 * step16, -9830 * step16, 0.0f, 1.0f - step16 } },
        { 24, false, noErr, 3,
            { 0.5f, -1.0f, 1.0f - 1.0f / 8388608.0f, 2516582.0f / 8388608.0f, -2516582.0f / 8388608.0f,
                1.0f / 65536.0f, 1.0f - 1.0f / 8388608.0f } },
        { 32, true, noErr, 4, { 0.5f, -1.0f, 1.0f, 0.3f, -0.3f, 1.0f / 65536.0f, 2.0f } },
        { 8, false, OSStatus(kAudioDeviceUnsupportedFormatError), 0, {} },
        { 24, true, OSStatus(kAudioDeviceUnsupportedFormatError), 0, {} },
    };
    ASSERT_EQ(noErr, AudioNullDeviceSetStepping(true));
    ASSERT_EQ(noErr, AudioNullDeviceSetInputProc(&edgeSignal, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << (c.isFloat ? "-bit float" : "-bit integer"));
        ASSERT_EQ(c.set, AudioNullDeviceSetInputSampleFormat(c.bits, c.isFloat));
        // A refused format has nothing to describe or capture; checking the status was the whole
        // case.
        if (c.set != noErr)
            continue;
        UInt32 size = 0;
        ASSERT_EQ(noErr, AudioDeviceGetPropertyInfo(d, 0, true, kAudioDevicePropertyStreams, &size, nullptr));
        AudioStreamID stream = 0;
        ASSERT_EQ(noErr, AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyStreams, &size, &stream));
        AudioStreamBasicDescription physical {}, virtualFormat {};
        size = sizeof physical;
        ASSERT_EQ(
            noErr, AudioStreamGetProperty(stream, 0, kAudioStreamPropertyPhysicalFormat, &size, &physical));
        EXPECT_EQ(physical.mBitsPerChannel, c.bits);
        // Samples are packed and each channel has its own buffer, so a frame is one sample: 24
        // bits take three bytes, not four.
        EXPECT_EQ(physical.mBytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ((physical.mFormatFlags & kAudioFormatFlagIsFloat) != 0, c.isFloat);
        EXPECT_EQ((physical.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0, !c.isFloat);
        size = sizeof virtualFormat;
        ASSERT_EQ(noErr,
            AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyStreamFormat, &size, &virtualFormat));
        EXPECT_EQ(virtualFormat.mBitsPerChannel, 32u);
        EXPECT_NE(virtualFormat.mFormatFlags & kAudioFormatFlagIsFloat, 0u);

        std::vector<std::vector<Float32>> kept;
        AudioDeviceIOProcID id = nullptr;
        ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(d, &keepInput, &kept, &id));
        ASSERT_EQ(noErr, AudioDeviceStart(d, id));
        // Like the channel counts, the sample format cannot be changed while the device runs.
        EXPECT_EQ(
            OSStatus(kAudioHardwareIllegalOperationError), AudioNullDeviceSetInputSampleFormat(16, false));
        ASSERT_EQ(noErr, AudioNullDeviceStep(7, 1));
        AudioDeviceStop(d, id);
        AudioDeviceDestroyIOProcID(d, id);
        // An assertion, because indexing kept[0] would be invalid if the procedure had never been
        // called.
        ASSERT_FALSE(kept.empty());
        // The floats are compared exactly, as the expected values are whole steps that a Float32
        // can represent. The first channel is enough here because edgeSignal gives every channel
        // the same samples.
        EXPECT_EQ(kept[0], c.captured);
    }
    // Back to 32-bit float, so that later captures are not quantised.
    AudioNullDeviceSetInputSampleFormat(32, true);
    AudioNullDeviceSetInputProc(nullptr, nullptr);
    AudioNullDeviceSetStepping(false);
}

// A device in the middle of reconfiguring: its stream formats cannot be read until it is done;
// the other properties answer as before.
TEST(NullDeviceCapture, FormatReadsFailUntilTheDeviceIsReady)
{
    const AudioDeviceID d = AudioNullDeviceID();
    // The status is handed to the device below and must come back unchanged from the format reads.
    const OSStatus busy = kAudioHardwareNotRunningError;
    // The deadline is in host time, counted here in nanoseconds, so it falls 150 ms from now. The
    // two failing reads must happen before it, and the 200 ms sleep further down carries the test
    // past it.
    AudioNullDeviceFailFormatReadsUntil(AudioGetCurrentHostTime() + 150'000'000, busy);
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    EXPECT_EQ(busy, AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyStreamFormat, &size, &f));
    size = sizeof f;
    EXPECT_EQ(busy, AudioDeviceGetProperty(d, 0, false, kAudioDevicePropertyStreamFormat, &size, &f));
    UInt32 frames = 0;
    size = sizeof frames;
    EXPECT_EQ(noErr, AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyBufferFrameSize, &size, &frames));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size = sizeof f;
    EXPECT_EQ(noErr, AudioDeviceGetProperty(d, 0, true, kAudioDevicePropertyStreamFormat, &size, &f));
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    // Clears the simulated failure, so that no format read in a later test meets it.
    AudioNullDeviceFailFormatReadsUntil(0, noErr);
}

} // namespace
