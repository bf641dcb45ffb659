// The JACK device against a private server: default output, buffer-size changes, xruns as
// processor overloads, and the server going away.

#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CFString.h>

#include "Eventually.h"
#include "JackServer.h"
#include "StopFromInsideTheCycle.h"
#include <CoreFoundation/CFScoped.h>

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Drives the device through CoreAudio calls against a running JACK server and checks the result
// through property getters, listeners and JACK's own port graph. Listener callbacks record into a
// Heard that the test body waits on, while the I/O proc counts cycles so that a test knows the
// device is running before it provokes something. The tests share one server, so their order
// matters: the one that changes the routing puts it back, and the one that stops the server comes
// last.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<AudioDevicePropertyID> ids;
    std::vector<std::thread::id> threads;
    // Returns false after five seconds without the id. The list is searched before the first
    // sleep, so a notification that arrived earlier counts as well; a test that wants only later
    // ones has to clear ids first.
    bool waitFor(AudioDevicePropertyID id)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
            [&] { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
    }
};

// The client pointer must be a Heard that outlives the registration. Id and thread are pushed
// under one lock, so equal indexes in the two vectors describe the same call.
OSStatus heard(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID id, void* client)
{
    auto* h = static_cast<Heard*>(client);
    std::lock_guard lock(h->mutex);
    h->ids.push_back(id);
    h->threads.push_back(std::this_thread::get_id());
    // Notifying with the lock held keeps the waiter from returning, and the Heard on its stack
    // from going away, before notify_all is done.
    h->changed.notify_all();
    return noErr;
}

// Shared between the I/O thread and the test body. The test polls cycles while the proc runs,
// hence the atomic; the plain id is written on every cycle and read only after AudioDeviceStop.
struct IO {
    std::atomic<int> cycles { 0 };
    std::atomic<bool> stallOnce { false };
    std::atomic<std::thread::id*> ioThread { nullptr };
    std::thread::id id;
};

OSStatus ioProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
    AudioBufferList*, const AudioTimeStamp*, void* client)
{
    auto* io = static_cast<IO*>(client);
    io->id = std::this_thread::get_id();
    ++io->cycles;
    // The exchange reads and clears the flag in one step, so one request stalls exactly one cycle.
    // At 48000 Hz a period of 256 frames lasts about 5.3 ms, so a 200 ms sleep covers some 37
    // periods and the server must miss its deadline.
    if (io->stallOnce.exchange(false))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return noErr;
}

class JackDevice : public lwtest::JackServerTest
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so no test touches m_device
        // without a server.
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }

    // The count is compared with the total since the IO was made, not with cycles from now on;
    // after a restart the caller adds the earlier total itself.
    void waitForCycles(IO& io, int count)
    {
        lwtest::eventually(
            [&] { return io.cycles.load() >= count; }, std::chrono::seconds(5), std::chrono::milliseconds(5));
        // Loads the counter again so that a wait that ran out becomes a failure. ASSERT_GE returns
        // from this helper only; the calling test goes on with the failure recorded.
        ASSERT_GE(io.cycles.load(), count);
    }
};

TEST_F(JackDevice, ServerIsTheDefaultOutputWithItsRateAndBufferSize)
{
    CFStringRef uid = nullptr;
    UInt32 size = sizeof uid;
    ASSERT_EQ(noErr, AudioDeviceGetProperty(m_device, 0, false, kAudioDevicePropertyDeviceUID, &size, &uid));
    // CoreAudio leaves the release of a returned CFString to the caller, so the string is taken
    // over before anything else can leave the test.
    const CFScoped<CFStringRef> held(uid);
    char text[128] = {};
    CFStringGetCString(uid, text, sizeof text, kCFStringEncodingUTF8);
    EXPECT_EQ("jack:" + s_server->name(), std::string(text));
    Float64 rate = 0;
    // The size goes in as the room available and comes back as the bytes written, so it is set
    // anew for each property.
    size = sizeof rate;
    ASSERT_EQ(noErr,
        AudioDeviceGetProperty(m_device, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate));
    EXPECT_EQ(48000.0, rate);
    UInt32 frames = 0;
    size = sizeof frames;
    ASSERT_EQ(noErr,
        AudioDeviceGetProperty(m_device, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &frames));
    EXPECT_EQ(256u, frames);
    // A JACK server fixes its rate when it starts and a client can't change it, so the device has
    // to refuse a rate other than the server's.
    rate = 44100;
    EXPECT_EQ(OSStatus(kAudioDeviceUnsupportedFormatError),
        AudioDeviceSetProperty(
            m_device, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate));
}

