// Engine tracks and output buses on a private JACK server with 6 playback ports.

#include "EngineTrackJackFixture.h"

namespace
{

using CEngineSixPortJackTests = enginetest::EngineTrackJackFixture<6>;

TEST_F(CEngineSixPortJackTests, TrackAllocationAndSuspensionTables)
{
    runTables();
}

TEST_F(CEngineSixPortJackTests, StereoBusesOnPairsOfTheirOwnMeterTheirOwnLevels)
{
    loop::CEngineRef engine(new loop::CEngine());
    enginetest::runMetersOfStereoBusPairs(*engine);
}

TEST_F(CEngineSixPortJackTests, SineOnABusAtChannelTwoReachesOnlyItsPairThroughFaderAndMute)
{
    loop::CEngineRef engine(new loop::CEngine());
    enginetest::runSoxSineOnChannelTwo(*engine);
}

} // namespace
