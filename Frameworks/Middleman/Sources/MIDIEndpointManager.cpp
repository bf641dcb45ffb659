/*
 * Owns the program's CoreMIDI client and moves packets through it in both directions. Callbacks
 * find the single instance through an atomic pointer, and do nothing while it is null. Incoming
 * packets meet in readProc, which forwards those of the private destination to the sync source and
 * gives the others to the registered callbacks. Outgoing messages are built as packet lists on the
 * stack, and send passes them to each node of a destination list. destinationNames fills the ID
 * table that uniqueIDForIndex and indexForUniqueID read, so an index holds only until the next
 * call of it.
 */
#include "MIDIEndpointManager.h"

#include "Configuration.h"

#include <CoreAudio/HostTime.h>
#include <Foundation/Bundle.h>

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace
{

// Published after the instance is whole and cleared before it goes, for the callbacks.
std::atomic<MIDIEndpointManager*> gShared { nullptr };

// The sync destination's read reference: anything but the manager's address.
int gSyncDestinationTag = 0;
void* const kSyncDestinationRefCon = &gSyncDestinationTag;

QString localized(const char* key)
{
    return Foundation::Bundle::mainBundle()->localizedStringForKey(QString::fromLatin1(key));
}

// The CF string of text, released by the holder.
struct CFText {
    // The temporary UTF-8 bytes live until the call returns, which is enough because the CF string
    // copies them.
    explicit CFText(const QString& text)
        : ref(CFStringCreateWithCString(nullptr, text.toUtf8().constData(), kCFStringEncodingUTF8))
    {
    }
    ~CFText()
    {
        // Creation can fail and leave null, which CFRelease must not be given.
        if (ref)
            CFRelease(ref);
    }
    // A copy would release the same string twice.
    CFText(const CFText&) = delete;
    CFText& operator=(const CFText&) = delete;
    CFStringRef ref;
};

QString stringProperty(MIDIObjectRef object, CFStringRef property)
{
    CFStringRef value = nullptr;
    if (MIDIObjectGetStringProperty(object, property, &value) != 0 || !value)
        return {};
    // The maximum size does not count the terminating zero, hence the one more.
    const CFIndex size
        = CFStringGetMaximumSizeForEncoding(CFStringGetLength(value), kCFStringEncodingUTF8) + 1;
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    const bool ok = CFStringGetCString(value, bytes.data(), size, kCFStringEncodingUTF8);
    // The property call handed over a reference, so it is released here whether or not the
    // conversion worked.
    CFRelease(value);
    return ok ? QString::fromUtf8(bytes.constData()) : QString();
}

MIDIUniqueID uniqueIDOf(MIDIObjectRef object)
{
    SInt32 id = kMIDIInvalidUniqueID;
    if (MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id) != 0)
        return kMIDIInvalidUniqueID;
    return id;
}

// The device an endpoint or entity belongs to, or 0.
MIDIDeviceRef deviceOf(MIDIEndpointRef endpoint)
{
    // A virtual endpoint has no entity, so it ends here with 0 and its label goes without a device
    // name.
    MIDIEntityRef entity = 0;
    MIDIDeviceRef device = 0;
    if (MIDIEndpointGetEntity(endpoint, &entity) != 0 || !entity)
        return 0;
    if (MIDIEntityGetDevice(entity, &device) != 0)
        return 0;
    return device;
}

// The bytes a message with this status carries.
std::size_t messageLength(Byte status)
{
    // From 0xF0 up the whole byte names the message; below that the low four bits are the channel,
    // so ranges decide.
    if (status >= 0xF0) {
        switch (status) {
        // System exclusive has no fixed length.
        case 0xF0:
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;
        }
    }
    // Program change and channel pressure carry one data byte: 0xC5 gives 2, while 0x90 gives 3.
    return status >= 0xC0 && status < 0xE0 ? 2 : 3;
}

} // namespace

// ---- Destination lists

void MIDIDestinationList::add(MIDIUniqueID uniqueID)
{
    for (const Node* node = m_first; node; node = node->next)
        if (node->uniqueID == uniqueID)
            return;
    // The ID is resolved once, here; sending and flushing use the endpoint kept in the node.
    MIDIObjectRef object = 0;
    MIDIObjectType type = 0;
    if (MIDIObjectFindByUniqueID(uniqueID, &object, &type) != 0 || !object)
        return;
    m_first = new Node { object, uniqueID, m_first };
}

