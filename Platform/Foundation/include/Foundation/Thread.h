#pragma once
// A worker thread with its own Qt event loop and a message port: calls queued to it run there,
// one at a time, in the order they were sent.

#include <Foundation/Object.h>

#include <QString>

#include <functional>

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

} // namespace Foundation
