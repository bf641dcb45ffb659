#include <Foundation/CoreFoundationHandOver.h>

#include <Foundation/Bridge.h>
#include <Foundation/NotificationCenter.h>

#include "QueuedCall.h"

#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/CFRunLoopHandOver.h>

#include <QCoreApplication>

#include <mutex>

namespace Foundation
{

namespace
{

// The main loop is the application object, and threads that were handed it (a hardware
// notifier, say) may still post to it while it is destroyed at exit. The application handed out
// last, and whether it is still there, under one lock that a post holds until it is queued.
std::mutex& applicationLock()
{
    static std::mutex lock;
    return lock;
}
const QObject* gApplication = nullptr;
bool gApplicationAlive = false;

QObject* noteApplication(QObject* loop)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && loop == app) {
        std::lock_guard lock(applicationLock());
        if (gApplication != app || !gApplicationAlive) {
            gApplication = app;
            gApplicationAlive = true;
            // Runs first thing as the application is destroyed.
            qAddPostRoutine([] {
                std::lock_guard gone(applicationLock());
                gApplicationAlive = false;
            });
        }
    }
    return loop;
}

CFRunLoopRef currentLoop()
{
    return reinterpret_cast<CFRunLoopRef>(noteApplication(detail::currentThreadLoop()));
}

CFRunLoopRef mainLoop()
{
    return reinterpret_cast<CFRunLoopRef>(noteApplication(QCoreApplication::instance()));
}

void perform(CFRunLoopRef loop, std::function<void()> fn)
{
    QObject* target = reinterpret_cast<QObject*>(loop);
    std::lock_guard lock(applicationLock());
    // A call for an application that has gone has nowhere to run.
    if (target == gApplication && !gApplicationAlive)
        return;
    detail::postCall(target, std::move(fn), "run-loop call");
}

} // namespace

void InstallCoreFoundationHandOver()
{
    cf::installRunLoopHandOver({ currentLoop, mainLoop, perform });
    cf::installLocalNotificationForwarder([](CFStringRef name, const void* object, CFDictionaryRef userInfo) {
        NotificationCenter::defaultCenter().postNotificationName(
            toQString(name), object, userInfo ? toQVariantMap(userInfo) : QVariantMap());
    });
}

} // namespace Foundation
