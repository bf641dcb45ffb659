/*
 * Passes time-stamped sample blocks through a ring allocated up front. The writer fills the block
 * at the write index, the reader empties those at the read index, and a block's state says whose
 * turn it is. When the ring is full, push drops the new input and keeps the unread blocks.
 */
#include "CRingBufferQueue.h"

#include <algorithm>

namespace loop
{

CInputBuffer::CInputBuffer(const AudioTimeStamp& timeStamp, int size)
    : CIOWriteBuffer(size)
    , m_timeStamp(timeStamp)
{
}

void CInputBuffer::setData(const AudioTimeStamp& timeStamp, const void* data, int size)
{
    CIOWriteBuffer::setData(data, size);
    setDataSize(size);
    m_timeStamp = timeStamp;
}

// A bytesPerSample below 1 becomes 1, so dropUntil never divides by zero.
CRingBufferQueue::CRingBufferQueue(int count, int bytesPerBuffer, int bytesPerSample)
    : m_bytesPerSample(std::max(1, bytesPerSample))
{
    AudioTimeStamp start {};
    for (int i = 0; i < count; ++i)
        m_buffers.push_back(std::make_unique<CInputBuffer>(start, bytesPerBuffer));
}

CRingBufferQueue::~CRingBufferQueue() = default;

void CRingBufferQueue::reset()
{
    for (auto& b : m_buffers) {
        b->setDataSize(0);
        b->setState(CIOBuffer::kEmpty);
    }
    m_writeIndex = 0;
    m_readIndex = 0;
}

CInputBuffer* CRingBufferQueue::writableBuffer()
{
    if (m_buffers.empty())
        return nullptr;
    CInputBuffer* b = m_buffers[size_t(m_writeIndex)].get();
    return b->getState() == CIOBuffer::kEmpty ? b : nullptr;
}

void CRingBufferQueue::push(const AudioTimeStamp& timeStamp, const void* data, int size)
{
    if (CInputBuffer* b = writableBuffer()) {
        b->setData(timeStamp, data, size);
        markFilled(b);
    }
}

void CRingBufferQueue::markFilled(CInputBuffer* buffer)
{
    // Set only after the data and stamp are in place, since the reader may take the block from
    // here on.
    buffer->setState(CIOBuffer::kFilled);
    m_writeIndex = (m_writeIndex + 1) % count();
}

CInputBuffer* CRingBufferQueue::dropUntil(Float64 sampleTime)
{
    // At most one pass over the ring: every block is either dropped or answered.
    for (int visited = 0; visited < count(); ++visited) {
        CInputBuffer* b = m_buffers[size_t(m_readIndex)].get();
        if (b->getState() != CIOBuffer::kFilled)
            return nullptr;
        const Float64 first = b->timeStamp().mSampleTime;
        const Float64 end = first + Float64(b->getDataSize() / m_bytesPerSample);
        // With 8 bytes per sample, 4096 bytes stamped 1000 end at 1512: time 1511 keeps the block,
        // 1512 drops it. A time before 1000 also returns it.
        if (sampleTime < end)
            return b;
        b->setDataSize(0);
        b->setState(CIOBuffer::kEmpty);
        m_readIndex = (m_readIndex + 1) % count();
    }
    return nullptr;
}

} // namespace loop
