#pragma once
// MiddlemanThread: the playback framework's worker thread, named "Middleman". Its event loop
// serves the message port and the 0.05-second tick; it owns the port, the timer, the sequencer
// and the MIDI sync object, all made on the thread itself. For offline work the tick stops and
// the caller runs ticks with threadRunOnce.
//
// The thread runs at its default priority plus 10 under SCHED_FIFO where the rtprio limit allows
// it; otherwise it keeps the default policy.

#include <Foundation/Object.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Foundation
{
class Thread;
}
class MiddleMan;
class MiddleManSequencer;
class MiddlemanMessagingPort;
class MiddlemanTimer;
class Sync;

class MiddlemanThread : public Foundation::Object
{
public:
    MiddlemanThread();
    // Stops the thread when it still runs.
    ~MiddlemanThread() override;

    // Starts the thread and returns once it serves messages and ticks; the middleman is not
    // retained. Throws Foundation::Exception when the thread does not report ready in time.
    void start(MiddleMan* middleMan);
    // Takes the port and the timer off the thread, releases the sequencer and sync, and ends
    // the thread. Idempotent; not on the middleman thread itself.
    void stop();

    // The calling thread's scheduling policy and priority; -1 leaves the outputs untouched.
    static int getThreadPolicy(int* policy, int* priority);
    // Keeps the policy and replaces the priority; 0 when set.
    static int setThreadPolicy(int policy, int priority);
    // Adds delta to the calling thread's priority. A thread of the default policy moves to
    // SCHED_FIFO at that priority where the rtprio limit allows it, else stays as it is (not an
    // error). -1 when the parameters cannot be read.
    static int adjustThreadPriority(int delta);

    // Yes stops the tick; no starts it again. The timer lives on the middleman thread: from
    // another thread the change is queued to it.
    void operateNonRealTime(bool nonRealTime);
    bool operatingNonRealTime() const { return m_operatingNonRealTime.load(std::memory_order_acquire); }
    // One tick on the calling thread.
    void threadRunOnce();
    // Fires the timer (nothing while it is stopped): now on the middleman thread, queued to it
    // from any other thread.
    void runOnceOnTimerThread();

    MiddlemanMessagingPort* port() const { return m_port.get(); }
    MiddlemanTimer* timer() const { return m_timer.get(); }
    MiddleManSequencer* sequencer() const { return m_sequencer.get(); }
    Sync* sync() const { return m_sync.get(); }
    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }
    // The thread that runs the loop; tests queue work to it.
    Foundation::Thread* runtimeThread() const { return m_thread.get(); }
    bool isCurrentThread() const;

    // How long start() waits for the thread (0: the default, 5 s), and what the new thread runs
    // before it sets itself up; tests use both to make a start fail.
    static void setStartTimeoutForTesting(double seconds);
    static void setStartHookForTesting(std::function<void()> hook);

private:
    void threadProc();

    MiddleMan* m_middleMan = nullptr;
    std::shared_ptr<Foundation::Thread> m_thread;
    std::shared_ptr<MiddlemanMessagingPort> m_port;
    std::shared_ptr<MiddlemanTimer> m_timer;
    std::shared_ptr<MiddleManSequencer> m_sequencer;
    std::shared_ptr<Sync> m_sync;
    std::atomic<bool> m_initialized { false };
    std::atomic<bool> m_operatingNonRealTime { false };
};
