// What engines leave behind and what they post: render notifications and the shared overload
// listener are removed whatever teardown step fails, a failed construction leaves nothing, an
// unconfirmed stop is given up, and one overload posts one notification on the main thread.

#include "CEngineManager.h"
#include "EngineTestSupport.h"

#include "CException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Stands between the engine and the mixer, graph and hardware calls it makes, to count
// registrations and to fake failures. The linker's wrap option sends each such call to its __wrap_
// function, which reads or updates gShim and reaches the library through the matching __real_
// name. Tests set a flag, drive an engine through construction, stop or destruction, then compare
// the counters. gShim is shared by the whole suite, so counters are zeroed before each test and
// flags cleared after it.
struct Shim {
    std::atomic<int> renderNotifyAdds { 0 }, renderNotifyRemoves { 0 };
    std::atomic<int> hardwareListenerAdds { 0 }, hardwareListenerRemoves { 0 };
    std::atomic<bool> failCreate { false }, failDestroy { false }, ignoreStops { false };
} gShim;

} // namespace

extern "C" {

OSStatus __real_QZMixerCreate(UInt32, QZMixer**);
OSStatus __real_QZMixerDestroy(QZMixer*);
OSStatus __real_QZTransportStop(QZTransport*);
OSStatus __real_AUGraphAddRenderNotify(AUGraph, AURenderCallback, void*);
OSStatus __real_AUGraphRemoveRenderNotify(AUGraph, AURenderCallback, void*);
OSStatus __real_AudioHardwareAddPropertyListener(
    AudioHardwarePropertyID, AudioHardwarePropertyListenerProc, void*);
OSStatus __real_AudioHardwareRemovePropertyListener(
    AudioHardwarePropertyID, AudioHardwarePropertyListenerProc);

OSStatus __wrap_QZMixerCreate(UInt32 features, QZMixer** mixer)
{
    return gShim.failCreate ? -1 : __real_QZMixerCreate(features, mixer);
}
// The mixer is really destroyed before the failure is reported, so the engine sees an error
// without a mixer being leaked into later tests.
OSStatus __wrap_QZMixerDestroy(QZMixer* mixer)
{
    const OSStatus status = __real_QZMixerDestroy(mixer);
    return gShim.failDestroy ? -1 : status;
}
// Reports success but leaves the transport running, so the caller gets no error and can only
// notice that the stop never takes effect.
OSStatus __wrap_QZTransportStop(QZTransport* transport)
{
    return gShim.ignoreStops ? noErr : __real_QZTransportStop(transport);
}
OSStatus __wrap_AUGraphAddRenderNotify(AUGraph graph, AURenderCallback callback, void* client)
{
    if (callback == loop::CEngine::renderNotify)
        ++gShim.renderNotifyAdds;
    return __real_AUGraphAddRenderNotify(graph, callback, client);
}
OSStatus __wrap_AUGraphRemoveRenderNotify(AUGraph graph, AURenderCallback callback, void* client)
{
    // Counting by callback keeps the tally to the engine's own registrations.
    if (callback == loop::CEngine::renderNotify) // the mix engine removes its own too
        ++gShim.renderNotifyRemoves;
    return __real_AUGraphRemoveRenderNotify(graph, callback, client);
}
OSStatus __wrap_AudioHardwareAddPropertyListener(
    AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc, void* client)
{
    ++gShim.hardwareListenerAdds;
    return __real_AudioHardwareAddPropertyListener(id, proc, client);
}
OSStatus __wrap_AudioHardwareRemovePropertyListener(
    AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc)
{
    ++gShim.hardwareListenerRemoves;
    return __real_AudioHardwareRemovePropertyListener(id, proc);
}

} // extern "C"

namespace
{

using Clock = std::chrono::steady_clock;

class CEngineLifecycleTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void SetUp() override
    {
        gShim.renderNotifyAdds = gShim.renderNotifyRemoves = 0;
        gShim.hardwareListenerAdds = gShim.hardwareListenerRemoves = 0;
    }
    // Clearing the flags here covers a test that ends early, which would otherwise pass its fake
    // failure on to the next one.
    void TearDown() override { gShim.failCreate = gShim.failDestroy = gShim.ignoreStops = false; }
};

TEST_F(CEngineLifecycleTests, EnginesLeaveNoRenderNotificationOrListenerBehindWhateverTeardownStepFails)
{
    {
        loop::CEngineRef first(new loop::CEngine());
        loop::CEngineRef second(new loop::CEngine());
        loop::CEngineRef third(new loop::CEngine());
        EXPECT_EQ(gShim.renderNotifyAdds, 3);
        EXPECT_EQ(gShim.hardwareListenerAdds, 1); // one listener for every engine
        first.reset();
        // Only the second engine meets the failing destroy. Its error must be logged and not
        // thrown, since it arises while the engine is being torn down.
        gShim.failDestroy = true;
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(second.reset());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("QZMixerDestroy bailed"), std::string::npos);
        gShim.failDestroy = false;
        // Two of three engines are gone and the third still needs the shared listener. It may be
        // removed only when the last engine goes, at the end of this block.
        EXPECT_EQ(gShim.hardwareListenerRemoves, 0);
    }
    EXPECT_EQ(gShim.renderNotifyRemoves, 3);
    EXPECT_EQ(gShim.hardwareListenerRemoves, 1);
}

TEST_F(CEngineLifecycleTests, AFailedMixerCreationEndsConstructionAndLeavesNothingBehind)
{
    gShim.failCreate = true;
    try {
        loop::CEngineRef engine(new loop::CEngine());
        ADD_FAILURE() << "constructed";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "error: QZMixerCreate failed with -1");
        EXPECT_EQ(e.getError(), -1);
    }
    // Comparing the two counts, not fixed numbers, holds whether the listener was added and taken
    // back or never added at all.
    EXPECT_EQ(gShim.hardwareListenerAdds, gShim.hardwareListenerRemoves);
    EXPECT_EQ(gShim.renderNotifyAdds, 0);
}

TEST_F(CEngineLifecycleTests, AStopTheMixEngineNeverConfirmsIsGivenUpAfter25Polls)
{
    loop::CEngineRef engine(new loop::CEngine());
    engine->start();
    gShim.ignoreStops = true;
    const auto began = Clock::now();
    engine->stop();
    const double waited = std::chrono::duration<double>(Clock::now() - began).count();
    // Spread over 25 polls, 0.24 s is 9.6 ms each, so a stop that returned without waiting would
    // fail here. The upper bound leaves room for a slow machine.
    EXPECT_GE(waited, 0.24);
    EXPECT_LT(waited, 1.0);
    EXPECT_FALSE(engine->isPlaying());
    // The engine is destroyed when this body ends, before TearDown runs, so stops must work again
    // by now for one made during destruction to reach the transport.
    gShim.ignoreStops = false;
}

TEST_F(CEngineLifecycleTests, OneOverloadPostsOneNotificationOnTheMainThreadHoweverManyEnginesWereMade)
{
    enginetest::OverloadRecorder recorder;
    ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr); // a loaded machine must not add overloads
    loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
    // Engines made and deleted beforehand would reveal a listener left behind by a deleted engine,
    // as it would add a second notification.
    for (int i = 0; i < 3; ++i)
        manager->deleteEngine(manager->newEngine());
    loop::IEngineRef one = manager->newEngine(), two = manager->newEngine();
    recorder.settle();
    AudioNullDeviceReportOverload();
    const auto& threads = recorder.collect();
    AudioNullDeviceSetStepping(false);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
}

} // namespace
