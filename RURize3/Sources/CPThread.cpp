/*
 * Starts detached threads and carries their priority from the pthread attributes to the running
 * thread. setPriority changes the attributes only; launch copies policy and priority into a
 * LaunchRecord, and threadMain applies them, frees the record and calls run. A priority set after
 * launch has read the attributes therefore does not reach that thread.
 */
#include "CPThread.h"

#include <algorithm>
#include <mutex>
#include <sched.h>

namespace rurize
{

namespace
{

[[noreturn]] void throwCallFailure(int callError, const char* sentence)
{
    CMutexException failure(callError);
    failure.appendMessage("%s", sentence);
    failure.raise();
}

// Allocated on the heap because launch may return before the new thread has read it. threadMain
// deletes it once the thread exists.
struct LaunchRecord {
    CPThread* thread;
    int policy;
    int priority;
};

} // namespace

void ensureCocoaMultiThreaded()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}

CPThread::CPThread()
    : m_thread()
{
    pthread_attr_init(&m_attributes);
    // A detached thread is never joined; the system reclaims it when threadMain returns.
    pthread_attr_setdetachstate(&m_attributes, PTHREAD_CREATE_DETACHED);
    ensureCocoaMultiThreaded();
}

CPThread::~CPThread() noexcept(false)
{
    pthread_attr_destroy(&m_attributes);
}

int CPThread::getPriority()
{
    sched_param parameters {};
    const int result = pthread_attr_getschedparam(&m_attributes, &parameters);
    if (result != 0)
        throwCallFailure(result, "couldn't get thread scheduling parameters");
    return parameters.sched_priority;
}

void CPThread::setPriority(int priority)
{
    sched_param parameters {};
    int result = pthread_attr_getschedparam(&m_attributes, &parameters);
    if (result != 0)
        throwCallFailure(result, "couldn't get thread scheduling parameters");
    // The attributes only accept priorities of their policy: FIFO for a raised priority.
    const int policy = priority > 0 ? SCHED_FIFO : SCHED_OTHER;
    // Raised priorities are forced into the FIFO range: if that were 15 to 47, 60 would become 47
    // and 5 would become 15. Zero and below become 0 under the normal policy.
    parameters.sched_priority = priority > 0
        ? std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO))
        : 0;
    // The policy goes in first so that the priority is set against the new policy, not the
    // previous one.
    result = pthread_attr_setschedpolicy(&m_attributes, policy);
    if (result == 0)
        result = pthread_attr_setschedparam(&m_attributes, &parameters);
    if (result != 0)
        throwCallFailure(result, "couldn't set thread scheduling parameters");
}

void CPThread::startWithPriorityOffset(double intervalSeconds, int priorityOffset)
{
    if (isRunning())
        CParamException("thread is running = %d", 1).raise();
    // The sum is stored in the attributes, so offsets add up over repeated starts: with offset 5,
    // 20 becomes 25 and then 30, within the FIFO limits.
    if (priorityOffset != 0)
        setPriority(getPriority() + priorityOffset);
    start(intervalSeconds);
}

void CPThread::launch()
{
    // The thread applies its own priority: creating it with explicit scheduling would fail
    // outright without the privilege.
    auto* record = new LaunchRecord { this, SCHED_OTHER, 0 };
    pthread_attr_getschedpolicy(&m_attributes, &record->policy);
    sched_param parameters {};
    pthread_attr_getschedparam(&m_attributes, &parameters);
    record->priority = parameters.sched_priority;
    const int result = pthread_create(&m_thread, &m_attributes, &CPThread::threadMain, record);
    if (result != 0) {
        // No thread was created to take over the record, so it is freed here before the throw.
        delete record;
        throwCallFailure(result, "failed to create pthread");
    }
}

void* CPThread::threadMain(void* argument)
{
    auto* record = static_cast<LaunchRecord*>(argument);
    CPThread* thread = record->thread;
    if (record->policy == SCHED_FIFO && record->priority > 0) {
        sched_param parameters {};
        parameters.sched_priority = record->priority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters); // EPERM: keep the normal policy
    }
    // The record is finished with before run, which may go on for as long as the thread lives.
    delete record;
    // Only a plain pointer was handed over, so the CPThread must still exist at this point.
    thread->run();
    return nullptr;
}

} // namespace rurize
