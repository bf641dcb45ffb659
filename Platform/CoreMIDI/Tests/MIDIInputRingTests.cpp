// Incoming JACK MIDI events handed from the process thread to the control thread through a ring:
// whole records only, in order, across the ring's end, and what does not fit refused whole.

#include <CoreMIDI/JackMIDIInput.h>

#include <AllocationCounter.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using Bytes = std::vector<Byte>;

struct RingDeleter {
    void operator()(jack_ringbuffer_t* ring) const { jack_ringbuffer_free(ring); }
};
using Ring = std::unique_ptr<jack_ringbuffer_t, RingDeleter>;

struct Record {
    MIDIObjectRef model;
    bool toDestination;
    MIDITimeStamp stamp;
    Bytes bytes;
    bool operator==(const Record&) const = default;
};

std::vector<Record> drainAll(jack_ringbuffer_t* ring)
{
    static Byte buffer[jackinput::kMaxEventBytes];
    std::vector<Record> got;
    jackinput::drain(ring, buffer, [&](const jackinput::Header& h, const Byte* data) {
        got.push_back({ h.model, h.toDestination != 0, h.stamp, Bytes(data, data + h.length) });
    });
    return got;
}

bool pushRecord(jack_ringbuffer_t* ring, const Record& r)
{
    return jackinput::push(
        ring, { r.model, std::uint8_t(r.toDestination), r.stamp, 0 }, r.bytes.data(), r.bytes.size());
}

TEST(MIDIInputRing, RecordsComeOutWholeAndInOrderAcrossTheRingsEnd)
{
    Ring ring(jack_ringbuffer_create(256));
    const Record cases[] = {
        { 0x1001, false, 10, { 0x90, 60, 100 } }, { 0x1002, true, 11, {} }, { 0x1001, false, 12, { 0xF8 } },
        { 0x1003, false, 13, Bytes(70, 0x11) }, // system exclusive body, long enough to wrap
    };
    // Several rounds move the records over the ring's end at different places.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::vector<Record> pushed;
        for (const Record& r : cases) {
            ASSERT_TRUE(pushRecord(ring.get(), r));
            pushed.push_back(r);
        }
        EXPECT_EQ(drainAll(ring.get()), pushed);
        EXPECT_EQ(jack_ringbuffer_read_space(ring.get()), 0u);
    }
}

// The process thread's side: pushing, across the ring's end too, takes no heap block.
TEST(MIDIInputRing, APushAllocatesNothing)
{
    Ring ring(jack_ringbuffer_create(256));
    const Byte note[] = { 0x90, 60, 100 };
    const Bytes body(70, 0x11);
    static Byte buffer[jackinput::kMaxEventBytes];
    for (int round = 0; round < 12; ++round) {
        lwtest::AllocationScope scope;
        ASSERT_TRUE(jackinput::push(ring.get(), { 0x1001, 0, 10, 0 }, note, sizeof note));
        ASSERT_TRUE(jackinput::push(ring.get(), { 0x1003, 0, 11, 0 }, body.data(), body.size()));
        EXPECT_EQ(scope.count(), 0u) << round;
        jackinput::drain(ring.get(), buffer, [](const jackinput::Header&, const Byte*) {});
    }
}

TEST(MIDIInputRing, AHalfWrittenRecordWaitsUntilItIsWhole)
{
    Ring ring(jack_ringbuffer_create(256));
    const Record first { 0x1001, false, 5, { 0xC0, 7 } };
    ASSERT_TRUE(pushRecord(ring.get(), first));
    // A writer part way through the next record: its header is there, its bytes not yet.
    const Bytes body { 0xB0, 7, 127 };
    const jackinput::Header header { 0x1002, 0, 6, UInt16(body.size()) };
    jack_ringbuffer_write(ring.get(), reinterpret_cast<const char*>(&header), sizeof header);
    EXPECT_EQ(drainAll(ring.get()), (std::vector<Record> { first }));
    jack_ringbuffer_write(ring.get(), reinterpret_cast<const char*>(body.data()), 1);
    EXPECT_TRUE(drainAll(ring.get()).empty());
    jack_ringbuffer_write(ring.get(), reinterpret_cast<const char*>(body.data() + 1), body.size() - 1);
    EXPECT_EQ(drainAll(ring.get()), (std::vector<Record> { { 0x1002, false, 6, body } }));
}

TEST(MIDIInputRing, WhatDoesNotFitIsRefusedWithoutAByteWritten)
{
    Ring ring(jack_ringbuffer_create(128));
    const std::size_t room = jack_ringbuffer_write_space(ring.get());
    struct Case {
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {
        { "longer than a record can say", jackinput::kMaxEventBytes + 1 },
        { "one byte more than the ring holds", room - sizeof(jackinput::Header) + 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes event(c.length, 0x01);
        EXPECT_FALSE(jackinput::push(ring.get(), {}, event.data(), event.size()));
        EXPECT_EQ(jack_ringbuffer_write_space(ring.get()), room);
    }
    const Bytes fits(room - sizeof(jackinput::Header), 0x02);
    EXPECT_TRUE(jackinput::push(ring.get(), { 0x1001, 0, 1, 0 }, fits.data(), fits.size()));
    EXPECT_EQ(drainAll(ring.get()), (std::vector<Record> { { 0x1001, false, 1, fits } }));
}

} // namespace
