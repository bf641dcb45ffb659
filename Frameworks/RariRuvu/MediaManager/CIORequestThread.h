#pragma once
// loop::CIORequestThread: asks media sources for their file data in the background, so that a
// source's data source is made before it is first needed. A producer posts sources into the ring
// (CIOBufferThread); the thread sleeps until a post wakes it, then asks each posted audio source
// once. Sources of other kinds are passed over.
//
// Stopping: the step sleeps until woken, so the owner asks for the stop, wakes the thread by
// posting an empty source, then waits with stop().

#include "CConditionalMutex.h"
#include "CIOBufferThread.h"
#include "CIORequestBuffer.h"
#include "IMediaSource.h"

#include <memory>
#include <vector>

namespace loop
{

class CIORequestThread : public CIOBufferThread
{
public:
    // buffersToAllocate blocks: below 1, "buffersToAllocate must be positive (got %ld)".
    explicit CIORequestThread(int buffersToAllocate);
    ~CIORequestThread() noexcept(false) override;

    // Producer thread: posts a non-empty source into the next block (a CException of type 254,
    // error 1, when that block is still filled), then wakes the thread; an empty source only
    // wakes it.
    void postRequest(const IMediaSourceRef& source, SInt32 value1, SInt32 value2);
    // now: postRequest; otherwise kept for processPending.
    void queueRequest(const IMediaSourceRef& source, SInt32 value1, SInt32 value2, bool now);
    // On the calling thread: serves the kept requests in order, then drops them.
    void processPending();

protected:
    void step() override;
    void processBuffer(CIOBuffer& buffer) override;

private:
    std::vector<std::unique_ptr<CIORequestBuffer>> m_pending;
    rurize::CConditionalMutexRef m_signal;
};

using CIORequestThreadRef = rurize::CSharedObjectRef<CIORequestThread>;

} // namespace loop
