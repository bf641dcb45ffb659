// How listener calls are dispatched: a device's overload reaches the system object's listeners,
// a throwing listener does not stop the others, the older removal takes every registration of a
// procedure, a run loop set as 'rnlp' receives the calls, and listeners run outside the layer's
// lock while removal still waits for a call in progress elsewhere.

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <CoreFoundation/CFRunLoopHandOver.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace
{

const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::thread::id lastThread;

    void note()
    {
        std::lock_guard lock(mutex);
        ++count;
        lastThread = std::this_thread::get_id();
        changed.notify_all();
    }
    bool waitFor(int wanted)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= wanted; });
    }
    int seen()
    {
        std::lock_guard lock(mutex);
        return count;
    }
};

Calls gHardwareCalls;

OSStatus countHardware(AudioHardwarePropertyID, void*)
{
    gHardwareCalls.note();
    return noErr;
}

OSStatus throwingHardware(AudioHardwarePropertyID, void*)
{
    throw std::runtime_error("listener failed");
}

OSStatus countObject(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client)
{
    static_cast<Calls*>(client)->note();
    return noErr;
}

void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(ListenerDispatch, ADeviceOverloadReachesTheSystemObjectsListenersOnceEach)
{
    const int before = gHardwareCalls.seen();
    ASSERT_EQ(
        AudioHardwareAddPropertyListener(kAudioDevicePropertyProcessorOverload, throwingHardware, nullptr),
        noErr);
    ASSERT_EQ(AudioHardwareAddPropertyListener(kAudioDevicePropertyProcessorOverload, countHardware, nullptr),
        noErr);
    AudioNullDeviceReportOverload();
    ASSERT_TRUE(gHardwareCalls.waitFor(before + 1)); // heard despite the listener that threw
    settle();
    EXPECT_EQ(gHardwareCalls.seen(), before + 1);
    EXPECT_EQ(
        AudioHardwareRemovePropertyListener(kAudioDevicePropertyProcessorOverload, throwingHardware), noErr);
    EXPECT_EQ(
        AudioHardwareRemovePropertyListener(kAudioDevicePropertyProcessorOverload, countHardware), noErr);
}

TEST(ListenerDispatch, RemovingAProcedureTakesEveryRegistrationOfIt)
{
    const int before = gHardwareCalls.seen();
    int a = 0, b = 0;
    ASSERT_EQ(
        AudioHardwareAddPropertyListener(kAudioDevicePropertyProcessorOverload, countHardware, &a), noErr);
    ASSERT_EQ(
        AudioHardwareAddPropertyListener(kAudioDevicePropertyProcessorOverload, countHardware, &b), noErr);
    EXPECT_EQ(
        AudioHardwareRemovePropertyListener(kAudioDevicePropertyProcessorOverload, countHardware), noErr);
    EXPECT_NE(
        AudioHardwareRemovePropertyListener(kAudioDevicePropertyProcessorOverload, countHardware), noErr);
    AudioNullDeviceReportOverload();
    settle();
    EXPECT_EQ(gHardwareCalls.seen(), before);
}

TEST(ListenerDispatch, ADeviceOverloadReachesListenersOfEveryScopeOnceEach)
{
    const AudioObjectPropertyScope scopes[] = { kAudioObjectPropertyScopeGlobal,
        kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeWildcard };
    Calls calls[std::size(scopes)];
    for (size_t i = 0; i < std::size(scopes); ++i) {
        const AudioObjectPropertyAddress a { kAudioDevicePropertyProcessorOverload, scopes[i], 0 };
        ASSERT_EQ(AudioObjectAddPropertyListener(AudioNullDeviceID(), &a, countObject, &calls[i]), noErr);
    }
    AudioNullDeviceReportOverload();
    for (auto& c : calls)
        ASSERT_TRUE(c.waitFor(1));
    settle();
    for (size_t i = 0; i < std::size(scopes); ++i) {
        EXPECT_EQ(calls[i].seen(), 1) << "scope " << i;
        const AudioObjectPropertyAddress a { kAudioDevicePropertyProcessorOverload, scopes[i], 0 };
        EXPECT_EQ(AudioObjectRemovePropertyListener(AudioNullDeviceID(), &a, countObject, &calls[i]), noErr);
    }
}