void MIDIDestinationList::remove(MIDIUniqueID uniqueID)
{
    // Walks the links rather than the nodes, so the first node is unlinked like any other. It can
    // stop at the first match because add keeps IDs unique.
    for (Node** link = &m_first; *link; link = &(*link)->next) {
        if ((*link)->uniqueID == uniqueID) {
            Node* gone = *link;
            *link = gone->next;
            delete gone;
            return;
        }
    }
}

void MIDIDestinationList::clear()
{
    while (m_first) {
        Node* gone = m_first;
        m_first = gone->next;
        delete gone;
    }
}

void MIDIDestinationList::flush() const
{
    // What the private destination already passed on waits at the sync source for its time.
    const MIDIEndpointManager* manager = MIDIEndpointManager::existingInstance();
    // Invalid without a manager or a private destination, and the extra flush below is then
    // skipped.
    const MIDIUniqueID internal = manager ? manager->privateDestinationUniqueID() : kMIDIInvalidUniqueID;
    for (const Node* node = m_first; node; node = node->next) {
        MIDIFlushOutput(node->endpoint);
        if (internal != kMIDIInvalidUniqueID && node->uniqueID == internal && manager->syncSource())
            MIDIFlushOutput(manager->syncSource());
    }
}

// ---- The instance

MIDIEndpointManager* MIDIEndpointManager::sharedInstance(bool withVirtualEndpoints)
{
    createSharedInstance(withVirtualEndpoints);
    return gShared.load(std::memory_order_acquire);
}

void MIDIEndpointManager::createSharedInstance(bool withVirtualEndpoints)
{
    if (gShared.load(std::memory_order_acquire))
        return;
    static std::mutex creation;
    const std::lock_guard<std::mutex> guard(creation);
    // Another thread may have made the instance while this one waited for the mutex.
    if (gShared.load(std::memory_order_acquire))
        return;
    // The release store pairs with the acquire loads: a thread that sees the pointer also sees the
    // finished object.
    gShared.store(new MIDIEndpointManager(withVirtualEndpoints), std::memory_order_release);
}

void MIDIEndpointManager::destroySharedInstance()
{
    // Cleared first, so that a callback from now on finds no instance; the destructor disposes
    // the client, which waits for a callback that is already running.
    delete gShared.exchange(nullptr, std::memory_order_acq_rel);
}

MIDIEndpointManager* MIDIEndpointManager::existingInstance()
{
    return gShared.load(std::memory_order_acquire);
}

MIDIEndpointManager::MIDIEndpointManager(bool withVirtualEndpoints)
{
    // Slot 0 stands for "None" and -1 ends the table, so until destinationNames has run every
    // index yields the invalid ID.
    std::fill(std::begin(m_destinationIDs), std::end(m_destinationIDs), kMIDIInvalidUniqueID);
    m_destinationIDs[1] = -1;
    // No reference is passed, as notifyProc looks the instance up itself.
    MIDIClientCreate(CFSTR("Sonavex MIDI Client"), notifyProc, nullptr, &m_client);
    MIDIInputPortCreate(m_client, CFSTR("Input Port"), readProc, nullptr, &m_inputPort);
    MIDIOutputPortCreate(m_client, CFSTR("Output Port"), &m_outputPort);
    if (!withVirtualEndpoints)
        return; // the first setup change connects the sources
    const CFText sourceName(localized("SonavexProSyncSource"));
    MIDISourceCreate(m_client, sourceName.ref, &m_syncSource);
    // The manager's address as the reference is how readProc recognises traffic to this
    // destination.
    MIDIDestinationCreate(
        m_client, CFSTR("Sonavex Private Destination"), readProc, this, &m_privateDestination);
    // Asks the system to hide this endpoint from other clients.
    MIDIObjectSetIntegerProperty(m_privateDestination, kMIDIPropertyPrivate, 1);
    const CFText destinationName(localized("SonavexProSyncDestination"));
    MIDIDestinationCreate(
        m_client, destinationName.ref, readProc, kSyncDestinationRefCon, &m_syncDestination);
    connectAllSources();
}

MIDIEndpointManager::~MIDIEndpointManager()
{
    // Disposing the client first stops the callbacks and waits for one in progress.
    if (m_client)
        MIDIClientDispose(m_client);
    for (auto& slot : m_inputCallbacks)
        slot.store(nullptr, std::memory_order_release);
    m_connectedSources.clear();
}

// ---- Destination list

