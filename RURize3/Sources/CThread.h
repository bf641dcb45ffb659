#pragma once
// rurize::CThread: a worker that runs step() over and over on its own thread, sleeping a fixed
// interval between steps, until asked to stop or until a step throws a CException (kept as the
// last failure). A stop request wakes the sleep, so a stop never waits out the interval. The owner asks for
// the stop and waits with stop() before letting the object go; destroying a thread that is not stopped
// throws.

#include "CException.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rurize
{

class CThread : public CSharedObject
{
public:
    enum State : std::uint32_t { kStopped = 0, kStarting = 1, kRunning = 2 };

    CThread();
    ~CThread() noexcept(false) override;

    // Interval in seconds between steps (0: back to back). Throws type 1 when not stopped; a
    // failed launch leaves the thread stopped.
    void start(double intervalSeconds);
    bool isRunning() const { return m_state.load(std::memory_order_acquire) != kStopped; }
    // Any thread, the thread itself included.
    void requestStop();
    // Polls every pollMicroseconds (at most 1000000) until the thread has stopped; no time limit.
    void stop(bool requestFirst, std::uint32_t pollMicroseconds);
    // Raises the exception that ended the last run, if any, with a note appended.
    void rethrowFailure();

protected:
    // Create the operating-system thread that calls run().
    virtual void launch() = 0;
    // One unit of work, on the thread.
    virtual void step();
    virtual int getPriority() = 0;
    virtual void setPriority(int priority) = 0;

    // The thread's body; the object must not be touched after the final state is published.
    void run();

private:
    std::atomic<std::uint32_t> m_state;
    CException m_lastFailure; // written by the thread before it publishes kStopped
    std::int32_t m_intervalSeconds;
    std::int32_t m_intervalMicroseconds;
    std::atomic<bool> m_stopRequested;
    std::mutex m_sleepLock; // only for the interval's wait
    std::condition_variable m_wake;
};

using CThreadRef = CSharedObjectRef<CThread>;

} // namespace rurize
