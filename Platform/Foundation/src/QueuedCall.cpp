#include "QueuedCall.h"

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
    QMetaObject::invokeMethod(
        target, [fn = std::move(fn), where] { performAtEventEdge(where, fn); }, Qt::QueuedConnection);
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
    QMetaObject::invokeMethod(
        target,
        [fn = std::move(fn), pending] {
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
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished; });
    if (pending->error)
        std::rethrow_exception(pending->error);
}

} // namespace Foundation::detail
