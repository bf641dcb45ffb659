#include <Foundation/MainThread.h>

#include "QueuedCall.h"

#include <FSEventsDelivery.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace Foundation
{

namespace
{

// The application object lives in the main thread, a thread's event dispatcher in its own: a
// call queued to either runs on that thread. A thread without a loop gets reports on the reader.
void* currentLoop()
{
    QObject* target = nullptr;
    if (auto* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        target = app;
    else
        target = QAbstractEventDispatcher::instance(QThread::currentThread());
    return target;
}

void post(void* loop, std::function<void()> fn)
{
    detail::postCall(static_cast<QObject*>(loop), std::move(fn), "file-system event");
}

} // namespace

void InstallFileSystemEventDelivery()
{
    fsevents::installDeliveryHook({ currentLoop, post });
}

} // namespace Foundation
