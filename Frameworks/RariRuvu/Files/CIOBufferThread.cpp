/*
 * Implements the producer's side of the ring and its reset, while step lends processBuffer to the
 * emptying loop.
 */
#include "CIOBufferThread.h"

#include "CException.h"

namespace loop
{

CIOBufferThread::~CIOBufferThread() noexcept(false) = default;

void CIOBufferThread::resetBuffers()
{
    if (isProcessingBuffers())
        rurize::CParamException(
            "cannot call this while buffer processing is on (m_processingBuffers = %d)", 1)
            .raise();
    for (auto& buffer : m_buffers) {
        buffer->clear();
        buffer->setState(CIOBuffer::kEmpty);
    }
    // Raised before the out-index moves, so that a worker seeing it leaves without storing its own
    // next index over the one set here.
    m_stopAfterOne.store(true, std::memory_order_release);
    m_outIndex.store(m_inIndex.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

CIOBuffer* CIOBufferThread::nextEmptyBuffer()
{
    if (m_buffers.empty())
        return nullptr;
    CIOBuffer& buffer = *m_buffers[m_inIndex.load(std::memory_order_relaxed)];
    return buffer.getState() == CIOBuffer::kEmpty ? &buffer : nullptr;
}

void CIOBufferThread::publishFilledBuffer(CIOBuffer& buffer)
{
    // This store hands the block over, so its bytes must be complete by now. The in-index then
    // wraps: in a ring of 4, 3 goes to 0.
    buffer.setState(CIOBuffer::kFilled);
    m_inIndex.store(
        (m_inIndex.load(std::memory_order_relaxed) + 1) % bufferCount(), std::memory_order_relaxed);
}

void CIOBufferThread::step()
{
    emptyBuffers([this](CIOBuffer& buffer) { processBuffer(buffer); });
}

} // namespace loop
