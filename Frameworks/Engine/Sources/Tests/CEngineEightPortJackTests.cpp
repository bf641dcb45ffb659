// The engine on a private JACK server with eight playback ports: the device offers all eight and
// the engine still mixes six channels; a wider mix wraps round the outputs.

#include "CEngineManager.h"
#include "CEngineOutputBus.h"
#include "DeviceJackCases.h"
#include "DownMixRecorder.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Runs the engine against a JACK device with more outputs than its default mix has channels. The
// fixture supplies the device as m_device, and the tests read back the mix width, the placing of
// one stereo bus, or the gain matrix a down-mix installs. The list of installations outlives a
// single engine, so it has to be cleared just before the call whose entries are counted.
class CEngineEightPortJackTests : public devicejack::PortCountJackTest<8>
{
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

TEST_F(CEngineEightPortJackTests, StereoBusOnTheThirdPairPansWithinItsSixChannelBlock)
{
    loop::CEngineRef engine(new loop::CEngine());
    // Channels count from 0, so offset 4 with width 2 means outputs 5 and 6, the pair the mode
    // '56st' spells.
    loop::CEngineOutputBusRef bus(
        new loop::CEngineOutputBus(engine.get(), 4, 2, engine->getQZOutputBusFor(4, 2, false)));
    EXPECT_TRUE(bus->isConnected());
    EXPECT_EQ(bus->getMixWidth(), 6u);
    EXPECT_EQ(bus->getPannerUIMode(), std::uint32_t('56st'));
    loop::IEngineParameterRef pan = bus->getParameterRef(1);
    ASSERT_TRUE(pan);
    EXPECT_FLOAT_EQ(pan->getCurrentValue(), 0.0f);
}

TEST_F(CEngineEightPortJackTests, TheDeviceOffersEightOutputsAndKeepsItsRate)
{
    devicejack::checkDeviceAndRates(m_device, 8);
}

TEST_F(CEngineEightPortJackTests, ATwelveChannelMixWrapsItsLastFourChannelsOntoTheFirstOutputs)
{
    loop::CEngineRef engine(new loop::CEngine());
    engine->setOutputDevice(m_device, kAudioUnitSubType_HALOutput);
    // Asking for 8 channels yields 12, which gives the matrix below more inputs than the device
    // has outputs.
    engine->setMixChannelCount(8);
    ASSERT_EQ(enginetest::mixChannels(*engine), 12u);
    downmixtest::installations.clear();
    engine->setUpDownMix(true, 12);
    ASSERT_EQ(downmixtest::installations.size(), 1u);
    const auto& installed = downmixtest::installations.back();
    ASSERT_EQ(installed.outputs, 8u);
    ASSERT_EQ(installed.inputs, 12u);
    // Inputs 0 to 7 go straight across and 8 to 11 start again at output 0. Input 9 gives 9 % 8 =
    // 1, so output 1 carries inputs 1 and 9, while output 5 carries input 5 alone.
    for (UInt32 o = 0; o < 8; ++o)
        for (UInt32 i = 0; i < 12; ++i)
            EXPECT_EQ(installed.gain(o, i), i % 8 == o ? 1.0f : 0.0f) << "output " << o << " input " << i;
}

} // namespace
