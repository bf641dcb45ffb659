/*
 * Builds, sends, receives and splits MIDI data. An event list is a growable byte buffer laid out
 * as a MIDIPacketList, so it can be passed to MIDISend as it stands. The receiver takes packets
 * from its input port, cuts them into complete messages and carries an unfinished system exclusive
 * message over from one packet to the next. The transmitter holds the output port and destination,
 * and the connection joins both on one MIDI client. Clients and ports created here are disposed of
 * here; borrowed ones are left to their owners.
 */
#include "QZMIDIUtilities.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace QZMIDIUtilities
{

const char* const kClientName = "Mixing Console Control Surface";
const char* const kInputPortName = "Input port";
const char* const kOutputPortName = "Output port";

namespace
{

constexpr std::uint32_t kInitialCapacity = 1024;
// 8 bytes of time and 2 of length make 10, the offset of the data within a packet. The size of
// MIDIPacket itself would not do, as it includes a data array.
constexpr std::uint32_t kPacketHeaderBytes = sizeof(MIDITimeStamp) + sizeof(UInt16);
constexpr std::uint32_t kCountBytes = sizeof(UInt32);

// May return null, so callers test the name before releasing it.
CFStringRef makeName(const char* text)
{
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// Real-time bytes may appear in the middle of a system exclusive message, where they are delivered
// on their own. The undefined 0xF9 and 0xFD are not among them.
bool isRealTime(Byte b)
{
    return b == 0xF8 || b == 0xFA || b == 0xFB || b == 0xFC || b == 0xFE || b == 0xFF;
}

// Bytes of the message a status starts, status included; 0 for one skipped on its own.
std::uint32_t messageSize(Byte status)
{
    // The caller has already ruled out data bytes, so this covers 0x80 to 0xBF and 0xE0 to 0xEF.
    // The next test is then left with 0xC0 to 0xDF.
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0))
        return 3;
    if (status < 0xE0)
        return 2;
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return 1;
    default:
        return 0;
    }
}

} // namespace

// ---- DynamicBuffer

DynamicBuffer::DynamicBuffer(std::uint32_t initialCapacity)
    : mBytes(static_cast<Byte*>(std::malloc(initialCapacity ? initialCapacity : 1)))
    , mCapacity(mBytes ? (initialCapacity ? initialCapacity : 1) : 0)
{
}

DynamicBuffer::~DynamicBuffer()
{
    std::free(mBytes);
}

// Keeps the capacity strictly above n: asking for 1024 with 1024 in hand grows the buffer to 2048.
// Failure shows as a result that is not greater than n, with the old contents intact.
std::uint32_t DynamicBuffer::EnsureCapacity(std::uint32_t n)
{
    if (n < mCapacity)
        return mCapacity;
    // 64 bits let the doubling run past the 32-bit limit, where it is caught below; in 32 bits it
    // would wrap to 0 and never end.
    std::uint64_t capacity = mCapacity ? mCapacity : 1;
    while (n >= capacity)
        capacity *= 2;
    if (capacity > std::numeric_limits<std::uint32_t>::max())
        return mCapacity;
    auto* grown = static_cast<Byte*>(std::realloc(mBytes, capacity));
    // A failed realloc leaves the old block valid, so it stays in use.
    if (!grown)
        return mCapacity;
    mBytes = grown;
    mCapacity = static_cast<std::uint32_t>(capacity);
    return mCapacity;
}

// On failure the old size stands. Bytes gained by growing are not initialized; the caller must
// write them.
bool DynamicBuffer::SetSize(std::uint32_t n)
{
    if (EnsureCapacity(n) <= n)
        return false;
    mSize = n;
    return true;
}

bool DynamicBuffer::CopyContentsFrom(const DynamicBuffer& other)
{
    // The copy is complete before the old block is freed, so running out of memory leaves this
    // buffer unchanged, and copying a buffer onto itself works.
    auto* copy = static_cast<Byte*>(std::malloc(other.mCapacity ? other.mCapacity : 1));
    if (!copy)
        return false;
    if (other.mSize)
        std::memcpy(copy, other.mBytes, other.mSize);
    std::free(mBytes);
    mBytes = copy;
    mCapacity = other.mCapacity ? other.mCapacity : 1;
    mSize = other.mSize;
    return true;
}

