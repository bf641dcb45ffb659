// The engine's output device on a private JACK server with two playback ports, beside the null
// device: the device table, the format notices it follows, the pulled output, and the device
// listeners, which leave the device they were added to.

#include "DeviceJackCases.h"

#include "CException.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include <AudioUnit/PulledOutputUnit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// With the linker's wrap option, calls to a function go to its __wrap_ version and the __real_
// name reaches the original. The tests can so watch what the engine registers while the hardware
// layer still does the work.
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
    // Compares all five fields, so a removal naming another scope, listener or client does not
    // strike out an entry.
    bool operator==(const Registration&) const = default;
};
std::vector<Registration> gRegistrations;
// Counts the calls, including those that fail; a test sets it to zero before the part it measures.
int gOutputDeviceSets = 0;

} // namespace

extern "C" {
OSStatus __wrap_AudioObjectAddPropertyListener(AudioObjectID object,
    const AudioObjectPropertyAddress* address, AudioObjectPropertyListenerProc listener, void* client)
{
    // The real call goes first, because only a registration the hardware layer accepted belongs in
    // the list.
    const OSStatus status = __real_AudioObjectAddPropertyListener(object, address, listener, client);
    if (status == noErr)
        gRegistrations.push_back({ object, address->mSelector, address->mScope, listener, client });
    return status;
}

OSStatus __wrap_AudioObjectRemovePropertyListener(AudioObjectID object,
    const AudioObjectPropertyAddress* address, AudioObjectPropertyListenerProc listener, void* client)
{
    const OSStatus status = __real_AudioObjectRemovePropertyListener(object, address, listener, client);
    // One successful removal strikes out one matching entry, so a listener added twice and removed
    // once still shows.
    const Registration removed { object, address->mSelector, address->mScope, listener, client };
    if (status == noErr)
        if (auto found = std::find(gRegistrations.begin(), gRegistrations.end(), removed);
            found != gRegistrations.end())
            gRegistrations.erase(found);
    return status;
}

OSStatus __wrap_QZMixerSetOutputDevice(
    QZMixer* mixer, OSType subtype, OSType manufacturer, AudioDeviceID device)
{
    ++gOutputDeviceSets;
    return __real_QZMixerSetOutputDevice(mixer, subtype, manufacturer, device);
}
}

