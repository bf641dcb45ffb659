// The in-process loopback backend of the tests.

#include "MIDIServer.h"
#include <CoreMIDI/MIDILoopback.h>

#include <CoreServices/HostClockSeam.h>

#include <atomic>
#include <map>

using namespace midiserver;

namespace
{

// Atomic, so steppedClock can read it without a lock while a test moves it on.
std::atomic<std::uint64_t> gClock { 0 };
// Guards gRecords alone; it is never held together with the model lock here.
std::mutex gRecordLock;
std::map<MIDIEndpointRef, std::vector<midiloopback::SentPacket>> gRecords;

std::uint64_t steppedClock()
{
    return gClock.load();
}

// Adds a source or destination under the model lock and announces it once the lock is free. An
// entity that isn't found gives an endpoint without a parent, not a failure.
MIDIObjectRef addEndpoint(
    Kind kind, MIDIEntityRef entity, const std::string& name, const std::string& fullName)
{
    MIDIObjectRef ref = 0;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        const Object* parent = entity ? find(entity) : nullptr;
        // Without a full name, "Keys" gets "loopback:Keys".
        Object& made = add(kind, Origin::Loopback, name, fullName.empty() ? "loopback:" + name : fullName,
            parent ? entity : 0);
        made.external = parent && parent->external;
        ref = made.ref;
    }
    setupChanged();
    return ref;
}

} // namespace

namespace midiserver
{

// Copies the bytes, so the caller's buffer needn't outlive the call. The first packet for a
// destination makes its list.
void recordLoopbackPacket(
    MIDIEndpointRef destination, MIDITimeStamp stamp, const Byte* bytes, std::size_t length)
{
    const std::lock_guard<std::mutex> guard(gRecordLock);
    gRecords[destination].push_back({ stamp, std::vector<Byte>(bytes, bytes + length) });
}

} // namespace midiserver

namespace midiloopback
{

// Works in steps because the flushing runs without the model lock: the refs are gathered under it,
// their scheduled packets dropped, then the objects removed under it again.
void reset()
{
    std::vector<MIDIObjectRef> made;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        // Only refs are kept from this walk; removing an object inside it would change what is
        // being walked.
        forEachObject([&](Object& o) {
            if (o.origin == Origin::Loopback)
                made.push_back(o.ref);
        });
    }
    for (MIDIObjectRef ref : made)
        flushScheduled(ref);
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        for (MIDIObjectRef ref : made)
            remove(ref);
    }
    {
        const std::lock_guard<std::mutex> guard(gRecordLock);
        gRecords.clear();
    }
    // Takes back the hook of useSteppableClock; gClock keeps its value.
    hostclock::replaceForTesting(nullptr);
    if (!made.empty())
        setupChanged();
}

MIDIDeviceRef addDevice(const std::string& name, bool external)
{
    MIDIObjectRef ref = 0;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object& made = add(Kind::Device, Origin::Loopback, name, "loopback-device:" + name, 0);
        made.external = external;
        ref = made.ref;
    }
    setupChanged();
    return ref;
}

MIDIEntityRef addEntity(MIDIDeviceRef device, const std::string& name)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    const Object* parent = find(device);
    if (!parent || parent->kind != Kind::Device)
        return 0;
    // Device "Synth" and entity "A" give "loopback-entity:Synth:A". The external flag comes from
    // the device, and addEndpoint hands it on from the entity to its endpoints.
    Object& made
        = add(Kind::Entity, Origin::Loopback, name, "loopback-entity:" + parent->name + ":" + name, device);
    made.external = parent->external;
    return made.ref;
}

MIDIEndpointRef addSource(MIDIEntityRef entity, const std::string& name, const std::string& fullName)
{
    return addEndpoint(Kind::Source, entity, name, fullName);
}

MIDIEndpointRef addDestination(MIDIEntityRef entity, const std::string& name, const std::string& fullName)
{
    return addEndpoint(Kind::Destination, entity, name, fullName);
}

// Properties other than these four are ignored, as is an unknown object. A new name leaves the
// full name as it was.
void setStringProperty(MIDIObjectRef object, CFStringRef property, const std::string& value)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    Object* o = find(object);
    if (!o)
        return;
    if (CFStringCompare(property, kMIDIPropertyName, 0) == kCFCompareEqualTo)
        o->name = value;
    else if (CFStringCompare(property, kMIDIPropertyManufacturer, 0) == kCFCompareEqualTo)
        o->manufacturer = value;
    else if (CFStringCompare(property, kMIDIPropertyModel, 0) == kCFCompareEqualTo)
        o->model = value;
    else if (CFStringCompare(property, kMIDIPropertyDriverOwner, 0) == kCFCompareEqualTo)
        o->driverOwner = value;
}

void setConnectionUniqueIDs(MIDIObjectRef endpoint, const std::vector<MIDIUniqueID>& ids)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    if (Object* o = find(endpoint))
        o->connectionIDs = ids;
}

// Only marks the endpoint offline: the object and its ref stay in the model until reset. Going
// through the public call also announces the change.
void removeEndpoint(MIDIEndpointRef endpoint)
{
    MIDIObjectSetIntegerProperty(endpoint, kMIDIPropertyOffline, 1);
}

// Writes the field directly, since MIDIObjectSetIntegerProperty refuses the invalid ID as a value.
void clearUniqueID(MIDIObjectRef object)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    if (Object* o = find(object))
        o->uniqueID = kMIDIInvalidUniqueID;
}

// Takes the same queue as MIDIReceived, but skips its check of the source and the outside backend.
void inject(MIDIEndpointRef source, MIDITimeStamp timeStamp, const std::vector<Byte>& bytes)
{
    queueFromSource(source, timeStamp, bytes.data(), bytes.size());
}

// Hands over the packets recorded so far and forgets them, so a second call right after it returns
// an empty list.
std::vector<SentPacket> takeSent(MIDIEndpointRef destination)
{
    const std::lock_guard<std::mutex> guard(gRecordLock);
    auto it = gRecords.find(destination);
    if (it == gRecords.end())
        return {};
    std::vector<SentPacket> out = std::move(it->second);
    gRecords.erase(it);
    return out;
}

void useSteppableClock(MIDITimeStamp start)
{
    // The start value is set before the hook, so the first reading through steppedClock is already
    // start.
    gClock = start;
    hostclock::replaceForTesting(steppedClock);
    wakeReceiver();
}

void advanceClock(std::uint64_t nanos)
{
    gClock += nanos;
    // Time moves only by these calls, so the receiver has to be woken to look at the new time.
    wakeReceiver();
}

void waitUntilDelivered()
{
    midiserver::waitUntilDelivered();
}

std::uint64_t droppedPacketCount()
{
    return droppedPackets();
}

} // namespace midiloopback
