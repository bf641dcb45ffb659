#pragma once
// rurize::CBufferedDataCopy_1Thread: the copy on one thread with one buffer.

#include "CBufferedDataCopy.h"
#include "CDataCopyThread.h"

#include <mutex>

namespace rurize
{

class CBufferedDataCopy_1Thread : public CBufferedDataCopy
{
public:
    explicit CBufferedDataCopy_1Thread(int bufferSize);
    ~CBufferedDataCopy_1Thread() noexcept(false) override;

    void start(const CInputOutputStreamRef& source, const CInputOutputStreamRef& destination,
        SInt64 totalBytes, int priorityOffset) override;
    SInt64 getBytesCopied() override;
    void cancel() override;

protected:
    void waitForFailedThreads() override;

private:
    CDataCopyThreadRef thread();

    int m_bufferSize;
    std::mutex m_threadLock; // guards the reference, not the thread
    CDataCopyThreadRef m_thread;
};

} // namespace rurize
