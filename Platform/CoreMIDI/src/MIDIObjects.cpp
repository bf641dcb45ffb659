// Clients, ports, own endpoints, the set-up lists and object properties.

#include "MIDIBackends.h"
#include "MIDIServer.h"

#include <CoreFoundation/CoreFoundation.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <cstring>

using namespace midiserver;

const CFStringRef kMIDIPropertyName = __CFStringMakeConstantString("name");
const CFStringRef kMIDIPropertyManufacturer = __CFStringMakeConstantString("manufacturer");
const CFStringRef kMIDIPropertyModel = __CFStringMakeConstantString("model");
const CFStringRef kMIDIPropertyDriverOwner = __CFStringMakeConstantString("driver");
const CFStringRef kMIDIPropertyUniqueID = __CFStringMakeConstantString("uniqueID");
const CFStringRef kMIDIPropertyOffline = __CFStringMakeConstantString("offline");
const CFStringRef kMIDIPropertyPrivate = __CFStringMakeConstantString("private");
const CFStringRef kMIDIPropertyConnectionUniqueID = __CFStringMakeConstantString("connUniqueID");

namespace
{

// Null gives an empty string, as does text that can't be converted.
std::string utf8(CFStringRef text)
{
    if (!text)
        return {};
    // The string's own buffer is used when it can be had; a null answer only means that the text
    // must be converted below.
    if (const char* own = CFStringGetCStringPtr(text, kCFStringEncodingUTF8))
        return own;
    const CFIndex size
        = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(text, out.data(), size, kCFStringEncodingUTF8))
        return {};
    // The buffer was sized for the longest possible encoding plus the terminator, so the unused
    // zeros are cut off: "Keys" ends up with 4 bytes, however many were reserved.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Compares the text, not the pointers, so a caller may pass a property name it made itself. Null
// equals nothing, not even another null.
bool same(CFStringRef a, CFStringRef b)
{
    return a && b && CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

bool isEndpoint(const Object* o)
{
    return o && (o->kind == Kind::Source || o->kind == Kind::Destination);
}

// Finds a client that may still be used: a ref of another kind, or a client whose state is no
// longer alive, gives null. Call with the model lock held, and don't keep the pointer after
// letting it go.
Object* clientObject(MIDIClientRef ref)
{
    Object* o = find(ref);
    return o && o->kind == Kind::Client && o->client->alive ? o : nullptr;
}

MIDIObjectType typeOf(const Object& o)
{
    MIDIObjectType type = kMIDIObjectType_Other;
    switch (o.kind) {
    case Kind::Device:
        type = kMIDIObjectType_Device;
        break;
    case Kind::Entity:
        type = kMIDIObjectType_Entity;
        break;
    case Kind::Source:
        type = kMIDIObjectType_Source;
        break;
    case Kind::Destination:
        type = kMIDIObjectType_Destination;
        break;
    default:
        // Returns at once, so clients and ports never get the external flag added below.
        return kMIDIObjectType_Other;
    }
    return o.external ? (type | kMIDIObjectType_ExternalMask) : type;
}

// Every object of kind, in creation order, that pick accepts; with the model lock held.
std::vector<MIDIObjectRef> objectsOf(Kind kind, bool listedOnly)
{
    std::vector<MIDIObjectRef> refs;
    forEachObject([&](Object& o) {
        if (o.kind != kind)
            return;
        // Endpoints are judged by isListed; objects of other kinds are left out when they are
        // private or external.
        if (listedOnly && (isEndpoint(&o) ? !isListed(o) : (o.isPrivate != 0 || o.external)))
            return;
        refs.push_back(o.ref);
    });
    return refs;
}

// An index past the end gives 0. Callers rely on this, because the list may have shrunk between
// their call for the count and their call for the item.
MIDIObjectRef nth(const std::vector<MIDIObjectRef>& refs, ItemCount index)
{
    return index < refs.size() ? refs[index] : 0;
}

} // namespace

// ---- Clients and ports

OSStatus MIDIClientCreate(
    CFStringRef name, MIDINotifyProc notifyProc, void* notifyRefCon, MIDIClientRef* outClient)
{
    if (!outClient)
        return kMIDIInvalidClient;
    // Comes before the model lock is taken, as the backend's calls must run without it. Each call
    // here is matched by one clientDidClose in MIDIClientDispose.
    backends::clientWillOpen();
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object& client = add(Kind::Client, Origin::Own, utf8(name), {}, 0);
        client.client = std::make_shared<ClientState>();
        client.client->notifyProc = notifyProc;
        client.client->notifyRefCon = notifyRefCon;
        // The run loop kept is that of the thread that makes the client, so it matters which
        // thread calls this.
        client.client->loop = CFRunLoopGetCurrent();
        *outClient = client.ref;
    }
    return 0;
}