namespace
{

using loop::CEngine;
using loop::CEngineRef;
using Clock = std::chrono::steady_clock;

class CEngineDeviceJackTests : public devicejack::PortCountJackTest<2>
{
};

// The engine registers itself as the client, so its address tells its listeners from those of
// another engine on the same device.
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
    // The first two notices come 300 ms after the change, inside the half second, and bring the
    // mix back to 6 channels. The third comes after 1000 ms and leaves the 12.
    const Case cases[] = {
        { kAudioDevicePropertyStreamFormat, 300, 6 },
        { kAudioDevicePropertyStreamConfiguration, 300, 6 },
        { kAudioDevicePropertyStreamFormat, 1000, 12 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.millisecondsLater << " ms");
        CEngineRef engine(new CEngine());
        // Read before the change, so the wait includes the time the change itself takes. The 300
        // ms notice therefore cannot slip past the half second merely because opening the device
        // was slow.
        const auto changed = Clock::now();
        engine->setOutputDevice(m_device, kAudioUnitSubType_HALOutput);
        std::this_thread::sleep_until(changed + std::chrono::milliseconds(c.millisecondsLater));
        // Someone else widened the mix; following the device brings it back to six.
        ASSERT_EQ(QZMixerSetMixFormat(engine->getMixer(), 12, devicejack::kServerRate), noErr);
        const AudioObjectPropertyAddress address { c.selector, kAudioObjectPropertyScopeInput, 0 };
        // The notice is delivered by hand, with the engine as client data, so its moment is known.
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
    // Caught by hand because the message matters too; ADD_FAILURE reports the case where nothing
    // is thrown.
    try {
        CEngine::streamFormatChangedHelper(m_device, 1, &rate, engine.get());
        ADD_FAILURE() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(
            e.getMessage(), "CEngine::streamFormatChangedHelper: Called for a property we don't handle.");
    }
    try {
        // Here the property is one the helper handles, so only the null engine can be the reason
        // for the refusal.
        CEngine::streamFormatChangedHelper(m_device, 1, &format, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "Error: aCEngine is null!");
    }
}

TEST_F(CEngineDeviceJackTests, ThePulledOutputAskedForTwiceIsSetUpOnce)
{
    CEngineRef engine(new CEngine());
    // Set to zero after the engine is made, so only the calls below are counted.
    gOutputDeviceSets = 0;
    engine->setOutputDevice(0, kAudioUnitSubType_PulledOutput);
    EXPECT_EQ(gOutputDeviceSets, 1);
    EXPECT_TRUE(engine->isOfflineOrReWire());
    // The same request again must not reach the mixer, so the count stays at 1.
    engine->setOutputDevice(0, kAudioUnitSubType_PulledOutput);
    EXPECT_EQ(gOutputDeviceSets, 1);
    EXPECT_EQ(engine->getListenedDevice(), AudioDeviceID(0));
    // Its rate is the one asked for: no device sets it.
    engine->setSystemSampleRate(48000.0);
    EXPECT_EQ(engine->getMixFormatSampleRate(), 48000.0);
    EXPECT_EQ(engine->getSystemSampleRate(), 48000.0);
    // The framework pulls it itself once it says so.
    EXPECT_FALSE(engine->isPullingManually());
    engine->setPullMode(true);
    EXPECT_TRUE(engine->isPullingManually());
    engine->setPullMode(false);
    EXPECT_FALSE(engine->isPullingManually());
}

TEST_F(CEngineDeviceJackTests, DeviceListenersLeaveTheDeviceTheyWereAddedToAndOnlyTheirOwn)
{
    const AudioDeviceID null = AudioNullDeviceID();
    gRegistrations.clear();
    CEngineRef engine(new CEngine());
    // Kept as a plain address to look up registrations after the engine is gone; it is never
    // dereferenced.
    const void* first = engine.get();
    // Going back and forth makes each switch both leave a device and join one. Listeners left
    // behind would make six entries instead of three, or name the wrong device.
    for (const AudioDeviceID device : { m_device, null, m_device, null }) {
        engine->setOutputDevice(device, kAudioUnitSubType_HALOutput);
        const auto mine = registrationsOf(first);
        ASSERT_EQ(mine.size(), 3u);
        for (const Registration& r : mine) {
            EXPECT_EQ(r.object, device);
            EXPECT_EQ(r.scope, AudioObjectPropertyScope(kAudioObjectPropertyScopeInput));
        }
    }
    CEngineRef second(new CEngine());
    // The second engine joins the null device, where the first one ended up, so both have the same
    // three properties registered there and differ only in the client.
    second->setOutputDevice(null, kAudioUnitSubType_HALOutput);
    ASSERT_EQ(registrationsOf(second.get()).size(), 3u);

    // Dropping the only reference destroys the engine, which must take its own three listeners
    // along and leave the second engine's alone.
    engine = nullptr;
    EXPECT_TRUE(registrationsOf(first).empty());
    const auto kept = registrationsOf(second.get());
    ASSERT_EQ(kept.size(), 3u);
    std::vector<AudioObjectPropertySelector> selectors;
    for (const Registration& r : kept) {
        EXPECT_EQ(r.object, null);
        selectors.push_back(r.selector);
    }
    // The order in which the engine registers is not part of the check, so both lists are sorted.
    std::sort(selectors.begin(), selectors.end());
    std::vector<AudioObjectPropertySelector> expected { kAudioDevicePropertyProcessorOverload,
        kAudioDevicePropertyStreamFormat, kAudioDevicePropertyStreamConfiguration };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(selectors, expected);
    const void* secondEngine = second.get();
    second = nullptr;
    EXPECT_TRUE(registrationsOf(secondEngine).empty());
}

// Six tones on the six mix channels, one track without a panner.
struct SixTones {
    // One mono tone per mix channel, in mix channel order.
    std::array<std::vector<Float32>, 6> samples;

