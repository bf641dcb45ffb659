/*
 * Keeps lists of callbacks and calls those whose name and object match a posted notification.
 * Posting either delivers on the calling thread or queues the delivery on the main run loop, and
 * both ways end in deliver. One lock per center guards the observers and the forwarder, which sees
 * a notification after the observers have run.
 */
#include <CoreFoundation/CFNotificationCenter.h>

#include <CoreFoundation/CFRunLoopHandOver.h>

#include "CFStringPrivate.h"
#include <CoreFoundation/CFScoped.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct __CFNotificationCenter {
    struct Observer {
        const void* observer;
        CFNotificationCallback callBack;
        // Set when the observer was registered with a null name; a separate flag keeps that apart
        // from an empty name.
        bool anyName;
        std::string name;
        // Null accepts notifications from any object.
        const void* object;
    };

    // Recursive because a callback may add, remove or post on the same thread while deliver holds
    // the lock.
    std::recursive_mutex lock; // held while observers run, so removal waits for a call
    std::vector<Observer> observers;
    std::function<void(CFStringRef, const void*, CFDictionaryRef)> forwarder;

    void deliver(CFStringRef name, const void* object, CFDictionaryRef userInfo)
    {
        // Copied under the lock but called after it is released, so the forwarder does not run
        // with the center locked.
        std::function<void(CFStringRef, const void*, CFDictionaryRef)> forward;
        {
            std::lock_guard hold(lock);
            // Observers may add or remove observers: walk a copy and skip those removed meanwhile.
            const std::vector<Observer> snapshot = observers;
            const std::string posted = cf::str::cStringOf(name);
            for (const Observer& o : snapshot) {
                if (!o.anyName && o.name != posted)
                    continue;
                // Objects are matched by address.
                if (o.object && o.object != object)
                    continue;
                const bool stillThere
                    = std::any_of(observers.begin(), observers.end(), [&](const Observer& x) {
                          return x.observer == o.observer && x.callBack == o.callBack
                              && x.anyName == o.anyName && x.name == o.name;
                      });
                if (stillThere)
                    o.callBack(this, const_cast<void*>(o.observer), name, object, userInfo);
            }
            forward = forwarder;
        }
        if (forward)
            forward(name, object, userInfo);
    }
};

namespace
{

__CFNotificationCenter& localCenter()
{
    static auto* center = new __CFNotificationCenter; // lives for the process: posts may come late
    return *center;
}

} // namespace

namespace cf
{

// Replaces the previous forwarder of the local center. An empty function turns forwarding off,
// since deliver tests it before calling.
void installLocalNotificationForwarder(
    std::function<void(CFStringRef name, const void* object, CFDictionaryRef userInfo)> forwarder)
{
    auto& c = localCenter();
    std::lock_guard hold(c.lock);
    c.forwarder = std::move(forwarder);
}

} // namespace cf

CFNotificationCenterRef CFNotificationCenterGetLocalCenter(void)
{
    return &localCenter();
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
    CFNotificationCallback callBack, CFStringRef name, const void* object, CFNotificationSuspensionBehavior)
{
    if (!center || !callBack)
        return;
    std::lock_guard hold(center->lock);
    // Nothing looks for duplicates: an observer registered twice is called twice.
    center->observers.push_back(
        { observer, callBack, name == nullptr, name ? cf::str::cStringOf(name) : std::string(), object });
}

void CFNotificationCenterRemoveObserver(
    CFNotificationCenterRef center, const void* observer, CFStringRef name, const void* object)
{
    if (!center)
        return;
    std::lock_guard hold(center->lock);
    const std::string wanted = name ? cf::str::cStringOf(name) : std::string();
    // A null name or object acts as a wildcard. Removing by a given name leaves the observer's
    // any-name registrations in place.
    std::erase_if(center->observers, [&](const __CFNotificationCenter::Observer& o) {
        return o.observer == observer && (!name || (!o.anyName && o.name == wanted))
            && (!object || o.object == object);
    });
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer)
{
    CFNotificationCenterRemoveObserver(center, observer, nullptr, nullptr);
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFStringRef name,
    const void* object, CFDictionaryRef userInfo, Boolean deliverImmediately)
{
    if (!center || !name)
        return;
    if (deliverImmediately) {
        // The observers have run by the time this returns.
        center->deliver(name, object, userInfo);
        return;
    }
    // Delivery happens after this function returns, so the name is copied and the details retained
    // to last until then.
    CFScoped<CFStringRef> keptName(CFStringCreateCopy(kCFAllocatorDefault, name));
    if (userInfo)
        CFRetain(userInfo);
    CFScoped<CFDictionaryRef> keptInfo(userInfo);
    // Copies of the closure share the two holders, and the references are given back when the last
    // copy goes.
    cf::performOnRunLoop(CFRunLoopGetMain(),
        [center, object, n = std::make_shared<CFScoped<CFStringRef>>(std::move(keptName)),
            i = std::make_shared<CFScoped<CFDictionaryRef>>(std::move(keptInfo))] {
            center->deliver(n->get(), object, i->get());
        });
}