// ---- MIDIEventList

MIDIEventList::MIDIEventList()
    : DynamicBuffer(kInitialCapacity)
{
    Reset();
}

// An empty list is a packet count of zero in the first 4 bytes. The memory is kept for the next
// events.
void MIDIEventList::Reset()
{
    if (!SetSize(kCountBytes))
        return;
    const UInt32 zero = 0;
    std::memcpy(mBytes, &zero, sizeof zero);
}

std::uint32_t MIDIEventList::PacketCount() const
{
    // The size is below this only if no memory was ever obtained, and such a list counts as empty.
    if (mSize < kCountBytes)
        return 0;
    UInt32 count = 0;
    std::memcpy(&count, mBytes, sizeof count);
    return count;
}

// Reserves room and writes the header, but the packet is not counted until FinishAddingEvent.
// Between the two calls the caller fills in the data. The pointer lasts only until the buffer next
// grows, which may move it.
MIDIPacket* MIDIEventList::BeginAddingEvent(MIDITimeStamp timeStamp, std::uint32_t length)
{
    // The length field has 16 bits, so 65535 is the largest packet.
    if (mSize < kCountBytes || length > std::numeric_limits<UInt16>::max())
        return nullptr;
    const std::uint32_t at = mSize;
    // Summed in 64 bits so that the test sees the true size and not a wrapped one.
    if (std::uint64_t(at) + kPacketHeaderBytes + length >= std::numeric_limits<std::uint32_t>::max()
        || !SetSize(at + kPacketHeaderBytes + length))
        return nullptr;
    const UInt16 packetLength = static_cast<UInt16>(length);
    // Copied bytewise because packets can start at odd offsets: a 3-byte message after the count
    // ends at 4 + 10 + 3 = 17.
    std::memcpy(mBytes + at, &timeStamp, sizeof timeStamp);
    std::memcpy(mBytes + at + sizeof timeStamp, &packetLength, sizeof packetLength);
    return reinterpret_cast<MIDIPacket*>(mBytes + at);
}

void MIDIEventList::FinishAddingEvent()
{
    const UInt32 count = PacketCount() + 1;
    std::memcpy(mBytes, &count, sizeof count);
}

bool MIDIEventList::AddEvent(MIDITimeStamp timeStamp, std::uint32_t length, const Byte* bytes)
{
    MIDIPacket* packet = BeginAddingEvent(timeStamp, length);
    if (!packet)
        return false;
    if (length)
        std::memcpy(reinterpret_cast<Byte*>(packet) + kPacketHeaderBytes, bytes, length);
    FinishAddingEvent();
    return true;
}

// Takes the data as ints, exactly as many as length says; fewer would read arguments that are not
// there. Only the low 8 bits of each are kept, so 0x190 is stored as 0x90.
bool MIDIEventList::AddEvent(MIDITimeStamp timeStamp, std::uint32_t length, ...)
{
    MIDIPacket* packet = BeginAddingEvent(timeStamp, length);
    if (!packet)
        return false;
    Byte* data = reinterpret_cast<Byte*>(packet) + kPacketHeaderBytes;
    va_list arguments;
    va_start(arguments, length);
    for (std::uint32_t i = 0; i < length; ++i)
        data[i] = static_cast<Byte>(va_arg(arguments, int) & 0xFF);
    va_end(arguments);
    FinishAddingEvent();
    return true;
}

// Leaves the list as it is; emptying it is up to the caller.
OSStatus MIDIEventList::Send(MIDIPortRef port, MIDIEndpointRef destination) const
{
    return MIDISend(port, destination, List());
}

// ---- MIDIReceiver

MIDIReceiver::MIDIReceiver()
    : mSysex(kInitialCapacity)
{
}

MIDIReceiver::~MIDIReceiver()
{
    // The input port is disposed of before the client it was made from.
    Disconnect();
    if (mOwnsMIDIClient)
        MIDIClientDispose(mMIDIClient);
}

