#pragma once
// rurize::CDataCopyThread: the worker of the one-thread copy: reads into one buffer and writes
// it out, step after step, until the total is copied or a stream fails.

#include "CConditionalMutex.h"
#include "CInputOutputStream.h"
#include "CPThread.h"
#include "CTransferBuffer.h"

#include <atomic>

namespace rurize
{

class CDataCopyThread : public CPThread
{
public:
    CDataCopyThread(int bufferSize, SInt64 totalBytes, const CInputOutputStreamRef& source,
        const CInputOutputStreamRef& destination, const CConditionalMutexRef& doneCondition);
    ~CDataCopyThread() noexcept(false) override;

    // Any thread.
    virtual SInt64 getBytesDone() const { return m_bytesDone.load(std::memory_order_acquire); }
    // True once a step failed (the failure is kept by the thread when it has stopped).
    bool hasFailed() const { return m_failed.load(std::memory_order_acquire); }

protected:
    void step() override;

private:
    std::atomic<SInt64> m_bytesDone { 0 };
    SInt64 m_totalBytes;
    CTransferBufferRef m_transferBuffer;
    CInputOutputStreamRef m_source;
    CInputOutputStreamRef m_destination;
    CConditionalMutexRef m_doneCondition;
    std::atomic<bool> m_failed { false };
};

using CDataCopyThreadRef = CSharedObjectRef<CDataCopyThread>;

// Sets the condition to 1 (done), waking every waiter.
void signalCopyDone(const CConditionalMutexRef& condition);

// The failure of a source that ends before the total.
[[noreturn]] void throwRanOutOfData(SInt64 done, SInt64 total);

} // namespace rurize
