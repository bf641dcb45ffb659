/*
 * Copies a fixed number of bytes from one stream to another, at most one buffer for each step. The
 * running total is published through an atomic for other threads to read. Success and failure both
 * set the shared condition to 1, so whoever waits on it must ask hasFailed to tell them apart.
 */
#include "CDataCopyThread.h"

#include "CException.h"

#include <algorithm>

namespace rurize
{

void signalCopyDone(const CConditionalMutexRef& condition)
{
    condition->lock();
    condition->unlockWithCondition(1);
}

void throwRanOutOfData(SInt64 done, SInt64 total)
{
    CIOException e(1, 0);
    e.appendMessage("Read stream ran out of data before all bytes processed, amount done: %lld, total: %lld",
        static_cast<long long>(done), static_cast<long long>(total));
    e.raise();
}

CDataCopyThread::CDataCopyThread(int bufferSize, SInt64 totalBytes, const CInputOutputStreamRef& source,
    const CInputOutputStreamRef& destination, const CConditionalMutexRef& doneCondition)
    : m_totalBytes(totalBytes)
    , m_transferBuffer(new CTransferBuffer(bufferSize))
    , m_source(source)
    , m_destination(destination)
    , m_doneCondition(doneCondition)
{
}

CDataCopyThread::~CDataCopyThread() noexcept(false) = default;

void CDataCopyThread::step()
{
    try {
        const SInt64 done = m_bytesDone.load(std::memory_order_relaxed);
        if (done >= m_totalBytes) {
            signalCopyDone(m_doneCondition);
            requestStop();
            return;
        }
        if (m_source->isAtEnd())
            throwRanOutOfData(done, m_totalBytes);
        // Bytes beyond the total are dropped: with 8 of 10 done, a read of 4 counts as 2.
        const int count = int(std::min<SInt64>(m_source->readData(m_transferBuffer), m_totalBytes - done));
        m_transferBuffer->m_validBytes = count;
        if (count > 0) {
            const int written = m_destination->writeData(m_transferBuffer, count);
            m_bytesDone.store(done + written, std::memory_order_release);
        }
    } catch (...) {
        // Set before the signal, so a waiter woken by it already sees the failure.
        m_failed.store(true, std::memory_order_release);
        signalCopyDone(m_doneCondition);
        throw;
    }
}

} // namespace rurize
