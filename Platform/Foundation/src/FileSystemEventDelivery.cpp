#include <Foundation/MainThread.h>

#include "QueuedCall.h"

#include <CoreServices/FSEventsDelivery.h>

namespace Foundation
{

namespace
{

// A thread without a loop gets reports on the reader.
void* currentLoop()
{
    return detail::currentThreadLoop();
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
