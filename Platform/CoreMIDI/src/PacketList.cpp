/*
 * Builds packet lists in a caller's buffer, measures them, and reads message lengths and unique
 * IDs. MIDIPacketListInit gives the first position for MIDIPacketListAdd, and each later call
 * takes the packet the previous one returned. A null result means the data did not fit or the
 * arguments were refused, and the list is then unchanged.
 */
#include <CoreMIDI/MIDIPacketParsing.h>

#include <climits>
#include <cstdint>
#include <cstring>

MIDIPacket* MIDIPacketListInit(MIDIPacketList* pktlist)
{
    pktlist->numPackets = 0;
    return &pktlist->packet[0];
}

MIDIPacket* MIDIPacketListAdd(MIDIPacketList* pktlist, ByteCount listSize, MIDIPacket* cur,
    MIDITimeStamp time, ByteCount nData, const Byte* data)
{
    if (!pktlist || !cur || (nData && !data) || nData > 0xFFFF)
        return nullptr;
    Byte* const base = reinterpret_cast<Byte*>(pktlist);
    Byte* const at = reinterpret_cast<Byte*>(cur);
    if (at < base + midipackets::kListHeaderSize || at > base + listSize)
        return nullptr;
    const std::size_t used = static_cast<std::size_t>(at - base);
    if (pktlist->numPackets > 0) {
        // Data starting with 0xF0 gets a packet of its own, and nothing is merged into a packet
        // that starts with it.
        const bool sysex = (cur->length > 0 && cur->data[0] == 0xF0) || (nData > 0 && data[0] == 0xF0);
        const std::size_t end = used + midipackets::kPacketHeaderSize + cur->length;
        // Data with the same time stamp joins the current packet and numPackets stays. The length
        // has 16 bits: 65000 bytes plus 1000 would pass 0xFFFF, so the 1000 go into a new packet.
        if (cur->timeStamp == time && !sysex && cur->length + nData <= 0xFFFF) {
            if (end + nData > listSize)
                return nullptr;
            std::memcpy(cur->data + cur->length, data, nData);
            cur->length = static_cast<UInt16>(cur->length + nData);
            return cur;
        }
        // end is compared first, as the unsigned difference would wrap if end passed listSize.
        if (end > listSize || listSize - end < midipackets::kPacketHeaderSize + nData)
            return nullptr;
        MIDIPacket* next = MIDIPacketNext(cur);
        next->timeStamp = time;
        next->length = static_cast<UInt16>(nData);
        if (nData)
            std::memcpy(next->data, data, nData);
        ++pktlist->numPackets;
        return next;
    }
    if (used > listSize || listSize - used < midipackets::kPacketHeaderSize + nData)
        return nullptr;
    cur->timeStamp = time;
    cur->length = static_cast<UInt16>(nData);
    if (nData)
        std::memcpy(cur->data, data, nData);
    pktlist->numPackets = 1;
    return cur;
}

namespace midipackets
{

// The offset at which the last visited packet ends, or the header size when none was visited.
std::size_t wholeListSize(const MIDIPacketList* list, std::size_t size) noexcept
{
    std::size_t end = 0;
    const Byte* base = reinterpret_cast<const Byte*>(list);
    const std::size_t n
        = forEachPacket(list, size, [&](MIDITimeStamp, const Byte* bytes, std::size_t length) {
              end = static_cast<std::size_t>(bytes - base) + length;
          });
    if (!list || size < kListHeaderSize)
        return 0;
    return n ? end : kListHeaderSize;
}

// -1 marks a message without a fixed length, 0 a byte that starts none. 0x90 gives 3, 0xC5 gives 2
// and 0xF8 gives 1.
int messageLength(Byte status) noexcept
{
    if (status < 0x80)
        return 0;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0))
        return 3;
    if (status < 0xE0)
        return 2;
    switch (status) {
    case 0xF0:
        return -1;
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF4:
    case 0xF5:
    case 0xF7:
    case 0xF9:
    case 0xFD:
        return 0;
    default:
        return 1;
    }
}

// The text "12, -7,x 0" gives 12 and -7: x is stepped over and 0 is dropped.
std::vector<MIDIUniqueID> parseUniqueIDs(std::string_view text)
{
    std::vector<MIDIUniqueID> ids;
    std::size_t at = 0;
    while (at < text.size() && ids.size() < 64) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',' || text[at] == '\t'))
            ++at;
        const std::size_t start = at;
        if (at < text.size() && text[at] == '-')
            ++at;
        long long value = 0;
        bool digits = false;
        bool tooLarge = false;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Past 2^32 the value stops growing, so it cannot overflow, but its remaining digits
            // are still consumed instead of being read as another number.
            tooLarge = tooLarge || value > (1ll << 32);
            if (!tooLarge)
                value = value * 10 + (text[at] - '0');
            digits = true;
            ++at;
        }
        if (!digits) {
            // Without this step an unreadable character would hold the loop in place; a lone minus
            // has already been passed.
            if (at == start)
                ++at;
            continue;
        }
        if (text[start] == '-')
            value = -value;
        if (!tooLarge && value >= INT32_MIN && value <= INT32_MAX && value != 0)
            ids.push_back(static_cast<MIDIUniqueID>(value));
    }
    return ids;
}

} // namespace midipackets
