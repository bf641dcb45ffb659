/*
 * Runs a worker loop whose life is published through one atomic state. start() clears the old
 * failure and stop flag, publishes kStarting and calls launch(); the new thread enters run(),
 * which alternates step() with an interruptible wait and publishes kStopped last. The last failure
 * has no lock of its own: it is written before that final store, so it should be read only once
 * the thread is seen stopped.
 */
#include "CThread.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <string>
#include <typeinfo>
#include <unistd.h>

namespace rurize
{

namespace
{

std::string demangledName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates the name with malloc, hence the free below, which also accepts NULL
    // after a failure.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = (status == 0 && name) ? name : type.name();
    std::free(name);
    return result;
}

} // namespace

CThread::CThread()
    : m_state(kStopped)
    , m_intervalSeconds(0)
    , m_intervalMicroseconds(0)
    , m_stopRequested(false)
{
}

CThread::~CThread() noexcept(false)
{
    if (m_state.load(std::memory_order_acquire) != kStopped)
        CParamException("CThread destructor [class = %s]: thread is still running, which is illegal",
            demangledName(typeid(CThread)).c_str())
            .raise();
}

void CThread::start(double intervalSeconds)
{
    if (m_state.load(std::memory_order_acquire) != kStopped)
        CParamException("thread is running = %d", 1).raise();
    const double whole = std::floor(intervalSeconds);
    m_intervalSeconds = static_cast<std::int32_t>(whole);
    // An interval of 1.25 is stored as 1 second and 250000 microseconds.
    m_intervalMicroseconds = static_cast<std::int32_t>(std::nearbyint((intervalSeconds - whole) * 1000000.0));
    m_lastFailure = CException();
    // A stop requested before start() is forgotten here.
    m_stopRequested.store(false, std::memory_order_relaxed);
    m_state.store(kStarting, std::memory_order_release);
    try {
        launch();
    } catch (...) {
        // No thread exists: without this, stop() would wait forever and the destructor throw.
        m_state.store(kStopped, std::memory_order_release);
        throw;
    }
}

void CThread::requestStop()
{
    m_stopRequested.store(true, std::memory_order_release);
    // Taking the lock after the store means a thread about to sleep sees the flag or the notice.
    {
        std::lock_guard<std::mutex> guard(m_sleepLock);
    }
    m_wake.notify_all();
}

void CThread::stop(bool requestFirst, std::uint32_t pollMicroseconds)
{
    if (pollMicroseconds > 1000000)
        CParamException("fractionOfASecond parameter must be between 0 and 1 million (not inclusive)!")
            .raise();
    if (requestFirst)
        requestStop();
    // Must not be called on the worker itself: it would wait for a state that only its own return
    // to run() can publish.
    while (isRunning())
        usleep(pollMicroseconds);
}

void CThread::rethrowFailure()
{
    if (!m_lastFailure.hasType())
        return;
    // Works on a copy, so calling this again does not pile up notes on the stored failure.
    CException failure(m_lastFailure);
    failure.appendMessage("thread terminated due to exception");
    failure.raise();
}

void CThread::step() { }

void CThread::run()
{
    m_state.store(kRunning, std::memory_order_release);
    for (;;) {
        if (m_stopRequested.load(std::memory_order_acquire)) {
            m_lastFailure = CException();
            m_state.store(kStopped, std::memory_order_release);
            return;
        }
        try {
            step();
        } catch (const CException& failure) {
            // The failure is in place before the owner can see the stopped state and free us.
            m_lastFailure = failure;
            m_state.store(kStopped, std::memory_order_release);
            return;
        }
        // With no interval the lock is skipped and the loop goes straight to the stop check.
        if (m_intervalMicroseconds == 0
            && (m_intervalSeconds == 0 || m_stopRequested.load(std::memory_order_acquire)))
            continue;
        const auto interval
            = std::chrono::seconds(m_intervalSeconds) + std::chrono::microseconds(m_intervalMicroseconds);
        std::unique_lock<std::mutex> guard(m_sleepLock);
        // The predicate covers spurious wake-ups and a stop that was requested before the wait
        // began.
        m_wake.wait_for(guard, interval, [this] { return m_stopRequested.load(std::memory_order_acquire); });
    }
}

} // namespace rurize