// Each channel is named after its port, as other clients see it.
TEST_F(JackDevice, ChannelsAreNamedAfterTheirPorts)
{
    struct Case {
        UInt32 channel;
        bool input;
        const char* name;
    };
    // Channels count from 1 separately in each direction: channel 1 is in_1 or out_1 depending on
    // the input flag alone.
    const Case cases[] = { { 1, true, "in_1" }, { 2, true, "in_2" }, { 1, false, "out_1" } };
    for (const Case& c : cases) {
        CFStringRef name = nullptr;
        UInt32 size = sizeof name;
        ASSERT_EQ(noErr,
            AudioDeviceGetProperty(
                m_device, c.channel, c.input, kAudioDevicePropertyChannelNameCFString, &size, &name));
        const CFScoped<CFStringRef> held(name);
        char text[64] = {};
        CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
        EXPECT_STREQ(text, c.name);
    }
}

// Kept at file scope because heardInput is registered with a null client and has nowhere else to
// count.
std::atomic<int> gInputOverloads { 0 };

OSStatus heardInput(AudioDeviceID, UInt32, Boolean isInput, AudioDevicePropertyID id, void*)
{
    if (isInput && id == kAudioDevicePropertyProcessorOverload)
        ++gInputOverloads;
    return noErr;
}

TEST_F(JackDevice, XrunReachesTheOverloadListenerOnTheNotificationThread)
{
    Heard h;
    ASSERT_EQ(noErr,
        AudioDeviceAddPropertyListener(m_device, 0, false, kAudioDevicePropertyProcessorOverload, heard, &h));
    // A listener of the input direction hears it too, as an input change.
    ASSERT_EQ(noErr,
        AudioDeviceAddPropertyListener(
            m_device, 0, true, kAudioDevicePropertyProcessorOverload, heardInput, nullptr));
    IO io;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(m_device, ioProc, &io, &id));
    ASSERT_EQ(noErr, AudioDeviceStart(m_device, id));
    waitForCycles(io, 10);
    io.stallOnce = true;
    const bool overloaded = h.waitFor(kAudioDevicePropertyProcessorOverload);
    // Everything is unregistered before the first check on the results, so a failing ASSERT can't
    // leave the device with pointers to h and io on a finished stack frame.
    AudioDeviceStop(m_device, id);
    AudioDeviceDestroyIOProcID(m_device, id);
    AudioDeviceRemovePropertyListener(m_device, 0, false, kAudioDevicePropertyProcessorOverload, heard);
    AudioDeviceRemovePropertyListener(m_device, 0, true, kAudioDevicePropertyProcessorOverload, heardInput);
    ASSERT_TRUE(overloaded);
    EXPECT_GE(gInputOverloads.load(), 1);
    std::lock_guard lock(h.mutex);
    // An entry 0 exists because the wait succeeded. Differing from both the I/O thread and the
    // test's own thread, it must come from a third one.
    EXPECT_NE(io.id, h.threads[0]);
    EXPECT_NE(std::this_thread::get_id(), h.threads[0]);
}

TEST_F(JackDevice, BufferSizeChangeIsReported)
{
    Heard h;
    ASSERT_EQ(noErr,
        AudioDeviceAddPropertyListener(m_device, 0, false, kAudioDevicePropertyBufferFrameSize, heard, &h));
    IO io;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(m_device, ioProc, &io, &id));
    ASSERT_EQ(noErr, AudioDeviceStart(m_device, id));
    waitForCycles(io, 5);
    // The buffer size belongs to the server and isn't put back, so the test that expects 256
    // frames has to run before this one.
    UInt32 frames = 512;
    ASSERT_EQ(noErr,
        AudioDeviceSetProperty(
            m_device, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames));
    EXPECT_TRUE(h.waitFor(kAudioDevicePropertyBufferFrameSize));
    UInt32 now = 0, size = sizeof now;
    ASSERT_EQ(
        noErr, AudioDeviceGetProperty(m_device, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &now));
    EXPECT_EQ(512u, now);
    frames = 300; // not a power of two
    EXPECT_EQ(OSStatus(kAudioHardwareIllegalOperationError),
        AudioDeviceSetProperty(
            m_device, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames));
    AudioDeviceStop(m_device, id);
    AudioDeviceDestroyIOProcID(m_device, id);
    AudioDeviceRemovePropertyListener(m_device, 0, false, kAudioDevicePropertyBufferFrameSize, heard);
}

