// The engine on a private JACK server (44,100 Hz, 512-frame periods): its mix, and one
// "Audio Thread Overload" per xrun, delivered on the main thread, however many engines were made.

#include "CEngineManager.h"
#include "EngineTestSupport.h"

#include "JackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

class CEngineJackTests : public lwtest::JackServerTest
{
protected:
    // With no port count given, the server offers two outputs, as the test of the mix expects
    // below.
    static void SetUpTestSuite() { startServer(44100, 512); }
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
    }
};

TEST_F(CEngineJackTests, TheEngineMixesSixChannelsAtTheServersRate)
{
    loop::CEngineRef engine(new loop::CEngine());
    EXPECT_EQ(enginetest::mixChannels(*engine), 6u);
    EXPECT_EQ(engine->getEngineSampleRate(), 44100.0);
    EXPECT_EQ(engine->numberOfOutputJacks(), 2u);
}

// Set on the main thread and consumed in the render callback, hence atomic.
std::atomic<bool> gStallOnce { false };

OSStatus stallOnce(
    void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
    // A render notification comes both before and after a render. Testing the flag first leaves
    // the request armed until a pre-render call, and the exchange lets one call alone take it. The
    // 200 ms sleep far outlasts a period of 512 / 44100 s, about 11.6 ms, so the server sees an
    // xrun.
    if ((*flags & kAudioUnitRenderAction_PreRender) && gStallOnce.exchange(false))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return noErr;
}

TEST_F(CEngineJackTests, OneXrunPostsOneOverloadNotificationOnTheMainThread)
{
    enginetest::OverloadRecorder recorder;
    loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
    // Three engines are made and deleted, then two kept alive, so an overload listener left behind
    // or added per engine would show as extra notifications.
    for (int i = 0; i < 3; ++i)
        manager->deleteEngine(manager->newEngine());
    loop::IEngineRef one = manager->newEngine(), two = manager->newEngine();
    one->start();
    AUGraph graph = nullptr;
    QZMixerGetGraph(one->getMixer(), &graph);
    ASSERT_EQ(AUGraphAddRenderNotify(graph, stallOnce, nullptr), noErr);
    enginetest::spinMainLoop(300); // steady cycles first
    // Starting up may itself cause overloads; those are dropped before the stall is armed, so that
    // the count covers the one stall.
    recorder.threads.clear();
    gStallOnce = true;
    const auto& threads = recorder.collect();
    AUGraphRemoveRenderNotify(graph, stallOnce, nullptr);
    one->stop();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
}

} // namespace
