// The port lists: which endpoints are listed, what each port dictionary holds, and the names
// shown for them.

#include "QZCSConfiguration.h"
#include "QZMIDIPortLists.h"
#include "SurfaceFakes.h"

#include <CoreFoundation/CFStringUTF8.h>

#include <gtest/gtest.h>

namespace
{

using namespace surfacetest;

// A port dictionary flattened into plain values, so whole lists can be compared with one EXPECT_EQ
// and a missing, extra or misplaced port shows up as a difference.
struct Port {
    std::string name;
    SInt32 uniqueID = 0;
    bool inactive = false;
    SInt32 deviceID = 0; // 0: none stored
    bool operator==(const Port&) const = default;
};

// Lets a failed comparison print readable ports instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Port& p)
{
    return out << "{" << p.name << ", " << p.uniqueID << (p.inactive ? ", inactive" : "") << ", device "
               << p.deviceID << "}";
}

// Copies every dictionary into a Port, so the result no longer depends on the list. The unique ID
// is read without a check because each listed port must have one; the device ID is optional and
// stays 0 when its key is absent.
std::vector<Port> ports(const CFScoped<CFArrayRef>& list)
{
    std::vector<Port> out;
    for (CFIndex i = 0; i < CFArrayGetCount(list.get()); ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list.get(), i));
        Port port;
        port.name = rurize::utf8Of(QZControlSurface::StringValue(entry, QZPortNameKey));
        CFNumberGetValue(
            QZControlSurface::NumberValue(entry, QZPortUniqueIDKey), kCFNumberSInt32Type, &port.uniqueID);
        port.inactive = QZControlSurface::BooleanValue(entry, QZPortInactiveKey);
        if (CFNumberRef device = QZControlSurface::NumberValue(entry, QZPortDeviceUniqueIDKey))
            CFNumberGetValue(device, kCFNumberSInt32Type, &port.deviceID);
        out.push_back(port);
    }
    return out;
}

// Starts each test with an interface that has one source and one destination, both named "Port 1",
// and an external device called Desk. Nothing connects the two until a test sets the connection
// IDs.
class PortLists : public LoopbackTest
{
protected:
    void SetUp() override
    {
        interface = midiloopback::addDevice("Interface");
        const MIDIEntityRef entity = midiloopback::addEntity(interface, "Port 1");
        in = midiloopback::addSource(entity, "Port 1");
        out = midiloopback::addDestination(entity, "Port 1");
        desk = midiloopback::addDevice("Desk", true);
    }

    MIDIDeviceRef interface = 0, desk = 0;
    MIDIEndpointRef in = 0, out = 0;
};

