/*
 * Hands media sources from a producer to a background thread that asks audio sources for their
 * file data. postRequest fills a ring block, publishes it and sets the condition to 1; step waits
 * for that condition, resets it and lets the base class serve the ring. Requests kept in m_pending
 * bypass the ring and run on the caller of processPending.
 */
#include "CIORequestThread.h"

#include "CException.h"
#include "IAudioSource.h"

namespace loop
{

CIORequestThread::CIORequestThread(int buffersToAllocate)
    : m_signal(new rurize::CConditionalMutex(0, false))
{
    if (buffersToAllocate < 1)
        rurize::CParamException("buffersToAllocate must be positive (got %ld)", long(buffersToAllocate))
            .raise();
    for (int i = 0; i < buffersToAllocate; ++i)
        addBuffer(std::make_unique<CIORequestBuffer>());
}

CIORequestThread::~CIORequestThread() noexcept(false) = default;

void CIORequestThread::postRequest(const IMediaSourceRef& source, SInt32 value1, SInt32 value2)
{
    if (source) {
        CIOBuffer* buffer = nextEmptyBuffer();
        if (!buffer)
            rurize::CException(254, 1,
                "CIORequestThread::postRequest could not post to buffer-- currrent in-buffer is not empty")
                .raise();
        // The ring holds only the request blocks the constructor made.
        static_cast<CIORequestBuffer*>(buffer)->setRequest(source, value1, value2);
        publishFilledBuffer(*buffer);
    }
    // Signalled after the block is published, so the woken thread finds it. An empty source skips
    // the ring but still gets here.
    m_signal->lock();
    m_signal->unlockWithCondition(1);
}

void CIORequestThread::queueRequest(const IMediaSourceRef& source, SInt32 value1, SInt32 value2, bool now)
{
    if (now) {
        postRequest(source, value1, value2);
        return;
    }
    auto request = std::make_unique<CIORequestBuffer>();
    request->setRequest(source, value1, value2);
    m_pending.push_back(std::move(request));
}

void CIORequestThread::processPending()
{
    for (auto& request : m_pending) {
        processBuffer(*request);
        request->clear();
    }
    m_pending.clear();
}

void CIORequestThread::step()
{
    m_signal->lockWhenCondition(1);
    // Reset before the ring is served: a post that arrives meanwhile sets 1 again, and the next
    // step does not sleep through it.
    m_signal->unlockWithCondition(0);
    CIOBufferThread::step();
}

void CIORequestThread::processBuffer(CIOBuffer& buffer)
{
    const IMediaSourceRef source = static_cast<CIORequestBuffer&>(buffer).source();
    if (auto* audio = dynamic_cast<IAudioSource*>(source.get()))
        audio->getFileData(); // made now; the reference the call hands back is let go at once
}

} // namespace loop