// Takes down a client and all it owns, in a fixed order: callbacks stop first, then ports and
// endpoints go, then the client itself, and last the backend hears of it. An unknown ref returns
// before any of this, so clientDidClose isn't called for a client that was never opened.
OSStatus MIDIClientDispose(MIDIClientRef ref)
{
    std::shared_ptr<ClientState> state;
    std::vector<MIDIObjectRef> owned;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object* client = clientObject(ref);
        if (!client)
            return kMIDIInvalidClient;
        // This share keeps the state alive for stopCallbacks after the lock is let go.
        state = client->client;
        forEachObject([&](Object& o) {
            // Ports and own endpoints both carry the client's ref as their parent. Only refs are
            // gathered, since the dispose calls below take the model lock themselves.
            if (o.parent == ref && o.kind != Kind::Client)
                owned.push_back(o.ref);
        });
    }
    stopCallbacks(*state);
    for (MIDIObjectRef o : owned) {
        // The list doesn't say which refs are ports, so both calls are tried: each checks the kind
        // first and refuses the wrong one before it changes anything.
        MIDIPortDispose(o);
        MIDIEndpointDispose(o);
    }
    {
        // The client goes last, so that the objects disposed of above still have their parent in
        // the model until they are gone.
        const std::lock_guard<std::mutex> guard(modelLock());
        remove(ref);
    }
    backends::clientDidClose();
    return 0;
}

// Makes input and output ports alike; an output port simply has no read procedure. The backend
// isn't told here: it hears of an input port when its first source is connected.
static OSStatus makePort(MIDIClientRef clientRef, CFStringRef portName, Kind kind, MIDIReadProc readProc,
    void* refCon, MIDIPortRef* outPort)
{
    if (!outPort)
        return kMIDIInvalidPort;
    const std::lock_guard<std::mutex> guard(modelLock());
    Object* client = clientObject(clientRef);
    if (!client)
        return kMIDIInvalidClient;
    // Taken before add, so nothing is read through client once the model has changed.
    auto state = client->client;
    Object& port = add(kind, Origin::Own, utf8(portName), {}, clientRef);
    port.client = state;
    port.readProc = readProc;
    port.refCon = refCon;
    *outPort = port.ref;
    return 0;
}

OSStatus MIDIInputPortCreate(
    MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc, void* refCon, MIDIPortRef* outPort)
{
    return makePort(client, portName, Kind::InputPort, readProc, refCon, outPort);
}

OSStatus MIDIOutputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIPortRef* outPort)
{
    return makePort(client, portName, Kind::OutputPort, nullptr, nullptr, outPort);
}

// Adds a source to an input port's set. The backend is told after the lock is released, and only
// when the set has really grown.
OSStatus MIDIPortConnectSource(MIDIPortRef portRef, MIDIEndpointRef source, void* connRefCon)
{
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object* port = find(portRef);
        Object* src = find(source);
        if (!port || port->kind != Kind::InputPort)
            return kMIDIInvalidPort;
        if (!src || src->kind != Kind::Source)
            return kMIDIWrongEndpointType;
        for (Connection& c : port->connections)
            if (c.source == source) {
                // Connecting the same source again only replaces the refCon, so a source appears
                // at most once in the set and a single disconnect is enough to remove it.
                c.refCon = connRefCon;
                return 0;
            }
        port->connections.push_back({ source, connRefCon });
    }
    backends::connectionsChanged(portRef);
    return 0;
}

