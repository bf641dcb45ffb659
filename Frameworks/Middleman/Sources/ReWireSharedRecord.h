#pragma once
// The transport record shared with a ReWire party: 88 bytes of 32-bit fields in the machine's
// byte order, positions in 1/15360 beat. Each field is one aligned word written by one side, read
// and written through ReWireField so that neither side tears it. ReWireRecord adds the audio
// buffers, which stay in this process: an address means nothing to another one.

#include <AudioUnit/PulledOutputUnit.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct ReWireSharedRecord {
    std::int32_t running; // 1 while the program's transport runs
    std::uint32_t reserved4;
    std::int32_t locatePosition; // the program's last locate
    std::uint32_t reserved12[5];
    std::uint32_t reserved32;
    std::uint32_t tempoMilli; // the party's tempo, thousandths of a beat per minute
    std::uint32_t partyPosition;
    std::uint32_t partyLoopStart;
    std::uint32_t partyLoopEnd;
    std::int32_t partyLoopOn; // its low byte, signed, is the flag
    std::uint32_t reserved56;
    std::uint32_t reserved60;
    std::uint32_t audioSampleRate; // frames per second
    std::uint32_t reserved68;
    std::uint32_t audioRequested; // non-zero: render audio on each running cycle
    std::uint32_t bufferCount;
    std::uint32_t framesPerBuffer;
    // Where a 32-bit process kept its buffer pointer; nothing the party can use.
    std::uint32_t buffersWord;
};
static_assert(sizeof(ReWireSharedRecord) == 88);
static_assert(offsetof(ReWireSharedRecord, tempoMilli) == 36);
static_assert(offsetof(ReWireSharedRecord, framesPerBuffer) == 80);

// One field of a record another process may be writing.
template <class T> T ReWireLoad(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
template <class T> void ReWireStore(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// A record of our own with its buffers: bufferCount zeroed buffers of framesPerBuffer floats,
// which the pulled output unit renders into through target().
class ReWireRecord
{
public:
    // The fields of a new private record (tempo 120000, the words that start at -1 or 4 or 1).
    ReWireRecord(std::uint32_t bufferCount, std::uint32_t framesPerBuffer, std::uint32_t sampleRate);
    ReWireRecord(const ReWireRecord&) = delete;
    ReWireRecord& operator=(const ReWireRecord&) = delete;

    ReWireSharedRecord& fields() { return m_fields; }
    const ReWireSharedRecord& fields() const { return m_fields; }
    const PulledOutputTarget* target() const { return &m_target; }
    // Null for a channel outside the record.
    float* buffer(std::uint32_t channel) const
    {
        return channel < m_target.bufferCount ? m_pointers[channel] : nullptr;
    }
    std::uint32_t bufferCount() const { return m_target.bufferCount; }
    std::uint32_t framesPerBuffer() const { return m_target.framesPerBuffer; }

private:
    ReWireSharedRecord m_fields;
    std::vector<float> m_samples;
    std::vector<float*> m_pointers;
    PulledOutputTarget m_target;
};
