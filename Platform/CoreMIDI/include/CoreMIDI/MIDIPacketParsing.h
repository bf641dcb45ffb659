#pragma once
// Reading packet lists and raw MIDI event bytes that came from outside (another program, a
// caller's buffer). Every length is checked against the bytes there are; time is linear in size.

#include <CoreMIDI/MIDIServices.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace midipackets
{

// Size of a packet's header: time stamp and length.
constexpr std::size_t kPacketHeaderSize = sizeof(MIDITimeStamp) + sizeof(UInt16);
constexpr std::size_t kListHeaderSize = sizeof(UInt32);

// Calls visit(timeStamp, bytes, length) for each whole packet of the list in the size bytes at
// data; stops at the first packet that does not fit. Answers the number of packets visited.
template <typename Visit> std::size_t forEachPacket(const void* data, std::size_t size, Visit&& visit);

// The byte size of the packets of list that fit in size bytes (header included), counting at
// most the list's own count; 0 when not even the header fits.
std::size_t wholeListSize(const MIDIPacketList* list, std::size_t size) noexcept;

// How many bytes the MIDI message starting with status takes, with status; 0 for a data byte
// or an undefined status; -1 for system exclusive (up to and with 0xF7).
int messageLength(Byte status) noexcept;

// Splits one raw event (bytes as a MIDI port delivers them) into complete messages, calling
// visit(bytes, length) for each; running status is not carried between events, and a message cut
// short by the end of the event is dropped. Linear in size.
template <typename Visit> void forEachMessage(const Byte* bytes, std::size_t size, Visit&& visit);

// Unique IDs written as decimal text (a port's metadata): at most 64, separated by blanks or
// commas; what is no number in the SInt32 range, or 0, is skipped.
std::vector<MIDIUniqueID> parseUniqueIDs(std::string_view text);

// ---- implementation

template <typename Visit> std::size_t forEachPacket(const void* data, std::size_t size, Visit&& visit)
{
    const Byte* p = static_cast<const Byte*>(data);
    if (!p || size < kListHeaderSize)
        return 0;
    UInt32 count = 0;
    __builtin_memcpy(&count, p, sizeof count);
    std::size_t at = kListHeaderSize, visited = 0;
    for (UInt32 i = 0; i < count; ++i) {
        if (size - at < kPacketHeaderSize)
            break;
        MIDITimeStamp stamp = 0;
        UInt16 length = 0;
        __builtin_memcpy(&stamp, p + at, sizeof stamp);
        __builtin_memcpy(&length, p + at + sizeof stamp, sizeof length);
        at += kPacketHeaderSize;
        if (size - at < length)
            break;
        visit(stamp, p + at, static_cast<std::size_t>(length));
        at += length;
        ++visited;
    }
    return visited;
}

template <typename Visit> void forEachMessage(const Byte* bytes, std::size_t size, Visit&& visit)
{
    std::size_t at = 0;
    while (at < size) {
        const int length = messageLength(bytes[at]);
        if (length == 0) {
            ++at; // stray data byte or undefined status
            continue;
        }
        if (length < 0) {
            std::size_t end = at + 1;
            while (end < size && bytes[end] != 0xF7 && bytes[end] < 0x80)
                ++end;
            if (end < size && bytes[end] == 0xF7) {
                visit(bytes + at, end + 1 - at);
                at = end + 1;
            } else {
                at = end; // unterminated: dropped
            }
            continue;
        }
        if (size - at < static_cast<std::size_t>(length))
            return;
        bool whole = true;
        for (int k = 1; k < length; ++k)
            whole = whole && bytes[at + k] < 0x80;
        if (whole) {
            visit(bytes + at, static_cast<std::size_t>(length));
            at += static_cast<std::size_t>(length);
        } else {
            ++at;
        }
    }
}

} // namespace midipackets