    static OSStatus supply(void* refcon, Float64 startFrame, UInt32 channels, UInt32 frames,
        Float32** buffers, Boolean* isSilence)
    {
        // The track hands back the pointer given at its creation, so the tones must outlive the
        // track.
        const auto* self = static_cast<const SixTones*>(refcon);
        for (UInt32 c = 0; c < channels; ++c)
            for (UInt32 i = 0; i < frames; ++i) {
                const auto at = std::size_t(startFrame) + i;
                // Frames past the end of a tone and channels beyond the sixth are filled with
                // zeros, since the buffers must be written in full.
                buffers[c][i] = c < 6 && at < self->samples[c].size() ? self->samples[c][at] : 0.0f;
            }
        *isSilence = false;
        return noErr;
    }
};

// The RMS level in dB of one capture channel in a band around a tone (a quarter below to a
// quarter above).
double toneLevelDecibels(const std::string& file, int channel, int hz)
{
    // Filtered before the trim, so the filter's start does not count.
    const std::string stats
        = lwtest::commandOutput("sox '" + file + "' -n remix " + std::to_string(channel) + " sinc -t 50 "
            + std::to_string(hz * 4 / 5) + "-" + std::to_string(hz * 5 / 4) + " trim 0.5 1 stats 2>&1");
    // For 1000 Hz the band runs from 800 to 1250 Hz, which leaves out the neighbouring tones at
    // 500 and 2000 Hz.
    std::smatch m;
    if (!std::regex_search(stats, m, std::regex(R"(RMS lev dB\s+(\S+))"))) {
        ADD_FAILURE() << stats;
        return 0.0;
    }
    // Digital silence is printed as -inf and becomes minus infinity, which still compares as below
    // any limit.
    return m[1].str() == "-inf" ? -INFINITY : std::stod(m[1].str());
}

// What the server's two playback ports carry: the stereo fold of the six-channel mix.
TEST_F(CEngineDeviceJackTests, TheSixChannelMixIsHeardFoldedOnATwoPortServer)
{
    if (lwtest::commandOutput("command -v jack_capture").empty())
        GTEST_SKIP() << "jack_capture is not installed";
    lwtest::ScratchDir scratch;
    // The tones are an octave apart, so the band around each one holds no other and every mix
    // channel can be recognized in the capture.
    const std::array<int, 6> hz { 250, 500, 1000, 2000, 4000, 8000 };
    SixTones tones;
    for (std::size_t c = 0; c < 6; ++c) {
        const std::string file = (scratch / ("tone" + std::to_string(c) + ".wav")).string();
        // At a peak of 0.25 the fold cannot clip: a side adds gains of 1, 0.707 and 0.707, so it
        // reaches about 0.6 at most.
        lwtest::commandOutput(
            "sox -n -r 44100 -c 1 -b 32 '" + file + "' synth 4 sine " + std::to_string(hz[c]) + " vol 0.25");
        tones.samples[c] = lwtest::soxSamples<Float32>(file, "f32");
        ASSERT_EQ(tones.samples[c].size(), 4u * 44100u);
    }

    CEngineRef engine(new CEngine());
    engine->setOutputDevice(m_device, kAudioUnitSubType_HALOutput);
    engine->setUpDownMix(true, 6);
    QZTrack* track = nullptr;
    ASSERT_EQ(QZMixerCreateTrack(engine->getMixer(), &SixTones::supply, &tones, 6, devicejack::kServerRate, 0,
                  0, nullptr, &track),
        noErr);
    engine->start();
    const std::string capture = (scratch / "capture.wav").string();
    std::string result;
    // jack_capture sometimes fails to join a busy server at the first try.
    for (int attempt = 0; attempt < 3 && result.find("status 0") == std::string::npos; ++attempt)
        result = lwtest::commandOutput("jack_capture --daemon -d 2 --port 'Loopwright:out_*' -fn '" + capture
            + "' 2>&1; echo \"status $?\"");
    // The engine is stopped and the track destroyed before the result is checked, because a failed
    // assertion returns at once and would skip both.
    engine->stop();
    QZMixerDestroyTrack(engine->getMixer(), track);
    ASSERT_NE(result.find("status 0"), std::string::npos) << result;

    // Gains by mix channel, left and right; the level of channel 0 on the left is the reference.
    const std::array<std::pair<double, double>, 6> gains { { { 1, 0 }, { 0, 1 }, { 0.707, 0.707 }, { 0, 0 },
        { 0.707, 0 }, { 0, 0.707 } } };
    const double reference = toneLevelDecibels(capture, 1, hz[0]);
    // A silent or nearly silent capture would make the differences below meaningless, so the test
    // ends here.
    ASSERT_GT(reference, -40.0);
    for (std::size_t c = 0; c < 6; ++c)
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(testing::Message() << "mix channel " << c << " capture channel " << side + 1);
            // Mix channel 3 has no gain on either side, so its 2000 Hz tone must be missing from
            // both ports.
            const double gain = side == 0 ? gains[c].first : gains[c].second;
            // Measured against channel 0 on the left, so an overall gain cancels out. A gain of
            // 0.707 should then read about -3.01 dB.
            const double level = toneLevelDecibels(capture, side + 1, hz[c]) - reference;
            // Far below, not at -inf: a cycle lost on a busy machine spreads a little of every
            // tone over the whole band.
            if (gain == 0)
                EXPECT_LT(level, -30.0);
            else
                EXPECT_NEAR(level, 20 * std::log10(gain), 0.1);
        }
}

} // namespace
