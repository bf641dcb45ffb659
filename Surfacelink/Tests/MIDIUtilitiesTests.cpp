// The MIDI layer: packet lists as MIDISend takes them, and the splitter that turns incoming packets
// into whole messages, with system exclusive collected across packets and bounded.

#include "QZMIDIUtilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using QZMIDIUtilities::MIDIEventList;
using QZMIDIUtilities::MIDIReceiver;
using Bytes = std::vector<Byte>;

// One delivered message with the time stamp it was given. Equality covers both, so a right message
// with a wrong stamp fails.
struct Message {
    MIDITimeStamp stamp;
    Bytes bytes;
    bool operator==(const Message&) const = default;
};

// Bytes are cast to int, as they would otherwise print as characters, and the stream returns to
// decimal so that the next stamp is not shown in hex.
std::ostream& operator<<(std::ostream& out, const Message& m)
{
    out << "@" << m.stamp << ":";
    for (Byte b : m.bytes)
        out << " " << std::hex << int(b) << std::dec;
    return out;
}

// Keeps a copy of each message in delivery order, so the checks do not depend on the receiver's
// buffer after the callback returns.
class RecordingReceiver : public MIDIReceiver
{
public:
    void HandleCompleteMessage(MIDITimeStamp stamp, std::uint16_t length, const Byte* bytes) override
    {
        messages.push_back({ stamp, Bytes(bytes, bytes + length) });
    }
    std::vector<Message> messages;
};

struct Packet {
    MIDITimeStamp stamp;
    Bytes bytes;
};

// Each packet as a packet list of its own, as the MIDI layer delivers them.
void play(MIDIReceiver& receiver, const std::vector<Packet>& packets)
{
    // A fresh list per packet means that anything carried from one packet to the next is held by
    // the receiver. A failed ASSERT here leaves only this helper, not the calling test.
    for (const Packet& packet : packets) {
        MIDIEventList list;
        ASSERT_TRUE(list.AddEvent(packet.stamp, std::uint32_t(packet.bytes.size()), packet.bytes.data()));
        receiver.HandlePacketList(list.List());
    }
}