// The timed form passes on to the untimed one, so a derived class overrides whichever it needs. By
// default the message is discarded.
void MIDIReceiver::HandleCompleteMessage(MIDITimeStamp, std::uint16_t length, const Byte* bytes)
{
    HandleCompleteMessage(length, bytes);
}

void MIDIReceiver::HandleCompleteMessage(std::uint16_t, const Byte*) { }

void MIDIReceiver::Receive(const MIDIPacketList* list)
{
    HandlePacketList(list);
}

// A plain function, as the MIDI callback requires. The first reference is the receiver that
// MakeInputPort passed when it created the port.
void MIDIReceiver::ReceiveHelper(const MIDIPacketList* list, void* readProcRefCon, void*)
{
    if (list && readProcRefCon)
        static_cast<MIDIReceiver*>(readProcRefCon)->Receive(list);
}

void MIDIReceiver::HandlePacketList(const MIDIPacketList* list)
{
    if (!list)
        return;
    const MIDIPacket* packet = &list->packet[0];
    for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet)) {
        if (packet->length == 0)
            continue;
        HandleBytes(packet->timeStamp, packet->length, packet->data);
    }
}

// Once a message is being dropped, further pieces are refused until HandleBytes clears the flag at
// the closing F7 or the next F0.
bool MIDIReceiver::AccumulateSysex(const Byte* bytes, std::uint32_t count)
{
    if (mDroppingSysex)
        return false;
    const std::uint32_t at = mSysex.Size();
    // Subtracting from the bound avoids the overflow that at + count could have. It relies on the
    // stored size staying within the bound, which this test ensures.
    if (count > kMaxSysexBytes - at || !mSysex.SetSize(at + count)) {
        // Over its bound, or no memory: the message is dropped up to its F7.
        mDroppingSysex = true;
        mSysex.SetSize(0);
        return false;
    }
    if (count)
        std::memcpy(mSysex.Bytes() + at, bytes, count);
    return true;
}

bool MIDIReceiver::AccumulateSysex(Byte byte)
{
    return AccumulateSysex(&byte, 1);
}

// Only system exclusive data may span packets. F0 01 F8 02 F7 delivers F8 at once with the
// packet's time, then F0 01 02 F7 with the time at which the message began.
void MIDIReceiver::HandleBytes(MIDITimeStamp timeStamp, std::uint16_t length, const Byte* bytes)
{
    std::uint32_t left = length;
    const Byte* p = bytes;
    while (left > 0) {
        if (mInSysex) {
            std::uint32_t i = 0;
            while (i < left && p[i] != 0xF7 && !isRealTime(p[i]))
                ++i;
            if (i == left) {
                AccumulateSysex(p, left); // the message goes on in the next packet
                return;
            }
            if (p[i] == 0xF7) {
                // The closing F7 is part of the delivered message.
                AccumulateSysex(p, i + 1);
                // A dropped message, or one nobody wants, is still followed to its end, so parsing
                // resumes at the right byte.
                if (!mDroppingSysex && SysexDelivery())
                    HandleCompleteMessage(
                        mSysexStart, static_cast<std::uint16_t>(mSysex.Size()), mSysex.Bytes());
                mSysex.SetSize(0);
                mInSysex = false;
                mDroppingSysex = false;
            } else {
                // Stores what came before the real-time byte, possibly nothing, and stays inside
                // the message.
                AccumulateSysex(p, i);
                HandleCompleteMessage(timeStamp, 1, p + i);
            }
            p += i + 1;
            left -= i + 1;
            continue;
        }
        const Byte status = *p;
        if (status == 0xF0) {
            mSysex.SetSize(0);
            mDroppingSysex = false;
            mInSysex = true;
            mSysexStart = timeStamp;
            AccumulateSysex(status);
            ++p;
            --left;
            continue;
        }
        // A data byte here has no status of its own. From 90 3C 64 3E 64 one note message is
        // delivered, and the last two bytes are skipped.
        const std::uint32_t size = status < 0x80 ? 0 : messageSize(status);
        if (size == 0) {
            ++p; // no running status; undefined statuses and a stray F7 stand alone
            --left;
            continue;
        }
        if (size > left)
            return; // cut off by the end of the packet: the rest is dropped
        HandleCompleteMessage(timeStamp, static_cast<std::uint16_t>(size), p);
        p += size;
        left -= size;
    }
}

