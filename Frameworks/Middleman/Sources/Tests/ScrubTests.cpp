// Scrubbing through Configuration against a fake engine and a host document that logs the master
// gain it is given. Ticks run one at a time with threadRunOnce on the test's thread; the clock is
// the test's own, so nothing waits on time.
#include "MiddlemanTestSupport.h"

#include <CFeeder.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>

using namespace mmtest;

namespace
{

// Logs the master gain into the same CallLog that the engine writes to, so one list shows the
// order of gain and meter calls.
class GainDocument : public RecordingDocument
{
public:
    explicit GainDocument(CallLog& log)
        : RecordingDocument(log)
        , m_log(log)
    {
    }
    void setMasterGain(float decibels) override { m_log.add("document.setMasterGain " + number(decibels)); }

private:
    CallLog& m_log;
};

class MeterEngine : public FakeEngine
{
public:
    explicit MeterEngine(CallLog& log)
        : FakeEngine(log)
        , m_log(log)
    {
    }
    void setEnableMasterMeter(bool on) override
    {
        m_log.add(std::string("engine.masterMeter ") + (on ? "on" : "off"));
    }

private:
    CallLog& m_log;
};

class ScrubTests : public FrameworkTest
{
protected:
    // The fixture's constructor runs before SetUp, so the gain-logging document is already in
    // place when FrameworkTest::SetUp does its work.
    ScrubTests() { document = std::make_shared<GainDocument>(log); }
    void SetUp() override
    {
        FrameworkTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
        // Replaces the engine with one that logs its meter switch. The plain pointer is kept in
        // engine so that the tests can set playing and position directly.
        auto* meterEngine = new MeterEngine(log);
        configuration->matchMaker()->setEngine(loop::IEngineRef(meterEngine));
        engine = meterEngine;
        model->patternAtIndex(0)->setDuration(64.0);
        model->setLoopTransport(false);
        model->setTempo(120.0f);
        // The lambda reads clock at each call, so adding to the member moves time on. It captures
        // this, which is why TearDown has to take it out again before the fixture is destroyed.
        Configuration::setClockForTesting([this] { return clock; });
        log.clear();
    }
    void TearDown() override
    {
        // Ends a scrub the test left running, since loop::scrubMode() is not part of the fixture
        // and would otherwise stay on for the next test.
        configuration->stopScrub();
        Configuration::setClockForTesting({});
        FrameworkTest::TearDown();
    }

    // One tick with the scrub standing or moved to beats; answers the gain and meter calls.
    std::vector<std::string> tick(double movedTo = -1.0)
    {
        // Zero counts as a move; the negative default means the scrub stands still for this tick.
        if (movedTo >= 0.0)
            configuration->setPlayheadLocation(movedTo); // only recorded while scrubbing
        engine->position = 8.0;
        settleMiddlemanThread(); // the sequencer's start
        log.clear();
        middleMan->thread()->threadRunOnce();
        std::vector<std::string> calls;
        // rfind with position 0 can match at the start alone, which makes it a prefix test.
        for (const auto& e : log.entries())
            if (e.rfind("document.setMasterGain", 0) == 0 || e.rfind("engine.masterMeter", 0) == 0)
                calls.push_back(e);
        return calls;
    }

