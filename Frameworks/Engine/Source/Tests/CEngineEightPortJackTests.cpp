// The engine on a private JACK server with eight playback ports: the device offers all eight and
// the engine still mixes six channels.

#include "CEngineManager.h"
#include "CEngineOutputBus.h"
#include "EngineTestSupport.h"

#include "JackServer.h"

#include <gtest/gtest.h>

namespace
{

class CEngineEightPortJackTests : public lwtest::JackServerTest
{
protected:
    // The server is started once for the suite, so both tests share it; the last argument is its
    // number of playback ports.
    static void SetUpTestSuite() { startServer(44100, 512, 8); }
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body is not run, so a machine without a
        // usable server reports a skip with its reason, not a failure.
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
};

TEST_F(CEngineEightPortJackTests, TheEngineMixesSixChannelsOnAnEightPortDevice)
{
    UInt32 size = 0;
    const AudioObjectPropertyAddress streams { kAudioDevicePropertyStreamConfiguration,
        kAudioDevicePropertyScopeOutput, kAudioObjectPropertyElementMaster };
    ASSERT_EQ(AudioObjectGetPropertyDataSize(m_device, &streams, 0, nullptr, &size), noErr);
    // AudioBufferList ends in a variable-length array of buffers, so the byte size alone tells
    // what the device offers and the list itself is not fetched.
    EXPECT_EQ(size, UInt32(AudioBufferListByteSize(8)));

    loop::CEngineRef engine(new loop::CEngine());
    EXPECT_EQ(enginetest::mixChannels(*engine), 6u);
    EXPECT_EQ(engine->getEngineSampleRate(), 44100.0);
    EXPECT_EQ(engine->numberOfOutputJacks(), 8u);
}

TEST_F(CEngineEightPortJackTests, StereoBusOnTheThirdPairPansWithinItsSixChannelBlock)
{
    loop::CEngineRef engine(new loop::CEngine());
    // Channels 4 and 5 are the third pair: 4 + 2 = 6, so the bus just fits in the six-channel mix.
    loop::CEngineOutputBusRef bus(
        new loop::CEngineOutputBus(engine.get(), 4, 2, engine->getQZOutputBusFor(4, 2, false)));
    EXPECT_TRUE(bus->isConnected());
    EXPECT_EQ(bus->getMixWidth(), 6u);
    EXPECT_EQ(bus->getPannerUIMode(), std::uint32_t('56st'));
    loop::IEngineParameterRef pan = bus->getParameterRef(1);
    ASSERT_TRUE(pan);
    EXPECT_FLOAT_EQ(pan->getCurrentValue(), 0.0f);
}

} // namespace
