#pragma once
// Whether what a process call finds at one of our input ports was passed on already
// (JackMIDI.cpp). Process thread: no allocation, no lock.

#include <CoreMIDI/MIDIServices.h>

#include <cstddef>
#include <cstdint>

#include <jack/types.h>

namespace jackmidi
{

// FNV-1a over the frames, sizes and bytes of a buffer's events, in order.
class EventDigest
{
public:
    void add(std::uint32_t frame, const Byte* bytes, std::size_t size)
    {
        mix(frame);
        mix(std::uint32_t(size));
        for (std::size_t i = 0; i < size; ++i)
            mixByte(bytes[i]);
    }
    std::uint64_t value() const { return m_value; }

private:
    void mix(std::uint32_t word)
    {
        for (int shift = 0; shift < 32; shift += 8)
            mixByte(Byte(word >> shift));
    }
    void mixByte(Byte b)
    {
        m_value ^= b;
        m_value *= 0x100000001b3ull;
    }
    std::uint64_t m_value = 0xcbf29ce484222325ull;
};

// A loaded server may call a client late for a cycle it has already moved past, so that two calls
// in a row report the same cycle start. The second may find what the first found (the source had
// already run the later cycle when the first call read it) or what the source wrote since (it was
// late too, which is what made a reader after it late): only a repeat of the same events is held
// back, never new ones.
class CycleInput
{
public:
    void reset() { m_seen = false; }

    // True when events (their digest) found by the call that reports cycleStart are to be passed on.
    bool isNew(jack_nframes_t cycleStart, std::uint64_t events)
    {
        const bool repeat = m_seen && cycleStart == m_cycleStart && events == m_events;
        m_seen = true;
        m_cycleStart = cycleStart;
        m_events = events;
        return !repeat;
    }

private:
    bool m_seen = false;
    jack_nframes_t m_cycleStart = 0;
    std::uint64_t m_events = 0;
};

} // namespace jackmidi
