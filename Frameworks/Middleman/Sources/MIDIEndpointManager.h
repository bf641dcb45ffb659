#pragma once
// MIDIEndpointManager: the program's one MIDI client, with an input port that listens to every
// source and an output port for every send. The full form also owns a virtual sync source, a
// virtual sync destination and a private destination whose traffic leaves through the sync
// source. It keeps the destination list the playback API shows, and sends for MIDI sync.
//
// One process-wide instance, created and destroyed on the main thread (the middleman thread's
// start and stop run there). Read callbacks run on the MIDI receive thread, setup changes on the
// main thread; a callback that arrives without an instance does nothing.

#include <CoreMIDI/CoreMIDI.h>

#include <QStringList>

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <vector>

// Called on the MIDI receive thread with every incoming packet list and the source-connection
// reference of its input: the source endpoint for input-port traffic, null for the sync
// destination.
using MIDIInputCallback = void (*)(const MIDIPacketList* packets, void* sourceConnection);

// Where a sync signal goes: destinations by unique ID, the most recently added first.
class MIDIDestinationList
{
public:
    struct Node {
        MIDIEndpointRef endpoint = 0;
        MIDIUniqueID uniqueID = kMIDIInvalidUniqueID;
        Node* next = nullptr;
    };

    MIDIDestinationList() = default;
    MIDIDestinationList(const MIDIDestinationList&) = delete;
    MIDIDestinationList& operator=(const MIDIDestinationList&) = delete;
    ~MIDIDestinationList() { clear(); }

    // Adds the destination with that ID unless listed already or unknown to the MIDI layer.
    void add(MIDIUniqueID uniqueID);
    void remove(MIDIUniqueID uniqueID);
    void clear();
    // Drops what is still scheduled for every destination of the list.
    void flush() const;
    const Node* first() const { return m_first; }

private:
    Node* m_first = nullptr;
};

class MIDIEndpointManager
{
public:
    // Destinations listed at most: the table holds "None", the IDs and a terminator.
    static constexpr int kDestinationTableSize = 256;
    static constexpr int kMaxListedDestinations = kDestinationTableSize - 2;
    // Largest packet sendBytes takes: what a 1024-byte packet list holds after its headers.
    static constexpr std::size_t kSendBufferSize = 1024;
    static constexpr std::size_t kMaxSendBytes
        = kSendBufferSize - sizeof(UInt32) - sizeof(MIDITimeStamp) - sizeof(UInt16);

    // The instance, made first in the given form when there is none. Main thread.
    static MIDIEndpointManager* sharedInstance(bool withVirtualEndpoints);
    // Makes the instance in the given form unless there is one; the program asks for the reduced
    // form at launch, the middleman thread's start for the full one.
    static void createSharedInstance(bool withVirtualEndpoints = false);
    static void destroySharedInstance();
    // The instance or null, never making one; any thread.
    static MIDIEndpointManager* existingInstance();

    // The labels of the destination list, "None" first; refills the table behind it.
    QStringList destinationNames();
    // The unique ID behind label index of the last destinationNames(); kMIDIInvalidUniqueID for
    // "None" and for an index outside the list.
    MIDIUniqueID uniqueIDForIndex(int index) const;
    // The label index of that ID, or -1.
    int indexForUniqueID(MIDIUniqueID uniqueID) const;

    // The private destination's ID; kMIDIInvalidUniqueID in the reduced form.
    MIDIUniqueID privateDestinationUniqueID() const;
    // At most kMaxInputCallbacks; adding one listed already does nothing.
    void addInputCallback(MIDIInputCallback callback);
    void removeInputCallback(MIDIInputCallback callback);
    // Reconnects the input port to every source but our own sync source.
    void connectAllSources();

    // One packet of the bytes the status takes, at hostTime (0: now), to every destination of
    // the list. Any control thread; allocates nothing.
    static void sendMessage(
        const MIDIDestinationList& destinations, UInt64 hostTime, Byte status, Byte data1, Byte data2);
    // One packet of count bytes; nothing is sent for null bytes or more than kMaxSendBytes.
    static void sendBytes(
        const MIDIDestinationList& destinations, UInt64 hostTime, const Byte* bytes, std::size_t count);

    MIDIEndpointRef syncSource() const { return m_syncSource; }
    MIDIEndpointRef syncDestination() const { return m_syncDestination; }
    MIDIPortRef inputPort() const { return m_inputPort; }
    MIDIPortRef outputPort() const { return m_outputPort; }
    const std::vector<MIDIEndpointRef>& connectedSources() const { return m_connectedSources; }

    MIDIEndpointManager(const MIDIEndpointManager&) = delete;
    MIDIEndpointManager& operator=(const MIDIEndpointManager&) = delete;

private:
    explicit MIDIEndpointManager(bool withVirtualEndpoints);
    ~MIDIEndpointManager();

    static void readProc(const MIDIPacketList* packets, void* readRefCon, void* sourceConnection);
    static void notifyProc(const MIDINotification* message, void* refCon);
    static void send(const MIDIDestinationList& destinations, const MIDIPacketList* packets);

    MIDIClientRef m_client = 0;
    MIDIPortRef m_outputPort = 0;
    MIDIPortRef m_inputPort = 0;
    MIDIEndpointRef m_syncSource = 0;
    MIDIEndpointRef m_syncDestination = 0;
    MIDIEndpointRef m_privateDestination = 0;
    MIDIUniqueID m_destinationIDs[kDestinationTableSize] {};
    // Read by the receive thread while the main thread adds or removes: fixed slots, no lock.
    static constexpr std::size_t kMaxInputCallbacks = 8;
    std::atomic<MIDIInputCallback> m_inputCallbacks[kMaxInputCallbacks] {};
    std::vector<MIDIEndpointRef> m_connectedSources;
};
