// Incoming JACK MIDI events as the process thread hands them to the control thread: any bytes as
// a run of events of any length (over the longest a record holds, over what the ring has room for),
// records cut part way as a writer mid-record leaves them, and drains between. What comes out is
// exactly what went in whole, in order; each event's messages lie inside it.

#include <CoreMIDI/JackMIDIInput.h>
#include <CoreMIDI/MIDIPacketParsing.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace
{

struct Expected {
    MIDITimeStamp stamp;
    std::vector<Byte> bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Byte buffer[jackinput::kMaxEventBytes];
    // Small, so that records cross the ring's end and the ring fills.
    jack_ringbuffer_t* ring = jack_ringbuffer_create(512);
    std::deque<Expected> expected;
    MIDITimeStamp stamp = 0;
    const auto drainAndCheck = [&] {
        jackinput::drain(ring, buffer, [&](const jackinput::Header& header, const Byte* bytes) {
            if (expected.empty() || header.stamp != expected.front().stamp
                || header.length != expected.front().bytes.size()
                || (header.length && std::memcmp(bytes, expected.front().bytes.data(), header.length) != 0))
                std::abort();
            expected.pop_front();
            midipackets::forEachMessage(bytes, header.length, [&](const Byte* message, std::size_t length) {
                if (message < bytes || message + length > bytes + header.length || length == 0)
                    std::abort();
            });
        });
    };
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++];
        if ((op & 3) == 0) {
            drainAndCheck();
            continue;
        }
        // The event's length: from the next two bytes, scaled up now and then past any record.
        std::size_t length = 0;
        if (size - at >= 2)
            length = std::size_t(data[at]) | std::size_t(data[at + 1]) << 8;
        at += std::min<std::size_t>(2, size - at);
        if (op & 0x80)
            length *= 2;
        std::vector<Byte> event(length);
        for (std::size_t i = 0; i < length && at < size; ++i)
            event[i] = data[at++];
        if ((op & 3) == 3) {
            // A header without all its bytes yet: nothing of it may come out until it is whole.
            jackinput::Header header { 0x1000, 0, ++stamp,
                UInt16(std::min(length, jackinput::kMaxEventBytes)) };
            if (jack_ringbuffer_write_space(ring) < sizeof header + header.length)
                continue;
            jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&header), sizeof header);
            const std::size_t part = header.length / 2;
            jack_ringbuffer_write(ring, reinterpret_cast<const char*>(event.data()), part);
            // Only the records before it may come out (an empty event is whole with its header).
            Expected record { header.stamp, std::vector<Byte>(event.begin(), event.begin() + header.length) };
            if (header.length == 0)
                expected.push_back(std::move(record));
            drainAndCheck();
            if (header.length != 0)
                expected.push_back(std::move(record));
            jack_ringbuffer_write(
                ring, reinterpret_cast<const char*>(event.data() + part), header.length - part);
            continue;
        }
        const jackinput::Header header { 0x1000, std::uint8_t(op & 2), ++stamp, 0 };
        const bool room = jack_ringbuffer_write_space(ring) >= sizeof header + length;
        const bool fits = length <= jackinput::kMaxEventBytes && room;
        if (jackinput::push(ring, header, event.data(), length) != fits)
            std::abort();
        if (fits)
            expected.push_back({ header.stamp, std::move(event) });
    }
    drainAndCheck();
    const bool leftOver = !expected.empty() || jack_ringbuffer_read_space(ring) != 0;
    jack_ringbuffer_free(ring);
    if (leftOver)
        std::abort();
    return 0;
}