OSStatus MIDIPortDisconnectSource(MIDIPortRef portRef, MIDIEndpointRef source)
{
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object* port = find(portRef);
        if (!port || port->kind != Kind::InputPort)
            return kMIDIInvalidPort;
        // erase_if returns how many entries it removed; none means that the source wasn't
        // connected, and the backend isn't bothered.
        if (!std::erase_if(port->connections, [source](const Connection& c) { return c.source == source; }))
            return kMIDINoConnection;
    }
    backends::connectionsChanged(portRef);
    return 0;
}

// Takes the model lock twice, because the backend must be told in between without it, while the
// port can still be found.
OSStatus MIDIPortDispose(MIDIPortRef portRef)
{
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object* port = find(portRef);
        if (!port || (port->kind != Kind::InputPort && port->kind != Kind::OutputPort))
            return kMIDIInvalidPort;
        // Emptied first, so the port has no source left in the model while the backend lets go of
        // it.
        port->connections.clear();
    }
    backends::portWillGo(portRef);
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        remove(portRef);
    }
    // The port's owner may free what its read procedure uses once this returns.
    waitForCallbackInProgress();
    return 0;
}

// ---- Own endpoints

static OSStatus makeEndpoint(MIDIClientRef clientRef, CFStringRef name, Kind kind, MIDIReadProc readProc,
    void* refCon, MIDIEndpointRef* out)
{
    if (!out)
        return kMIDIUnknownEndpoint;
    // Keeps the new ref in a local variable, so the calls after the lock don't have to read it
    // back from the caller's memory.
    MIDIEndpointRef made = 0;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object* client = clientObject(clientRef);
        if (!client)
            return kMIDIInvalidClient;
        const std::string text = utf8(name);
        // State and name are copied before add, so neither is read through client after the model
        // has changed.
        auto state = client->client;
        const std::string clientName = client->name;
        // Client "Synth" with endpoint "Out" gives the full name "Synth:Out".
        Object& endpoint = add(kind, Origin::Own, text, clientName + ":" + text, clientRef);
        endpoint.client = state;
        endpoint.readProc = readProc;
        endpoint.refCon = refCon;
        made = *out = endpoint.ref;
    }
    // The backend learns of the endpoint before the change of the set-up is announced. Both calls
    // run with the model lock free.
    backends::endpointMade(made);
    setupChanged();
    return 0;
}

OSStatus MIDISourceCreate(MIDIClientRef client, CFStringRef name, MIDIEndpointRef* outSrc)
{
    return makeEndpoint(client, name, Kind::Source, nullptr, nullptr, outSrc);
}

OSStatus MIDIDestinationCreate(
    MIDIClientRef client, CFStringRef name, MIDIReadProc readProc, void* refCon, MIDIEndpointRef* outDest)
{
    return makeEndpoint(client, name, Kind::Destination, readProc, refCon, outDest);
}

// Works on own endpoints only; those of a backend are refused. Scheduled packets are dropped and
// the backend told while the object still exists, then it is removed, and the change is announced
// last.
OSStatus MIDIEndpointDispose(MIDIEndpointRef ref)
{
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object* endpoint = find(ref);
        if (!isEndpoint(endpoint) || endpoint->origin != Origin::Own)
            return kMIDIUnknownEndpoint;
    }
    flushScheduled(ref);
    backends::endpointWillGo(ref);
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        remove(ref);
    }
    // Waits for a read procedure that is still running, so its owner can free what it uses after
    // this returns. The model lock must be free here: a read procedure that makes a MIDI call
    // needs it, and would never finish otherwise.
    waitForCallbackInProgress();
    setupChanged();
    return 0;
}

// Passes on packets as coming from an own source. The source is checked once for the whole list,
// and the lock is released before the packets are queued.
OSStatus MIDIReceived(MIDIEndpointRef src, const MIDIPacketList* pktlist)
{
    if (!pktlist)
        return kMIDIMessageSendErr;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object* source = find(src);
        if (!source || source->kind != Kind::Source || source->origin != Origin::Own)
            return kMIDIUnknownEndpoint;
    }
    // Packets vary in length, so the list can't be indexed: MIDIPacketNext finds each one from the
    // end of the one before.
    const MIDIPacket* packet = &pktlist->packet[0];
    for (UInt32 i = 0; i < pktlist->numPackets; ++i, packet = MIDIPacketNext(packet)) {
        // Each packet goes two ways: to the readers in this process, and to the outside readers
        // through the backend.
        queueFromSource(src, packet->timeStamp, packet->data, packet->length);
        backends::sendFromOwnSource(src, packet->timeStamp, packet->data, packet->length);
    }
    return 0;
}

