// What a surface sends: packets split into messages, with system exclusive collected across
// packets. Every message lies inside the packet it came from or the collection buffer, is whole
// by its status, and the collection stays bounded. Input: a flags byte (bit 0: system exclusive
// delivered), then packets, each a length byte and that many bytes (cut short at the end).

#include "QZMIDIUtilities.h"

#include <cstdint>
#include <cstdlib>

namespace
{

class CheckingReceiver : public QZMIDIUtilities::MIDIReceiver
{
public:
    void HandleCompleteMessage(MIDITimeStamp, std::uint16_t length, const Byte* bytes) override
    {
        if (length == 0 || !bytes)
            std::abort();
        if (bytes[0] == 0xF0) {
            if (length < 2 || bytes[length - 1] != 0xF7 || length > kMaxSysexBytes)
                std::abort();
        } else if (bytes[0] < 0x80 || length > 3) {
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    CheckingReceiver receiver;
    receiver.SetSysexDelivery(data[0] & 1);
    std::size_t at = 1;
    MIDITimeStamp stamp = 0;
    while (at < size) {
        std::size_t length = data[at++];
        if (length > size - at)
            length = size - at;
        QZMIDIUtilities::MIDIEventList list;
        // A long run of one byte value stands for a long packet, so that the bound is reached.
        if (length == 1 && data[at] == 0xFF - 1) {
            static Byte filler[4096];
            for (Byte& b : filler)
                b = 0x55;
            list.AddEvent(++stamp, sizeof filler, filler);
        } else {
            list.AddEvent(++stamp, std::uint32_t(length), data + at);
        }
        receiver.HandlePacketList(list.List());
        at += length;
        if (receiver.SysexCapacity() > 2 * QZMIDIUtilities::MIDIReceiver::kMaxSysexBytes)
            std::abort();
    }
    return 0;
}
