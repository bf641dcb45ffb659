#include "QueuedCall.h"

#include <Foundation/EventHandOver.h>

#include <Foundation/Exception.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace Foundation::detail
{

namespace
{

// Qt hands a queued call over under locks that a thread checker cannot see. The sender holds this
// lock while Qt builds and queues the call, and the call takes it once before it runs, so what the
// sender built (the call, Qt's event) is seen as built where it runs. It is never held while a
// call runs. Recursive: Qt may delete an event it refuses while its sender still holds the lock.
std::recursive_mutex& handOverLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void post(QObject* target, std::function<void()> fn)
{
    std::lock_guard sending(handOverLock());
    QMetaObject::invokeMethod(
        target,
        [fn = std::move(fn)] {
            {
                std::lock_guard received(handOverLock());
            }
            fn();
        },
        Qt::QueuedConnection);
}

} // namespace

} // namespace Foundation::detail

namespace Foundation
{

void postEventHandedOver(QObject* receiver, QEvent* event, int priority)
{
    std::lock_guard sending(detail::handOverLock());
    QCoreApplication::postEvent(receiver, event, priority);
}

void takeEventHandOver()
{
    std::lock_guard received(detail::handOverLock());
}

} // namespace Foundation

namespace Foundation::detail
{

// The application object lives in the main thread, a thread's event dispatcher in its own: a
// call queued to either runs on that thread.
QObject* currentThreadLoop()
{
    if (auto* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        return app;
    return QAbstractEventDispatcher::instance(QThread::currentThread());
}

void postCall(QObject* target, std::function<void()> fn, const char* where)
{
    post(target, [fn = std::move(fn), where] { performAtEventEdge(where, fn); });
}

void postCallAndWait(QObject* target, std::function<void()> fn)
{
    // A waiting call of our own rather than a blocking connection, so that the caller gets the
    // exception back.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto pending = std::make_shared<Pending>();
    post(target, [fn = std::move(fn), pending] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(pending->mutex);
        pending->error = error;
        pending->finished = true;
        pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished; });
    if (pending->error)
        std::rethrow_exception(pending->error);
}

} // namespace Foundation::detail
