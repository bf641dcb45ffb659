#pragma once
// rurize::CQueuedIOThread: one side of the two-thread copy. The reading side (direction 1) takes
// free buffers, fills them from its stream and passes them on; the writing side (direction 2)
// takes full buffers, writes them and gives them back.

#include "CConditionalMutex.h"
#include "CInputOutputStream.h"
#include "CPThread.h"
#include "CTransferBuffer.h"

#include <atomic>

namespace rurize
{

class CQueuedIOThread : public CPThread
{
public:
    enum : int { kRead = 1, kWrite = 2 };

    // The queues belong to the copier, which outlives the thread's run. doneCondition is set when
    // the writing side finishes; both conditions are set when either side fails.
    CQueuedIOThread(CBufferQueue* inQueue, CBufferQueue* outQueue, const CInputOutputStreamRef& stream,
        int direction, SInt64 totalBytes, const CConditionalMutexRef& doneCondition,
        const CConditionalMutexRef& failureCondition);
    ~CQueuedIOThread() noexcept(false) override;

    virtual SInt64 getBytesDone() const { return m_bytesDone.load(std::memory_order_acquire); }
    bool hasFailed() const { return m_failed.load(std::memory_order_acquire); }

protected:
    void step() override;

private:
    CBufferQueue* m_inQueue;
    CBufferQueue* m_outQueue;
    CInputOutputStreamRef m_stream;
    int m_direction;
    std::atomic<SInt64> m_bytesDone { 0 };
    SInt64 m_totalBytes;
    CConditionalMutexRef m_doneCondition;
    CConditionalMutexRef m_failureCondition;
    std::atomic<bool> m_failed { false };
};

using CQueuedIOThreadRef = CSharedObjectRef<CQueuedIOThread>;

} // namespace rurize