// A physical port coming or going changes the layout the device offers.
TEST_F(JackDevice, APhysicalPortComingAndGoingIsReportedAsALayoutChange)
{
    Heard h;
    const AudioObjectPropertyAddress layout { kAudioDevicePropertyStreamConfiguration,
        kAudioObjectPropertyScopeOutput, 0 };
    // Without captures the lambda converts to the plain function pointer the API takes, and
    // keeping it in a variable gives the removal the same pointer. One call may carry several
    // addresses, so each selector is recorded.
    const AudioObjectPropertyListenerProc proc
        = [](AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* a, void* client) -> OSStatus {
        for (UInt32 i = 0; i < count; ++i)
            heard(0, 0, false, a[i].mSelector, client);
        return noErr;
    };
    ASSERT_EQ(noErr, AudioObjectAddPropertyListener(m_device, &layout, proc, &h));
    // The server calls back active clients only: the device runs.
    IO io;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(m_device, ioProc, &io, &id));
    ASSERT_EQ(noErr, AudioDeviceStart(m_device, id));
    waitForCycles(io, 2);
    jack_status_t status {};
    jack_client_t* other = jack_client_open("lwtest-ports", JackNoStartServer, &status);
    ASSERT_TRUE(other);
    jack_activate(other);
    // Directions are JACK's: a physical input port is one that clients play into, so it counts
    // towards the device's output scope, where the listener sits.
    jack_port_t* port = jack_port_register(other, "extra", JACK_DEFAULT_AUDIO_TYPE,
        JackPortIsInput | JackPortIsPhysical | JackPortIsTerminal, 0);
    // Evaluated before the port is unregistered, so its removal can't satisfy the wait. A refused
    // port skips the five-second wait altogether.
    const bool heardLayout = port && h.waitFor(kAudioDevicePropertyStreamConfiguration);
    if (port)
        jack_port_unregister(other, port);
    jack_client_close(other);
    AudioDeviceStop(m_device, id);
    AudioDeviceDestroyIOProcID(m_device, id);
    AudioObjectRemovePropertyListener(m_device, &layout, proc, &h);
    // A refusal says nothing about the device, so the test is skipped rather than failed, and only
    // after the cleanup above.
    if (!port)
        GTEST_SKIP() << "the server refused a physical port from a client";
    EXPECT_TRUE(heardLayout);
}

// Stop keeps the client and its connections: the outputs stay on the playback ports while
// stopped, and a routing the user made survives Stop and the next Play.
TEST_F(JackDevice, ConnectionsLastWhileStoppedAndTheUsersRoutingSurvivesPlay)
{
    jack_status_t status {};
    // A second client on the same named server sees and edits the connections from outside, as a
    // user's patchbay would.
    jack_client_t* patchbay = jack_client_open("lwtest-patchbay",
        JackOptions(JackNoStartServer | JackServerName), &status, s_server->name().c_str());
    ASSERT_TRUE(patchbay);
    // Looks the port up afresh on each call; a port that doesn't exist reads as not connected.
    const auto connected = [&](const char* from, const char* to) {
        jack_port_t* port = jack_port_by_name(patchbay, from);
        return port && jack_port_connected_to(port, to) != 0;
    };
    IO io;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(m_device, ioProc, &io, &id));
    ASSERT_EQ(noErr, AudioDeviceStart(m_device, id));
    waitForCycles(io, 2);
    EXPECT_TRUE(connected("Loopwright:out_1", "system:playback_1"));
    EXPECT_TRUE(connected("Loopwright:out_2", "system:playback_2"));
    ASSERT_EQ(noErr, AudioDeviceStop(m_device, id));
    EXPECT_TRUE(connected("Loopwright:out_1", "system:playback_1")) << "still connected while stopped";
    EXPECT_TRUE(connected("Loopwright:out_2", "system:playback_2"));

    // The user routes both outputs to the second playback port while the device stands.
    EXPECT_EQ(0, jack_disconnect(patchbay, "Loopwright:out_1", "system:playback_1"));
    EXPECT_EQ(0, jack_connect(patchbay, "Loopwright:out_1", "system:playback_2"));
    // The counter keeps its value across Stop, so waiting for two more than before proves that
    // cycles ran after the restart. With 40 counted so far, the wait is for 42.
    const int before = io.cycles.load();
    ASSERT_EQ(noErr, AudioDeviceStart(m_device, id));
    waitForCycles(io, before + 2);
    ASSERT_EQ(noErr, AudioDeviceStop(m_device, id));
    EXPECT_FALSE(connected("Loopwright:out_1", "system:playback_1"))
        << "Play put back what the user took away";
    EXPECT_TRUE(connected("Loopwright:out_1", "system:playback_2"));
    EXPECT_TRUE(connected("Loopwright:out_2", "system:playback_2"));

    // Put the usual routing back for the tests after this one.
    jack_disconnect(patchbay, "Loopwright:out_1", "system:playback_2");
    jack_connect(patchbay, "Loopwright:out_1", "system:playback_1");
    jack_client_close(patchbay);
    AudioDeviceDestroyIOProcID(m_device, id);
}

