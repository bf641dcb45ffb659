// The engine on a private JACK server with four playback ports.

#include "DeviceJackCases.h"

#include <gtest/gtest.h>

namespace
{

class CEngineDeviceFourPortJackTests : public devicejack::PortCountJackTest<4>
{
};

TEST_F(CEngineDeviceFourPortJackTests, TheDeviceOffersSixOutputsAndKeepsItsRate)
{
    devicejack::checkDeviceAndRates(m_device, 6);
}

} // namespace
