/*
 * Copies a fixed number of bytes, one buffer per step: a buffer comes from the in queue, is filled
 * from or written to the stream, and goes on to the out queue. Byte count and failure flag are
 * atomics, so other threads can read them while the copy runs. A step that finds the total reached
 * asks the thread to stop.
 */
#include "CQueuedIOThread.h"

#include "CDataCopyThread.h"
#include "CException.h"

#include <algorithm>

namespace rurize
{

CQueuedIOThread::CQueuedIOThread(CBufferQueue* inQueue, CBufferQueue* outQueue,
    const CInputOutputStreamRef& stream, int direction, SInt64 totalBytes,
    const CConditionalMutexRef& doneCondition, const CConditionalMutexRef& failureCondition)
    : m_inQueue(inQueue)
    , m_outQueue(outQueue)
    , m_stream(stream)
    , m_direction(direction)
    , m_totalBytes(totalBytes)
    , m_doneCondition(doneCondition)
    , m_failureCondition(failureCondition)
{
}

CQueuedIOThread::~CQueuedIOThread() noexcept(false) = default;

void CQueuedIOThread::step()
{
    try {
        const SInt64 done = m_bytesDone.load(std::memory_order_relaxed);
        if (done >= m_totalBytes) {
            // The reader stays silent here: when it has read the last byte, buffers may still wait
            // to be written.
            if (m_direction == kWrite)
                signalCopyDone(m_doneCondition);
            requestStop();
            return;
        }
        if (m_stream->isAtEnd())
            throwRanOutOfData(done, m_totalBytes);
        // Waits at most a second, so that a stop request is seen.
        if (!m_inQueue->lock(CBufferQueue::kNotEmpty, 1.0))
            return;
        CTransferBufferRef buffer = m_inQueue->takeFront();
        m_inQueue->unlock();
        int count;
        if (m_direction == kRead) {
            // Cuts the last read to what is left: with 1000 bytes in total and 900 done, a read of
            // 256 counts as 100.
            count = int(std::min<SInt64>(m_stream->readData(buffer), m_totalBytes - done));
            buffer->m_validBytes = count;
        } else {
            count = m_stream->writeData(buffer, buffer->m_validBytes);
        }
        m_bytesDone.store(done + count, std::memory_order_release);
        m_outQueue->lock(CBufferQueue::kAnyCondition, 0.0);
        m_outQueue->append(buffer);
        m_outQueue->unlock();
    } catch (...) {
        // Set before the signals, so a woken waiter can already see the failure.
        m_failed.store(true, std::memory_order_release);
        // The waiter sleeps on the copy's done condition, whichever side failed.
        signalCopyDone(m_doneCondition);
        if (m_failureCondition.get() != m_doneCondition.get())
            signalCopyDone(m_failureCondition);
        throw;
    }
}

} // namespace rurize
