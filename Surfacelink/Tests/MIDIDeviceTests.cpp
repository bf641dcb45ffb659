// MIDI surfaces on the loopback backend: recognition through the endpoints' connections, creation
// by type name and unique IDs, decoding on the receive thread or deferred to the host's thread,
// and host updates sent to the surface.

#include "SurfaceFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace surfacetest;
using Bytes = std::vector<Byte>;

// Every test builds its surface on the loopback endpoints and looks it up through the registrar,
// so factories, endpoint IDs and devices are exercised together. A factory and a LoopbackSurface
// have to exist before make is called.
class MIDIDevices : public LoopbackTest
{
protected:
    // Asks the registrar for the factory's type name with the surface's source as input and its
    // destination as output. A failed creation, or a device of another class, comes back as an
    // empty pointer, so callers assert on it before use; otherwise the test owns the device.
    std::unique_ptr<TinyMIDISurface> make(const LoopbackSurface& surface, const TinyFactory& factory)
    {
        Device* device = MIDIDeviceRegistrar::CreateSpecificTargetted(
            factory.GetTypeName().c_str(), surface.sourceID, surface.destinationID);
        return std::unique_ptr<TinyMIDISurface>(dynamic_cast<TinyMIDISurface*>(device));
    }
};

TEST_F(MIDIDevices, DecodesOnTheReceiveThreadAndSendsHostUpdates)
{
    TinyFactory factory;
    LoopbackSurface surface("Tiny Unit", 1);
    LoggingClient client(8);
    auto device = make(surface, factory);
    ASSERT_TRUE(device);
    device->SetClient(&client, false);
    // Attaching and refreshing may already log client calls and send bytes. Both records are
    // emptied here, so the checks below see only what the played packet and the mute cause.
    device->RefreshTracks(false);
    client.takeLog();
    surface.sent();

    // One packet carries two messages: note-on 2 at 0x7F, expected as mute on for track 2, and a
    // pitch bend on channel 3 whose 14-bit value is 0x40 << 7 = 8192, half the range, expected as
    // level 0.5000. Both keep the packet's stamp, 77.
    surface.play({ 0x90, 0x02, 0x7F, 0xE3, 0x00, 0x40 }, 77);
    const auto decoded = device->takeDecoded();
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].stamp, 77u);
    EXPECT_NE(decoded[0].thread, std::this_thread::get_id());
    EXPECT_THAT(client.takeLog(), testing::ElementsAre("mute 2 1", "level 3 0.5000"));

    // The other direction uses the same layout: the track is the note number and 0x7F means on.
    device->SetTrackMute(5, true);
    EXPECT_THAT(surface.sent(), testing::ElementsAre(Bytes { 0x90, 0x05, 0x7F }));
}

TEST_F(MIDIDevices, DeferredPacketsWaitForTheHostAndAreDecodedInArrivalOrder)
{
    TinyFactory factory;
    LoopbackSurface surface("Tiny Unit", 1);
    LoggingClient client(8);
    // With this set, the client is only told that something has arrived, and decoding waits until
    // ReceiveDeferredEvents is called.
    client.defer = true;
    auto device = make(surface, factory);
    ASSERT_TRUE(device);
    device->SetClient(&client, false);
    client.takeLog();

    surface.play({ 0x90, 0x01, 0x7F });
    surface.play({ 0xE1, 0x00, 0x00 });
    // Two packets arrived but the count is 1: the second finds the first still waiting and does
    // not notify again.
    EXPECT_EQ(client.pendingCalls(), 1) << "told once while something is pending";
    ASSERT_EQ(client.threads().size(), 1u);
    EXPECT_NE(client.threads()[0], std::this_thread::get_id()) << "told on the input thread";
    EXPECT_THAT(client.takeLog(), testing::IsEmpty()) << "no client call on the input thread";
    EXPECT_TRUE(device->takeDecoded().empty());

    // Both packets are decoded inside this call, so the recorded thread is now the test's own, and
    // the mute from the first packet precedes the level from the second.
    device->ReceiveDeferredEvents();
    const auto decoded = device->takeDecoded();
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].bytes, (Bytes { 0x90, 0x01, 0x7F }));
    EXPECT_EQ(decoded[1].thread, std::this_thread::get_id());
    EXPECT_THAT(client.takeLog(), testing::ElementsAre("mute 1 1", "level 1 0.0000"));

    // Once collected, the next arrival is told again.
    surface.play({ 0x90, 0x01, 0x00 });
    // The count is cumulative: one notice for the first two packets and one for this arrival.
    EXPECT_EQ(client.pendingCalls(), 2);

    // Setting the client drops what is pending.
    device->SetClient(&client, false);
    // Passing the same client again is enough to empty the queue, so the collection that follows
    // finds nothing to decode.
    EXPECT_EQ(device->DeferredPacketCount(), 0u);
    device->ReceiveDeferredEvents();
    EXPECT_TRUE(device->takeDecoded().empty());
}