OSStatus MIDIReceiver::MakeClient()
{
    CFStringRef name = makeName(kClientName);
    MIDIClientRef client = 0;
    const OSStatus status = MIDIClientCreate(name, nullptr, nullptr, &client);
    if (name)
        CFRelease(name);
    // Ownership is recorded on success alone, so the destructor does not dispose of a client that
    // was not made.
    if (status == 0) {
        mMIDIClient = client;
        mOwnsMIDIClient = true;
    }
    return status;
}

OSStatus MIDIReceiver::MakeInputPort(MIDIEndpointRef source)
{
    CFStringRef name = makeName(kInputPortName);
    MIDIPortRef port = 0;
    OSStatus status = MIDIInputPortCreate(mMIDIClient, name, ReceiveHelper, this, &port);
    if (name)
        CFRelease(name);
    if (status != 0)
        return status;
    // Stored before the source is connected, so that Disconnect can still dispose of the port if
    // connecting fails.
    mInputPort = port;
    return MIDIPortConnectSource(port, source, nullptr);
}

// A client passed in is used but not owned; without one, a client is created and disposed of by
// the destructor.
OSStatus MIDIReceiver::ConnectToSource(MIDIEndpointRef source, MIDIClientRef client)
{
    if (client)
        mMIDIClient = client;
    else if (const OSStatus status = MakeClient(); status != 0)
        return status;
    return MakeInputPort(source);
}

// Clearing the port makes a second call do nothing, which matters because MIDIDevice's destructor
// and this class's both call it. The client survives, since only the destructor disposes of it.
void MIDIReceiver::Disconnect()
{
    if (mInputPort) {
        MIDIPortDispose(mInputPort);
        mInputPort = 0;
    }
}

// ---- MIDITransmitter

MIDITransmitter::MIDITransmitter() = default;

// The port goes before the client it may have been made from, and each only if it was created
// here.
MIDITransmitter::~MIDITransmitter()
{
    if (mOwnsOutputPort)
        MIDIPortDispose(mOutputPort);
    if (mOwnsTransmitClient)
        MIDIClientDispose(mTransmitClient);
}

OSStatus MIDITransmitter::ConnectToDestination(
    MIDIEndpointRef destination, MIDIClientRef client, MIDIPortRef port)
{
    if (client) {
        mTransmitClient = client;
    } else {
        CFStringRef name = makeName(kClientName);
        MIDIClientRef made = 0;
        const OSStatus status = MIDIClientCreate(name, nullptr, nullptr, &made);
        if (name)
            CFRelease(name);
        if (status != 0)
            return status;
        mTransmitClient = made;
        // Marked as soon as it exists, so the destructor also disposes of it when creating the
        // port fails afterwards.
        mOwnsTransmitClient = true;
    }
    if (port) {
        mOutputPort = port;
    } else {
        CFStringRef name = makeName(kOutputPortName);
        MIDIPortRef made = 0;
        const OSStatus status = MIDIOutputPortCreate(mTransmitClient, name, &made);
        if (name)
            CFRelease(name);
        if (status != 0)
            return status;
        mOutputPort = made;
        mOwnsOutputPort = true;
    }
    // Set only after everything else has succeeded.
    mDestination = destination;
    return 0;
}

// ---- MIDIConnection

OSStatus MIDIConnection::ConnectToEndpoints(
    MIDIEndpointRef source, MIDIEndpointRef destination, MIDIClientRef client, MIDIPortRef port)
{
    // The source side goes first because it creates the client when none was given. The
    // transmitter then borrows that client, so both directions share one and the transmitter does
    // not count it as its own.
    if (const OSStatus status = ConnectToSource(source, client); status != 0)
        return status;
    return ConnectToDestination(destination, client ? client : mMIDIClient, port);
}

} // namespace QZMIDIUtilities
