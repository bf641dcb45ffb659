// Engine tracks and output buses on a private JACK server with 2 playback ports.

#include "EngineTrackJackFixture.h"

namespace
{

using CEngineTwoPortJackTests = enginetest::EngineTrackJackFixture<2>;

TEST_F(CEngineTwoPortJackTests, TrackAllocationAndSuspensionTables)
{
    runTables();
}

} // namespace
