// The engine on a private JACK server with eight playback ports: the device offers all eight and
// the engine still mixes six channels.

#include "CEngineManager.h"
#include "EngineTestSupport.h"

#include "JackServer.h"

#include <gtest/gtest.h>

namespace
{

class CEngineEightPortJackTests : public lwtest::JackServerTest
{
protected:
    static void SetUpTestSuite() { startServer(44100, 512, 8); }
    void SetUp() override
    {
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
    EXPECT_EQ(size, UInt32(AudioBufferListByteSize(8)));

    loop::CEngineRef engine(new loop::CEngine());
    EXPECT_EQ(enginetest::mixChannels(*engine), 6u);
    EXPECT_EQ(engine->getEngineSampleRate(), 44100.0);
    EXPECT_EQ(engine->numberOfOutputJacks(), 8u);
}

} // namespace
