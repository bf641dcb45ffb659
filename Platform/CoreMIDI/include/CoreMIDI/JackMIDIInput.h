#pragma once
// The hand-over of incoming JACK MIDI events from a process thread to the control thread: one
// record (header, then the event's bytes) per event in a lock-free ring. The process thread
// publishes a record whole or not at all; the control thread takes only whole records, so a
// record it meets half written waits for the next look.

#include <CoreMIDI/MIDIServices.h>

#include <jack/ringbuffer.h>

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace jackinput
{

// The ring's own barriers order the bytes before the pointer that hands them over, but the
// library is not built for the thread checker, which then sees the two threads' copies unordered.
// Each side tells it what the pointer moves publish. Nothing in other builds.
inline void publish([[maybe_unused]] jack_ringbuffer_t* ring) noexcept
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(ring);
#endif
}
inline void observe([[maybe_unused]] jack_ringbuffer_t* ring) noexcept
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(ring);
#endif
}

struct Header {
    MIDIObjectRef model = 0; // the outside source, or the own destination
    std::uint8_t toDestination = 0;
    MIDITimeStamp stamp = 0;
    UInt16 length = 0;
    MIDIPortRef port = 0; // from a source: the one input port of ours the event came in for
};

// The longest event passed on: what a record's length can say.
constexpr std::size_t kMaxEventBytes = 0xFFFF;

// Process thread: writes header (its length set from length) and the event's bytes as one record.
// False, writing nothing, when the event is longer than kMaxEventBytes or the ring lacks room for
// the whole record. No allocation, no lock.
bool push(jack_ringbuffer_t* ring, Header header, const Byte* bytes, std::size_t length) noexcept;

// Control thread: calls visit(header, bytes) for each whole record in the ring, in order, with
// bytes in buffer (at least kMaxEventBytes long). A record not yet whole stays for the next call.
// Answers the number of records taken.
template <typename Visit> std::size_t drain(jack_ringbuffer_t* ring, Byte* buffer, Visit&& visit);

// ---- implementation

template <typename Visit> std::size_t drain(jack_ringbuffer_t* ring, Byte* buffer, Visit&& visit)
{
    std::size_t taken = 0;
    Header header;
    for (;;) {
        const std::size_t available = jack_ringbuffer_read_space(ring);
        observe(ring);
        if (available < sizeof header
            || jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&header), sizeof header) != sizeof header
            || available - sizeof header < header.length)
            return taken;
        jack_ringbuffer_read_advance(ring, sizeof header);
        jack_ringbuffer_peek(ring, reinterpret_cast<char*>(buffer), header.length);
        publish(ring);
        jack_ringbuffer_read_advance(ring, header.length);
        ++taken;
        visit(static_cast<const Header&>(header), static_cast<const Byte*>(buffer));
    }
}

} // namespace jackinput
