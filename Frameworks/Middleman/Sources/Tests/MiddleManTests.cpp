// The middleman's life cycle, its thread and its message port: creation in the program's order,
// the shared slots, the message table, ordering across posting threads and synchronous posts.

#include "MiddlemanTestSupport.h"

#include "MiddleManProtocol.h"
#include "MiddlemanTimer.h"
#include "Sync.h"

#include <PlaybackActivity.h>
#include <PlaybackServices.h>

#include <Foundation/Exception.h>
#include <Foundation/Thread.h>

#include <chrono>
#include <condition_variable>
#include <thread>

using namespace mmtest;

namespace
{

// Test delegate whose terminating answer can be flipped while it stays installed. Its two null
// accessors make clear that a middleman returned by MiddleMan::sharedMiddleMan() did not come from
// the delegate.
class TerminatingDelegate : public MiddleManProtocol
{
public:
    bool isTerminating() override { return terminating; }
    std::shared_ptr<Configuration> configuration() override { return nullptr; }
    std::shared_ptr<MiddleMan> middleMan() override { return nullptr; }
    bool terminating = false;
};

} // namespace

TEST(MiddleManLifeCycle, SlotsAnswerNullBeforeCreationAndAfterDestructionAndCreateNothing)
{
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    InstallConfigurationServices();
    // These lookups run before anything is created, so a slot that built its object on demand
    // would show up here. The second middleman() call repeats the first to catch an object made by
    // the first.
    EXPECT_EQ(MiddleMan::middleman(), nullptr);
    EXPECT_EQ(Configuration::configuration(), nullptr);
    EXPECT_EQ(MiddleMan::middleman(), nullptr); // asking made none

    {
        auto middleMan = MiddleMan::create();
        ASSERT_TRUE(middleMan->thread()->isInitialized());
        EXPECT_NE(middleMan->thread()->port(), nullptr);
        EXPECT_NE(middleMan->thread()->sequencer(), nullptr);
        EXPECT_NE(middleMan->thread()->sync(), nullptr);
        EXPECT_TRUE(middleMan->thread()->timer()->isRunning());
        auto configuration = Configuration::create();
        // The link runs both ways with different ownership: the configuration is handed the shared
        // pointer, the middleman only a raw one. The configuration must therefore not die while
        // the middleman may still use it.
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        EXPECT_EQ(MiddleMan::middleman(), middleMan);
        EXPECT_EQ(MiddleMan::sharedMiddleMan(), middleMan);
        EXPECT_EQ(Configuration::configuration(), configuration);
        EXPECT_EQ(configuration->sequencer(), middleMan->thread()->sequencer());
        EXPECT_EQ(configuration->matchMaker()->sequencer(), middleMan->thread()->sequencer());

        // The installed services answer from it.
        CallLog engineLog;
        auto engine = new FakeEngine(engineLog);
        engine->playing = true;
        engine->position = 3.5;
        configuration->matchMaker()->setEngine(loop::IEngineRef(engine));
        EXPECT_TRUE(PlaybackServices::current()->playingTimeline());
        EXPECT_EQ(PlaybackServices::current()->getPlayheadLocation(), 3.5);
        EXPECT_TRUE(PlaybackServices::current()->matchMaker());
        EXPECT_TRUE(isAnythingPlaying());
        // The engine was built with engineLog, which is declared after the configuration and so is
        // destroyed before it. Dropping the engine here keeps the match maker from holding it past
        // the life of its log.
        configuration->matchMaker()->setEngine({});
    }
    // Leaving the block destroys the configuration and then the middleman, in reverse order of
    // declaration. Null answers here show that the slots do not keep the objects alive.
    EXPECT_EQ(MiddleMan::middleman(), nullptr);
    EXPECT_EQ(Configuration::configuration(), nullptr);
    // The services stay installed after the configuration has gone, so current() can still be
    // called through. They have to answer "not playing" instead of reaching for the dead objects.
    EXPECT_FALSE(PlaybackServices::current()->playingTimeline());
    EXPECT_FALSE(PlaybackServices::current()->matchMaker());
    EXPECT_FALSE(isAnythingPlaying());
}