    // Runs the calls queued for the main thread. Several passes give an event queued while
    // handling another its turn too.
    void deliverMainThreadCalls()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    double clock = 100.0;
};

using Calls = std::vector<std::string>;

TEST_F(ScrubTests, AStartedScrubStartsAStandingTransportAndLeavesARunningOneAlone)
{
    for (bool playing : { false, true }) {
        SCOPED_TRACE(playing ? "playing" : "standing");
        configuration->stopScrub();
        engine->playing = playing;
        // The engine stands at 2 while the scrub starts at 5, so a displayed 5 can't have come
        // from the engine.
        engine->position = 2.0;
        log.clear();
        configuration->startScrub(5.0);
        EXPECT_TRUE(configuration->isScrubbing());
        EXPECT_FALSE(configuration->isStartingScrub());
        EXPECT_TRUE(loop::scrubMode());
        EXPECT_EQ(configuration->scrubLocation(), 5.0);
        EXPECT_EQ(configuration->getDisplayPlayheadLocation(), 5.0);
        EXPECT_TRUE(log.contains("video.stop"));
        // Both calls are expected just when the transport stood; a running one must be neither
        // located nor started again.
        EXPECT_EQ(log.contains("engine.locate 5"), !playing);
        EXPECT_EQ(log.contains("engine.start"), !playing);
        EXPECT_TRUE(engine->playing);
    }
}

TEST_F(ScrubTests, AStandingScrubMutesFromItsThirdTickAndAMovingTickGivesTheGainBack)
{
    struct Case {
        const char* what;
        float masterVolume;
        bool scrubWhileStopped;
        Calls third; // the third standing tick
        Calls moved; // the next moving tick
    };
    // Muting takes 18 dB off with a floor of -96: -6 gives -24, while -85 would give -103 and is
    // held at -96. At -96 there is nothing to lower, so the meter alone is switched, yet the
    // moving tick still sets the gain again.
    const Case cases[] = {
        { "18 dB down", -6.0f, false, { "engine.masterMeter off", "document.setMasterGain -24" },
            { "document.setMasterGain -6", "engine.masterMeter on" } },
        { "not below -96", -85.0f, false, { "engine.masterMeter off", "document.setMasterGain -96" },
            { "document.setMasterGain -85", "engine.masterMeter on" } },
        { "at -96 only the meter", -96.0f, false, { "engine.masterMeter off" },
            { "document.setMasterGain -96", "engine.masterMeter on" } },
        { "Scrub While Stopped mutes nothing", -6.0f, true, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZodiZerivazeriz::setFloat(c.masterVolume, kMasterVolumeKey);
        ZodiZerivazeriz::setBool(c.scrubWhileStopped, kScrubWhileStoppedKey);
        configuration->startScrub(4.0);
        // This move from 4 to 4.5 makes the next tick the first standing one, so the mute falls on
        // the third call below.
        tick(4.5); // moving
        EXPECT_EQ(tick(), Calls {});
        EXPECT_EQ(tick(), Calls {});
        EXPECT_EQ(tick(), c.third);
        EXPECT_EQ(tick(), c.third) << "and every standing tick after it";
        EXPECT_EQ(tick(6.0), c.moved);
        EXPECT_EQ(tick(7.0), Calls {}) << "nothing saved any more";
        configuration->stopScrub();
    }
    ZodiZerivazeriz::setBool(false, kScrubWhileStoppedKey);
}

TEST_F(ScrubTests, TheVelocityMovesThePlayheadThroughTheDocumentAndBelowZeroStopsAtZero)
{
    struct Case {
        const char* what;
        float velocity;
        double seconds;
        Calls expected;
        float velocityAfter;
    };
    // From beat 4, velocity 0.5 for one second adds 0.5 * 2 * 1 = 1 and gives 5. Velocity -1 for
    // three seconds would give 4 - 6 = -2, so the transport is stopped, the playhead set to 0 and
    // the velocity cleared.
    const Case cases[] = {
        // 120 beats per minute: two beats a second at velocity 1.
        { "forwards at half speed", 0.5f, 1.0, { "document.scrubTo 5" }, 0.5f },
        { "backwards past the start", -1.0f, 3.0, { "document.stopTransport", "document.setPlayhead 0" },
            0.0f },
        { "standing", 0.0f, 1.0, {}, 0.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configuration->startScrub(4.0);
        configuration->setScrubVelocity(c.velocity);
        clock += c.seconds;
        tick();
        // The document is called through the main thread's queue, so its calls are in the log only
        // after this.
        deliverMainThreadCalls();
        EXPECT_EQ(log.starting("document."), c.expected);
        EXPECT_EQ(document->offMainThreadCalls.load(), 0);
        EXPECT_EQ(configuration->scrubVelocity(), c.velocityAfter);
        configuration->stopScrub();
    }
}

TEST_F(ScrubTests, StoppingPostsOnlyWhenAScrubRanAndAlwaysClearsTheVelocity)
{
    int posted = 0;
    const void* sender = nullptr;
    // The callback holds references to posted and sender, so the observer must be removed before
    // this function returns.
    Foundation::NotificationCenter::defaultCenter().addObserver(
        this, kDidStopScrubbingNotification, nullptr, [&](const Foundation::Notification& n) {
            ++posted;
            sender = n.object();
        });
    // No scrub is running here: the stop must still clear the velocity, but post nothing and leave
    // the engine alone.
    configuration->setScrubVelocity(2.0f);
    log.clear();
    configuration->stopScrub();
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(configuration->scrubVelocity(), 0.0f);
    EXPECT_FALSE(log.contains("engine.stop"));

    configuration->startScrub(1.0);
    configuration->setScrubVelocity(2.0f);
    configuration->stopScrub();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(sender, model.get());
    EXPECT_FALSE(configuration->isScrubbing());
    EXPECT_FALSE(loop::scrubMode());
    EXPECT_FALSE(engine->playing);
    EXPECT_EQ(configuration->scrubVelocity(), 0.0f);
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

} // namespace
