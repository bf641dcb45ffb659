#pragma once
// rurize::CBufferedDataCopy_2Thread: a reading and a writing thread that circulate
// m_bufferCount buffers through a free and a full queue; the reader runs at most that many
// buffers ahead of the writer.

#include "CBufferedDataCopy.h"
#include "CQueuedIOThread.h"
#include "CTransferBuffer.h"

#include <mutex>

namespace rurize
{

class CBufferedDataCopy_2Thread : public CBufferedDataCopy
{
public:
    CBufferedDataCopy_2Thread(int bufferSize, int bufferCount);
    ~CBufferedDataCopy_2Thread() noexcept(false) override;

    void start(const CInputOutputStreamRef& source, const CInputOutputStreamRef& destination,
        SInt64 totalBytes, int priorityOffset) override;
    SInt64 getBytesCopied() override;
    void cancel() override;

protected:
    void waitForFailedThreads() override;

private:
    CBufferQueue m_freeQueue;
    CBufferQueue m_fullQueue;
    int m_bufferCount;
    int m_bufferSize;
    std::mutex m_threadLock; // guards the two references
    CQueuedIOThreadRef m_readerThread;
    CQueuedIOThreadRef m_writerThread;
    CConditionalMutexRef m_readerDoneCondition;
};

} // namespace rurize
