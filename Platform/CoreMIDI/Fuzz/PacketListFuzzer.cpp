// Packet lists and raw event bytes from outside: every packet and message found must lie inside
// the input, and rebuilding the messages into a list of the same size must fit or be refused.

#include <CoreMIDI/MIDIPacketParsing.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* end = data + size;
    alignas(8) static Byte rebuilt[4096];
    auto* list = reinterpret_cast<MIDIPacketList*>(rebuilt);
    MIDIPacket* cur = MIDIPacketListInit(list);
    midipackets::forEachPacket(data, size, [&](MIDITimeStamp stamp, const Byte* bytes, std::size_t length) {
        if (bytes < data || bytes + length > end)
            std::abort();
        midipackets::forEachMessage(bytes, length, [&](const Byte* message, std::size_t messageLength) {
            if (message < bytes || message + messageLength > bytes + length || messageLength == 0)
                std::abort();
            if (cur)
                cur = MIDIPacketListAdd(list, sizeof rebuilt, cur, stamp, messageLength, message);
        });
    });
    const std::size_t whole = midipackets::wholeListSize(reinterpret_cast<const MIDIPacketList*>(data), size);
    if (whole > size)
        std::abort();
    // Raw bytes as one event.
    midipackets::forEachMessage(data, size, [&](const Byte* message, std::size_t messageLength) {
        if (message < data || message + messageLength > end)
            std::abort();
    });
    // The same bytes as the text of a port's connection IDs.
    const auto ids = midipackets::parseUniqueIDs(std::string_view(reinterpret_cast<const char*>(data), size));
    if (ids.size() > 64)
        std::abort();
    for (MIDIUniqueID id : ids)
        if (id == 0)
            std::abort();
    return 0;
}
