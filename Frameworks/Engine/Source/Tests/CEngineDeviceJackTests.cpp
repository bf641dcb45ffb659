// The engine's output device on a private JACK server with two playback ports, beside the null
// device: the device table, the format notices it follows, the pulled output, and the device
// listeners, which leave the device they were added to.

#include "DeviceJackCases.h"

#include "CException.h"
#include "JackServer.h"
#include "PulledOutputUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

extern "C" {
// These pairs follow the linker's --wrap convention: calls to a wrapped function arrive at its
// __wrap_ version, and the __real_ name reaches the function itself. The tests can so watch the
// engine's calls while the hardware layer still carries them out.
OSStatus __real_AudioObjectAddPropertyListener(AudioObjectID object,
    const AudioObjectPropertyAddress* address, AudioObjectPropertyListenerProc listener, void* client);
OSStatus __real_AudioObjectRemovePropertyListener(AudioObjectID object,
    const AudioObjectPropertyAddress* address, AudioObjectPropertyListenerProc listener, void* client);
OSStatus __real_QZMixerSetOutputDevice(
    QZMixer* mixer, OSType subtype, OSType manufacturer, AudioDeviceID device);
}

namespace
{

// The registrations the hardware layer holds, as far as it confirmed them.
struct Registration {
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    AudioObjectPropertyListenerProc listener;
    void* client;
    // Compares all five fields, so a removal matches only an entry with the same object, property,
    // scope, listener and client.
    bool operator==(const Registration&) const = default;
};
std::vector<Registration> gRegistrations;
int gOutputDeviceSets = 0;

} // namespace

extern "C" {
OSStatus __wrap_AudioObjectAddPropertyListener(AudioObjectID object,
    const AudioObjectPropertyAddress* address, AudioObjectPropertyListenerProc listener, void* client)
{
    // The real call goes first, so that a refused registration is never recorded.
    const OSStatus status = __real_AudioObjectAddPropertyListener(object, address, listener, client);
    if (status == noErr)
        gRegistrations.push_back({ object, address->mSelector, address->mScope, listener, client });
    return status;
}

OSStatus __wrap_AudioObjectRemovePropertyListener(AudioObjectID object,
    const AudioObjectPropertyAddress* address, AudioObjectPropertyListenerProc listener, void* client)
{
    const OSStatus status = __real_AudioObjectRemovePropertyListener(object, address, listener, client);
    const Registration removed { object, address->mSelector, address->mScope, listener, client };
    // Erases one matching entry for each confirmed removal; a listener added twice and removed
    // once therefore still shows up.
    if (status == noErr)
        if (auto found = std::find(gRegistrations.begin(), gRegistrations.end(), removed);
            found != gRegistrations.end())
            gRegistrations.erase(found);
    return status;
}

OSStatus __wrap_QZMixerSetOutputDevice(
    QZMixer* mixer, OSType subtype, OSType manufacturer, AudioDeviceID device)
{
    // Counts attempts, whether or not the mixer accepts the device.
    ++gOutputDeviceSets;
    return __real_QZMixerSetOutputDevice(mixer, subtype, manufacturer, device);
}
}

