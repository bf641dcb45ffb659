// How listener calls are dispatched: a device's overload reaches the system object's listeners,
// a throwing listener does not stop the others, the older removal takes every registration of a
// procedure, and a run loop set as 'rnlp' receives the calls.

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
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return count >= wanted; });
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
    void post(std::function<void()> fn)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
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

    Calls calls;
    const AudioObjectPropertyAddress over { kAudioDevicePropertyProcessorOverload,
        kAudioObjectPropertyScopeOutput, 0 };
    ASSERT_EQ(AudioObjectAddPropertyListener(AudioNullDeviceID(), &over, countObject, &calls), noErr);
    AudioNullDeviceReportOverload();
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_EQ(calls.lastThread, loop.id());
    ASSERT_EQ(AudioObjectRemovePropertyListener(AudioNullDeviceID(), &over, countObject, &calls), noErr);

    const CFRunLoopRef none = nullptr;
    AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof none, &none);
    cf::installRunLoopHandOver({});
    settle(); // calls queued meanwhile find their listener gone
    gLoop = nullptr;
}

} // namespace