TEST(MiddleManLifeCycle, SharedMiddleManIsNullWhileTheDelegateTerminatesEvenWithAnInstance)
{
    lwtest::widgetsApp();
    auto delegate = std::make_shared<TerminatingDelegate>();
    InstallMiddleManProtocol(delegate);
    auto middleMan = MiddleMan::create();
    delegate->terminating = true;
    // Only sharedMiddleMan() heeds the delegate. middleman() goes on returning the instance, and
    // clearing the flag brings the shared answer back without creating anything.
    EXPECT_EQ(MiddleMan::sharedMiddleMan(), nullptr);
    EXPECT_EQ(MiddleMan::middleman(), middleMan);
    delegate->terminating = false;
    EXPECT_EQ(MiddleMan::sharedMiddleMan(), middleMan);
    // The delegate is installed through a free function and would outlast this test, so it is
    // taken out again.
    InstallMiddleManProtocol(nullptr);
}

TEST(MiddleManLifeCycle, FiveHundredCyclesInTheProgramsOrderEndEveryThread)
{
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    for (int i = 0; i < 500; ++i) {
        auto middleMan = MiddleMan::create();
        auto configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        // Ten of the 500 cycles (0, 50, up to 450) also carry a model. The configuration gets it
        // as a raw pointer and the model dies at the end of this block, so the configuration is
        // reset first. The reset after the block then finds an empty pointer and does nothing.
        if (i % 50 == 0) {
            auto model = std::make_shared<LoopModel>();
            configuration->setCurrentModel(model.get());
            configuration.reset(); // the configuration goes first, as at quit
        }
        configuration.reset();
        // This raw pointer is good only while the middleman lives, so it is fetched and checked
        // before the reset.
        Foundation::Thread* thread = middleMan->thread()->runtimeThread();
        ASSERT_TRUE(thread->isRunning());
        middleMan.reset();
    }
    EXPECT_EQ(MiddleMan::middleman(), nullptr);
}

TEST(MiddleManLifeCycle, AThreadThatDoesNotStartFailsTheLaunchInsteadOfHangingIt)
{
    lwtest::widgetsApp();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    MiddlemanThread::setStartTimeoutForTesting(0.2);
    // The hook holds the new thread until release is set, so start() can only run into its 0.2 s
    // timeout. It must run on the new thread, since on the caller's it would block start() itself.
    // It captures the mutex, condition and flag by reference, so the thread has to be finished
    // before these locals go.
    MiddlemanThread::setStartHookForTesting([&] {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
    });
    auto thread = std::make_shared<MiddlemanThread>();
    try {
        thread->start(nullptr);
        ADD_FAILURE() << "the start returned";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(e.reason(), "The middleman thread did not start");
    }
    // Hook and timeout are static settings that outlive the thread object, so they are put back
    // for the tests that follow.
    MiddlemanThread::setStartHookForTesting({});
    MiddlemanThread::setStartTimeoutForTesting(0);
    {
        // The flag is set under the mutex so that the waiting thread cannot miss the notification
        // between testing the flag and going to sleep.
        const std::lock_guard<std::mutex> guard(mutex);
        release = true;
    }
    released.notify_all();
    thread.reset(); // the late thread is taken down whole
}

class MessageTests : public FrameworkTest
{
};