TEST(MIDISplitter, SplitsPacketsIntoWholeMessages)
{
    struct Case {
        const char* what;
        std::vector<Packet> packets;
        std::vector<Message> expected;
        bool sysexDelivered = true;
    };
    // Some rows fix less obvious rules. A split system exclusive message carries the stamp of its
    // first packet, 100 and not 200. Real time inside one is delivered first, because it is
    // complete before the F7. A note cut by the end of a packet is not resumed: the 0x7F opening
    // the next one is dropped, while 0xFE is delivered.
    const Case cases[] = {
        { "two notes", { { 7, { 0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00 } } },
            { { 7, { 0x90, 0x3C, 0x7F } }, { 7, { 0x80, 0x3C, 0x00 } } } },
        { "data without status", { { 7, { 0x3C, 0x7F } } }, {} },
        { "two- and three-byte messages", { { 9, { 0xC0, 0x05, 0xB0, 0x07, 0x64 } } },
            { { 9, { 0xC0, 0x05 } }, { 9, { 0xB0, 0x07, 0x64 } } } },
        { "system exclusive over two packets",
            { { 100, { 0xF0, 0x00, 0x00 } }, { 200, { 0x66, 0x14, 0xF7 } } },
            { { 100, { 0xF0, 0x00, 0x00, 0x66, 0x14, 0xF7 } } } },
        { "real time inside system exclusive", { { 5, { 0xF0, 0x01, 0xF8, 0x02, 0xF7 } } },
            { { 5, { 0xF8 } }, { 5, { 0xF0, 0x01, 0x02, 0xF7 } } } },
        { "system exclusive not delivered",
            { { 1, { 0xF0, 0x01, 0xF7, 0xF0, 0x02 } }, { 2, { 0xF7, 0x90, 1, 2 } } },
            { { 2, { 0x90, 1, 2 } } }, false },
        { "empty packet", { { 1, {} }, { 2, { 0xF8 } } }, { { 2, { 0xF8 } } } },
        { "note cut after one data byte", { { 3, { 0xF8, 0x90, 0x3C } }, { 4, { 0x7F, 0xFE } } },
            { { 3, { 0xF8 } }, { 4, { 0xFE } } } },
        { "undefined statuses stand alone", { { 1, { 0xF4, 0xF9, 0xF7, 0xF1, 0x10 } } },
            { { 1, { 0xF1, 0x10 } } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new receiver for each row keeps an unfinished message from leaking into the next case.
        RecordingReceiver receiver;
        receiver.SetSysexDelivery(c.sysexDelivered);
        play(receiver, c.packets);
        EXPECT_EQ(receiver.messages, c.expected);
    }
}

// A surface that never ends its message must not exhaust memory: the message is dropped up to its
// F7, and what it swallowed (a note-on among its bytes) is not delivered either.
TEST(MIDISplitter, AnEndlessSystemExclusiveMessageIsBoundedAndDropped)
{
    RecordingReceiver receiver;
    play(receiver, { { 1, { 0xF0 } } });
    const Bytes chunk(1000, 0x11);
    // 1049 chunks of 1000 bytes, plus the F0, make 1,049,001 bytes, against 1,048,576 in 1 MiB.
    for (int i = 0; i < 1049; ++i) // a little over 1 MiB
        play(receiver, { { 2, chunk } });
    // No F7 has come yet, so this note still counts as part of the endless message.
    play(receiver, { { 3, { 0x90, 0x3C, 0x7F } } });
    EXPECT_TRUE(receiver.messages.empty());
    // Checks the memory held, not the bytes in use; twice the limit leaves room for a buffer that
    // grows by doubling.
    EXPECT_LE(receiver.SysexCapacity(), 2 * MIDIReceiver::kMaxSysexBytes);

    // The 0x22 is still dropped, the F7 closes the message, and the note behind it in the same
    // packet is delivered.
    play(receiver, { { 4, { 0x22, 0xF7, 0x90, 0x3C, 0x7F } } });
    EXPECT_EQ(receiver.messages, (std::vector<Message> { { 4, { 0x90, 0x3C, 0x7F } } }))
        << "the F7 ends the drop";

    // The longest message that fits is still whole.
    receiver.messages.clear();
    // The limit counts the F0 and the F7, and a message of exactly that length must pass.
    Bytes longest(MIDIReceiver::kMaxSysexBytes, 0x33);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    // Sent in two pieces because a packet length has 16 bits. The second piece must fit as well,
    // so a limit above 40000 + 65535 bytes would need more pieces here.
    play(receiver,
        { { 5, Bytes(longest.begin(), longest.begin() + 40000) },
            { 6, Bytes(longest.begin() + 40000, longest.end()) } });
    ASSERT_EQ(receiver.messages.size(), 1u);
    EXPECT_EQ(receiver.messages[0].bytes, longest);
}

TEST(MIDIEventList, IsLaidOutAsMIDISendTakesIt)
{
    MIDIEventList list;
    list.AddEvent(1, 2, 0x90, 0x3C); // dirty it, then start again
    list.Reset();
    // An empty list is just its 32-bit packet count.
    EXPECT_EQ(list.Size(), 4u);
    EXPECT_EQ(list.PacketCount(), 0u);
    ASSERT_TRUE(list.AddEvent(MIDITimeStamp(0x1122334455667788), 3, 0x90, 0x3C, 0x17F));
    // 4 bytes of count, 8 of time stamp, 2 of length and 3 of data make 17, with no padding. The
    // expected bytes are little-endian, and 0x17F is stored as 0x7F.
    EXPECT_EQ(list.Size(), 17u);
    const Byte expected[]
        = { 1, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 3, 0, 0x90, 0x3C, 0x7F };
    EXPECT_EQ(0, std::memcmp(list.Bytes(), expected, sizeof expected)) << "the low 8 bits of each argument";

    const Byte sysex[] = { 0xF0, 0x01, 0xF7 };
    ASSERT_TRUE(list.AddEvent(9, 3, sysex));
    const MIDIPacket* second = MIDIPacketNext(&list.List()->packet[0]);
    EXPECT_EQ(list.PacketCount(), 2u);
    MIDITimeStamp secondStamp = 0; // packed: not aligned
    // The second packet starts at offset 17, so its stamp is copied out bytewise instead of being
    // read through a misaligned pointer.
    std::memcpy(&secondStamp, reinterpret_cast<const Byte*>(second), sizeof secondStamp);
    EXPECT_EQ(secondStamp, 9u);
    EXPECT_EQ(0, std::memcmp(second->data, sysex, 3));
    EXPECT_GT(list.Capacity(), list.Size());

    const Bytes tooLong(70000, 0);
    // 70000 exceeds 65535, the largest length a packet can state. The event is refused whole, and
    // the list still holds its two packets.
    EXPECT_FALSE(list.AddEvent(1, std::uint32_t(tooLong.size()), tooLong.data()))
        << "a packet length is 16 bits";
    EXPECT_EQ(list.PacketCount(), 2u);
}

} // namespace
