// The notification thread: it delivers queued property changes, then collects what the devices
// marked from their I/O threads (overloads, changes underneath) and tells the listeners.

#include "HardwareNotifier.h"

#include "DeviceRegistry.h"

#include <CoreFoundation/CFRunLoopHandOver.h>

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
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

// Lives for the whole process: the notification thread may still wait on it at exit.
struct Notifier {
    std::recursive_mutex listenersMutex; // held while a listener runs, so removal waits for it
    std::vector<Listener> listeners;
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
    static void call(const Listener& l, const Event& e)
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
        std::lock_guard lock(listenersMutex);
        // Listeners may add or remove listeners: walk a copy, and skip those removed meanwhile.
        const std::vector<Listener> snapshot = listeners;
        for (const Listener& l : snapshot) {
            if (l.object != e.object || !addressMatches(l.address, e.address))
                continue;
            const bool stillThere = std::any_of(listeners.begin(), listeners.end(), [&](const Listener& x) {
                return x.proc == l.proc && x.client == l.client && x.object == l.object
                    && x.address.mSelector == l.address.mSelector;
            });
            if (stillThere)
                call(l, e);
        }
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
    std::lock_guard lock(n.listenersMutex);
    n.listeners.push_back({ object, *a, proc, client });
    return noErr;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* a,
    AudioObjectPropertyListenerProc proc, void* client)
{
    if (!a || !proc)
        return kAudioHardwareIllegalOperationError;
    Notifier& n = notifier();
    std::lock_guard lock(n.listenersMutex);
    auto it = std::find_if(n.listeners.begin(), n.listeners.end(), [&](const Listener& l) {
        return l.object == object && l.proc == proc && l.client == client
            && l.address.mSelector == a->mSelector && l.address.mScope == a->mScope
            && l.address.mElement == a->mElement;
    });
    if (it == n.listeners.end())
        return kAudioHardwareIllegalOperationError;
    n.listeners.erase(it);
    return noErr;
}

} // extern "C"
