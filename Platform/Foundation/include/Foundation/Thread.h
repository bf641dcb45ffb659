#pragma once
// A worker thread with its own Qt event loop and a message port: calls queued to it run there,
// one at a time, in the order they were sent.

#include <Foundation/Object.h>

#include <QString>

#include <functional>
#include <vector>

class QObject;
class QThread;

namespace Foundation
{

class Thread : public Object
{
public:
    explicit Thread(QString name = {});
    // Quits the event loop and joins the thread.
    ~Thread() override;

    void start();
    // Stops the event loop after the calls already queued, and joins. Idempotent.
    void quit();
    bool isRunning() const;
    bool isCurrentThread() const;

    // Queues fn to run on this thread. Calls sent before start() run once it starts.
    void perform(std::function<void()> fn);
    // Runs fn on this thread and waits for it, rethrowing what it threw; on this thread itself
    // it runs at once. Throws Foundation::Exception when the thread is not running.
    void performAndWait(std::function<void()> fn);

    // For Qt objects that must live on this thread (timers).
    QThread* qThread() const { return m_thread; }

private:
    QThread* m_thread;
    QObject* m_port;
};

// Runs fn on the calling thread's event loop once delayInSeconds have passed; 0 means the next
// turn of the loop, after the events already queued. An exception from fn is logged. The thread
// must run an event loop (the main thread, a Foundation::Thread) for fn ever to run.
void performAfterDelay(std::function<void()> fn, double delayInSeconds);

// Delayed calls that can be cancelled, keyed by their target and selector: fn runs on the
// calling thread's event loop after delayInSeconds (0: the next turn of the loop) unless a
// cancel for its target came first. The target is only a key: it is never dereferenced, so a
// target that goes away must cancel its requests first (in its destructor).
void performSelectorAfterDelay(
    const void* target, const QString& selector, std::function<void()> fn, double delayInSeconds);
// Cancels every pending request of target, from any thread.
void cancelPreviousPerformRequests(const void* target);
// Cancels the pending requests of target with this selector.
void cancelPreviousPerformRequests(const void* target, const QString& selector);

// A request that has not run yet, oldest first; for tests, so that none waits on time.
struct PendingPerformRequest {
    QString selector;
    double delayInSeconds;
};
std::vector<PendingPerformRequest> pendingPerformRequests(const void* target);

} // namespace Foundation