namespace
{

using loop::CEngine;
using loop::CEngineRef;
using Clock = std::chrono::steady_clock;

class CEngineDeviceJackTests : public lwtest::JackServerTest
{
protected:
    // One server serves the whole suite, with 44100 Hz, blocks of 512 frames and two playback
    // ports.
    static void SetUpTestSuite() { startServer(44100, 512, 2); }
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without a reachable
        // server reports skipped tests, not failures.
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
};

// Each engine passes itself as the client of its listeners, so the client pointer tells one
// engine's registrations from another's.
std::vector<Registration> registrationsOf(const void* client)
{
    std::vector<Registration> found;
    for (const Registration& r : gRegistrations)
        if (r.client == client)
            found.push_back(r);
    return found;
}

TEST_F(CEngineDeviceJackTests, TheDeviceOffersTwoOutputsAndKeepsItsRate)
{
    devicejack::checkDeviceAndRates(m_device, 2);
}

TEST_F(CEngineDeviceJackTests, FormatNoticesAreFollowedOnlyWithinHalfASecondOfTheEnginesOwnChange)
{
    struct Case {
        AudioObjectPropertySelector selector;
        int millisecondsLater;
        UInt32 mixChannelsAfter; // 6: followed; 12: ignored
    };
    // Both format properties are tried at 300 ms, inside the half second; 1000 ms lies well
    // outside it.
    const Case cases[] = {
        { kAudioDevicePropertyStreamFormat, 300, 6 },
        { kAudioDevicePropertyStreamConfiguration, 300, 6 },
        { kAudioDevicePropertyStreamFormat, 1000, 12 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.millisecondsLater << " ms");
        CEngineRef engine(new CEngine());
        // Taken before the device is set, so the time that call needs counts towards the delay.
        // The engine's own change can only be later than this, and the 1000 ms case leaves 500 ms
        // of room for a slow call.
        const auto changed = Clock::now();
        engine->setOutputDevice(m_device, kAudioUnitSubType_HALOutput);
        std::this_thread::sleep_until(changed + std::chrono::milliseconds(c.millisecondsLater));
        // Someone else widened the mix; following the device brings it back to six.
        ASSERT_EQ(QZMixerSetMixFormat(engine->getMixer(), 12, devicejack::kServerRate), noErr);
        const AudioObjectPropertyAddress address { c.selector, kAudioObjectPropertyScopeInput, 0 };
        // The notice is delivered by calling the listener directly, so the test decides when it
        // comes.
        EXPECT_EQ(CEngine::streamFormatChangedHelper(m_device, 1, &address, engine.get()), noErr);
        EXPECT_EQ(enginetest::mixChannels(*engine), c.mixChannelsAfter);
    }
}

TEST_F(CEngineDeviceJackTests, FormatNoticesForAnotherPropertyOrNoEngineAreRefused)
{
    const AudioObjectPropertyAddress rate { kAudioDevicePropertyNominalSampleRate,
        kAudioObjectPropertyScopeInput, 0 };
    const AudioObjectPropertyAddress format { kAudioDevicePropertyStreamFormat,
        kAudioObjectPropertyScopeInput, 0 };
    CEngineRef engine(new CEngine());
    // A try block instead of EXPECT_THROW, because the message is checked too; ADD_FAILURE is
    // reached only when nothing was thrown.
    try {
        CEngine::streamFormatChangedHelper(m_device, 1, &rate, engine.get());
        ADD_FAILURE() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(
            e.getMessage(), "CEngine::streamFormatChangedHelper: Called for a property we don't handle.");
    }
    try {
        CEngine::streamFormatChangedHelper(m_device, 1, &format, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "Error: aCEngine is null!");
    }
}

TEST_F(CEngineDeviceJackTests, ThePulledOutputAskedForTwiceIsSetUpOnce)
{
    CEngineRef engine(new CEngine());
    // Device sets made while the engine was constructed are left out of the count.
    gOutputDeviceSets = 0;
    engine->setOutputDevice(0, kAudioUnitSubType_PulledOutput);
    EXPECT_EQ(gOutputDeviceSets, 1);
    EXPECT_TRUE(engine->isOfflineOrReWire());
    engine->setOutputDevice(0, kAudioUnitSubType_PulledOutput);
    // Still 1: the second request must not reach the mixer.
    EXPECT_EQ(gOutputDeviceSets, 1);
    EXPECT_EQ(engine->getListenedDevice(), AudioDeviceID(0));
    // Its rate is the one asked for: no device sets it.
    engine->setSystemSampleRate(48000.0);
    EXPECT_EQ(engine->getMixFormatSampleRate(), 48000.0);
    EXPECT_EQ(engine->getSystemSampleRate(), 48000.0);
}

TEST_F(CEngineDeviceJackTests, DeviceListenersLeaveTheDeviceTheyWereAddedToAndOnlyTheirOwn)
{
    const AudioDeviceID null = AudioNullDeviceID();
    // Drops entries left by earlier tests, whose client addresses a new engine might reuse.
    gRegistrations.clear();
    CEngineRef engine(new CEngine());
    // Kept as a plain address, since it is still needed for comparison after the engine is gone;
    // it is never dereferenced.
    const void* first = engine.get();
    // Goes back and forth so that each device is both left and returned to. Listeners that stayed
    // behind would make six entries at the second step instead of three.
    for (const AudioDeviceID device : { m_device, null, m_device, null }) {
        engine->setOutputDevice(device, kAudioUnitSubType_HALOutput);
        const auto mine = registrationsOf(first);
        ASSERT_EQ(mine.size(), 3u);
        for (const Registration& r : mine) {
            EXPECT_EQ(r.object, device);
            EXPECT_EQ(r.scope, AudioObjectPropertyScope(kAudioObjectPropertyScopeInput));
        }
    }
    // Made while the first engine still lives, so their addresses differ. It sits on the null
    // device, where the first engine also ended, so removing the first one's listeners must spare
    // entries that differ only in client.
    CEngineRef second(new CEngine());
    second->setOutputDevice(null, kAudioUnitSubType_HALOutput);
    ASSERT_EQ(registrationsOf(second.get()).size(), 3u);

    engine = nullptr;
    EXPECT_TRUE(registrationsOf(first).empty());
    const auto kept = registrationsOf(second.get());
    ASSERT_EQ(kept.size(), 3u);
    std::vector<AudioObjectPropertySelector> selectors;
    for (const Registration& r : kept) {
        EXPECT_EQ(r.object, null);
        selectors.push_back(r.selector);
    }
    // Both lists are sorted because the order of registration doesn't matter here.
    std::sort(selectors.begin(), selectors.end());
    std::vector<AudioObjectPropertySelector> expected { kAudioDevicePropertyProcessorOverload,
        kAudioDevicePropertyStreamFormat, kAudioDevicePropertyStreamConfiguration };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(selectors, expected);
    const void* secondEngine = second.get();
    second = nullptr;
    EXPECT_TRUE(registrationsOf(secondEngine).empty());
}

} // namespace
