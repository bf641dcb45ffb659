// The engine on a private JACK server with six playback ports.

#include "DeviceJackCases.h"

#include <gtest/gtest.h>

namespace
{

class CEngineSixPortJackTests : public devicejack::PortCountJackTest<6>
{
};

TEST_F(CEngineSixPortJackTests, TheDeviceOffersSixOutputsAndKeepsItsRate)
{
    devicejack::checkDeviceAndRates(m_device, 6);
}

} // namespace
