#include <Foundation/CoreFoundationHandOver.h>

#include <Foundation/Bridge.h>
#include <Foundation/NotificationCenter.h>

#include "QueuedCall.h"

#include <CFRunLoopHandOver.h>
#include <CoreFoundation/CFNotificationCenter.h>

#include <QCoreApplication>

namespace Foundation
{

namespace
{

CFRunLoopRef currentLoop()
{
    return reinterpret_cast<CFRunLoopRef>(detail::currentThreadLoop());
}

CFRunLoopRef mainLoop()
{
    return reinterpret_cast<CFRunLoopRef>(QCoreApplication::instance());
}

void perform(CFRunLoopRef loop, std::function<void()> fn)
{
    detail::postCall(reinterpret_cast<QObject*>(loop), std::move(fn), "run-loop call");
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
