// The notification thread: it delivers queued property changes, then collects what the devices
// marked from their I/O threads (overloads, changes underneath) and tells the listeners.

#include "HardwareNotifier.h"

#include "DeviceRegistry.h"

#include <CoreFoundation/CFRunLoopHandOver.h>

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace coreaudio
{

namespace
{

struct Listener {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerProc proc;
    void* client;
};

struct Event {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
};

bool addressMatches(const AudioObjectPropertyAddress& want, const AudioObjectPropertyAddress& have)
{
    return (want.mSelector == kAudioObjectPropertySelectorWildcard || want.mSelector == have.mSelector)
        && (want.mScope == kAudioObjectPropertyScopeWildcard
            || have.mScope == kAudioObjectPropertyScopeWildcard || want.mScope == have.mScope
            || have.mScope == kAudioObjectPropertyScopeGlobal)
        && (want.mElement == kAudioObjectPropertyElementWildcard || want.mElement == have.mElement);
}

// A registration. Calls run outside the notifier's lock, so a listener may take locks that a
// thread adding or removing listeners holds; the registration keeps the threads calling it, so a
// removal can wait for their calls to end.
struct Registration {
    Listener listener;
    bool removed = false;
    std::vector<std::thread::id> callers; // one entry per call in progress
};

// Lives for the whole process: the notification thread may still wait on it at exit.
struct Notifier {
    std::mutex listenersMutex; // never held while a listener runs
    std::condition_variable callEnded;
    std::vector<std::shared_ptr<Registration>> listeners;
    std::mutex queueMutex;
    std::deque<Event> queue;
    sem_t wake;
    std::once_flag started;
    // The loop listeners are called on ('rnlp'); null: the notification thread itself.
    std::atomic<CFRunLoopRef> listenerLoop { nullptr };

    Notifier() { sem_init(&wake, 0, 0); }

    void ensureThread()
    {
        std::call_once(started, [this] { std::thread([this] { run(); }).detach(); });
    }

    void run()
    {
        for (;;) {
            while (sem_wait(&wake) != 0) { }
            for (;;) {
                Event e;
                {
                    std::lock_guard lock(queueMutex);
                    if (queue.empty())
                        break;
                    e = queue.front();
                    queue.pop_front();
                }
                deliver(e);
            }
            collectDeviceMarks();
        }
    }

    void collectDeviceMarks()
    {
        for (const auto& d : devices()) {
            if (d->takeOverload()) {
                // Listeners of either direction hear it; the system object hears every
                // device's overload too.
                deliver({ d->id(),
                    { kAudioDevicePropertyProcessorOverload, kAudioObjectPropertyScopeWildcard, 0 } });
                deliver({ kAudioObjectSystemObject,
                    { kAudioDevicePropertyProcessorOverload, kAudioObjectPropertyScopeGlobal,
                        kAudioObjectPropertyElementMaster } });
            }
            for (UInt32 i = 0; i < Device::kMaxChanges; ++i)
                if (AudioDevicePropertyID changed = d->takeChange(i)) {
                    deliver({ d->id(), { changed, kAudioObjectPropertyScopeGlobal, 0 } });
                    if (changed == kAudioDevicePropertyDeviceIsAlive && !d->alive())
                        retireDevice(d->id());
                }
        }
    }

    void deliver(const Event& e)
    {
        if (CFRunLoopRef loop = listenerLoop.load())
            cf::performOnRunLoop(loop, [this, e] { deliverHere(e); });
        else
            deliverHere(e);
    }

    // A listener's exception stops at its own call: the others still hear the change.
    static void call(const Listener& l, const Event& e) noexcept
    {
        try {
            l.proc(e.object, 1, &e.address, l.client);
        } catch (const std::exception& x) {
            std::fprintf(stderr, "property listener for '%.4s' threw: %s\n",
                reinterpret_cast<const char*>(&e.address.mSelector), x.what());
        } catch (...) {
            std::fprintf(stderr, "property listener for %u threw\n", unsigned(e.address.mSelector));
        }
    }

    void deliverHere(const Event& e)
    {
        // Those listening now hear the change; one added meanwhile waits for the next.
        std::vector<std::shared_ptr<Registration>> hearing;
        {
            std::lock_guard lock(listenersMutex);
            for (const auto& r : listeners)
                if (r->listener.object == e.object && addressMatches(r->listener.address, e.address))
                    hearing.push_back(r);
        }
        const std::thread::id self = std::this_thread::get_id();
        for (const auto& r : hearing) {
            {
                std::lock_guard lock(listenersMutex);
                if (r->removed)
                    continue;
                r->callers.push_back(self);
            }
            call(r->listener, e);
            std::lock_guard lock(listenersMutex);
            r->callers.erase(std::find(r->callers.begin(), r->callers.end(), self));
            if (r->removed)
                callEnded.notify_all();
        }
    }

    // Takes the registration out; once this returns it is never called again. A call in progress
    // on another thread is waited for (the caller may free the client data next); one on this
    // thread is the caller's own, and ends after it.
    bool remove(AudioObjectID object, const AudioObjectPropertyAddress& a,
        AudioObjectPropertyListenerProc proc, void* client)
    {
        std::unique_lock lock(listenersMutex);
        auto it = std::find_if(listeners.begin(), listeners.end(), [&](const auto& r) {
            const Listener& l = r->listener;
            return l.object == object && l.proc == proc && l.client == client
                && l.address.mSelector == a.mSelector && l.address.mScope == a.mScope
                && l.address.mElement == a.mElement;
        });
        if (it == listeners.end())
            return false;
        const std::shared_ptr<Registration> r = *it;
        listeners.erase(it);
        r->removed = true;
        const std::thread::id self = std::this_thread::get_id();
        callEnded.wait(lock, [&] {
            return std::all_of(
                r->callers.begin(), r->callers.end(), [&](std::thread::id t) { return t == self; });
        });
        return true;
    }
};

Notifier& notifier()
{
    static Notifier* n = new Notifier;
    return *n;
}

} // namespace

void notifyProperty(AudioObjectID object, AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope, AudioObjectPropertyElement element)
{
    Notifier& n = notifier();
    {
        std::lock_guard lock(n.queueMutex);
        n.queue.push_back({ object, { selector, scope, element } });
    }
    n.ensureThread();
    sem_post(&n.wake);
}

void deliverProperty(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    notifier().deliver({ object, address });
}

void setListenerRunLoop(CFRunLoopRef loop)
{
    notifier().listenerLoop.store(loop);
}

void wakeNotifier()
{
    // The thread was started when the first listener was added; without listeners nobody needs
    // waking.
    sem_post(&notifier().wake);
}

} // namespace coreaudio

using namespace coreaudio;

extern "C" {

OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* a,
    AudioObjectPropertyListenerProc proc, void* client)
{
    if (!a || !proc)
        return kAudioHardwareIllegalOperationError;
    if (object != kAudioObjectSystemObject && !findDevice(object))
        return kAudioHardwareBadObjectError;
    Notifier& n = notifier();
    n.ensureThread();
    auto r = std::make_shared<Registration>();
    r->listener = { object, *a, proc, client };
    std::lock_guard lock(n.listenersMutex);
    n.listeners.push_back(std::move(r));
    return noErr;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* a,
    AudioObjectPropertyListenerProc proc, void* client)
{
    if (!a || !proc)
        return kAudioHardwareIllegalOperationError;
    return notifier().remove(object, *a, proc, client) ? OSStatus(noErr)
                                                       : OSStatus(kAudioHardwareIllegalOperationError);
}

} // extern "C"