// ---- Sending

OSStatus MIDISend(MIDIPortRef portRef, MIDIEndpointRef dest, const MIDIPacketList* pktlist)
{
    if (!pktlist)
        return kMIDIMessageSendErr;
    // The origin is copied out under the lock, as the destination mustn't be touched after it is
    // released.
    Origin origin = Origin::Own;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object* port = find(portRef);
        if (!port || port->kind != Kind::OutputPort)
            return kMIDIInvalidPort;
        Object* destination = find(dest);
        if (!destination || destination->kind != Kind::Destination)
            return kMIDIUnknownEndpoint;
        origin = destination->origin;
    }
    // Read once for the whole list, so all packets stamped 0 get the same time.
    const MIDITimeStamp now = mach_absolute_time();
    // Only own destinations get their packets ahead of time; for the others the lead is 0.
    const MIDITimeStamp lead = origin == Origin::Own ? backends::ownDestinationLead() : 0;
    const MIDIPacket* packet = &pktlist->packet[0];
    OSStatus status = 0;
    for (UInt32 i = 0; i < pktlist->numPackets; ++i, packet = MIDIPacketNext(packet)) {
        // A stamp of 0 means now. For a queued packet the lead is taken off the hand-over time but
        // not off the stamp: at 1000 with a lead of 300 it is handed over at 700, still marked
        // 1000. With at 200 the min takes off only 200, giving 0 where the unsigned subtraction
        // would wrap round to a huge time.
        const MIDITimeStamp at = packet->timeStamp ? packet->timeStamp : now;
        // Now goes out in the server's next cycle: a server whose cycles run behind the host clock
        // would otherwise hold it until its frame count reaches the host time.
        const bool queued = origin == Origin::Jack
            ? backends::sendToOutside(portRef, dest, packet->timeStamp, packet->data, packet->length)
            : queueToDestination(dest, at - std::min(at, lead), at, packet->data, packet->length);
        // One refused packet doesn't stop the rest; the caller only learns that at least one
        // failed.
        if (!queued)
            status = kMIDIMessageSendErr;
    }
    return status;
}

// Asks both queues without looking up which kind of destination it is, and reports success even
// for a ref that doesn't exist.
OSStatus MIDIFlushOutput(MIDIEndpointRef dest)
{
    flushScheduled(dest);
    backends::flushOutside(dest);
    return 0;
}

// ---- The set-up

ItemCount MIDIGetNumberOfSources(void)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return objectsOf(Kind::Source, true).size();
}

// Builds the list anew on each call, so an index holds only as long as the set-up stays the same.
// A ref is the thing to keep, not an index.
MIDIEndpointRef MIDIGetSource(ItemCount index)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return nth(objectsOf(Kind::Source, true), index);
}

ItemCount MIDIGetNumberOfDestinations(void)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return objectsOf(Kind::Destination, true).size();
}

MIDIEndpointRef MIDIGetDestination(ItemCount index)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return nth(objectsOf(Kind::Destination, true), index);
}

// Splits the devices by their external flag, so a device shows up in exactly one of the two lists.
// Call with the model lock held.
static std::vector<MIDIObjectRef> devices(bool external)
{
    std::vector<MIDIObjectRef> refs;
    forEachObject([&](Object& o) {
        if (o.kind == Kind::Device && o.external == external)
            refs.push_back(o.ref);
    });
    return refs;
}

ItemCount MIDIGetNumberOfDevices(void)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return devices(false).size();
}

MIDIDeviceRef MIDIGetDevice(ItemCount index)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return nth(devices(false), index);
}

MIDIDeviceRef MIDIGetExternalDevice(ItemCount index)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return nth(devices(true), index);
}