QStringList MIDIEndpointManager::destinationNames()
{
    // Labels and table slots grow in step: the name at position i belongs to the ID in slot i.
    QStringList names { localized("None") };
    m_destinationIDs[0] = kMIDIInvalidUniqueID;
    int next = 1;
    bool warned = false;
    const ItemCount count = MIDIGetNumberOfDestinations();
    for (ItemCount i = 0; i < count; ++i) {
        const MIDIEndpointRef destination = MIDIGetDestination(i);
        // Sending to our own sync destination would come straight back as input.
        if (!destination || destination == m_syncDestination)
            continue;
        // The last ID goes into slot 254, which leaves slot 255 for the terminator.
        if (next > kMaxListedDestinations) {
            if (!warned)
                qWarning().noquote() << QStringLiteral(
                    "MIDI: only the first %1 of %2 destinations are listed")
                                            .arg(kMaxListedDestinations)
                                            .arg(count);
            warned = true;
            break;
        }
        QString label = stringProperty(destination, kMIDIPropertyName);
        // A port "Out 1" of a device "Box" is labelled "Box Out 1".
        if (const MIDIDeviceRef device = deviceOf(destination))
            label = stringProperty(device, kMIDIPropertyName) + QLatin1Char(' ') + label;
        CFDataRef connections = nullptr;
        if (MIDIObjectGetDataProperty(destination, kMIDIPropertyConnectionUniqueID, &connections) == 0
            && connections) {
            const CFIndex size = CFDataGetLength(connections);
            const UInt8* bytes = CFDataGetBytePtr(connections);
            bool firstName = true;
            // Each connection is a four-byte ID and an incomplete one at the end is ignored: 10
            // bytes give two IDs.
            for (CFIndex at = 0; size >= 4 && at + 4 <= size; at += 4) {
                MIDIUniqueID id = 0;
                // Copied out because the data need not be aligned for an integer.
                std::memcpy(&id, bytes + at, sizeof id);
                MIDIObjectRef object = 0;
                MIDIObjectType type = 0;
                if (MIDIObjectFindByUniqueID(id, &object, &type) != 0 || !object)
                    continue;
                QString name;
                // An external endpoint goes by its device's name; its own name serves when there
                // is none, and for the other types.
                if (type == kMIDIObjectType_ExternalSource || type == kMIDIObjectType_ExternalDestination) {
                    if (const MIDIDeviceRef device = deviceOf(object))
                        name = stringProperty(device, kMIDIPropertyName);
                }
                if (name.isEmpty())
                    name = stringProperty(object, kMIDIPropertyName);
                // Two connected objects make "Box Out 1:  Synth, Drums".
                label += (firstName ? QStringLiteral(":  ") : QStringLiteral(", ")) + name;
                firstName = false;
            }
            CFRelease(connections);
        }
        m_destinationIDs[next++] = uniqueIDOf(destination);
        names.append(label);
    }
    // IDs of an earlier, longer list may remain beyond this slot; the look-ups stop here and do
    // not reach them.
    m_destinationIDs[next] = -1;
    return names;
}

MIDIUniqueID MIDIEndpointManager::uniqueIDForIndex(int index) const
{
    if (index <= 0 || index >= kDestinationTableSize)
        return kMIDIInvalidUniqueID;
    // Walks up to the index to make sure the list does not end before it: with three destinations
    // the terminator is in slot 4, so index 6 yields the invalid ID.
    for (int i = 1; i <= index; ++i)
        if (m_destinationIDs[i] == -1)
            return kMIDIInvalidUniqueID;
    return m_destinationIDs[index];
}

int MIDIEndpointManager::indexForUniqueID(MIDIUniqueID uniqueID) const
{
    // The bound is tested before the slot is read. Slot 0 is passed over, so the answer is a real
    // destination's index or -1.
    for (int i = 0; i < kDestinationTableSize && m_destinationIDs[i] != -1; ++i)
        if (i > 0 && m_destinationIDs[i] == uniqueID)
            return i;
    return -1;
}

// ---- Own endpoints and input

MIDIUniqueID MIDIEndpointManager::privateDestinationUniqueID() const
{
    return m_privateDestination ? uniqueIDOf(m_privateDestination) : kMIDIInvalidUniqueID;
}

