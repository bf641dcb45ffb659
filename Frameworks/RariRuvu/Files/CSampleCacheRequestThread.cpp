/*
 * Takes requests from the cache one at a time, has the cache fill them, and records the post time
 * of the request last started and last finished. Both times are shared with callers of progress
 * under m_statusLock.
 */
#include "CSampleCacheRequestThread.h"

#include "CAutoMutex.h"
#include "CSampleCache.h"

namespace loop
{

CSampleCacheRequestThread::CSampleCacheRequestThread(CSampleCache* cache)
    : m_cache(cache)
    , m_statusLock(new rurize::CMutex)
{
}

CSampleCacheRequestThread::~CSampleCacheRequestThread() noexcept(false) = default;

void CSampleCacheRequestThread::progress(std::uint64_t& started, std::uint64_t& finished)
{
    // One lock covers both reads, so the two times belong to the same moment.
    rurize::CAutoMutex guard(m_statusLock);
    started = m_started;
    finished = m_finished;
}

void CSampleCacheRequestThread::step()
{
    CSampleCache::Request request {};
    while (m_cache->waitForRequest(request)) {
        {
            // The inner scope frees the lock before the fill, so progress does not wait for
            // decoding.
            rurize::CAutoMutex guard(m_statusLock);
            m_started = request.postTime;
        }
        // Finished even when the fill fails, or serviceRequestsNow would wait for it forever.
        struct Finish {
            CSampleCacheRequestThread* thread;
            CSampleCache::Request& request;
            ~Finish() noexcept(false)
            {
                // Copied first because it is published last: the request's data reference is gone
                // before the request counts as finished.
                const std::uint64_t postTime = request.postTime;
                request.data.reset();
                rurize::CAutoMutex guard(thread->m_statusLock);
                thread->m_finished = postTime;
            }
        } finish { this, request };
        m_cache->serviceRequest(request);
    }
}

} // namespace loop
