#pragma once
// The in-process loopback backend, for tests: outside sources, destinations, devices and
// entities made by the test, packets played into a source, what was sent to a destination read
// back with its time stamps, and a clock that moves only when told. Main thread of the test.

#include <CoreMIDI/MIDIServices.h>

#include <cstdint>
#include <string>
#include <vector>

namespace midiloopback
{

// Removes every object the test made and what was recorded, and gives the system clock back.
void reset();

// A device (an external one when external: a box behind an interface port), an entity of it, and
// endpoints (entity 0: an endpoint of no device). fullName is what the unique ID is made from;
// empty: "loopback:" + name.
MIDIDeviceRef addDevice(const std::string& name, bool external = false);
MIDIEntityRef addEntity(MIDIDeviceRef device, const std::string& name);
MIDIEndpointRef addSource(MIDIEntityRef entity, const std::string& name, const std::string& fullName = {});
MIDIEndpointRef addDestination(
    MIDIEntityRef entity, const std::string& name, const std::string& fullName = {});
// Name, manufacturer, model or driver owner.
void setStringProperty(MIDIObjectRef object, CFStringRef property, const std::string& value);
void setConnectionUniqueIDs(MIDIObjectRef endpoint, const std::vector<MIDIUniqueID>& ids);
// The endpoint goes away: it stays known, offline.
void removeEndpoint(MIDIEndpointRef endpoint);
// The object loses its unique ID, as one a broken driver made: reading the property fails.
void clearUniqueID(MIDIObjectRef object);

// Plays bytes into source as one packet stamped timeStamp.
void inject(MIDIEndpointRef source, MIDITimeStamp timeStamp, const std::vector<Byte>& bytes);

struct SentPacket {
    MIDITimeStamp timeStamp = 0;
    std::vector<Byte> bytes;
    bool operator==(const SentPacket&) const = default;
};
// What reached destination since the last call, in delivery order.
std::vector<SentPacket> takeSent(MIDIEndpointRef destination);

// The host clock stands at start nanoseconds and moves only with advanceClock.
void useSteppableClock(MIDITimeStamp start);
void advanceClock(std::uint64_t nanos);

// Returns once every packet due by now has reached its read procedures.
void waitUntilDelivered();
// Packets dropped since start because they did not fit the receive buffers.
std::uint64_t droppedPacketCount();

} // namespace midiloopback
