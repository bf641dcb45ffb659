#pragma once
// loop::CCacheRequestQueue: the prefetch requests of a block cache and the request thread that
// serves them in order. Request has postTime and deadline (host-clock ticks); Cache provides
// waitForRequest (forwarding to wait) and serviceRequest for the thread.

#include "CCacheRequestThread.h"
#include "CSharedObjectRef.h"

#include <mach/mach_time.h>

#include <cstdint>
#include <deque>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace loop
{

template <class Cache, class Request> class CCacheRequestQueue
{
public:
    CCacheRequestQueue()
    {
        pthread_mutex_init(&m_mutex, nullptr);
        pthread_cond_init(&m_condition, nullptr);
    }
    ~CCacheRequestQueue() noexcept(false)
    {
        stop();
        pthread_cond_destroy(&m_condition);
        pthread_mutex_destroy(&m_mutex);
    }
    CCacheRequestQueue(const CCacheRequestQueue&) = delete;
    CCacheRequestQueue& operator=(const CCacheRequestQueue&) = delete;

    // Once the cache is whole: its thread may call it from now on.
    void startThread(Cache* cache)
    {
        rurize::CSharedObjectRef<CCacheRequestThread<Cache>> worker(new CCacheRequestThread<Cache>(cache));
        m_threads.push_back(worker);
        worker->startWithPriorityOffset(0.05, 10);
    }
    // While the cache is still whole; later calls do nothing.
    void stop()
    {
        pthread_mutex_lock(&m_mutex);
        const bool running = std::exchange(m_running, false);
        pthread_mutex_unlock(&m_mutex);
        if (!running)
            return;
        pthread_cond_broadcast(&m_condition);
        for (auto& thread : m_threads)
            thread->stop(true, 10);
    }

    void post(Request request)
    {
        pthread_mutex_lock(&m_mutex);
        try {
            m_requests.push_back(std::move(request));
        } catch (...) {
            pthread_mutex_unlock(&m_mutex);
            throw;
        }
        pthread_mutex_unlock(&m_mutex);
        pthread_cond_signal(&m_condition);
    }
    // The dropped requests go outside the lock.
    void clear()
    {
        std::deque<Request> dropped;
        pthread_mutex_lock(&m_mutex);
        dropped.swap(m_requests);
        pthread_mutex_unlock(&m_mutex);
    }
    // Request thread: the next request, marked as taken by taker before the lock goes; false
    // once the queue stops.
    bool wait(Request& request, CCacheRequestThread<Cache>& taker)
    {
        pthread_mutex_lock(&m_mutex);
        while (m_running && m_requests.empty())
            pthread_cond_wait(&m_condition, &m_mutex);
        if (!m_running) {
            pthread_mutex_unlock(&m_mutex);
            return false;
        }
        request = std::move(m_requests.front());
        m_requests.pop_front();
        taker.takeRequest(request.postTime);
        pthread_mutex_unlock(&m_mutex);
        return true;
    }

    // Helps the thread through the requests posted so far: fill(request) on this thread for each
    // one still in time (it stays queued, and the thread then finds its blocks present), then
    // waits until the thread has finished the request it took before, however late after taking
    // it the thread runs.
    template <class Fill> void serviceNow(Fill fill)
    {
        const std::uint64_t drainStart = mach_absolute_time();
        for (;;) {
            pthread_mutex_lock(&m_mutex);
            const bool empty = m_requests.empty();
            Request front = empty ? Request {} : m_requests.front();
            pthread_mutex_unlock(&m_mutex);
            if (empty || front.postTime > drainStart)
                break;
            if (front.deadline == 0 || front.deadline >= mach_absolute_time())
                fill(front);
            else
                std::this_thread::yield(); // the thread removes and drops it
        }
        for (auto& thread : m_threads) {
            for (;;) {
                std::uint64_t started = 0;
                std::uint64_t finished = 0;
                thread->progress(started, finished);
                if (started == finished || finished >= drainStart)
                    break;
                usleep(1);
            }
        }
    }

    // action(request) for each queued request, under the queue's lock.
    template <class Action> void forEach(Action action)
    {
        pthread_mutex_lock(&m_mutex);
        try {
            for (const Request& request : m_requests)
                action(request);
        } catch (...) {
            pthread_mutex_unlock(&m_mutex);
            throw;
        }
        pthread_mutex_unlock(&m_mutex);
    }

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;
    std::deque<Request> m_requests;
    std::vector<rurize::CSharedObjectRef<CCacheRequestThread<Cache>>> m_threads;
    bool m_running = true; // under m_mutex
};

} // namespace loop
