#include <CoreMIDI/JackMIDIInput.h>

#include <algorithm>
#include <cstring>

namespace jackinput
{

namespace
{

// Copies size bytes into the free space described by parts, from offset on.
void copyInto(jack_ringbuffer_data_t (&parts)[2], std::size_t offset, const void* from, std::size_t size)
{
    const auto* source = static_cast<const char*>(from);
    for (jack_ringbuffer_data_t& part : parts) {
        if (size == 0)
            return;
        if (offset >= part.len) {
            offset -= part.len;
            continue;
        }
        const std::size_t n = std::min(size, part.len - offset);
        std::memcpy(part.buf + offset, source, n);
        source += n;
        size -= n;
        offset = 0;
    }
}

} // namespace

bool push(jack_ringbuffer_t* ring, Header header, const Byte* bytes, std::size_t length) noexcept
{
    if (!ring || length > kMaxEventBytes || (length && !bytes))
        return false;
    header.length = static_cast<UInt16>(length);
    const std::size_t record = sizeof header + length;
    if (jack_ringbuffer_write_space(ring) < record)
        return false;
    observe(ring);
    // Both parts land before the write pointer moves: the reader never sees a header alone.
    jack_ringbuffer_data_t parts[2];
    jack_ringbuffer_get_write_vector(ring, parts);
    copyInto(parts, 0, &header, sizeof header);
    copyInto(parts, sizeof header, bytes, length);
    publish(ring);
    jack_ringbuffer_write_advance(ring, record);
    return true;
}

} // namespace jackinput
