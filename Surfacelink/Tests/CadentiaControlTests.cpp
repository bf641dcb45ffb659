// The Cadentia host connection against an emulated surface on virtual endpoints: the host asks both
// models, answers the challenge, and attaches only a surface that confirms within four attempts.

#include "CadentiaEmulator.h"
#include "QZMackieControl.h"
#include "SurfaceFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace surfacetest;
using namespace QZControlSurface::Devices;
using Bytes = std::vector<Byte>;
using Behaviour = CadentiaEmulator::Behaviour;

// Checks the handshake by which a host accepts a surface: it queries models 0x10 and 0x11, answers
// the challenge and waits for a confirmation. The emulator's behaviour decides how the desk
// reacts, and it records queries and responses for the tests to inspect. Most tests attach through
// the registrar and get null if the exchange fails, while one connects a device directly to watch
// its state. Delivery is asynchronous, so tests wait for it before relying on traffic that may
// still be under way.
class CadentiaConnection : public LoopbackTest
{
protected:
    // Through the registrar, as a configured surface is attached.
    std::unique_ptr<MackieControl> attach(CadentiaEmulator& desk, const DeviceFactory& factory)
    {
        Device* device = MIDIDeviceRegistrar::CreateSpecificTargetted(
            factory.GetTypeName().c_str(), uniqueIDOf(desk.source), uniqueIDOf(desk.destination));
        return std::unique_ptr<MackieControl>(dynamic_cast<MackieControl*>(device));
    }
};

TEST_F(CadentiaConnection, ASurfaceThatConfirmsIsAttachedInTheFirstAttempt)
{
    CadentiaEmulator desk(Behaviour::Confirm, 0x10);
    auto device = attach(desk, sCadentiaControlFactory);
    ASSERT_NE(device, nullptr);
    midiloopback::waitUntilDelivered(); // the other model's query may still be on its way
    EXPECT_EQ(desk.queries(0x10), 1);
    EXPECT_EQ(desk.queries(0x11), 1) << "both models are asked";
    const auto responses = desk.responses();
    ASSERT_EQ(responses.size(), 1u);
    const Bytes challenge = desk.challenge();
    const Bytes& response = responses[0];
    // The checks below fix the layout: bytes 0 to 4 repeat the challenge's header, byte 5 is the
    // command, 6 to 12 repeat seven bytes of the challenge, 13 to 16 hold the computed answer and
    // 17 ends the message.
    ASSERT_EQ(response.size(), 18u);
    EXPECT_EQ(response[5], 0x02);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + 5), Bytes(challenge.begin(), challenge.begin() + 5));
    EXPECT_EQ(Bytes(response.begin() + 6, response.begin() + 13),
        Bytes(challenge.begin() + 6, challenge.begin() + 13));
    EXPECT_EQ(response[17], 0xF7);
    // Data bytes inside a system exclusive message must keep the top bit clear.
    for (int i = 13; i < 17; ++i)
        EXPECT_LT(response[std::size_t(i)], 0x80);
    EXPECT_EQ(device->DeviceID(), 0x10);
    EXPECT_TRUE(device->CanShowTimecode());
}

TEST_F(CadentiaConnection, TheModelThatConfirmsIsTheDevicesModel)
{
    CadentiaEmulator desk(Behaviour::Confirm, 0x11);
    auto device = attach(desk, sCadentiaControlFactory);
    ASSERT_NE(device, nullptr);
    // The factory is the same as in the previous test, so the ID must come from the model that
    // confirmed.
    EXPECT_EQ(device->DeviceID(), 0x11);
    EXPECT_FALSE(device->CanShowTimecode());

    LoggingClient client(1);
    device->SetClient(&client, false);
    device->RefreshTracks(false);
    midiloopback::waitUntilDelivered();
    // Byte 4 carries the model, so a display message still built for 0x10 would not match.
    const Bytes label = { 0xF0, 0x00, 0x00, 0x66, 0x11, 0x12, 0x00, 'T', 'r', 'a', 'c', 'k', ' ', 0xF7 };
    const auto others = desk.others();
    EXPECT_NE(std::find(others.begin(), others.end(), label), others.end()) << "the display carries 11";
    // The client is declared after the device and so destroyed first; the device must let go of it
    // before that.
    device->SetClient(nullptr, false);
}

