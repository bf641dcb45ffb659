// The mixer on a private JACK server at 48 kHz with 512-frame periods: the slice size taken from
// the device, the master strip heard through jack_capture and measured with sox, processor
// overloads from an xrun, and the stop notifiers when the server goes away.

#include "JackCapture.h"
#include "JackServer.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZTransport.h"

#include "TestGenerator.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/NullDevice.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

class QZMixerJack : public lwtest::JackCaptureTest
{
protected:
    // One server serves the whole suite, so its rate and period are the same for each test: 512 /
    // 48000 s, about 10.7 ms a period.
    static void SetUpTestSuite() { startServer(48000, 512); }

    // A 0xF9 mixer at the mix rate given, with the test generator on input 0 of its unity mixer.
    void Build(Float64 mixRate, Float32 generatorLevel)
    {
        mixer = std::make_unique<QZMixer>();
        mixer->Initialize(0xF9);
        mixer->SetMixFormat(2, mixRate, false);
        generator = std::make_unique<QZModule>();
        generator->SetDescription(lwtest::generatorDescription());
        generator->Install(mixer.get(), nullptr);
        generator->SetOutputFormat(mixer->GetMixFormat());
        // Format and slice size are set before AddManualInitModule, because that call initialises
        // the unit at once while the graph is up.
        generator->SetMaximumFramesPerSlice(mixer->GetMaximumFramesPerSlice());
        mixer->AddManualInitModule(generator.get());
        // A failed ASSERT returns from Build only. The calling test would continue, with nothing
        // connected to the unity mixer.
        ASSERT_EQ(AudioUnitSetParameter(
                      generator->GetUnit(), lwtest::kLevel, kAudioUnitScope_Global, 0, generatorLevel, 0),
            noErr);
        GraphUpdateScope batch(mixer.get());
        mixer->GetUnityMixer()->ConnectInputBus(0, generator.get());
    }
    void TearDown() override
    {
        // The generator is installed on the mixer, so it goes first. Both pointers are still null
        // when a test was skipped before Build, and resetting them is then harmless.
        generator.reset();
        mixer.reset();
    }

    // The tests use parameter 0 as the master level and parameter 1 as the mute. As in Build, a
    // failed ASSERT ends only this function.
    void SetMaster(AudioUnitParameterID id, Float32 value)
    {
        ASSERT_EQ(AudioUnitSetParameter(
                      mixer->GetOverallLevelModule()->GetUnit(), id, kAudioUnitScope_Global, 0, value, 0),
            noErr);
    }

    std::vector<double> CapturedRMSDecibels() { return lwtest::capturedRMSDecibels(); }

    std::unique_ptr<QZMixer> mixer;
    std::unique_ptr<QZModule> generator;
};

} // namespace

TEST_F(QZMixerJack, SliceSizeFollowsTheDevice)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    // The device's 512 frames are scaled by mix rate over device rate: 512 * 44100 / 48000 =
    // 470.4, rounded up to 471, plus 127 is 598, and the multiple of 64 below that is 576. With
    // equal rates there is nothing to convert and the size stays 512, without the margin.
    const struct {
        Float64 mixRate;
        UInt32 frames;
    } cases[] = {
        { 44100.0, 576 }, // ceil(470.4) + 127, down to a multiple of 64
        { 48000.0, 512 }, // the device's own buffer size
        { 96000.0, 1088 }, // 1024 + 127 = 1151 → 1088
    };
    Build(48000.0, 0.0f);
    for (const auto& c : cases) {
        mixer->SetMixFormat(2, c.mixRate, false);
        EXPECT_EQ(mixer->ComputeMaximumFramesFromDevice(), c.frames) << c.mixRate;
    }
    // The last case leaves the mix at 96 kHz, so the mixer's own slice size must have grown to at
    // least that case's 1088 frames.
    EXPECT_GE(mixer->GetMaximumFramesPerSlice(), 1088u);
}

TEST_F(QZMixerJack, MasterLevelAndMuteAreHeard)
{
    if (!readyToCapture())
        GTEST_SKIP() << m_whyNot;
    Build(48000.0, 0.5f);
    SetMaster(0, 0.5f);
    mixer->GetTransport()->Start();
    // A constant 0.5 scaled by a master level of 0.5: 0.25, −12.04 dB.
    EXPECT_NEAR(CapturedRMSDecibels()[0], 20.0 * std::log10(0.25), 0.2);
    // Muting happens while the transport runs, so the change has to reach a mixer that is already
    // rendering.
    SetMaster(1, 1.0f);
    EXPECT_LT(CapturedRMSDecibels()[0], -90.0);
    mixer->GetTransport()->Stop();
}

TEST_F(QZMixerJack, SixToTwoDownMixGivesTheMapsLevels)
{
    if (!readyToCapture())
        GTEST_SKIP() << m_whyNot;
    Build(48000.0, 0.5f);
    mixer->SetMixFormat(6, 0.0, false);
    // Build gave the generator the two-channel format. After the change to six channels it needs
    // the new format, and its connection to the unity mixer is made again below.
    generator->SetOutputFormat(mixer->GetMixFormat());
    {
        GraphUpdateScope batch(mixer.get());
        mixer->GetUnityMixer()->ConnectInputBus(0, generator.get());
    }
    // Output-major: row o holds the gains of the six inputs into output o.
    const Float32 map[2 * 6] = { 0.5f, 0, 0, 0, 0, 0, /**/ 0, 0.25f, 0.25f, 0.25f, 0.25f, 0 };
    // The generator puts 0.5 on all six channels. Output 0 takes half of input 0, 0.25 or -12.04
    // dB. Output 1 adds a quarter of inputs 1 to 4, 0.5 or -6.02 dB. Input 5 goes nowhere. The two
    // results differ, so swapped outputs or a map read by columns would be noticed.
    mixer->SetDownMix(2, map);
    mixer->GetTransport()->Start();
    const std::vector<double> levels = CapturedRMSDecibels();
    mixer->GetTransport()->Stop();
    // Entries 1 and 2 are the levels of the first and second output channel; the other tests read
    // entry 0.
    EXPECT_NEAR(levels[1], 20.0 * std::log10(0.5 * 0.5), 0.2);
    EXPECT_NEAR(levels[2], 20.0 * std::log10(0.5 * 1.0), 0.2);
}

