/*
 * Takes the converting cache's queued requests one at a time on its own thread, bracketing each
 * fill with two post times under one status lock, so that a started time differing from the
 * finished one means a request is still in hand.
 */
#include "CSRSampleCacheRequestThread.h"

#include "CAutoMutex.h"
#include "CSRSampleCache.h"

namespace loop
{

CSRSampleCacheRequestThread::CSRSampleCacheRequestThread(CSRSampleCache* cache)
    : m_cache(cache)
    , m_statusLock(new rurize::CMutex)
{
}

CSRSampleCacheRequestThread::~CSRSampleCacheRequestThread() noexcept(false) = default;

void CSRSampleCacheRequestThread::progress(std::uint64_t& started, std::uint64_t& finished)
{
    rurize::CAutoMutex guard(m_statusLock);
    started = m_started;
    finished = m_finished;
}

void CSRSampleCacheRequestThread::step()
{
    CSRSampleCache::Request request {};
    while (m_cache->waitForRequest(request)) {
        {
            rurize::CAutoMutex guard(m_statusLock);
            m_started = request.postTime;
        }
        // Finished even when the fill fails, or serviceRequestsNow would wait for it forever.
        struct Finish {
            CSRSampleCacheRequestThread* thread;
            CSRSampleCache::Request& request;
            ~Finish() noexcept(false)
            {
                // Saved first because the source reference goes before the report: whoever sees
                // this post time as finished knows the thread no longer holds that reference.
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