void MIDIEndpointManager::addInputCallback(MIDIInputCallback callback)
{
    if (!callback)
        return;
    for (const auto& slot : m_inputCallbacks)
        if (slot.load(std::memory_order_acquire) == callback)
            return;
    for (auto& slot : m_inputCallbacks) {
        // A failed exchange overwrites the expected value with what the slot holds, so it is set
        // anew for each slot. If all slots are taken, the callback is not added.
        MIDIInputCallback empty = nullptr;
        if (slot.compare_exchange_strong(empty, callback, std::memory_order_acq_rel))
            return;
    }
}

void MIDIEndpointManager::removeInputCallback(MIDIInputCallback callback)
{
    for (auto& slot : m_inputCallbacks) {
        // Reset for each slot for the same reason; without it a later exchange could clear another
        // callback.
        MIDIInputCallback listed = callback;
        slot.compare_exchange_strong(listed, nullptr, std::memory_order_acq_rel);
    }
}

void MIDIEndpointManager::connectAllSources()
{
    // Old connections go first, so a repeated call does not leave a source that has since vanished
    // in the list.
    for (MIDIEndpointRef source : m_connectedSources)
        MIDIPortDisconnectSource(m_inputPort, source);
    m_connectedSources.clear();
    // The test comes before the decrement, so the unsigned index ends after 0 without running on
    // from a wrapped value.
    for (ItemCount index = MIDIGetNumberOfSources(); index-- > 0;) {
        const MIDIEndpointRef source = MIDIGetSource(index);
        // Listening to our own sync source would bring back everything sent through the private
        // destination.
        if (!source || source == m_syncSource)
            continue;
        // The endpoint itself is the connection reference; readProc passes it on, which tells a
        // callback where the packets came from.
        MIDIPortConnectSource(
            m_inputPort, source, reinterpret_cast<void*>(static_cast<std::uintptr_t>(source)));
        m_connectedSources.push_back(source);
    }
}

void MIDIEndpointManager::readProc(const MIDIPacketList* packets, void* readRefCon, void* sourceConnection)
{
    // Null while the constructor still runs and once destruction has begun, so packets arriving
    // then are dropped.
    MIDIEndpointManager* self = existingInstance();
    if (!self || !packets)
        return;
    if (readRefCon == self) {
        // Sent to the private destination: out through the public sync source.
        if (self->m_syncSource)
            MIDIReceived(self->m_syncSource, packets);
        return;
    }
    // Each slot is loaded once into a local, so a removal between the test and the call cannot
    // turn it into null.
    for (const auto& slot : self->m_inputCallbacks)
        if (MIDIInputCallback callback = slot.load(std::memory_order_acquire))
            callback(packets, sourceConnection);
}

void MIDIEndpointManager::notifyProc(const MIDINotification* message, void*)
{
    MIDIEndpointManager* self = existingInstance();
    // Other notifications are ignored; a setup change is the one that calls for reconnecting.
    if (!self || !message || message->messageID != kMIDIMsgSetupChanged)
        return;
    if (const auto configuration = Configuration::configuration())
        configuration->syncChanged();
    self->connectAllSources();
}

// ---- Sending

void MIDIEndpointManager::send(const MIDIDestinationList& destinations, const MIDIPacketList* packets)
{
    // The full form is asked for, which matters only when no instance exists yet.
    MIDIEndpointManager* self = sharedInstance(true);
    for (const MIDIDestinationList::Node* node = destinations.first(); node; node = node->next)
        MIDISend(self->m_outputPort, node->endpoint, packets);
}

void MIDIEndpointManager::sendMessage(
    const MIDIDestinationList& destinations, UInt64 hostTime, Byte status, Byte data1, Byte data2)
{
    // Aligned so that the raw bytes can be used as a packet list in place.
    alignas(8) Byte buffer[kSendBufferSize];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    const Byte bytes[3] = { status, data1, data2 };
    const MIDITimeStamp stamp = hostTime ? hostTime : AudioGetCurrentHostTime();
    // The status decides how many of the three bytes go out: 0xF8 sends one, 0xF2 all three.
    MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), stamp, messageLength(status), bytes);
    send(destinations, list);
}

void MIDIEndpointManager::sendBytes(
    const MIDIDestinationList& destinations, UInt64 hostTime, const Byte* bytes, std::size_t count)
{
    // The limit is 1024 - 4 - 8 - 2 = 1010 bytes.
    if (!bytes || count > kMaxSendBytes)
        return;
    alignas(8) Byte buffer[kSendBufferSize];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    // Null means that the packet did not fit, and then nothing is sent.
    if (!MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list),
            hostTime ? hostTime : AudioGetCurrentHostTime(), count, bytes))
        return;
    send(destinations, list);
}