// Two engines on one device share a procedure: each removal takes only its own registration,
// matched on scope, element and client data alike.
TEST(ListenerDispatch, RemovingAnObjectListenerTakesOnlyTheMatchingRegistration)
{
    const AudioObjectPropertyAddress output { kAudioDevicePropertyProcessorOverload,
        kAudioObjectPropertyScopeOutput, 0 };
    const AudioObjectPropertyAddress input { kAudioDevicePropertyProcessorOverload,
        kAudioObjectPropertyScopeInput, 0 };
    Calls first, second;
    const AudioDeviceID device = AudioNullDeviceID();
    ASSERT_EQ(AudioObjectAddPropertyListener(device, &output, countObject, &first), noErr);
    ASSERT_EQ(AudioObjectAddPropertyListener(device, &input, countObject, &first), noErr);
    ASSERT_EQ(AudioObjectAddPropertyListener(device, &output, countObject, &second), noErr);

    struct Removal {
        const AudioObjectPropertyAddress* address;
        void* client;
        OSStatus status;
    };
    const Removal wrong[] = {
        { &input, &second, kAudioHardwareIllegalOperationError }, // second never listened on input
        { &output, nullptr, kAudioHardwareIllegalOperationError },
    };
    for (const auto& r : wrong)
        EXPECT_EQ(AudioObjectRemovePropertyListener(device, r.address, countObject, r.client), r.status);
    EXPECT_EQ(AudioObjectRemovePropertyListener(device, &output, countObject, &first), noErr);

    AudioNullDeviceReportOverload();
    ASSERT_TRUE(second.waitFor(1));
    ASSERT_TRUE(first.waitFor(1)); // through its input registration, once
    settle();
    EXPECT_EQ(first.seen(), 1);
    EXPECT_EQ(second.seen(), 1);
    EXPECT_EQ(AudioObjectRemovePropertyListener(device, &input, countObject, &first), noErr);
    EXPECT_EQ(AudioObjectRemovePropertyListener(device, &output, countObject, &second), noErr);
    EXPECT_NE(AudioObjectRemovePropertyListener(device, &output, countObject, &second), noErr);
}

