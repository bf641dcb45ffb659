#pragma once
// The engine-track tables on a private JACK server of Ports playback ports, one test executable
// per port count (the device registry is per process).

#include "EngineTrackTables.h"

#include "JackServer.h"

#include <gtest/gtest.h>

namespace enginetest
{

template <unsigned Ports> class EngineTrackJackFixture : public lwtest::JackServerTest
{
protected:
    static void SetUpTestSuite() { startServer(44100, 512, Ports); }
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
    void TearDown() override { CEngineOutputBus::freeOutputChannelLayouts(); }

    // Three to five ports count as six outputs.
    static constexpr std::uint32_t kJacks = Ports >= 3 && Ports <= 5 ? 6 : Ports;

    void runTables()
    {
        {
            loop::CEngineRef engine(new CEngine());
            ASSERT_EQ(engine->numberOfOutputJacks(), kJacks);
            runEngineTrackTable(*engine);
        }
        runChannelAllocationTable(kJacks);
        runSuspensionTable();
    }
};

} // namespace enginetest
