/*
 * Runs the worker's loop: step takes one request after another from the cache, has the cache
 * service it, and records its post time under the status lock on either side of that work.
 */
#include "CDiskCacheRequestThread.h"

#include "CAutoMutex.h"
#include "CDiskCache.h"

namespace loop
{

CDiskCacheRequestThread::CDiskCacheRequestThread(CDiskCache* cache)
    : m_cache(cache)
    , m_statusLock(new rurize::CMutex)
{
}

CDiskCacheRequestThread::~CDiskCacheRequestThread() noexcept(false) = default;

void CDiskCacheRequestThread::progress(std::uint64_t& started, std::uint64_t& finished)
{
    // Both values are read under one lock, so they belong together: started 500 with finished 400
    // means the request posted at 500 is still in service.
    rurize::CAutoMutex guard(m_statusLock);
    started = m_started;
    finished = m_finished;
}

void CDiskCacheRequestThread::step()
{
    CDiskCache::Request request {};
    while (m_cache->waitForRequest(request)) {
        {
            rurize::CAutoMutex guard(m_statusLock);
            m_started = request.postTime;
        }
        // Finished even when the fill fails, or serviceRequestsNow would wait for it forever.
        struct Finish {
            CDiskCacheRequestThread* thread;
            std::uint64_t postTime;
            ~Finish() noexcept(false)
            {
                rurize::CAutoMutex guard(thread->m_statusLock);
                thread->m_finished = postTime;
            }
        } finish { this, request.postTime };
        m_cache->serviceRequest(request);
    }
}

} // namespace loop