TEST_F(MIDIDevices, CreationFailsCleanlyWithoutAMatchingSourceDestinationAndFactory)
{
    TinyFactory factory;
    // This factory's type name is used in the last row only, where the type and both endpoints
    // match but the surface turns the connection down.
    TinyFactory refusing("Refusing", 8, false, false);
    LoopbackSurface surface("Tiny Unit", 1);
    const std::string type = factory.GetTypeName();
    struct Case {
        const char* what;
        std::string typeName;
        MIDIUniqueID input, output;
    };
    // Each row spoils one part of an otherwise matching request, so a null result can be put down
    // to that part.
    const Case cases[] = {
        { "a destination as input", type, surface.destinationID, surface.destinationID },
        { "a source as output", type, surface.sourceID, surface.sourceID },
        { "an unknown ID", type, 12345, surface.destinationID },
        { "the class name instead of the type name", "Tiny Surface", surface.sourceID,
            surface.destinationID },
        { "a surface refusing the connection", refusing.GetTypeName(), surface.sourceID,
            surface.destinationID },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            MIDIDeviceRegistrar::CreateSpecificTargetted(c.typeName.c_str(), c.input, c.output), nullptr);
        EXPECT_EQ(TinyMIDISurface::sLiving, 0) << "a partial device is deleted";
    }
    // Exactly one device was made, by the last row. With the living count back at 0, this shows
    // that the device was built and then deleted, not that creation stopped earlier.
    EXPECT_EQ(refusing.created, 1);
}

TEST_F(MIDIDevices, AnEndpointIsRecognisedByAnyOfTheDevicesItConnectsTo)
{
    TinyFactory factory;
    LoopbackSurface surface("Tiny Unit", 1);
    const MIDIDeviceRef other = midiloopback::addDevice("Keyboard", true);
    // The matching box comes second in both lists, after an unrelated device and after an ID no
    // object is expected to have. Looking at the first ID alone would miss it.
    midiloopback::setConnectionUniqueIDs(surface.source, { uniqueIDOf(other), uniqueIDOf(surface.box) });
    midiloopback::setConnectionUniqueIDs(surface.destination, { 999, uniqueIDOf(surface.box) });
    EXPECT_TRUE(factory.LooksLikeDeviceEndpoint(surface.source));
    EXPECT_TRUE(factory.LooksLikeDeviceEndpoint(surface.destination));

    midiloopback::setConnectionUniqueIDs(surface.source, { uniqueIDOf(other) });
    EXPECT_FALSE(factory.LooksLikeDeviceEndpoint(surface.source));
    midiloopback::setConnectionUniqueIDs(surface.source, {});
    EXPECT_FALSE(factory.LooksLikeDeviceEndpoint(surface.source)) << "no connection property";
}

TEST_F(MIDIDevices, TheDefaultSearchTakesTheFirstFactoryWithBothEndpoints)
{
    TinyFactory nothingHere("Absent");
    TinyFactory factory;
    // Runs before the surface exists, so neither factory can find endpoints, and neither may build
    // a device just to find that out.
    EXPECT_EQ(MIDIDeviceRegistrar::CreateDefaultMIDI(), nullptr) << "no endpoints at all";
    EXPECT_EQ(factory.created + nothingHere.created, 0);

    LoopbackSurface surface("Tiny Unit", 1);
    // The search now goes through the general registrar, which has to reach the MIDI factories as
    // well. The Absent factory is passed over without creating anything.
    std::unique_ptr<Device> device(DeviceRegistrar::CreateDefault());
    ASSERT_TRUE(device);
    EXPECT_EQ(nothingHere.created, 0);
    EXPECT_EQ(factory.created, 1);
    EXPECT_EQ(dynamic_cast<TinyMIDISurface*>(device.get())->Destination(), surface.destination);
}

TEST_F(MIDIDevices, StringPropertiesAreSearchedCaseSensitively)
{
    LoopbackSurface surface("Tiny Unit", 1);
    midiloopback::setStringProperty(surface.box, kMIDIPropertyManufacturer, "Tinkerworks Audio");
    EXPECT_TRUE(MIDIDeviceFactory::StringPropertyContains(surface.box, kMIDIPropertyManufacturer, "Audio"));
    EXPECT_FALSE(MIDIDeviceFactory::StringPropertyContains(surface.box, kMIDIPropertyManufacturer, "audio"));
    // The value does contain an "m", yet the answer is false: an overlong string counts as no
    // match and is not searched in part.
    midiloopback::setStringProperty(surface.box, kMIDIPropertyModel, std::string(2000, 'm'));
    EXPECT_FALSE(MIDIDeviceFactory::StringPropertyContains(surface.box, kMIDIPropertyModel, "m"))
        << "too long";
}

} // namespace
