// The engine on a private JACK server (44,100 Hz, 512-frame periods): its mix, and one
// "Audio Thread Overload" per xrun, delivered on the main thread, however many engines were made.

#include "CEngineManager.h"
#include "EngineTestSupport.h"

#include "JackServer.h"

#include <AudioUnit/AudioUnit.h>

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace
{

class CEngineJackTests : public lwtest::JackServerTest
{
protected:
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

std::atomic<bool> gStallOnce { false };

OSStatus stallOnce(
    void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
    if ((*flags & kAudioUnitRenderAction_PreRender) && gStallOnce.exchange(false))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return noErr;
}

// Counts the xruns the server reports, so the notifications can be held against them: a loaded
// machine may add xruns of its own to the one the test provokes.
class XrunCounter
{
public:
    XrunCounter()
    {
        m_client = jack_client_open("engine-xrun-counter", JackNoStartServer, nullptr);
        if (m_client) {
            jack_set_xrun_callback(m_client, counted, this);
            jack_activate(m_client);
        }
    }
    ~XrunCounter()
    {
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    bool ready() const { return m_client != nullptr; }
    int count() const { return m_xruns.load(); }

private:
    static int counted(void* self)
    {
        ++static_cast<XrunCounter*>(self)->m_xruns;
        return 0;
    }
    jack_client_t* m_client = nullptr;
    std::atomic<int> m_xruns { 0 };
};

// Plays one engine, stalls one of its cycles, and answers the threads "Audio Thread Overload"
// arrived on, beside the xruns the server counted from before the first notification could come.
std::pair<std::vector<std::thread::id>, int> overloadsOfOneStall(
    loop::IEngine& engine, XrunCounter& xruns, enginetest::OverloadRecorder& recorder)
{
    engine.start();
    AUGraph graph = nullptr;
    QZMixerGetGraph(engine.getMixer(), &graph);
    EXPECT_EQ(AUGraphAddRenderNotify(graph, stallOnce, nullptr), noErr);
    enginetest::spinMainLoop(300); // steady cycles first
    gStallOnce = true;
    std::vector<std::thread::id> threads = recorder.collect();
    AUGraphRemoveRenderNotify(graph, stallOnce, nullptr);
    const int xrunsSeen = xruns.count();
    engine.stop();
    return { threads, xrunsSeen };
}

TEST_F(CEngineJackTests, EachXrunPostsAtMostOneOverloadNotificationOnTheMainThread)
{
    XrunCounter xruns;
    ASSERT_TRUE(xruns.ready());
    enginetest::OverloadRecorder recorder;
    loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
    for (int i = 0; i < 3; ++i)
        manager->deleteEngine(manager->newEngine());
    loop::IEngineRef one = manager->newEngine(), two = manager->newEngine();
    const auto [threads, xrunsSeen] = overloadsOfOneStall(*one, xruns, recorder);
    // Five engines were made: one listener per engine would post five per xrun.
    ASSERT_GE(threads.size(), 1u);
    EXPECT_LE(int(threads.size()), xrunsSeen);
    for (const auto& thread : threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(CEngineJackTests, AnXrunHeardByTheDeviceListenersAsWellStillPostsOneNotification)
{
    XrunCounter xruns;
    ASSERT_TRUE(xruns.ready());
    enginetest::OverloadRecorder recorder;
    loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
    loop::IEngineRef one = manager->newEngine(), two = manager->newEngine();
    for (const auto& engine : { one, two })
        dynamic_cast<loop::CEngine&>(*engine).setOutputDevice(m_device, kAudioUnitSubType_HALOutput);
    const auto [threads, xrunsSeen] = overloadsOfOneStall(*one, xruns, recorder);
    // The system object and both engines' device listeners hear each overload.
    ASSERT_GE(threads.size(), 1u);
    EXPECT_LE(int(threads.size()), xrunsSeen);
}

} // namespace