// The connected device is named by its device even when the connection points lower: the IDs of
// "Desk Main" and "Desk In" both give "(Desk)".
TEST_F(PortLists, NamesJoinDeviceEndpointAndConnectedDevice)
{
    const MIDIEntityRef deskEntity = midiloopback::addEntity(desk, "Desk Main");
    const MIDIEndpointRef deskIn = midiloopback::addDestination(deskEntity, "Desk In");
    const MIDIEntityRef other = midiloopback::addEntity(midiloopback::addDevice("Other"), "Other Port");
    // Belongs to a device that is not external, so the lookup has to step over it and go on to the
    // next ID.
    const MIDIEndpointRef internal = midiloopback::addSource(other, "Other In");
    // Objects that are not external, or name nothing, are passed over.
    const struct {
        const char* name;
        std::vector<MIDIUniqueID> connections;
        const char* expected;
    } cases[] = {
        { "external device", { uniqueIDOf(desk) }, "Interface - Port 1 (Desk)" },
        { "external entity", { uniqueIDOf(deskEntity) }, "Interface - Port 1 (Desk)" },
        { "external endpoint after an internal one", { uniqueIDOf(internal), uniqueIDOf(deskIn) },
            "Interface - Port 1 (Desk)" },
        { "unknown ID", { 12345 }, "Interface - Port 1" },
        { "nothing connected", {}, "Interface - Port 1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        midiloopback::setConnectionUniqueIDs(in, c.connections);
        QZMIDIPortLists lists;
        // The option is switched on and off on the same object, so the second result shows that
        // names already built are replaced, not kept. Using at(0) makes an empty list throw
        // instead of reading past its end.
        lists.setIncludeConnectedDeviceNames(true);
        EXPECT_EQ(ports(lists.inputPorts()).at(0).name, c.expected);
        lists.setIncludeConnectedDeviceNames(false);
        EXPECT_EQ(ports(lists.inputPorts()).at(0).name, "Interface - Port 1") << "names rebuilt in place";
    }
}

TEST_F(PortLists, ListEveryOnlineEndpointWithItsDevice)
{
    // Entity 0 means no parent, so no device can be found for this endpoint. It is still listed,
    // with device ID 0 and its bare name.
    const MIDIEndpointRef loose = midiloopback::addSource(0, "Loose");
    // With neither a device nor a name to show, the port is expected under its unique ID written
    // in decimal.
    const MIDIEndpointRef unnamed = midiloopback::addDestination(0, "");
    // The inter-application driver owns its device; its endpoints answer for it.
    const MIDIDeviceRef sharing = midiloopback::addDevice("Sharing");
    // Marks the device as the inter-application driver's, which keeps its source "Bus 1" out of
    // the expected inputs. Bus Device below has another owner and is listed as usual, so merely
    // having a driver owner does not exclude a device.
    midiloopback::setStringProperty(sharing, kMIDIPropertyDriverOwner, kQZInterApplicationDriverOwner);
    midiloopback::addSource(midiloopback::addEntity(sharing, "Bus 1"), "Bus 1");
    const MIDIDeviceRef busDevice = midiloopback::addDevice("Bus Device");
    midiloopback::setStringProperty(busDevice, kMIDIPropertyDriverOwner, "org.example.OtherDriver");
    const MIDIEndpointRef otherDriver
        = midiloopback::addDestination(midiloopback::addEntity(busDevice, "Bus"), "Bus 2");

    // Capturing has to start before the lists are built, since building them writes the message
    // checked at the end.
    testing::internal::CaptureStderr();
    QZMIDIPortLists lists;
    const std::vector<Port> inputs = ports(lists.inputPorts());
    const std::vector<Port> outputs = ports(lists.outputPorts());
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(inputs,
        (std::vector<Port> { { "Interface - Port 1", uniqueIDOf(in), false, uniqueIDOf(interface) },
            { "Loose", uniqueIDOf(loose), false, 0 } }));
    EXPECT_EQ(outputs,
        (std::vector<Port> { { "Interface - Port 1", uniqueIDOf(out), false, uniqueIDOf(interface) },
            { std::to_string(uniqueIDOf(unnamed)), uniqueIDOf(unnamed), false, 0 },
            { "Bus Device - Bus 2", uniqueIDOf(otherDriver), false, uniqueIDOf(busDevice) } }));
    EXPECT_NE(log.find("cannot determine device for endpoint"), std::string::npos) << log;
}

TEST_F(PortLists, AnEndpointWithoutUniqueIDIsLoggedAndLeftOut)
{
    // Only the destination loses its ID, so the output list becomes empty while the input list
    // keeps its one port.
    midiloopback::clearUniqueID(out);
    testing::internal::CaptureStderr();
    QZMIDIPortLists lists;
    EXPECT_TRUE(ports(lists.outputPorts()).empty());
    const std::string log = testing::internal::GetCapturedStderr();
    char expected[96];
    // Rebuilds the logged text: the endpoint reference is an integer, widened and cast to a
    // pointer for %p, and the error is the code for an unknown property.
    std::snprintf(expected, sizeof expected, "endpoint %p does not have a unique ID! (error %ld)",
        reinterpret_cast<void*>(std::uintptr_t(out)), long(kMIDIUnknownProperty));
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(ports(lists.inputPorts()).size(), 1u);
}

TEST_F(PortLists, OfflineDevicesAreListedOnlyWhenAskedAndMarkedInactive)
{
    // Connected while the endpoint still exists, since the offline entry is later expected to show
    // "(Desk)".
    midiloopback::setConnectionUniqueIDs(in, { uniqueIDOf(desk) });
    const MIDIEndpointRef live
        = midiloopback::addSource(midiloopback::addEntity(midiloopback::addDevice("Live"), "A"), "A");
    // Takes the interface away in two steps: its device is marked offline and its endpoints are
    // removed. The device object stays, and the endpoints' unique IDs are still readable for the
    // comparisons below.
    MIDIObjectSetIntegerProperty(interface, kMIDIPropertyOffline, 1);
    midiloopback::removeEndpoint(in);
    midiloopback::removeEndpoint(out);

    QZMIDIPortLists lists;
    lists.setIncludeConnectedDeviceNames(true);
    ASSERT_EQ(ports(lists.inputPorts()).size(), 1u);
    EXPECT_EQ(ports(lists.inputPorts())[0].uniqueID, uniqueIDOf(live));
    EXPECT_TRUE(ports(lists.outputPorts()).empty());

    lists.setIncludeOfflinePorts(true);
    const std::vector<Port> inputs = ports(lists.inputPorts());
    ASSERT_EQ(inputs.size(), 2u);
    // The offline port follows the live one, is marked inactive and keeps its name, ID and device.
    // The output below has no "(Desk)" because only the source was connected.
    EXPECT_EQ(inputs[1], (Port { "Interface - Port 1 (Desk)", uniqueIDOf(in), true, uniqueIDOf(interface) }));
    const std::vector<Port> outputs = ports(lists.outputPorts());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], (Port { "Interface - Port 1", uniqueIDOf(out), true, uniqueIDOf(interface) }));

    lists.setIncludeOfflinePorts(false);
    EXPECT_EQ(ports(lists.inputPorts()).size(), 1u) << "the lists are rebuilt without them";
}

} // namespace
