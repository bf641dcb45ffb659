#pragma once
// The library's small MIDI layer: a growable byte buffer, a builder of packet lists for sending, a
// receiver that splits incoming packet lists into whole MIDI messages (collecting system exclusive
// across packets), a transmitter owning an output port and a destination, and a connection joining
// the two to one pair of endpoints.
//
// Incoming MIDI is untrusted: a system-exclusive message longer than kMaxSysexBytes is dropped up
// to its closing F7, and a message cut off by the end of its packet is dropped.

#include <CoreMIDI/CoreMIDI.h>

#include <atomic>
#include <cstdint>

namespace QZMIDIUtilities
{

// Bytes from the C allocator. Capacity stays above the size in use and never shrinks.
class DynamicBuffer
{
public:
    explicit DynamicBuffer(std::uint32_t initialCapacity = 1024);
    virtual ~DynamicBuffer();
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;

    // Doubles the capacity until it exceeds n; answers the capacity, which is still not above n
    // when the memory could not be had.
    std::uint32_t EnsureCapacity(std::uint32_t n);
    // False, leaving the size as it was, when the memory could not be had.
    bool SetSize(std::uint32_t n);
    // False, leaving this buffer as it was, when the memory could not be had.
    bool CopyContentsFrom(const DynamicBuffer& other);

    Byte* Bytes() const { return mBytes; }
    std::uint32_t Capacity() const { return mCapacity; }
    std::uint32_t Size() const { return mSize; }

protected:
    Byte* mBytes;
    std::uint32_t mCapacity;
    std::uint32_t mSize = 0;
};

// One packet list laid out as MIDISend takes it: a 4-byte count, then packets of {8-byte time
// stamp, 2-byte length, the bytes}, with no padding.
class MIDIEventList : public DynamicBuffer
{
public:
    MIDIEventList();
    // Size 4, count 0; keeps the capacity.
    void Reset();
    // False, with the list unchanged, when length does not fit a packet or memory is short.
    bool AddEvent(MIDITimeStamp timeStamp, std::uint32_t length, const Byte* bytes);
    // The bytes as length further int arguments, each taken as its low 8 bits.
    bool AddEvent(MIDITimeStamp timeStamp, std::uint32_t length, ...);
    // Reserves a packet of length bytes and answers its header; the caller writes the bytes into
    // its data and calls FinishAddingEvent(). Null when it does not fit.
    MIDIPacket* BeginAddingEvent(MIDITimeStamp timeStamp, std::uint32_t length);
    void FinishAddingEvent();
    // MIDISend's status; the list is kept (callers Reset).
    OSStatus Send(MIDIPortRef port, MIDIEndpointRef destination) const;

    std::uint32_t PacketCount() const;
    const MIDIPacketList* List() const { return reinterpret_cast<const MIDIPacketList*>(mBytes); }
};

class MIDIReceiver
{
public:
    // Longest system-exclusive message collected, F0 and F7 included: the most a message length
    // tells, well above any surface's.
    static constexpr std::uint32_t kMaxSysexBytes = 0xFFFF;

    MIDIReceiver();
    virtual ~MIDIReceiver();
    MIDIReceiver(const MIDIReceiver&) = delete;
    MIDIReceiver& operator=(const MIDIReceiver&) = delete;

    // Thread of the packet list (the MIDI receive thread, or the host's for deferred packets).
    virtual void HandleCompleteMessage(MIDITimeStamp timeStamp, std::uint16_t length, const Byte* bytes);
    virtual void HandleCompleteMessage(std::uint16_t length, const Byte* bytes);
    // Splits the bytes of one packet into whole messages.
    virtual void HandleBytes(MIDITimeStamp timeStamp, std::uint16_t length, const Byte* bytes);
    virtual void Receive(const MIDIPacketList* list);

    // With a null client makes and owns one. The first failing status, else 0.
    OSStatus ConnectToSource(MIDIEndpointRef source, MIDIClientRef client);
    void Disconnect();
    static void ReceiveHelper(const MIDIPacketList* list, void* readProcRefCon, void* srcConnRefCon);
    void HandlePacketList(const MIDIPacketList* list);
    // Any thread: a surface's connection exchange turns delivery on while packets arrive.
    void SetSysexDelivery(bool on) { mDeliverSysex.store(on, std::memory_order_relaxed); }
    bool SysexDelivery() const { return mDeliverSysex.load(std::memory_order_relaxed); }
    // Bytes held for the open system-exclusive message, for checks of its bound.
    std::uint32_t SysexCapacity() const { return mSysex.Capacity(); }

protected:
    // False when the message is over its bound or memory is short: it is then dropped.
    bool AccumulateSysex(const Byte* bytes, std::uint32_t count);
    bool AccumulateSysex(Byte byte);
    OSStatus MakeClient();
    OSStatus MakeInputPort(MIDIEndpointRef source);

    MIDIClientRef mMIDIClient = 0;
    bool mOwnsMIDIClient = false;
    MIDIPortRef mInputPort = 0;
    std::atomic<bool> mDeliverSysex { true };
    bool mInSysex = false;
    // The open message went over its bound: its bytes are dropped up to its F7.
    bool mDroppingSysex = false;
    MIDITimeStamp mSysexStart = 0;
    DynamicBuffer mSysex;
};

class MIDITransmitter
{
public:
    MIDITransmitter();
    virtual ~MIDITransmitter();
    MIDITransmitter(const MIDITransmitter&) = delete;
    MIDITransmitter& operator=(const MIDITransmitter&) = delete;

    // Null client or port: makes and owns one. The first failing status, else 0.
    OSStatus ConnectToDestination(MIDIEndpointRef destination, MIDIClientRef client, MIDIPortRef port);

    MIDIEventList& TransmitList() { return mTransmitList; }
    MIDIPortRef OutputPort() const { return mOutputPort; }
    MIDIEndpointRef Destination() const { return mDestination; }

protected:
    MIDIClientRef mTransmitClient = 0;
    bool mOwnsTransmitClient = false;
    MIDIPortRef mOutputPort = 0;
    bool mOwnsOutputPort = false;
    MIDIEndpointRef mDestination = 0;
    MIDIEventList mTransmitList;
};

class MIDIConnection : public MIDIReceiver, public MIDITransmitter
{
public:
    // Null client: the receiver's own; null port: an own output port on it. The first failing
    // status, else 0; what was made so far stays, for the destructor.
    OSStatus ConnectToEndpoints(
        MIDIEndpointRef source, MIDIEndpointRef destination, MIDIClientRef client, MIDIPortRef port);
};

// Names given to the MIDI layer.
extern const char* const kClientName;
extern const char* const kInputPortName;
extern const char* const kOutputPortName;

} // namespace QZMIDIUtilities
