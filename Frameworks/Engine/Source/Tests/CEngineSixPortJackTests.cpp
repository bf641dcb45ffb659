// Engine tracks and output buses on a private JACK server with 6 playback ports.

#include "EngineTrackTables.h"

#include "JackServer.h"

#include <gtest/gtest.h>

namespace
{

class CEngineSixPortJackTests : public lwtest::JackServerTest
{
protected:
    static void SetUpTestSuite() { startServer(44100, 512, 6); }
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
    void TearDown() override { loop::CEngineOutputBus::freeOutputChannelLayouts(); }
};

TEST_F(CEngineSixPortJackTests, TrackConstructionAndRecreation)
{
    loop::CEngineRef engine(new loop::CEngine());
    ASSERT_EQ(engine->numberOfOutputJacks(), 6u);
    enginetest::runEngineTrackTable(*engine);
}

TEST_F(CEngineSixPortJackTests, OutputBusChannelAllocation)
{
    enginetest::runChannelAllocationTable(6);
}

TEST_F(CEngineSixPortJackTests, FailedGraphChangesResumeAPlayingTransport)
{
    enginetest::runSuspensionTable();
}

TEST_F(CEngineSixPortJackTests, StereoBusAtChannelFourMetersMixChannelsFourAndFive)
{
    loop::CEngineRef engine(new loop::CEngine());
    enginetest::runPeakReadAtChannelFour(*engine);
}

TEST_F(CEngineSixPortJackTests, SineOnABusAtChannelTwoReachesOnlyItsPairThroughFaderAndMute)
{
    loop::CEngineRef engine(new loop::CEngine());
    enginetest::runSoxSineOnChannelTwo(*engine);
}

} // namespace
