#pragma once
// loop::CDiskCacheRequestThread: the disk cache's prefetch worker. It serves the cache's request
// queue in order until the cache stops, dropping requests whose deadline has passed, and reports
// its progress (the post times of the request it took and of the one it finished) for
// serviceRequestsNow.

#include "CMutex.h"
#include "CPThread.h"

#include <cstdint>

namespace loop
{

class CDiskCache;

class CDiskCacheRequestThread : public rurize::CPThread
{
public:
    // cache: not retained; the cache stops this thread before it goes.
    explicit CDiskCacheRequestThread(CDiskCache* cache);
    ~CDiskCacheRequestThread() noexcept(false) override;

    // Post times of the last request taken and of the last one finished or dropped; 0 at first.
    // Any thread.
    void progress(std::uint64_t& started, std::uint64_t& finished);

protected:
    // Returns only when the cache stops.
    void step() override;

private:
    CDiskCache* m_cache;
    rurize::CMutexRef m_statusLock;
    std::uint64_t m_started = 0;
    std::uint64_t m_finished = 0;
};

} // namespace loop