// Gives the children of one kind, or an empty list if the parent is missing or of another kind, so
// the counts become 0 and the getters return 0. Private children are left out; the offline flag
// isn't looked at. Call with the model lock held.
static std::vector<MIDIObjectRef> childRefs(MIDIObjectRef parent, Kind parentKind, Kind kind)
{
    std::vector<MIDIObjectRef> refs;
    const Object* p = find(parent);
    if (!p || p->kind != parentKind)
        return refs;
    for (Object* o : children(parent, kind))
        if (!o->isPrivate)
            refs.push_back(o->ref);
    return refs;
}

ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef device)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return childRefs(device, Kind::Device, Kind::Entity).size();
}

MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef device, ItemCount index)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return nth(childRefs(device, Kind::Device, Kind::Entity), index);
}

ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef entity)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return childRefs(entity, Kind::Entity, Kind::Source).size();
}

MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef entity, ItemCount index)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return nth(childRefs(entity, Kind::Entity, Kind::Source), index);
}

ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef entity)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return childRefs(entity, Kind::Entity, Kind::Destination).size();
}

MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef entity, ItemCount index)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    return nth(childRefs(entity, Kind::Entity, Kind::Destination), index);
}

OSStatus MIDIEndpointGetEntity(MIDIEndpointRef inEndpoint, MIDIEntityRef* outEntity)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    const Object* endpoint = find(inEndpoint);
    if (!isEndpoint(endpoint))
        return kMIDIUnknownEndpoint;
    // An own endpoint's parent is its client, not an entity, so it ends in kMIDIObjectNotFound.
    const Object* entity = find(endpoint->parent);
    if (!entity || entity->kind != Kind::Entity)
        return kMIDIObjectNotFound;
    // The caller may pass null just to learn whether there is an entity.
    if (outEntity)
        *outEntity = entity->ref;
    return 0;
}

// Goes one step up, as MIDIEndpointGetEntity does: an entity whose parent isn't a device gives
// kMIDIObjectNotFound, and the result pointer may be null.
OSStatus MIDIEntityGetDevice(MIDIEntityRef inEntity, MIDIDeviceRef* outDevice)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    const Object* entity = find(inEntity);
    if (!entity || entity->kind != Kind::Entity)
        return kMIDIObjectNotFound;
    const Object* device = find(entity->parent);
    if (!device || device->kind != Kind::Device)
        return kMIDIObjectNotFound;
    if (outDevice)
        *outDevice = device->ref;
    return 0;
}

OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID id, MIDIObjectRef* outObject, MIDIObjectType* outObjectType)
{
    const std::lock_guard<std::mutex> guard(modelLock());
    Object* found = nullptr;
    // The invalid ID stands for no ID, so it must not match an object that has none.
    if (id != kMIDIInvalidUniqueID)
        forEachObject([&](Object& o) {
            // The walk can't be broken off, so found keeps the first match. Clients and ports are
            // passed over even when the ID is theirs.
            if (!found && o.uniqueID == id && o.kind != Kind::Client && o.kind != Kind::InputPort
                && o.kind != Kind::OutputPort)
                found = &o;
        });
    // Both results are written on failure too, as 0 and the type Other.
    if (outObject)
        *outObject = found ? found->ref : 0;
    if (outObjectType)
        *outObjectType = found ? typeOf(*found) : kMIDIObjectType_Other;
    return found ? 0 : kMIDIObjectNotFound;
}

// ---- Properties

static const Object* deviceOf(const Object& o)
{
    const Object* at = &o;
    // Three steps reach from an endpoint over its entity to the device. The limit also ends the
    // walk if the parents should ever form a ring.
    for (int depth = 0; at && depth < 3; ++depth) {
        if (at->kind == Kind::Device)
            return at;
        at = at->parent ? find(at->parent) : nullptr;
    }
    return nullptr;
}

