#pragma once
// rurize::CPThread: a CThread on a detached POSIX thread. Subclasses supply step().
//
// Priorities: a priority above 0 asks for SCHED_FIFO at that priority (clamped to the system's
// range) for threads launched afterwards; without the privilege the thread runs at the normal
// policy and that is not an error. 0 or less means the normal policy.

#include "CThread.h"

#include <pthread.h>

namespace rurize
{

// Cocoa's multithreaded mode has no counterpart here; kept so every thread constructor makes
// the same call, which does its work at most once.
void ensureCocoaMultiThreaded();

class CPThread : public CThread
{
public:
    CPThread();
    ~CPThread() noexcept(false) override;

    // Throws type 1 when running; a non-zero offset is added to the current priority first.
    void startWithPriorityOffset(double intervalSeconds, int priorityOffset);

    int getPriority() override;
    void setPriority(int priority) override;

protected:
    void launch() override;

private:
    static void* threadMain(void* self);

    pthread_attr_t m_attributes;
    pthread_t m_thread;
};

} // namespace rurize
