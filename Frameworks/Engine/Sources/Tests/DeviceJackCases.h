#pragma once
// What every private JACK server (44,100 Hz, 512-frame periods) must give the engine, whatever its
// count of playback ports: the outputs the engine sees, the mix channel counts, the device
// latency, and the rate the server keeps for itself.

#include "EngineTestSupport.h"

#include "JackServer.h"
#include "QZModuleChain.h"

#include <AudioUnit/AudioUnit.h>
#include <jack/jack.h>

#include <gtest/gtest.h>

namespace devicejack
{

constexpr double kServerRate = 44100.0;

// A suite on a server of its own with that many playback ports. The device registry is per
// process: each count needs an executable of its own.
template <unsigned PlaybackPorts> class PortCountJackTest : public lwtest::JackServerTest
{
protected:
    static void SetUpTestSuite() { startServer(unsigned(kServerRate), 512, PlaybackPorts); }
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
};

// The playback latency, in frames, of the server's first physical output.
inline jack_nframes_t physicalPlaybackLatency()
{
    jack_client_t* client = jack_client_open("engine-latency-probe", JackNoStartServer, nullptr);
    if (!client)
        return 0;
    jack_latency_range_t range { 0, 0 };
    const char** ports = jack_get_ports(client, nullptr, nullptr, JackPortIsPhysical | JackPortIsInput);
    if (ports && ports[0])
        jack_port_get_latency_range(jack_port_by_name(client, ports[0]), JackPlaybackLatency, &range);
    jack_free(ports);
    jack_client_close(client);
    return range.max;
}

inline bool preLevelChainIsMarkedSurround(loop::CEngine& engine)
{
    QZModuleChain* chain = nullptr;
    QZMixerGetPreLevelInserts(engine.getMixer(), &chain);
    return chain && chain->GetPreferStereoEffects();
}

inline void checkDeviceAndRates(AudioDeviceID device, std::uint32_t expectedJacks)
{
    loop::CEngineRef engine(new loop::CEngine());
    engine->setOutputDevice(device, kAudioUnitSubType_HALOutput);
    EXPECT_EQ(engine->getOutputDevice(), device);
    EXPECT_EQ(engine->numberOfOutputJacks(), expectedJacks);
    EXPECT_EQ(engine->minMixerChannels(), 6u);
    EXPECT_EQ(enginetest::mixChannels(*engine), 6u);

    struct MixCase {
        std::uint32_t asked;
        UInt32 expected;
        bool surround;
    };
    for (const MixCase c : { MixCase { 2, 6, true }, MixCase { 8, 12, false }, MixCase { 6, 6, false } }) {
        SCOPED_TRACE(c.asked);
        ASSERT_EQ(QZMixerSetMixFormat(engine->getMixer(), 6, kServerRate), noErr);
        QZModuleChain* chain = nullptr;
        QZMixerGetPreLevelInserts(engine->getMixer(), &chain);
        QZModuleChainSetIsOnSurroundTrack(chain, false);
        engine->setMixChannelCount(c.asked);
        EXPECT_EQ(enginetest::mixChannels(*engine), c.expected);
        EXPECT_EQ(preLevelChainIsMarkedSurround(*engine), c.surround);
    }
    ASSERT_EQ(QZMixerSetMixFormat(engine->getMixer(), 6, kServerRate), noErr);

    engine->setSystemSampleRate(kServerRate);
    engine->setEngineSampleRate(kServerRate);
    EXPECT_EQ(engine->getSystemSampleRate(), kServerRate);

    // The device's ports take the server's latency once they are connected, while it plays.
    engine->start();
    enginetest::spinMainLoop(2000, [&] { return engine->engineGetOutputDeviceLatency() > 0.0f; });
    EXPECT_FLOAT_EQ(engine->engineGetOutputDeviceLatency(), float(physicalPlaybackLatency() / kServerRate));
    engine->stop();

    // The server keeps its rate: the mix takes the new one and the change ends there.
    EXPECT_TRUE(engine->changeSampleRate(48000.0));
    EXPECT_EQ(engine->getMixFormatSampleRate(), 48000.0);
    EXPECT_EQ(engine->getEngineSampleRate(), kServerRate);
    Float64 deviceRate = 0;
    UInt32 size = sizeof deviceRate;
    ASSERT_EQ(
        AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &deviceRate),
        noErr);
    EXPECT_EQ(deviceRate, kServerRate);
    // Asking for the device's rate brings the mix back to it.
    engine->setSystemSampleRate(kServerRate);
    EXPECT_EQ(engine->getMixFormatSampleRate(), kServerRate);
    EXPECT_EQ(engine->getEngineSampleRate(), kServerRate);
}

} // namespace devicejack
