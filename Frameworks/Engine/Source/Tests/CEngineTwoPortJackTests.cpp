// Engine tracks and output buses on a private JACK server with 2 playback ports.

#include "EngineTrackTables.h"

#include "JackServer.h"

#include <gtest/gtest.h>

namespace
{

class CEngineTwoPortJackTests : public lwtest::JackServerTest
{
protected:
    static void SetUpTestSuite() { startServer(44100, 512, 2); }
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
    // Hardware layouts live in a static list that outlasts each engine, and an engine sizes its
    // main bus from it, so a leftover would change the next test.
    void TearDown() override { loop::CEngineOutputBus::freeOutputChannelLayouts(); }
};

TEST_F(CEngineTwoPortJackTests, TrackConstructionAndRecreation)
{
    loop::CEngineRef engine(new loop::CEngine());
    // The track table is run only if the engine sees the two ports as two outputs.
    ASSERT_EQ(engine->numberOfOutputJacks(), 2u);
    enginetest::runEngineTrackTable(*engine);
}

TEST_F(CEngineTwoPortJackTests, OutputBusChannelAllocation)
{
    // The argument is the output count the engine derives from the ports: 2 here, while the
    // four-port suite passes 6.
    enginetest::runChannelAllocationTable(2);
}

TEST_F(CEngineTwoPortJackTests, FailedGraphChangesResumeAPlayingTransport)
{
    enginetest::runSuspensionTable();
}

} // namespace
