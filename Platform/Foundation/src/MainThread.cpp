#include <Foundation/MainThread.h>

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <unistd.h>

namespace Foundation
{

bool isMainThread()
{
    if (auto* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return ::gettid() == ::getpid();
}

void runOnMainThread(std::function<void()> fn, bool wait)
{
    auto* app = QCoreApplication::instance();
    if (!app || (wait && isMainThread())) {
        fn();
        return;
    }
    if (!wait) {
        QMetaObject::invokeMethod(
            app,
            [fn = std::move(fn)] {
                try {
                    fn();
                } catch (const std::exception& e) {
                    qCritical("exception in main-thread call: %s", e.what());
                } catch (...) {
                    qCritical("unknown exception in main-thread call");
                }
            },
            Qt::QueuedConnection);
        return;
    }
    // A waiting call of our own rather than a blocking connection, so that the caller gets the
    // exception back. The main thread handles it in any nested event loop too (modal sessions).
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        app,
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

} // namespace Foundation
