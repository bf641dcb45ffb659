#pragma once
// rurize::CBufferedDataCopy: copies a number of bytes from one stream to another on worker
// threads, so that the caller can show progress, wait or cancel. create() picks the kind: one
// thread alternately reading and writing one buffer, or (two buffers or more) a reading and a
// writing thread that hand a fixed set of buffers to each other, so that reading and writing
// overlap. No memory is allocated while copying.
//
// Calling order: create, start once, then any of the queries from the caller's thread (or
// another one), and finally cancel or release (release cancels). A thread's failure is kept and
// rethrown by getBytesCopied, isDone and waitUntilDone.

#include "CConditionalMutex.h"
#include "CInputOutputStream.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"

namespace rurize
{

class CBufferedDataCopy : public CSharedObject
{
public:
    // bufferCount below 2: the one-thread copy.
    static CBufferedDataCopy* create(int bufferSize, int bufferCount);

    ~CBufferedDataCopy() noexcept(false) override;

    // Stores the streams and the total (bytes), then starts the worker thread(s).
    virtual void start(const CInputOutputStreamRef& source, const CInputOutputStreamRef& destination,
        SInt64 totalBytes, int priorityOffset);
    // Bytes written to the destination so far; 0 without a running copy.
    virtual SInt64 getBytesCopied() = 0;
    virtual bool isDone();
    // Blocks until the copy is done, has failed (rethrown here) or was cancelled.
    virtual bool waitUntilDone();
    // Ends the copy: closes the streams of an unfinished copy, stops the threads and wakes every
    // waiter; a failure met on the way is thrown afterwards.
    virtual void cancel() = 0;
    virtual double getSourceThroughput();
    virtual double getDestinationThroughput();

protected:
    CBufferedDataCopy();
    // Waits until a thread that has failed has stopped, so that its failure can be read.
    virtual void waitForFailedThreads() = 0;

    CInputOutputStreamRef m_source;
    CInputOutputStreamRef m_destination;
    SInt64 m_totalBytes = 0;
    CConditionalMutexRef m_doneCondition; // 0 running, 1 done, failed or cancelled
};

using CBufferedDataCopyRef = CSharedObjectRef<CBufferedDataCopy>;

} // namespace rurize
