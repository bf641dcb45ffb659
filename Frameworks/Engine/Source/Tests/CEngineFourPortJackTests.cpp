// Engine tracks and output buses on a private JACK server with 4 playback ports.

#include "EngineTrackTables.h"

#include "JackServer.h"

#include <gtest/gtest.h>

namespace
{

class CEngineFourPortJackTests : public lwtest::JackServerTest
{
protected:
    static void SetUpTestSuite() { startServer(44100, 512, 4); }
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
    void TearDown() override { loop::CEngineOutputBus::freeOutputChannelLayouts(); }
};

TEST_F(CEngineFourPortJackTests, TrackConstructionAndRecreation)
{
    loop::CEngineRef engine(new loop::CEngine());
    ASSERT_EQ(engine->numberOfOutputJacks(), 6u); // three to five ports count as six
    enginetest::runEngineTrackTable(*engine);
}

TEST_F(CEngineFourPortJackTests, OutputBusChannelAllocation)
{
    enginetest::runChannelAllocationTable(6);
}

TEST_F(CEngineFourPortJackTests, FailedGraphChangesResumeAPlayingTransport)
{
    enginetest::runSuspensionTable();
}

} // namespace
