// The prefetch request queue of the block caches and its request thread, seen through a cache of
// the test's own whose thread can be held right after it takes a request.

#include "CCacheRequestQueue.h"

#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace
{

// Records which requests its thread served. Once held, the thread stops between taking a request
// from the queue and serving it, until the test lets it go or the thread shows the request as in
// progress, which is what serviceRequestsNow waits on.
class HeldCache
{
public:
    struct Request {
        int id = 0;
        std::uint64_t postTime = 0;
        std::uint64_t deadline = 0;
    };
    using Queue = loop::CCacheRequestQueue<HeldCache, Request>;
    using Thread = loop::CCacheRequestThread<HeldCache>;

    HeldCache() { queue.startThread(this); }
    ~HeldCache() noexcept(false)
    {
        release();
        queue.stop();
    }

    bool waitForRequest(Request& request, Thread& taker)
    {
        if (!queue.wait(request, taker))
            return false;
        std::unique_lock lock(m_mutex);
        m_taken = request.id;
        m_condition.notify_all();
        // Generous cap: it only turns a hang into a failure.
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_released && std::chrono::steady_clock::now() < cap) {
            std::uint64_t started = 0;
            std::uint64_t finished = 0;
            taker.progress(started, finished);
            if (started == request.postTime)
                break;
            m_condition.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
    void serviceRequest(const Request& request)
    {
        std::lock_guard lock(m_mutex);
        m_served = request.id;
    }

    // Waits until the thread has taken the request, capped like the hold.
    bool waitUntilTaken(int id)
    {
        std::unique_lock lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::seconds(60), [&] { return m_taken == id; });
    }
    int served()
    {
        std::lock_guard lock(m_mutex);
        return m_served;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_condition.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_taken = 0;
    int m_served = 0;
    bool m_released = false;

public:
    Queue queue; // last: its thread stops before the rest goes
};

TEST(CacheRequestQueue, ServiceNowWaitsForARequestTheThreadTookButHasNotServedYet)
{
    HeldCache cache;
    cache.queue.post(HeldCache::Request { 7, mach_absolute_time(), 0 });
    ASSERT_TRUE(cache.waitUntilTaken(7));

    // The queue is empty now: only the thread holds the request.
    int filledHere = 0;
    cache.queue.serviceNow([&](const HeldCache::Request&) { ++filledHere; });
    const int servedOnReturn = cache.served();
    cache.release();

    EXPECT_EQ(servedOnReturn, 7);
    EXPECT_EQ(filledHere, 0);
}

} // namespace