// The process callback is the I/O thread: a stop made from it neither waits for its own cycle nor
// deactivates the client there, and the device starts again.
TEST_F(JackDevice, AStopFromInsideTheCycleTakesEffectAfterItAndTheDeviceStartsAgain)
{
    expectAStopFromInsideTheCycleToTakeEffectAfterIt(m_device);
}

// Hardware listeners get no device, channel or direction. Zeros stand in for them, which heard
// ignores.
OSStatus heardSystem(AudioHardwarePropertyID id, void* client)
{
    return heard(0, 0, false, id, client);
}

// Last: it ends the server.
TEST_F(JackDevice, ServerShutdownStopsTheDeviceAndTheNullDeviceTakesOver)
{
    Heard h, system;
    ASSERT_EQ(noErr,
        AudioDeviceAddPropertyListener(m_device, 0, false, kAudioDevicePropertyDeviceIsRunning, heard, &h));
    ASSERT_EQ(noErr, AudioHardwareAddPropertyListener(kAudioHardwarePropertyDevices, heardSystem, &system));
    ASSERT_EQ(noErr,
        AudioHardwareAddPropertyListener(kAudioHardwarePropertyDefaultOutputDevice, heardSystem, &system));
    IO io;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(noErr, AudioDeviceCreateIOProcID(m_device, ioProc, &io, &id));
    ASSERT_EQ(noErr, AudioDeviceStart(m_device, id));
    waitForCycles(io, 5);
    {
        std::lock_guard lock(h.mutex);
        // Starting the device may already have reported DeviceIsRunning. Clearing the list makes
        // the wait below depend on a notification that follows, and the lock is needed because
        // listeners run on another thread.
        h.ids.clear();
    }
    s_server->stop();
    ASSERT_TRUE(h.waitFor(kAudioDevicePropertyDeviceIsRunning));
    // Starts at 1 so that a getter that wrote nothing couldn't pass for a stopped device.
    UInt32 value = 1, size = sizeof value;
    ASSERT_EQ(noErr,
        AudioDeviceGetProperty(m_device, 0, false, kAudioDevicePropertyDeviceIsRunning, &size, &value));
    EXPECT_EQ(0u, value);
    ASSERT_EQ(
        noErr, AudioDeviceGetProperty(m_device, 0, false, kAudioDevicePropertyDeviceIsAlive, &size, &value));
    EXPECT_EQ(0u, value);
    ASSERT_TRUE(system.waitFor(kAudioHardwarePropertyDevices));
    ASSERT_TRUE(system.waitFor(kAudioHardwarePropertyDefaultOutputDevice));
    AudioDeviceID output = 0;
    size = sizeof output;
    ASSERT_EQ(noErr, AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &output));
    EXPECT_EQ(AudioNullDeviceID(), output);
    ASSERT_EQ(noErr, AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr));
    // Room for exactly one id: with the server gone, the device list has shrunk to a single entry.
    EXPECT_EQ(sizeof(AudioDeviceID), size);
    AudioDeviceDestroyIOProcID(m_device, id);
    AudioDeviceRemovePropertyListener(m_device, 0, false, kAudioDevicePropertyDeviceIsRunning, heard);
    AudioHardwareRemovePropertyListener(kAudioHardwarePropertyDevices, heardSystem);
    AudioHardwareRemovePropertyListener(kAudioHardwarePropertyDefaultOutputDevice, heardSystem);
}

} // namespace