TEST_F(MessageTests, TheMessageTableDispatchesEachTypeToItsReceiver)
{
    // Mind the argument order in the table: postOverrideForParameter takes the parameter and then
    // the row, so (1, 3, 0.5f, 4) logs row 3, parameter 1. The raw port call takes the row first,
    // so 2, 5, 0.75f logs row 2, parameter 5.
    MiddleMan& m = *middleMan;
    MiddleManSequencer& sequencer = *m.thread()->sequencer();
    MiddlemanMessagingPort& port = *m.thread()->port();
    struct Case {
        const char* what;
        std::function<void()> post;
        // The whole log in order, so an extra call fails the case too. One row change leaves three
        // entries: row, parameter and value. A zero is logged as the bare name, which is why row 0
        // reads "sequencer.changeParamForRow" with no number.
        std::vector<std::string> expected;
    } cases[] = {
        { "type 3 with 2.9 selects pattern 2",
            [&] { port.postAsyncronousMessage(3, 0, 1, nullptr, 0, 0, 2.9f); }, {} },
        { "type 2, row parameters", [&] { m.postOverrideForParameter(1, 3, 0.5f, 4); },
            { "sequencer.changeParamForRow 3", "sequencer.parameter 1", "sequencer.value 0.5" } },
        { "type 2, parameter 11", [&] { m.postOverrideForParameter(11, 0, 1.0f, 4); },
            { "sequencer.changeParamForRow", "sequencer.parameter 11", "sequencer.value 1" } },
        { "type 2, preview tempo", [&] { m.postOverrideForParameter(13, 0, 96.0f, 2); },
            { "sequencer.sendPreviewTempo 96" } },
        { "type 2, master gain", [&] { m.postOverrideForParameter(14, 0, 0.25f, 2); },
            { "sequencer.sendMasterGain 0.25" } },
        { "type 2, the previewer's mute", [&] { m.postOverrideForParameter(16, 0, 1.0f, 2); },
            { "sequencer.sendPreviewParameter 2", "sequencer.value 1" } },
        { "type 2, the previewer's gain", [&] { m.postOverrideForParameter(17, 0, 0.5f, 2); },
            { "sequencer.sendPreviewParameter", "sequencer.value 0.5" } },
        { "type 6 as type 2", [&] { port.postAsyncronousMessage(6, 0, 1, nullptr, 2, 5, 0.75f); },
            { "sequencer.changeParamForRow 2", "sequencer.parameter 5", "sequencer.value 0.75" } },
        { "type 2, parameter 12 does nothing", [&] { m.postOverrideForParameter(12, 0, 1.0f, 4); }, {} },
        { "type 2, parameter 15 does nothing", [&] { m.postOverrideForParameter(15, 0, 1.0f, 4); }, {} },
        { "type 12, time code", [&] { m.postMTCMessage(0x0000000500000007ull, 1.5); },
            { "sync.MTCMessage 2.14748e+10", "sync.MTCSeconds 1.5" } },
        { "type 9 is dropped", [&] { m.postMIDI(1.0, 1, 2, 3); }, {} },
        { "type 10 is dropped", [&] { m.postMidiHostConnectionReply(1.0, "x"); }, {} },
    };
    // Each case starts from an empty log and settles the thread before comparing, as these posts
    // may return before they are served. The time code case proves that all 64 bits arrive:
    // 0x0000000500000007 is 21474836487, logged as 2.14748e+10, while its low half alone would
    // give 7.
    for (const Case& c : cases) {
        log.clear();
        c.post();
        settleMiddlemanThread();
        EXPECT_EQ(log.entries(), c.expected) << c.what;
    }
    // Selecting a pattern leaves no log entry, so the first case is checked here: 2.9 is cut to 2,
    // not rounded to 3. None of the later cases may change it.
    EXPECT_EQ(sequencer.currentPattern(), 2);

    // Types below, between and far above the handled ones, a negative one included, must be
    // ignored without a call.
    for (int type : { 0, 1, 8, 11, 15, 16, 1000, -1 }) {
        log.clear();
        port.postAsyncronousMessage(type, 1.0, 1, nullptr, 1, 1, 1.0f);
        settleMiddlemanThread();
        EXPECT_TRUE(log.entries().empty()) << type;
    }
}

TEST_F(MessageTests, StopSendsMIDIStopOnlyWhenTheSequencerPlaysAndStartMIDIStartOnlyWhenTheTimelinePlays)
{
    MiddleMan& m = *middleMan;
    m.postSequencerStop();
    settleMiddlemanThread();
    EXPECT_EQ(log.entries(), std::vector<std::string> {});

    // The log is read straight after a start, without settling, because this post returns only
    // once it has been served. A stop does not wait, hence the settling after it.
    m.postSequencerStart(); // the timeline stands: no MIDI start
    EXPECT_EQ(log.entries(), (std::vector<std::string> { "sequencer.start" }));
    log.clear();
    m.postSequencerStop();
    settleMiddlemanThread();
    // The MIDI stop goes out although the timeline stands: it depends on the sequencer having
    // played, whereas the MIDI start depends on the engine's playing flag.
    EXPECT_EQ(log.entries(), (std::vector<std::string> { "sequencer.stop", "sync.sendStop" }));

    log.clear();
    engine->playing = true;
    m.postSequencerStart();
    EXPECT_EQ(log.entries(), (std::vector<std::string> { "sequencer.start", "sync.sendStart" }));
}

