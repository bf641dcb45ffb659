#pragma once
// Worker threads that split one converter call into bands of rows. A manager of n threads keeps
// n − 1 workers, each blocked on its own conditional mutex between jobs; runProcessor gives each
// running worker one band, converts the rest on the calling thread and waits for the workers.
// The workers live from the manager's construction to its destruction.

#include "CJQMutex.h"
#include "CJQProcessor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <pthread.h>

namespace Glimmard
{

class CJQThread
{
public:
    enum State : int { kStopped = 1, kStarting = 2, kRunning = 3 };

    CJQThread();
    // The thread must have stopped first.
    virtual ~CJQThread();
    CJQThread(const CJQThread&) = delete;
    CJQThread& operator=(const CJQThread&) = delete;

    // Starts the loop: runOnce, then a pause of interval seconds when it is not 0, until a stop is
    // requested. A thread that cannot be created prints a message and leaves the state stopped.
    void start() { start(0.0); }
    void start(double intervalSeconds);
    void requestStop() { m_stop.store(true); }
    bool stopRequested() const { return m_stop.load(); }
    // Optionally requests the stop, then polls every pollMicros until the thread has stopped.
    void waitForStop(bool requestFirst, unsigned pollMicros);
    State state() const { return m_state.load(); }

protected:
    virtual void runOnce();
    // pthread_create; a seam for the tests.
    virtual int createThread(
        pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* arg);

private:
    static void* threadEntry(void* self);
    void loop();

    std::atomic<State> m_state { kStopped };
    pthread_attr_t m_attributes;
    pthread_t m_thread {};
    std::atomic<bool> m_stop { false };
    long m_intervalSeconds = 0;
    long m_intervalMicros = 0;
};

// A worker: runs its job each time its mutex is unlocked with condition 1, and unlocks it with 0.
class CJQProcessorThread : public CJQThread
{
public:
    struct Job {
        const CJQProcessor* converter = nullptr;
        std::int32_t width = 0;
        std::uint32_t rows = 0;
        const void* src = nullptr;
        std::ptrdiff_t srcRowBytes = 0;
        void* dst = nullptr;
        std::ptrdiff_t dstRowBytes = 0;
    };

    explicit CJQProcessorThread(CJQConditionalMutex& mutex)
        : m_mutex(mutex)
    {
    }
    // Only while the manager holds the worker's mutex.
    void setJob(const Job& job) { m_job = job; }
    void clearJob() { m_job = Job {}; }

protected:
    void runOnce() override;

private:
    CJQConditionalMutex& m_mutex;
    Job m_job;
};

class CJQThreadManager
{
public:
    // threadCount 0 is the processor count; below 1 becomes 1. makeWorker (tests) builds each
    // worker on its mutex; null builds a CJQProcessorThread.
    explicit CJQThreadManager(
        int threadCount, CJQProcessorThread* (*makeWorker)(CJQConditionalMutex&) = nullptr);
    ~CJQThreadManager();
    CJQThreadManager(const CJQThreadManager&) = delete;
    CJQThreadManager& operator=(const CJQThreadManager&) = delete;

    // Converts height rows over the running workers and the calling thread; the calling thread's
    // process result. The converter is shared by every band, so it must not change itself.
    int runProcessor(const CJQProcessor& converter, std::int32_t width, std::uint32_t height, const void* src,
        std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes);
    int threadCount() const { return m_threadCount; }

private:
    int m_threadCount;
    std::vector<std::pair<CJQProcessorThread*, CJQConditionalMutex*>> m_workers;
};

} // namespace Glimmard
