#pragma once
// The object model shared by the MIDI calls and the backends: every client, port, endpoint,
// device and entity, the scheduled-delivery queue and the receive thread. One lock guards the
// model; callbacks are called without it.

#include <CoreMIDI/MIDIServices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace midiserver
{

enum class Kind { Client, InputPort, OutputPort, Device, Entity, Source, Destination };
enum class Origin { Own, Loopback, Jack };

struct ClientState {
    std::atomic<bool> alive { true };
    std::atomic<bool> notificationPending { false };
    MIDINotifyProc notifyProc = nullptr;
    void* notifyRefCon = nullptr;
    CFRunLoopRef loop = nullptr;
};

struct Connection {
    MIDIEndpointRef source = 0;
    void* refCon = nullptr;
};

struct Object {
    MIDIObjectRef ref = 0;
    Kind kind = Kind::Device;
    Origin origin = Origin::Own;
    bool external = false;
    std::string name, manufacturer, model, driverOwner;
    std::string fullName; // what the unique ID is made from
    MIDIUniqueID uniqueID = kMIDIInvalidUniqueID;
    SInt32 offline = 0;
    SInt32 isPrivate = 0;
    std::vector<MIDIUniqueID> connectionIDs;
    MIDIObjectRef parent = 0; // entity of an endpoint, device of an entity, client of a port or own endpoint
    // Ports and own destinations.
    MIDIReadProc readProc = nullptr;
    void* refCon = nullptr;
    std::shared_ptr<ClientState> client; // of a client, its ports and its own endpoints
    std::vector<Connection> connections; // input ports
};

// The model's lock. Never held while a callback runs.
std::mutex& modelLock();
// With the model lock held.
Object* find(MIDIObjectRef ref);
// Every object, in creation order.
void forEachObject(const std::function<void(Object&)>& visit);
Object& add(
    Kind kind, Origin origin, const std::string& name, const std::string& fullName, MIDIObjectRef parent);
void remove(MIDIObjectRef ref);
// A unique ID for fullName: a stable hash, never 0 or -1, probed past IDs in use.
MIDIUniqueID uniqueIDFor(const std::string& fullName);
std::vector<Object*> children(MIDIObjectRef parent, Kind kind);
// Listed: not private, not offline, and its device, if any, not offline.
bool isListed(const Object& endpoint);

// Disposing a client: its callbacks stop, and one in progress on the receive thread returns
// first. Without the model lock.
void stopCallbacks(ClientState& client);
// After a port or own endpoint left the model: a read procedure of it still running on the receive
// thread returns first. Without the model lock; nothing to wait for on the receive thread itself.
void waitForCallbackInProgress();

// Any thread, without the model lock: every live client hears of a setup change once per burst.
void setupChanged();

// Queues a packet for delivery, at due (0: at once) with the stamp it carries: to an own or
// loopback destination, or from a source to the input ports connected to it (port: to that one
// alone). False, and counted, when the receive buffers are full or the packet is larger than a slot.
bool queueToDestination(MIDIEndpointRef destination, MIDITimeStamp due, MIDITimeStamp stamp,
    const Byte* bytes, std::size_t length);
bool queueFromSource(
    MIDIEndpointRef source, MIDITimeStamp stamp, const Byte* bytes, std::size_t length, MIDIPortRef port = 0);
// Drops what is scheduled for destination (0: for all), and waits for a delivery to it that the
// receive thread has already begun (unless called from that thread).
void flushScheduled(MIDIEndpointRef destination);
// Wakes the receive thread to look at the clock again.
void wakeReceiver();
void waitUntilDelivered();
std::uint64_t droppedPackets();

// Loopback: called on the receive thread for what reached a loopback destination.
void recordLoopbackPacket(
    MIDIEndpointRef destination, MIDITimeStamp stamp, const Byte* bytes, std::size_t length);
void clearLoopbackRecords();

} // namespace midiserver
