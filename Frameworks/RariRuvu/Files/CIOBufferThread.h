#pragma once
// loop::CIOBufferThread: moves work off a time-critical thread through a fixed ring of blocks
// made ahead. One producer thread copies into the block at the in-index and marks it filled; the
// worker (this thread) empties filled blocks in ring order and marks them empty. Neither side
// takes a lock or allocates on this path: each block's state hands it over (CIOBuffer). A
// producer that finds its next block still filled gets an exception instead of waiting.
// Not an spsc::Ring: the owner picks any block count, and a reset moves the worker's index.
//
// The owner starts and stops the thread as any rurize::CPThread, and stops it before letting
// the last reference go.

#include "CIOBuffer.h"
#include "CPThread.h"

#include <atomic>
#include <memory>
#include <vector>

namespace loop
{

class CIOBufferThread : public rurize::CPThread
{
public:
    ~CIOBufferThread() noexcept(false) override;

    // While off, steps leave the ring alone. On from construction.
    void setProcessingBuffers(bool processing)
    {
        m_processingBuffers.store(processing, std::memory_order_release);
    }
    bool isProcessingBuffers() const { return m_processingBuffers.load(std::memory_order_acquire); }
    // Marks every block empty, drops what they held and starts emptying at the in-index again;
    // a step under way stops after the block it has in hand. Only while processing is off, else
    // CParamException "cannot call this while buffer processing is on (m_processingBuffers = %d)".
    void resetBuffers();

    UInt32 bufferCount() const { return UInt32(m_buffers.size()); }

protected:
    CIOBufferThread() = default;

    // Construction only: the ring, in order.
    void addBuffer(std::unique_ptr<CIOBuffer> buffer) { m_buffers.push_back(std::move(buffer)); }
    CIOBuffer& bufferAt(UInt32 index) { return *m_buffers[index]; }

    // Producer side: the block at the in-index when it is empty, else null; then, once filled,
    // publishing it moves the in-index on.
    CIOBuffer* nextEmptyBuffer();
    void publishFilledBuffer(CIOBuffer& buffer);

    // Empties the filled blocks in ring order (take, then clear, then mark empty) while
    // processing is on. Clears the stop-after-one flag first.
    template <class Take> void emptyBuffers(Take&& take);

    // Hands each filled block to processBuffer.
    void step() override;
    virtual void processBuffer(CIOBuffer& buffer) = 0;

private:
    std::vector<std::unique_ptr<CIOBuffer>> m_buffers;
    std::atomic<UInt32> m_inIndex { 0 }; // the producer's
    std::atomic<UInt32> m_outIndex { 0 }; // the worker's
    std::atomic<bool> m_processingBuffers { true };
    std::atomic<bool> m_stopAfterOne { false };
};

template <class Take> void CIOBufferThread::emptyBuffers(Take&& take)
{
    m_stopAfterOne.store(false, std::memory_order_relaxed);
    const UInt32 count = bufferCount();
    while (isProcessingBuffers()) {
        const UInt32 index = m_outIndex.load(std::memory_order_relaxed);
        CIOBuffer& buffer = *m_buffers[index];
        if (buffer.getState() != CIOBuffer::kFilled)
            break;
        take(buffer);
        buffer.clear();
        buffer.setState(CIOBuffer::kEmpty);
        // A reset placed the out-index afresh: the block in hand was the last of this step.
        if (m_stopAfterOne.load(std::memory_order_acquire))
            break;
        m_outIndex.store((index + 1) % count, std::memory_order_relaxed);
    }
}

} // namespace loop
