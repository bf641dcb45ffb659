// Engine tracks and output buses on a private JACK server with 4 playback ports.

#include "EngineTrackJackFixture.h"

namespace
{

using CEngineFourPortJackTests = enginetest::EngineTrackJackFixture<4>;

TEST_F(CEngineFourPortJackTests, TrackAllocationAndSuspensionTables)
{
    runTables();
}

} // namespace
