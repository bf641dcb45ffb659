// The engine on a private JACK server with six playback ports.

#include "DeviceJackCases.h"

#include <gtest/gtest.h>

namespace
{

class CEngineDeviceSixPortJackTests : public devicejack::PortCountJackTest<6>
{
};

TEST_F(CEngineDeviceSixPortJackTests, TheDeviceOffersSixOutputsAndKeepsItsRate)
{
    devicejack::checkDeviceAndRates(m_device, 6);
}

} // namespace