// Each poster uses its thread number as the row and its loop counter as the value, so the log
// tells whose post came when. The interleaving between threads is left free.
TEST_F(MessageTests, PostsFromFourThreadsArriveInEachThreadsOrder)
{
    recordAll = true;
    constexpr int kPosts = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([this, t] {
            for (int i = 0; i < kPosts; ++i)
                middleMan->postOverrideForParameter(0, t, float(i), 4);
        });
    for (auto& poster : posters)
        poster.join();
    settleMiddlemanThread();
    std::vector<int> next(4, 0);
    int row = -1;
    for (const std::string& entry : log.entries()) {
        // The name is 27 characters and a space follows, so the number begins at index 28. A
        // shorter entry means row 0. The row holds for the value entry that follows, whose number
        // begins at 16 in the same way.
        if (entry.rfind("sequencer.changeParamForRow", 0) == 0)
            row = entry.size() > 28 ? std::stoi(entry.substr(28)) : 0;
        else if (entry.rfind("sequencer.value", 0) == 0) {
            const int value = entry.size() > 16 ? std::stoi(entry.substr(16)) : 0;
            ASSERT_GE(row, 0);
            EXPECT_EQ(value, next[std::size_t(row)]) << "thread " << row;
            ++next[std::size_t(row)];
        }
    }
    // The loop notices gaps and swaps, but posts missing from the end of a row show only in this
    // final count.
    EXPECT_EQ(next, std::vector<int>(4, kPosts));
}

TEST_F(MessageTests, ASynchronousPostToABusyThreadGivesUpAndTheNextWaitsForItsOwnMessage)
{
    MiddlemanMessagingPort::setSynchronousPollLimitForTesting(300); // 30 ms, not 7 s
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = true;
    // perform() has to return while its block still waits, because busy is cleared further down by
    // this same test.
    middleMan->thread()->runtimeThread()->perform([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !busy; });
    });
    middleMan->prerollSequencer(model.get(), 8.0); // gives up: the thread is held
    EXPECT_EQ(log.entries(), std::vector<std::string> {});

    // The held thread is let go only once the second post is waiting: the late first record then
    // runs, and the second post must still wait for its own.
    MiddlemanMessagingPort::setSynchronousPollLimitForTesting(0);
    // The second post blocks the test thread, so another thread must do the releasing. It does so
    // after 50 ms, longer than the 30 ms limit, which is why that limit was lifted first.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::lock_guard<std::mutex> guard(mutex);
        busy = false;
        changed.notify_all();
    });
    middleMan->postSequencerStart();
    releaser.join();
    // The preroll that was given up stayed queued and runs first. Finding "sequencer.start"
    // without settling proves that the second post did not take the first one's completion for its
    // own.
    EXPECT_EQ(log.entries(),
        (std::vector<std::string> { "sequencer.preRollEngineFrom 8", "engine.addTempoEvent 120 at 8",
            "engine.addTempoEvent 120 at 8", "sequencer.preRollMIDIFrom 8", "sequencer.start" }));
}

TEST_F(MessageTests, NonRealTimeStopsTheTickAndRealTimeStartsItAgainOnTheMiddlemanThread)
{
    MiddlemanThread& thread = *middleMan->thread();
    // Settling lets work queued by the fixture finish; by then the thread is already in
    // non-real-time mode. The posts below need no settling, as their effect is expected as soon as
    // they return.
    settleMiddlemanThread();
    EXPECT_TRUE(thread.operatingNonRealTime());
    EXPECT_FALSE(thread.timer()->isRunning());
    middleMan->postNonRealTime(false, model.get());
    EXPECT_FALSE(thread.operatingNonRealTime());
    EXPECT_TRUE(thread.timer()->isRunning());
    middleMan->postNonRealTime(true, model.get());
    EXPECT_TRUE(thread.operatingNonRealTime());
    EXPECT_FALSE(thread.timer()->isRunning());
}
