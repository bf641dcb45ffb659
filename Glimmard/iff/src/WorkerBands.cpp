/*
 * Splits an image conversion into bands of rows run by long-lived threads and the calling thread.
 * Each worker has a conditional mutex whose condition is 1 when a job is handed over and 0 when it
 * is finished. The manager holds these mutexes between jobs, which is what lets it change a
 * worker's job without a race. Shutdown uses the same handover with an empty job, after the stop
 * flag is set.
 */
#include "WorkerBands.h"

#include <CoreServices/Multiprocessing.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include <sys/select.h>
#include <unistd.h>

namespace Glimmard
{

CJQThread::CJQThread()
{
    pthread_attr_init(&m_attributes);
    // A detached thread cannot be joined, so its end is known only from m_state.
    pthread_attr_setdetachstate(&m_attributes, PTHREAD_CREATE_DETACHED);
}

CJQThread::~CJQThread()
{
    pthread_attr_destroy(&m_attributes);
}

void CJQThread::runOnce()
{
    std::puts("shouldn't be here. Make sure that the thread has exited before ~CThread is called");
}

int CJQThread::createThread(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* arg)
{
    return pthread_create(thread, attributes, entry, arg);
}

void CJQThread::start(double intervalSeconds)
{
    // Splits the interval for timeval: 1.25 becomes 1 second and 250000 microseconds.
    const double whole = std::floor(intervalSeconds);
    m_intervalSeconds = long(whole);
    m_intervalMicros = std::lrint((intervalSeconds - whole) * 1000000.0);
    // Set before the thread exists: set later, it could overwrite the thread's own kRunning or
    // kStopped.
    m_state.store(kStarting);
    m_stop.store(false);
    if (createThread(&m_thread, &m_attributes, &CJQThread::threadEntry, this) != 0) {
        std::puts("failed to create pthread");
        m_state.store(kStopped);
    }
}

void CJQThread::waitForStop(bool requestFirst, unsigned pollMicros)
{
    if (requestFirst)
        requestStop();
    // Returns at once for a thread that was not started or could not be created, as its state is
    // already kStopped.
    while (m_state.load() != kStopped)
        usleep(pollMicros);
}

void* CJQThread::threadEntry(void* self)
{
    static_cast<CJQThread*>(self)->loop();
    return nullptr;
}

void CJQThread::loop()
{
    m_state.store(kRunning);
    try {
        while (!m_stop.load()) {
            runOnce();
            if (m_intervalSeconds != 0 || m_intervalMicros != 0) {
                // Built anew on every pass because select may modify the timeout it is given.
                timeval interval { m_intervalSeconds, m_intervalMicros };
                select(0, nullptr, nullptr, nullptr, &interval);
            }
        }
    } catch (...) {
        std::puts("error occured in runOnce");
    }
    // The last touch of this object: the owner may delete it as soon as it reads the state.
    m_state.store(kStopped);
}

void CJQProcessorThread::runOnce()
{
    // Leaves before waiting on the mutex, since after a stop there may be no further handover to
    // wake it.
    if (stopRequested())
        return;
    m_mutex.lockWhenEqual(1);
    if (m_job.converter)
        m_job.converter->process(
            m_job.width, m_job.rows, m_job.src, m_job.srcRowBytes, m_job.dst, m_job.dstRowBytes);
    m_mutex.unlockWithCondition(0);
}

CJQThreadManager::CJQThreadManager(int threadCount, CJQProcessorThread* (*makeWorker)(CJQConditionalMutex&))
{
    if (threadCount == 0)
        threadCount = int(MPProcessors());
    m_threadCount = threadCount < 1 ? 1 : threadCount;
    // Counting starts at 1 because the calling thread is one of the threads: a count of 4 makes 3
    // workers.
    for (int n = 1; n < m_threadCount; ++n) {
        auto* mutex = new CJQConditionalMutex(0, false);
        CJQProcessorThread* worker = makeWorker ? makeWorker(*mutex) : new CJQProcessorThread(*mutex);
        m_workers.emplace_back(worker, mutex);
    }
    // Between jobs the manager holds every worker's mutex.
    for (auto& [worker, mutex] : m_workers) {
        // Taken before the thread starts, so that the worker's first runOnce blocks until a job is
        // handed over.
        mutex->lockWhenEqual(0);
        worker->clearJob();
        worker->start(0.0);
    }
}

CJQThreadManager::~CJQThreadManager()
{
    for (auto& [worker, mutex] : m_workers) {
        worker->clearJob();
        worker->requestStop();
        // Wakes the worker, which finds no job, hands the mutex back and sees the stop.
        mutex->unlockWithCondition(1);
        worker->waitForStop(false, 5);
    }
    // Deletion waits until all the threads have stopped. The worker goes before the mutex it
    // refers to.
    for (auto& [worker, mutex] : m_workers) {
        delete worker;
        delete mutex;
    }
    m_workers.clear();
}

int CJQThreadManager::runProcessor(const CJQProcessor& converter, std::int32_t width, std::uint32_t height,
    const void* src, std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes)
{
    // A worker whose thread never started would never answer: its band stays with the caller.
    std::vector<std::pair<CJQProcessorThread*, CJQConditionalMutex*>*> running;
    for (auto& pair : m_workers)
        if (pair.first->state() != CJQThread::kStopped)
            running.push_back(&pair);
    const auto* source = static_cast<const std::uint8_t*>(src);
    auto* destination = static_cast<std::uint8_t*>(dst);
    std::uint32_t first = 0;
    if (!running.empty()) {
        // Bands are rounded down to an even number of rows so that each starts on an even row.
        // With 15 rows and 3 workers, 15 / 4 = 3 becomes 2; the workers take 6 rows and the caller
        // the last 9. With fewer rows than threads the band is 0 and the caller converts
        // everything.
        const std::uint32_t band = (height / std::uint32_t(running.size() + 1)) & ~1u;
        for (auto* pair : running) {
            const std::uint32_t rows = first < height ? std::min(band, height - first) : 0;
            pair->first->setJob({ &converter, width, rows, source + srcRowBytes * std::ptrdiff_t(first),
                srcRowBytes, destination + dstRowBytes * std::ptrdiff_t(first), dstRowBytes });
            first += rows;
        }
        for (auto* pair : running)
            pair->second->unlockWithCondition(1);
    }
    const int result = converter.process(width, height - first, source + srcRowBytes * std::ptrdiff_t(first),
        srcRowBytes, destination + dstRowBytes * std::ptrdiff_t(first), dstRowBytes);
    // Waits for each band to finish and takes the mutexes back for the next job. Returning sooner
    // would leave workers using the caller's converter and buffers.
    for (auto* pair : running)
        pair->second->lockWhenEqual(0);
    return result;
}

} // namespace Glimmard