// A flag one thread raises and others wait for, with a cap that only turns a hang into a failure.
class Flag
{
public:
    void raise()
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
        m_changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_raised; });
    }
    bool raised()
    {
        std::lock_guard lock(m_mutex);
        return m_raised;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

const AudioObjectPropertyAddress kOverload { kAudioDevicePropertyProcessorOverload,
    kAudioObjectPropertyScopeOutput, 0 };

OSStatus addOverloadListener(AudioObjectPropertyListenerProc proc, void* client)
{
    return AudioObjectAddPropertyListener(AudioNullDeviceID(), &kOverload, proc, client);
}

OSStatus removeOverloadListener(AudioObjectPropertyListenerProc proc, void* client)
{
    return AudioObjectRemovePropertyListener(AudioNullDeviceID(), &kOverload, proc, client);
}

// A listener that holds up its call until the test lets it go.
struct HeldCall {
    Flag entered, release;
    std::atomic<bool> inCall = false;
    Calls calls;

    static OSStatus listen(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client)
    {
        auto* self = static_cast<HeldCall*>(client);
        self->inCall = true;
        self->entered.raise();
        self->release.wait();
        self->calls.note();
        self->inCall = false;
        return noErr;
    }
};

// Removing a listener from another thread while a notice is delivered: one whose call is in
// progress is taken out only once that call ends (its client data may go next), one not yet
// called is not called, and neither hears anything afterwards. Removing a listener that is not
// being called waits for nobody.
TEST(ListenerDispatch, RemovalElsewhereWaitsForTheCallInProgressAndNothingIsCalledAfterIt)
{
    HeldCall held;
    Calls later, last;
    ASSERT_EQ(addOverloadListener(HeldCall::listen, &held), noErr);
    ASSERT_EQ(addOverloadListener(countObject, &later), noErr);
    ASSERT_EQ(addOverloadListener(countObject, &last), noErr);
    AudioNullDeviceReportOverload();
    ASSERT_TRUE(held.entered.wait());

    Flag laterRemoved, heldRemoved;
    std::atomic<bool> callEndedFirst = false;
    std::thread remover([&] {
        EXPECT_EQ(removeOverloadListener(countObject, &later), noErr);
        laterRemoved.raise();
        EXPECT_EQ(removeOverloadListener(HeldCall::listen, &held), noErr);
        callEndedFirst = !held.inCall;
        heldRemoved.raise();
    });
    const bool removedAtOnce = laterRemoved.wait();
    EXPECT_TRUE(removedAtOnce) << "a listener not being called waited for another's call";
    // Long enough for a removal that does not wait to return first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(heldRemoved.raised()) << "removal returned during the listener's call";
    held.release.raise();
    ASSERT_TRUE(heldRemoved.wait());
    remover.join();
    EXPECT_TRUE(callEndedFirst);

    ASSERT_TRUE(last.waitFor(1)); // the notice went on past the removed listeners
    EXPECT_EQ(later.seen(), 0);
    AudioNullDeviceReportOverload();
    ASSERT_TRUE(last.waitFor(2));
    EXPECT_EQ(held.calls.seen(), 1);
    EXPECT_EQ(later.seen(), 0);
    EXPECT_EQ(removeOverloadListener(countObject, &last), noErr);
}

// A listener that takes itself, and one after it, out from inside its own call.
struct SelfRemoval {
    Calls calls, victim;
    OSStatus selfStatus = -1, victimStatus = -1;

    static OSStatus listen(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client)
    {
        auto* self = static_cast<SelfRemoval*>(client);
        self->selfStatus = removeOverloadListener(listen, self);
        self->victimStatus = removeOverloadListener(countObject, &self->victim);
        self->calls.note();
        return noErr;
    }
};

// A listener that adds another from inside its call, once.
struct Adding {
    Calls calls, added;

    static OSStatus listen(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client)
    {
        auto* self = static_cast<Adding*>(client);
        if (self->calls.seen() == 0) {
            EXPECT_EQ(addOverloadListener(countObject, &self->added), noErr);
        }
        self->calls.note();
        return noErr;
    }
};

// Listeners change the list from inside their calls: removing themselves or a later one neither
// deadlocks nor lets the removed one be called; one added is heard from the next notice on.
TEST(ListenerDispatch, ListenersChangeTheListFromInsideTheirCalls)
{
    SelfRemoval removal;
    Adding adding;
    Calls sentinel;
    ASSERT_EQ(addOverloadListener(Adding::listen, &adding), noErr);
    ASSERT_EQ(addOverloadListener(SelfRemoval::listen, &removal), noErr);
    ASSERT_EQ(addOverloadListener(countObject, &removal.victim), noErr);
    ASSERT_EQ(addOverloadListener(countObject, &sentinel), noErr);

    AudioNullDeviceReportOverload();
    ASSERT_TRUE(sentinel.waitFor(1)) << "a listener's change of the list held up the notice";
    EXPECT_EQ(removal.selfStatus, noErr);
    EXPECT_EQ(removal.victimStatus, noErr);
    EXPECT_EQ(removal.victim.seen(), 0);
    EXPECT_EQ(adding.added.seen(), 0) << "added during the notice, and called for it";

    AudioNullDeviceReportOverload();
    ASSERT_TRUE(adding.added.waitFor(1));
    EXPECT_EQ(sentinel.seen(), 2);
    EXPECT_EQ(removal.calls.seen(), 1);
    EXPECT_EQ(removal.victim.seen(), 0);
    EXPECT_EQ(removeOverloadListener(Adding::listen, &adding), noErr);
    EXPECT_EQ(removeOverloadListener(countObject, &adding.added), noErr);
    EXPECT_EQ(removeOverloadListener(countObject, &sentinel), noErr);
}

// A listener that takes a lock the test holds on another thread while that thread adds or
// removes a listener: as an engine's format listener takes the graph edit lock that building an
// engine holds around adding its own listeners.
struct LockTaking {
    std::mutex& lock;
    Flag entered, lockHeld;
    Calls calls;

    static OSStatus listen(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client)
    {
        auto* self = static_cast<LockTaking*>(client);
        self->entered.raise();
        if (self->lockHeld.wait()) {
            const std::lock_guard hold(self->lock);
        }
        self->calls.note();
        return noErr;
    }
};

TEST(ListenerDispatch, AListenerMayTakeALockHeldAroundAddingOrRemovingListeners)
{
    enum Change { Add, RemoveAnother };
    for (const Change change : { Add, RemoveAnother }) {
        SCOPED_TRACE(change == Add ? "adding" : "removing another");
        // Outlive a deadlocked run: its threads are left behind, still using them.
        static std::mutex* graphLock = new std::mutex;
        auto* locking = new LockTaking { *graphLock, {}, {}, {} };
        auto* other = new Calls;
        if (change == RemoveAnother) {
            ASSERT_EQ(addOverloadListener(countObject, other), noErr);
        }
        ASSERT_EQ(addOverloadListener(LockTaking::listen, locking), noErr);
        AudioNullDeviceReportOverload();
        ASSERT_TRUE(locking->entered.wait());

        auto* changed = new Flag;
        std::thread editor([=] {
            std::lock_guard hold(*graphLock);
            locking->lockHeld.raise();
            const OSStatus status = change == Add ? addOverloadListener(countObject, other)
                                                  : removeOverloadListener(countObject, other);
            EXPECT_EQ(status, noErr);
            changed->raise();
        });
        const bool done = changed->wait() && locking->calls.waitFor(1);
        EXPECT_TRUE(done) << "deadlock between the listener and the thread changing the list";
        if (!done) {
            editor.detach();
            return;
        }
        editor.join();
        EXPECT_EQ(removeOverloadListener(LockTaking::listen, locking), noErr);
        if (change == Add) {
            EXPECT_EQ(removeOverloadListener(countObject, other), noErr);
        }
        delete changed;
        delete other;
        delete locking;
    }
}

// A run loop of the test's own: a thread that runs what is queued to it.
class LoopThread
{
public:
    LoopThread()
        : m_thread([this] { run(); })
    {
    }
    ~LoopThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Wakes the loop under the lock, so that a post is over before the destructor takes it.
    void post(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
        m_wake.notify_all();
    }
    std::thread::id id() const { return m_thread.get_id(); }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            auto fn = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

LoopThread* gLoop = nullptr;

TEST(ListenerDispatch, ListenersRunOnTheRunLoopSetForThem)
{
    LoopThread loop;
    gLoop = &loop;
    const auto token = reinterpret_cast<CFRunLoopRef>(&loop);
    cf::installRunLoopHandOver({ [] { return reinterpret_cast<CFRunLoopRef>(gLoop); },
        [] { return reinterpret_cast<CFRunLoopRef>(gLoop); },
        [](CFRunLoopRef target, std::function<void()> fn) {
            reinterpret_cast<LoopThread*>(target)->post(std::move(fn));
        } });
    ASSERT_EQ(CFRunLoopGetCurrent(), token);
    ASSERT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof token, &token), noErr);
    EXPECT_NE(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, 4, &token), noErr);

    // An overload reaches the device's listeners, then the system object's: waiting for the
    // last one, the test knows that nothing more is on its way to the loop when it goes.
    Calls device, system;
    const AudioObjectPropertyAddress over { kAudioDevicePropertyProcessorOverload,
        kAudioObjectPropertyScopeOutput, 0 };
    const AudioObjectPropertyAddress anyOverload { kAudioDevicePropertyProcessorOverload,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    ASSERT_EQ(AudioObjectAddPropertyListener(AudioNullDeviceID(), &over, countObject, &device), noErr);
    ASSERT_EQ(
        AudioObjectAddPropertyListener(kAudioObjectSystemObject, &anyOverload, countObject, &system), noErr);
    AudioNullDeviceReportOverload();
    ASSERT_TRUE(device.waitFor(1));
    ASSERT_TRUE(system.waitFor(1));
    EXPECT_EQ(device.lastThread, loop.id());
    EXPECT_EQ(system.lastThread, loop.id());
    EXPECT_EQ(AudioObjectRemovePropertyListener(AudioNullDeviceID(), &over, countObject, &device), noErr);
    EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &anyOverload, countObject, &system),
        noErr);

    const CFRunLoopRef none = nullptr;
    AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof none, &none);
    cf::installRunLoopHandOver({});
    gLoop = nullptr;
}

} // namespace
