#pragma once
// loop::CSRSampleCacheRequestThread: the converting cache's request thread. It serves the cache's
// request queue in order until the cache stops, dropping requests whose deadline has passed,
// and reports its progress for serviceRequestsNow.

#include "CMutex.h"
#include "CPThread.h"

#include <cstdint>

namespace loop
{

class CSRSampleCache;

class CSRSampleCacheRequestThread : public rurize::CPThread
{
public:
    // cache: not retained; the cache stops this thread before it goes.
    explicit CSRSampleCacheRequestThread(CSRSampleCache* cache);
    ~CSRSampleCacheRequestThread() noexcept(false) override;
    // Post times of the last request taken and of the last one finished or dropped. Any thread.
    void progress(std::uint64_t& started, std::uint64_t& finished);

protected:
    void step() override;

private:
    CSRSampleCache* m_cache;
    rurize::CMutexRef m_statusLock;
    std::uint64_t m_started = 0;
    std::uint64_t m_finished = 0;
};

} // namespace loop