TEST_F(QZMixerJack, OutputMovesBetweenDevicesWhileStopped)
{
    if (!readyToCapture())
        GTEST_SKIP() << m_whyNot;
    Build(48000.0, 0.5f);
    // The moves go from the JACK device to the null device and back, so the last case also shows
    // that sound returns after a device nobody hears.
    const struct {
        OSType subtype;
        AudioDeviceID device;
        bool heardOnJack;
    } moves[] = {
        { kAudioUnitSubType_HALOutput, m_device, true },
        { kAudioUnitSubType_HALOutput, AudioNullDeviceID(), false },
        { kAudioUnitSubType_DefaultOutput, 0, true },
    };
    for (const auto& move : moves) {
        mixer->SetOutputDevice(move.subtype, kAudioUnitManufacturer_System, move.device);
        AudioDeviceID device = 0;
        mixer->GetOutputDevice(nullptr, nullptr, &device);
        // The default output is requested with device 0, and the mixer then has to report the real
        // device behind it, here the JACK one.
        EXPECT_EQ(device, move.device != 0 ? move.device : m_device);
        mixer->GetTransport()->Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a restarted device settles
        const double level = CapturedRMSDecibels()[0];
        mixer->GetTransport()->Stop();
        if (move.heardOnJack)
            EXPECT_NEAR(level, 20.0 * std::log10(0.5), 0.2) << move.device;
        else
            EXPECT_LT(level, -90.0) << move.device;
    }
}

namespace
{

// A render source that stalls the render thread once, long enough for JACK to report an xrun.
std::atomic<bool> sStallOnce { false };
// The exchange reads and clears the flag in one step, so one request causes one stall. 200 ms is
// nearly 19 periods of 10.7 ms, far beyond the deadline. Each buffer gets as many samples as there
// are frames, which fits one channel per buffer.
OSStatus StallingSilence(
    void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList* data)
{
    if (sStallOnce.exchange(false))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
        std::fill_n(static_cast<Float32*>(data->mBuffers[b].mData), frames, 0.0f);
    return noErr;
}

// Written by the notifier and read by the test on different threads, hence the atomics.
struct Heard {
    std::atomic<int> count { 0 };
    std::atomic<std::thread::id> thread {};
};

} // namespace

TEST_F(QZMixerJack, XrunReachesTheOverloadNotifierOnTheNotificationThread)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    Build(48000.0, 0.0f);
    std::unique_ptr<QZModule> staller = QZMixer::NewPrivateModule('pass');
    staller->Install(mixer.get(), nullptr);
    staller->SetInputFormat(mixer->GetMixFormat());
    staller->SetOutputFormat(mixer->GetMixFormat());
    AURenderCallbackStruct callback { StallingSilence, nullptr };
    ASSERT_EQ(staller->SetAudioUnitProperty(
                  kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback),
        noErr);
    mixer->AddManualInitModule(staller.get());
    {
        GraphUpdateScope batch(mixer.get());
        mixer->GetUnityMixer()->ConnectInputBus(1, staller.get());
    }
    Heard heard;
    QZTransport* transport = mixer->GetTransport();
    transport->AddOverloadNotifier(
        [](void* refCon) {
            auto* h = static_cast<Heard*>(refCon);
            // The thread id is stored before the count rises, so once the test sees a count above
            // 0 the id is there as well.
            h->thread.store(std::this_thread::get_id());
            h->count.fetch_add(1);
        },
        &heard);
    transport->Start();
    EXPECT_EQ(transport->GetOverloadDevice(), m_device);
    // Lets rendering get under way first, so that the stall hits a running stream and not its
    // start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sStallOnce.store(true);
    // Waits up to 4 seconds (400 times 10 ms) but leaves as soon as the notifier has run, so a
    // slow report does not fail the test and a quick one does not delay it.
    for (int i = 0; i < 400 && heard.count.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    transport->Stop();
    // The device is reported only while the transport runs; after Stop it has to be 0 again.
    EXPECT_EQ(transport->GetOverloadDevice(), 0u);
    EXPECT_GE(heard.count.load(), 1);
    EXPECT_NE(heard.thread.load(), std::this_thread::get_id());
    {
        GraphUpdateScope batch(mixer.get());
        // The bus is disconnected before the module feeding it is destroyed, so the unity mixer no
        // longer refers to it.
        mixer->GetUnityMixer()->DisconnectInputBus(1);
    }
    staller.reset();
}

// Last in this file: it takes the server down.
TEST_F(QZMixerJack, ServerGoingAwayRunsTheStopNotifiers)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    Build(48000.0, 0.0f);
    std::atomic<int> stopped { 0 };
    QZTransport* transport = mixer->GetTransport();
    transport->AddStopNotifier(
        [](void* refCon) { static_cast<std::atomic<int>*>(refCon)->fetch_add(1); }, &stopped);
    transport->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The server is stopped under a running transport. The test never calls Stop itself, so the
    // notifier can only have been set off by the loss of the server.
    s_server->stop();
    // The notice comes from another thread, so the test polls for up to 3 seconds.
    for (int i = 0; i < 300 && stopped.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(stopped.load(), 1);
}