TEST_F(CadentiaConnection, ASurfaceThatDoesNotConfirmIsRefusedAfterFourAttempts)
{
    struct Case {
        const char* what;
        Behaviour behaviour;
    };
    const Case cases[] = {
        { "silent", Behaviour::Silent },
        { "refusing", Behaviour::Refuse },
        { "with a challenge of 17 bytes", Behaviour::ShortChallenge },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh emulator for each case starts the counts at zero.
        CadentiaEmulator desk(c.behaviour, 0x10);
        EXPECT_EQ(attach(desk, sCadentiaControlFactory), nullptr);
        midiloopback::waitUntilDelivered();
        // Four attempts with one query per model make 4 for each ID, 8 in all.
        EXPECT_EQ(desk.queries(0x10), 4) << "one pair per attempt";
        EXPECT_EQ(desk.queries(0x11), 4);
        EXPECT_TRUE(desk.responses().empty()) << "no response without a whole challenge";
        if (c.behaviour == Behaviour::Refuse) {
            // The nth refusal must find exactly n queries, which shows that the host neither skips
            // an attempt nor sends queries ahead.
            EXPECT_EQ(desk.queriesAtRefusals(), (std::vector<int> { 1, 2, 3, 4 }))
                << "a new pair of queries follows each refusal";
        }
    }
}

TEST_F(CadentiaConnection, SurfaceMessagesAreDecodedOnlyAfterTheExchange)
{
    CadentiaEmulator desk(Behaviour::Confirm, 0x10);
    // Queued with the challenge, so this press arrives while the exchange is still running.
    desk.playWithChallenge({ 0x90, 0x10, 0x7F });
    LoggingClient client(8); // outlives the device
    CadentiaControl device(MackieControl::kCadentiaControlID);
    device.SetClient(&client, false);
    // The exchange itself relies on system exclusive messages, so starting with delivery off lets
    // the test see that Connect restores the setting.
    device.SetSysexDelivery(false);
    // Clears anything logged while the client was set, so that the empty log checked later speaks
    // only for the exchange.
    client.takeLog();

    ASSERT_TRUE(device.Connect(desk.source, desk.destination));
    EXPECT_TRUE(device.Confirmed());
    EXPECT_FALSE(device.SysexDelivery()) << "the receiver's setting comes back";
    midiloopback::waitUntilDelivered();
    EXPECT_TRUE(client.takeLog().empty()) << "the mute press during the exchange is dropped";

    // The same kind of message as the dropped one, now for strip 1, shows that decoding starts
    // once the device is confirmed.
    desk.play({ 0x90, 0x11, 0x7F });
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(client.takeLog(), std::vector<std::string> { "mute 1 1" });

    // A late confirmation from the other model changes nothing.
    desk.play({ 0xF0, 0x00, 0x00, 0x66, 0x11, 0x03, 0xF7 });
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(device.DeviceID(), 0x10);
    device.SetClient(nullptr, false);
}

TEST_F(CadentiaConnection, TheAuthenticationFunctionCanBeReplaced)
{
    // Installed before attaching, because the answer is computed during the exchange. The function
    // without captures converts to a plain function pointer.
    const HostAuthenticationFunction previous
        = InstallHostAuthentication([](const Byte challenge[4], Byte response[4]) {
              for (int i = 0; i < 4; ++i)
                  response[i] = Byte(challenge[3 - i] ^ 0x2A);
          });
    CadentiaEmulator desk(Behaviour::Confirm, 0x10);
    auto device = attach(desk, sCadentiaControlFactory);
    // Restored before the assertion, which would leave the test early on failure and let the
    // replacement affect later tests.
    InstallHostAuthentication(previous);
    ASSERT_NE(device, nullptr);
    const Bytes challenge = desk.challenge();
    const Bytes response = desk.responses().at(0);
    // The four bytes sit at 13 to 16 in both messages, so response byte 13 comes from challenge
    // byte 16 and byte 16 from byte 13.
    EXPECT_EQ(response[13], Byte(challenge[16] ^ 0x2A));
    EXPECT_EQ(response[16], Byte(challenge[13] ^ 0x2A));
    // A null previous function stands for the placeholder, which must be current again after the
    // restore.
    EXPECT_EQ(CurrentHostAuthentication(), previous ? previous : &PlaceholderHostAuthentication);
}

} // namespace
