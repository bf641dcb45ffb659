/*
 * Runs the playback worker: start() queues threadProc() to a new thread and polls m_initialized
 * until the port, timer, sequencer and sync object exist. stop() takes them down on that same
 * thread before ending it. Calls that change or fire the timer from elsewhere are queued to the
 * thread's loop, so they take turns with its ticks and records. The scheduling helpers act on
 * whichever thread calls them, which is why threadProc() raises the priority itself.
 */
#include "MiddlemanThread.h"

#include "CSync.h"
#include "MIDIEndpointManager.h"
#include "MiddleManSequencer.h"
#include "MiddlemanMessagingPort.h"
#include "MiddlemanTimer.h"
#include "Sync.h"

#include <Foundation/Exception.h>
#include <Foundation/Thread.h>

#include <QThread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace
{
constexpr double kDefaultStartTimeoutSeconds = 5.0;
std::atomic<double> gStartTimeoutSeconds { kDefaultStartTimeoutSeconds };
// Guards gStartHook, which a test sets on one thread while a starting thread copies it.
std::mutex gStartHookMutex;
std::function<void()> gStartHook;
} // namespace

void MiddlemanThread::setStartTimeoutForTesting(double seconds)
{
    gStartTimeoutSeconds.store(seconds > 0 ? seconds : kDefaultStartTimeoutSeconds);
}

void MiddlemanThread::setStartHookForTesting(std::function<void()> hook)
{
    const std::lock_guard<std::mutex> guard(gStartHookMutex);
    gStartHook = std::move(hook);
}

MiddlemanThread::MiddlemanThread() = default;

MiddlemanThread::~MiddlemanThread()
{
    stop();
}

bool MiddlemanThread::isCurrentThread() const
{
    return m_thread && m_thread->isCurrentThread();
}

void MiddlemanThread::start(MiddleMan* middleMan)
{
    m_middleMan = middleMan;
    MIDIEndpointManager::createSharedInstance(true);
    CSync::registerInput();
    // Cleared before the thread exists, so that a second start() does not take the flag left by
    // the first for readiness.
    m_initialized.store(false, std::memory_order_release);
    m_thread = std::make_shared<Foundation::Thread>(QStringLiteral("Middleman"));
    m_thread->perform([this] { threadProc(); });
    m_thread->start();
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(gStartTimeoutSeconds.load()));
    while (!m_initialized.load(std::memory_order_acquire)) {
        // On a timeout m_thread stays set, so a later stop() or the destructor still finds the
        // thread and ends it.
        if (std::chrono::steady_clock::now() > deadline)
            throw Foundation::Exception(Foundation::NSInternalInconsistencyException,
                QStringLiteral("The middleman thread did not start"));
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void MiddlemanThread::threadProc()
{
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> guard(gStartHookMutex);
        // Copied under the lock but run outside it, so a hook that blocks does not hold up
        // setStartHookForTesting().
        hook = gStartHook;
    }
    if (hook)
        hook();
    adjustThreadPriority(10);
    m_port = std::make_shared<MiddlemanMessagingPort>();
    m_port->create(m_middleMan, m_thread.get());
    m_timer = std::make_shared<MiddlemanTimer>();
    m_timer->start(m_middleMan);
    m_sequencer = std::make_shared<MiddleManSequencer>();
    m_sequencer->setMiddleMan(m_middleMan);
    m_sync = std::make_shared<Sync>();
    // Comes last: the release store pairs with the acquire load in start(), so whoever sees true
    // also sees the four objects made above.
    m_initialized.store(true, std::memory_order_release);
}

void MiddlemanThread::stop()
{
    if (!m_thread)
        return;
    if (m_thread->isRunning()) {
        // Torn down on the thread itself, so that no record or tick sees half of it.
        m_thread->performAndWait([this] {
            if (m_port)
                m_port->destroy();
            if (m_timer)
                m_timer->stop();
            m_port.reset();
            m_timer.reset();
            m_sequencer.reset();
            m_sync.reset();
        });
        m_thread->quit();
    }
    // These resets matter when the thread was no longer running and the block above was skipped;
    // otherwise the pointers are already empty.
    m_port.reset();
    m_timer.reset();
    m_sequencer.reset();
    m_sync.reset();
    // With m_thread empty, a repeated stop() returns at its first check and does not destroy the
    // shared MIDI manager again.
    m_thread.reset();
    MIDIEndpointManager::destroySharedInstance();
}

int MiddlemanThread::getThreadPolicy(int* policy, int* priority)
{
    sched_param parameters {};
    int currentPolicy = 0;
    if (pthread_getschedparam(pthread_self(), &currentPolicy, &parameters) != 0)
        return -1;
    if (policy)
        *policy = currentPolicy;
    if (priority)
        *priority = parameters.sched_priority;
    return 0;
}

// Answers -1 when the parameters cannot be read, otherwise the result of pthread_setschedparam: 0
// or a positive error number.
int MiddlemanThread::setThreadPolicy(int policy, int priority)
{
    sched_param parameters {};
    int currentPolicy = 0;
    if (pthread_getschedparam(pthread_self(), &currentPolicy, &parameters) != 0)
        return -1;
    parameters.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), policy, &parameters);
}

int MiddlemanThread::adjustThreadPriority(int delta)
{
    int policy = 0, priority = 0;
    if (getThreadPolicy(&policy, &priority) != 0)
        return -1;
    // Under Linux's default policy the priority reads 0, so a delta of 10 asks for SCHED_FIFO
    // priority 10, which needs an rtprio limit of at least 10.
    const int wanted = priority + delta;
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        return setThreadPolicy(policy, wanted);
    // The default policy has no priorities: move to SCHED_FIFO when the limit allows.
    rlimit limit {};
    // The cast turns a negative priority into a huge number that fails a finite limit; with an
    // unlimited one the range check below rejects it.
    const bool allowed = getrlimit(RLIMIT_RTPRIO, &limit) == 0
        && (limit.rlim_cur == RLIM_INFINITY || rlim_t(wanted) <= limit.rlim_cur);
    if (!allowed || wanted < sched_get_priority_min(SCHED_FIFO)
        || wanted > sched_get_priority_max(SCHED_FIFO))
        return 0;
    setThreadPolicy(SCHED_FIFO, wanted); // refused without the rights: the default policy stays
    return 0;
}

void MiddlemanThread::operateNonRealTime(bool nonRealTime)
{
    // Set at once on the calling thread, while the timer change may still be queued; a tick can
    // therefore still arrive after this reads true.
    m_operatingNonRealTime.store(nonRealTime, std::memory_order_release);
    // Captures the flag by value because the queued call can run after this method has returned.
    auto change = [this, nonRealTime] {
        if (!m_timer)
            return;
        if (nonRealTime)
            m_timer->stop();
        else
            m_timer->start(m_middleMan);
    };
    if (!m_thread || isCurrentThread())
        change();
    else
        m_thread->perform(change);
}

void MiddlemanThread::threadRunOnce()
{
    // Calls timerProc() directly, so it works while the timer is stopped, which fire() does not.
    if (m_timer)
        m_timer->timerProc();
}

void MiddlemanThread::runOnceOnTimerThread()
{
    // The timer belongs to the middleman thread: another thread queues the tick to it and goes on.
    if (m_thread && !isCurrentThread()) {
        if (m_thread->isRunning())
            m_thread->perform([this] {
                // Checked again on the loop, because stop() may have released the timer after this
                // was queued.
                if (m_timer)
                    m_timer->fire();
            });
        return;
    }
    if (m_timer)
        m_timer->fire();
}
