#pragma once
// loop::CInputBuffer and loop::CRingBufferQueue: a queue of time-stamped blocks of input
// samples, filled by one thread and drained by another. Each block's state (empty or filled)
// hands it over; the queue takes no lock. Not an spsc::Ring: the owner picks any block count.

#include "CIOWriteBuffer.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <memory>
#include <vector>

namespace loop
{

class CInputBuffer : public CIOWriteBuffer
{
public:
    CInputBuffer(const AudioTimeStamp& timeStamp, int size);

    // Copies size bytes (at most the block's size) and the stamp.
    void setData(const AudioTimeStamp& timeStamp, const void* data, int size);
    const AudioTimeStamp& timeStamp() const { return m_timeStamp; }

private:
    AudioTimeStamp m_timeStamp;
};

class CRingBufferQueue
{
public:
    // count blocks of bytesPerBuffer bytes, each stamped at sample time 0.
    CRingBufferQueue(int count, int bytesPerBuffer, int bytesPerSample);
    virtual ~CRingBufferQueue();

    // Every block empty, both indexes 0. Only while no other thread uses the queue.
    void reset();

    // Writer: the block at the write index when it is empty, else null.
    CInputBuffer* writableBuffer();
    bool hasWritableBuffer() { return writableBuffer() != nullptr; }
    // Writer: fills the block at the write index when it is empty and moves on; else nothing.
    void push(const AudioTimeStamp& timeStamp, const void* data, int size);
    // Writer: marks a block from writableBuffer filled and moves on.
    void markFilled(CInputBuffer* buffer);

    // Reader: empties blocks in order until the block whose span (its sample time, plus its
    // samples) holds sampleTime, which stays and is answered; null once the queue is empty.
    CInputBuffer* dropUntil(Float64 sampleTime);

    int count() const { return int(m_buffers.size()); }

private:
    std::vector<std::unique_ptr<CInputBuffer>> m_buffers;
    int m_bytesPerSample;
    int m_writeIndex = 0;
    int m_readIndex = 0;
};

} // namespace loop
