/*
 * Tells whether the caller is on the application's thread and runs functions there.
 */
#include <Foundation/MainThread.h>

#include "QueuedCall.h"

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

namespace Foundation
{

bool isMainThread()
{
    if (auto* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    // On Linux only a process's first thread has the process id as its thread id.
    return ::gettid() == ::getpid();
}

void runOnMainThread(std::function<void()> fn, bool wait)
{
    auto* app = QCoreApplication::instance();
    // Waiting on the main thread for its own queue would deadlock, so fn runs in place.
    if (!app || (wait && isMainThread())) {
        fn();
        return;
    }
    if (!wait)
        detail::postCall(app, std::move(fn), "main-thread call");
    else
        detail::postCallAndWait(app, std::move(fn));
}

} // namespace Foundation
