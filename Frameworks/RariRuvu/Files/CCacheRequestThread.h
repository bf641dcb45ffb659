#pragma once
// loop::CCacheRequestThread: the request thread of a block cache (the disk cache and
// CSampleBlockCache). It serves the cache's request queue in order until the cache stops,
// dropping requests whose deadline has passed, and reports its progress for
// serviceRequestsNow. Cache provides Request (with postTime), waitForRequest (forwarding to its
// queue's wait with this thread) and serviceRequest.

#include "CAutoMutex.h"
#include "CMutex.h"
#include "CPThread.h"

#include <cstdint>

namespace loop
{

template <class Cache> class CCacheRequestThread : public rurize::CPThread
{
public:
    // cache: not retained; the cache stops this thread before it goes.
    explicit CCacheRequestThread(Cache* cache)
        : m_cache(cache)
        , m_statusLock(new rurize::CMutex)
    {
    }
    ~CCacheRequestThread() noexcept(false) override = default;

    // Post times of the last request taken and of the last one finished or dropped. Any thread.
    void progress(std::uint64_t& started, std::uint64_t& finished)
    {
        rurize::CAutoMutex guard(m_statusLock);
        started = m_started;
        finished = m_finished;
    }
    // The queue, as it hands this thread a request, under its own lock: a request is never out of
    // the queue without being in progress, or serviceRequestsNow could miss it.
    void takeRequest(std::uint64_t postTime)
    {
        rurize::CAutoMutex guard(m_statusLock);
        m_started = postTime;
    }

protected:
    void step() override
    {
        typename Cache::Request request {};
        while (m_cache->waitForRequest(request, *this)) {
            // Finished even when the fill fails, or serviceRequestsNow would wait for it forever.
            struct Finish {
                CCacheRequestThread* thread;
                typename Cache::Request& request;
                ~Finish() noexcept(false)
                {
                    const std::uint64_t postTime = request.postTime;
                    request = typename Cache::Request {}; // lets go of what it holds
                    rurize::CAutoMutex guard(thread->m_statusLock);
                    thread->m_finished = postTime;
                }
            } finish { this, request };
            m_cache->serviceRequest(request);
        }
    }

private:
    Cache* m_cache;
    rurize::CMutexRef m_statusLock;
    std::uint64_t m_started = 0;
    std::uint64_t m_finished = 0;
};

} // namespace loop
