/*
 * Connects a control surface to MIDI in both directions and creates such devices. Incoming packets
 * are either parsed as they arrive or copied into a list that waits for ReceiveDeferredEvents,
 * which lets the client choose when they are handled. Outgoing updates collect in the transmit
 * list and leave together when Transmit is called. The registrar part picks a factory by type name
 * or by looking for endpoints that match, then creates, connects and initializes the device in
 * that order.
 */
#include "QZMIDIDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace QZControlSurface
{

using QZMIDIUtilities::MIDIEventList;

// ---- MIDIDevice

MIDIDevice::MIDIDevice()
    : mDeferralLock(new Synchronizable)
{
}

MIDIDevice::~MIDIDevice()
{
    // The input port goes first, because packets arriving through it may use the deferral lock
    // deleted next.
    Disconnect();
    delete mDeferralLock;
}

// The two zeros ask the connection to create its own MIDI client and output port. Initialize runs
// only once both directions are connected, so an override can already send.
bool MIDIDevice::Connect(MIDIEndpointRef source, MIDIEndpointRef destination)
{
    return ConnectToEndpoints(source, destination, 0, 0) == 0 && Initialize();
}

bool MIDIDevice::Initialize()
{
    return true;
}

// Packets still waiting were meant for the old client and are dropped. The deferral lock is
// released before the base class does its part, so the two steps do not nest their locks.
void MIDIDevice::SetClient(Client* client, bool ownsClient)
{
    {
        const SynchronizableScope hold(*mDeferralLock);
        mDeferredPackets.Reset();
    }
    DeviceBase::SetClient(client, ownsClient);
}

void MIDIDevice::Receive(const MIDIPacketList* list)
{
    if (mDeferReceivedEvents.load(std::memory_order_acquire))
        DeferPacketList(list);
    else
        HandlePacketList(list);
}

// The packet list belongs to the caller and is good only during the call, hence the copy. The
// client is told only when the waiting list goes from empty to filled: three packets arriving at
// an empty list cause one call, and further ones cause none until the list has been drained.
void MIDIDevice::DeferPacketList(const MIDIPacketList* list)
{
    bool tell = false;
    {
        const SynchronizableScope hold(*mDeferralLock);
        const bool wasEmpty = mDeferredPackets.PacketCount() == 0;
        const MIDIPacket* packet = &list->packet[0];
        // Packets vary in length, so MIDIPacketNext finds the next one; indexing the array would
        // not.
        for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
            if (packet->length > 0)
                mDeferredPackets.AddEvent(packet->timeStamp, std::uint32_t(packet->length), packet->data);
        // Counted again, because the list may have held only empty packets or memory may have run
        // out.
        tell = wasEmpty && mDeferredPackets.PacketCount() > 0;
    }
    // Called with the lock released, so the client may call ReceiveDeferredEvents straight from
    // this notification.
    if (tell)
        GetClient()->DeferredEventsPending();
}

// Moves the waiting packets into a local list under the lock and parses them after letting go.
// Handlers can therefore take their time while the receive thread goes on deferring new packets.
void MIDIDevice::ReceiveDeferredEvents()
{
    MIDIEventList taken;
    {
        const SynchronizableScope hold(*mDeferralLock);
        if (mDeferredPackets.PacketCount() == 0)
            return;
        // Without memory for the copy the packets stay where they are, and a later call can still
        // deliver them.
        if (!taken.CopyContentsFrom(mDeferredPackets))
            return;
        // The empty list also means that the next deferred packet notifies the client again.
        mDeferredPackets.Reset();
    }
    HandlePacketList(taken.List());
}

// A snapshot: the receive thread may add packets as soon as the lock is released.
std::uint32_t MIDIDevice::DeferredPacketCount()
{
    const SynchronizableScope hold(*mDeferralLock);
    return mDeferredPackets.PacketCount();
}

// The list is emptied whatever Send returns, so no event goes out twice.
void MIDIDevice::Transmit()
{
    MIDIEventList& list = TransmitList();
    if (list.PacketCount() > 0)
        list.Send(mOutputPort, mDestination);
    list.Reset();
}

// This form and the similar ones below append to the transmit list; nothing reaches the surface
// until Transmit. The forms that take a list do the actual encoding, which lets the same message
// be built into another list.
void MIDIDevice::UpdateMute(std::uint32_t strip, bool on)
{
    UpdateMute(strip, on, TransmitList());
}
void MIDIDevice::UpdateSolo(std::uint32_t strip, bool on)
{
    UpdateSolo(strip, on, TransmitList());
}
void MIDIDevice::UpdateRecordArm(std::uint32_t strip, bool on)
{
    UpdateRecordArm(strip, on, TransmitList());
}
void MIDIDevice::UpdateSelect(std::uint32_t strip, bool on)
{
    UpdateSelect(strip, on, TransmitList());
}
void MIDIDevice::UpdateLabel(std::uint32_t strip, const char* text)
{
    UpdateLabel(strip, text, TransmitList());
}
void MIDIDevice::UpdateLevel(std::uint32_t strip, float fader)
{
    UpdateLevel(strip, fader, TransmitList());
}
void MIDIDevice::UpdatePan(std::uint32_t strip, float knob)
{
    UpdatePan(strip, knob, TransmitList());
}
void MIDIDevice::UpdateMasterLevel(float fader)
{
    UpdateMasterLevel(fader, TransmitList());
}
void MIDIDevice::UpdateRecord(bool on)
{
    UpdateRecord(on, TransmitList());
}
void MIDIDevice::UpdatePlay(bool on)
{
    UpdatePlay(on, TransmitList());
}
void MIDIDevice::UpdatePause(bool on)
{
    UpdatePause(on, TransmitList());
}
void MIDIDevice::UpdateStop(bool on)
{
    UpdateStop(on, TransmitList());
}
void MIDIDevice::UpdateFastForward(bool on)
{
    UpdateFastForward(on, TransmitList());
}
void MIDIDevice::UpdateRewind(bool on)
{
    UpdateRewind(on, TransmitList());
}

// These three default to nothing, so a surface without such lights or displays need not override
// them.
void MIDIDevice::UpdateRecordArm(std::uint32_t, bool, MIDIEventList&) { }
void MIDIDevice::UpdateSelect(std::uint32_t, bool, MIDIEventList&) { }
void MIDIDevice::UpdateLabel(std::uint32_t, const char*, MIDIEventList&) { }

// ---- MIDIDeviceFactory

bool MIDIDeviceFactory::LooksLikeDeviceEndpoint(MIDIEndpointRef endpoint)
{
    // An endpoint is recognized by what is connected to it: the property holds the unique IDs of
    // the connected objects, and one matching name among them is enough.
    CFDataRef data = nullptr;
    if (MIDIObjectGetDataProperty(endpoint, kMIDIPropertyConnectionUniqueID, &data) != 0 || !data)
        return false;
    bool found = false;
    if (CFGetTypeID(data) == CFDataGetTypeID()) {
        const CFIndex length = CFDataGetLength(data);
        const UInt8* bytes = CFDataGetBytePtr(data);
        // Whole IDs only: 10 bytes hold two of 4 bytes each, and the last 2 bytes are ignored.
        const CFIndex count = length / CFIndex(sizeof(MIDIUniqueID));
        for (CFIndex i = 0; i < count && !found; ++i) {
            MIDIUniqueID id = kMIDIInvalidUniqueID;
            // Copied out because the data need not be aligned for a MIDIUniqueID.
            std::memcpy(&id, bytes + i * CFIndex(sizeof id), sizeof id);
            MIDIObjectRef object = 0;
            MIDIObjectType type = kMIDIObjectType_Other;
            if (MIDIObjectFindByUniqueID(id, &object, &type) == 0 && object)
                found = LooksLikeDevice(object);
        }
    }
    // The property call hands over a reference, so it is released here whether or not the type
    // fitted.
    CFRelease(data);
    return found;
}

bool MIDIDeviceFactory::LooksLikeDevice(MIDIObjectRef object)
{
    CFStringRef name = nullptr;
    if (MIDIObjectGetStringProperty(object, kMIDIPropertyName, &name) != 0 || !name)
        return false;
    const bool looks = LooksLikeDeviceNamed(name);
    CFRelease(name);
    return looks;
}

// Case matters in the comparison. The text must fit in 1023 bytes of UTF-8; a longer value fails
// to convert and counts as not containing the needle.
bool MIDIDeviceFactory::StringPropertyContains(MIDIObjectRef object, CFStringRef property, const char* needle)
{
    CFStringRef value = nullptr;
    if (!needle || MIDIObjectGetStringProperty(object, property, &value) != 0 || !value)
        return false;
    char text[1024];
    const bool converted = CFStringGetCString(value, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(value);
    return converted && std::strstr(text, needle) != nullptr;
}

// ---- MIDIDeviceRegistrar

MIDIDevice* MIDIDeviceRegistrar::ConnectAndInitialize(
    MIDIDeviceFactory& factory, MIDIEndpointRef source, MIDIEndpointRef destination)
{
    // Kept under its base type as well, so that a device of the wrong kind can still be deleted
    // after the cast has given null.
    Device* made = factory.Create();
    if (!made)
        return nullptr;
    auto* device = dynamic_cast<MIDIDevice*>(made);
    if (!device || device->ConnectToEndpoints(source, destination, 0, 0) != 0 || !device->Initialize()) {
        delete made;
        return nullptr;
    }
    return device;
}

// Each ID must name an endpoint of the right direction. A destination's ID given as the input is
// refused, even though the lookup itself succeeds.
Device* MIDIDeviceRegistrar::CreateSpecificTargetted(
    const char* typeName, MIDIUniqueID inputUniqueID, MIDIUniqueID outputUniqueID)
{
    MIDIObjectRef source = 0, destination = 0;
    MIDIObjectType sourceType = kMIDIObjectType_Other, destinationType = kMIDIObjectType_Other;
    if (MIDIObjectFindByUniqueID(inputUniqueID, &source, &sourceType) != 0 || !source
        || sourceType != kMIDIObjectType_Source)
        return nullptr;
    if (MIDIObjectFindByUniqueID(outputUniqueID, &destination, &destinationType) != 0 || !destination
        || destinationType != kMIDIObjectType_Destination)
        return nullptr;
    return CreateSpecificTargetted(typeName, MIDIEndpointRef(source), MIDIEndpointRef(destination));
}

Device* MIDIDeviceRegistrar::CreateSpecificTargetted(
    const char* typeName, MIDIEndpointRef source, MIDIEndpointRef destination)
{
    // The cast turns null into null, so an unknown type name and a factory that is not for MIDI
    // end the same way.
    auto* factory = dynamic_cast<MIDIDeviceFactory*>(DeviceRegistrar::FindFactory(typeName));
    if (!factory)
        return nullptr;
    return ConnectAndInitialize(*factory, source, destination);
}

Device* MIDIDeviceRegistrar::CreateDefaultMIDI()
{
    // The first call asks for the number, the second fills the vector. Taking the smaller count
    // keeps the loop within the filled entries if the number changed in between.
    std::vector<DeviceFactory*> factories(DeviceRegistrar::GetFactories(nullptr, 0));
    factories.resize(std::min<std::size_t>(
        factories.size(), DeviceRegistrar::GetFactories(factories.data(), factories.size())));
    // Factories are tried in the registrar's order. One that lacks a matching endpoint, or whose
    // device fails to connect or initialize, is passed over for the next.
    for (DeviceFactory* candidate : factories) {
        auto* factory = dynamic_cast<MIDIDeviceFactory*>(candidate);
        if (!factory)
            continue;
        // The two directions are searched separately, and the first match in each is taken.
        MIDIEndpointRef destination = 0, source = 0;
        for (ItemCount i = 0, n = MIDIGetNumberOfDestinations(); i < n && !destination; ++i)
            if (factory->LooksLikeDeviceEndpoint(MIDIGetDestination(i)))
                destination = MIDIGetDestination(i);
        if (!destination)
            continue;
        for (ItemCount i = 0, n = MIDIGetNumberOfSources(); i < n && !source; ++i)
            if (factory->LooksLikeDeviceEndpoint(MIDIGetSource(i)))
                source = MIDIGetSource(i);
        if (!source)
            continue;
        if (MIDIDevice* device = ConnectAndInitialize(*factory, source, destination))
            return device;
    }
    return nullptr;
}

} // namespace QZControlSurface
