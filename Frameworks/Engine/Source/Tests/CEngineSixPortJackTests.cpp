// The engine on a private JACK server with six playback ports.

#include "DeviceJackCases.h"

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
};

TEST_F(CEngineSixPortJackTests, TheDeviceOffersSixOutputsAndKeepsItsRate)
{
    devicejack::checkDeviceAndRates(m_device, 6);
}

} // namespace