OSStatus MIDIObjectGetStringProperty(MIDIObjectRef ref, CFStringRef property, CFStringRef* str)
{
    if (!str)
        return kMIDIUnknownProperty;
    *str = nullptr;
    // Filled under the lock and turned into a CFString after it, so no object is read once the
    // lock is gone.
    std::string value;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        const Object* o = find(ref);
        if (!o)
            return kMIDIObjectNotFound;
        const Object* device = deviceOf(*o);
        // An empty field counts as not set and is taken from the device: a source without a
        // manufacturer, in a device made by "Acme", answers "Acme". The name isn't inherited.
        auto inherited = [&](std::string Object::*field) {
            const std::string& own = o->*field;
            return own.empty() && device ? device->*field : own;
        };
        if (same(property, kMIDIPropertyName))
            value = o->name;
        else if (same(property, kMIDIPropertyManufacturer))
            value = inherited(&Object::manufacturer);
        else if (same(property, kMIDIPropertyModel))
            value = inherited(&Object::model);
        else if (same(property, kMIDIPropertyDriverOwner))
            value = inherited(&Object::driverOwner);
        else
            return kMIDIUnknownProperty;
        // A property that is known but empty is reported as unknown, so the caller never gets an
        // empty string.
        if (value.empty())
            return kMIDIUnknownProperty;
    }
    *str = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8);
    return *str ? 0 : kMIDIUnknownProperty;
}

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef ref, CFStringRef property, SInt32* outValue)
{
    if (!outValue)
        return kMIDIUnknownProperty;
    const std::lock_guard<std::mutex> guard(modelLock());
    const Object* o = find(ref);
    if (!o)
        return kMIDIObjectNotFound;
    // An object without an ID falls through to kMIDIUnknownProperty, so the caller never sees the
    // invalid ID as a value.
    if (same(property, kMIDIPropertyUniqueID) && o->uniqueID != kMIDIInvalidUniqueID)
        *outValue = o->uniqueID;
    else if (same(property, kMIDIPropertyOffline))
        *outValue = o->offline;
    else if (same(property, kMIDIPropertyPrivate))
        *outValue = o->isPrivate;
    else
        return kMIDIUnknownProperty;
    return 0;
}

// Sets the unique ID, offline or private. Only a real change of the last two is passed on to the
// backend and announced; a new unique ID is stored silently.
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef ref, CFStringRef property, SInt32 value)
{
    bool changed = false;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        Object* o = find(ref);
        if (!o)
            return kMIDIObjectNotFound;
        if (same(property, kMIDIPropertyUniqueID)) {
            // An object that has no ID can't be given one this way.
            if (o->uniqueID == kMIDIInvalidUniqueID)
                return kMIDIUnknownProperty;
            // The object's present ID is accepted without a search, which would find the object
            // itself and call the ID taken. The search covers objects of every kind, clients and
            // ports included.
            if (value == kMIDIInvalidUniqueID || value == -1 || (value != o->uniqueID && [&] {
                    bool used = false;
                    forEachObject([&](Object& other) { used = used || other.uniqueID == value; });
                    return used;
                }()))
                return kMIDIIDNotUnique;
            o->uniqueID = value;
        } else if (same(property, kMIDIPropertyOffline)) {
            // Any nonzero value counts as 1, so setting 5 on an object that is already offline
            // changes nothing and announces nothing.
            changed = o->offline != (value != 0);
            o->offline = value != 0;
        } else if (same(property, kMIDIPropertyPrivate)) {
            changed = o->isPrivate != (value != 0);
            o->isPrivate = value != 0;
        } else {
            return kMIDIUnknownProperty;
        }
    }
    // Runs after the lock is released, as the backend's calls require. A change of offline takes
    // the same path as one of private.
    if (changed) {
        backends::endpointPrivacyChanged(ref);
        setupChanged();
    }
    return 0;
}

OSStatus MIDIObjectGetDataProperty(MIDIObjectRef ref, CFStringRef property, CFDataRef* outData)
{
    if (!outData)
        return kMIDIUnknownProperty;
    *outData = nullptr;
    std::vector<MIDIUniqueID> ids;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        const Object* o = find(ref);
        if (!o)
            return kMIDIObjectNotFound;
        // An empty list is treated like an unknown property, so data that is returned holds at
        // least one ID.
        if (!same(property, kMIDIPropertyConnectionUniqueID) || o->connectionIDs.empty())
            return kMIDIUnknownProperty;
        // Copied so that the CFData can be made without the lock. Each ID takes 4 bytes: three of
        // them give 12.
        ids = o->connectionIDs;
    }
    *outData = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(ids.data()),
        static_cast<CFIndex>(ids.size() * sizeof(MIDIUniqueID)));
    return *outData ? 0 : kMIDIUnknownProperty;
}
