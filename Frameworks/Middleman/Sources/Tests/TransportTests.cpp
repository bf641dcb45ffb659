// The transport of the playback API: start, stop, pause and locate in every state, with the
// ReWire publisher inactive and active in each transport mode, as ordered call sequences over
// recording stand-ins; the display position, tempo, speed and the requests of other threads.

#include "MiddlemanTestSupport.h"

#include "RecordingManager.h"

#include <AudioSection.h>

#include <CFeeder.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopPattern.h>

#include <Foundation/Thread.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace mmtest;

namespace
{

using Calls = std::vector<std::string>;

Calls operator+(Calls a, const Calls& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TransportTests : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        MiddlemanMessagingPort::setAsynchronousPostsWaitForTesting(true);
    }
    void TearDown() override
    {
        MiddlemanMessagingPort::setAsynchronousPostsWaitForTesting(false);
        RecordingManager::sharedInstance()->setRecordingForTesting(false);
        FrameworkTest::TearDown();
    }

    // Plays from `beats` the way a click would, then forgets what that logged.
    void playFrom(double beats)
    {
        engine->position = beats;
        configuration->startTransport();
        log.clear();
    }
};

// The calls of a stop; sequencerPlays: the sequencer was started before.
Calls stopCalls(bool sequencerPlays, const Calls& rewire = {})
{
    Calls calls { "video.stop" };
    calls = calls + rewire;
    if (sequencerPlays)
        calls = calls + Calls { "sequencer.stop", "sync.sendStop" };
    return calls + Calls { "engine.stop" };
}

// The tempo a preroll's first slice hands the engine: looked up in the tempo map and posted, then
// posted again as the slice's tempo; with the publisher active, the party's tempo once.
const Calls kSliceTempo { "engine.addTempoEvent 120 at 0", "engine.addTempoEvent 120 at 0" };
const Calls kPartyTempo { "engine.addTempoEvent 120 at 0" };

// The calls of a start from beats (120 beats per minute: seconds are half the beats), after a stop
// of a sequencer that did or did not play.
Calls startCalls(double beats, bool sequencerPlayed, const Calls& rewire = {}, const Calls& stopRewire = {},
    const Calls& tempo = kSliceTempo)
{
    const std::string at = beats != 0.0 ? " " + number(beats) : "";
    return stopCalls(sequencerPlayed, stopRewire) + Calls { "sequencer.preRollEngineFrom" + at } + tempo
        + Calls { "sequencer.preRollMIDIFrom" + at, "video.setCurrentSeconds " + number(beats / 2.0),
              "video.play", "matchMaker.setUpZOVOutputBus", "engine.start", "sequencer.start",
              "sync.sendStart" }
    + rewire;
}

const Calls kTempoList { "engine.addTempoEvent 120 at 0" };

} // namespace

TEST_F(TransportTests, StartStopAndPauseGiveTheirCallsInOrder)
{
    struct Case {
        const char* what;
        bool playing;
        bool rewire;
        std::function<void(Configuration&, Foundation::Object*)> request;
        Calls expected;
    };
    Foundation::Object sender;
    const auto start = [](Configuration& c, Foundation::Object*) { c.startTransport(); };
    const auto stop = [](Configuration& c, Foundation::Object*) { c.stopTransport(); };
    const auto pause = [](Configuration& c, Foundation::Object*) { c.pauseTransport(); };
    const auto startFromParty = [](Configuration& c, Foundation::Object*) { c.startUI(nullptr); };
    const auto stopFromParty = [](Configuration& c, Foundation::Object*) { c.stopUI(nullptr); };
    const auto startFromSurface = [](Configuration& c, Foundation::Object* s) { c.startUI(s); };
    const auto stopFromSurface = [](Configuration& c, Foundation::Object* s) { c.stopUI(s); };
    const Case cases[] = {
        { "start, stopped", false, false, start, startCalls(0, false) },
        { "start, playing", true, false, start, startCalls(0, true) },
        { "stop, stopped", false, false, stop, stopCalls(false) },
        { "stop, playing", true, false, stop, stopCalls(true) },
        { "pause, stopped", false, false, pause,
            stopCalls(false) + Calls { "sequencer.preRollEngineFrom" } + kSliceTempo
                + Calls { "sequencer.preRollMIDIFrom", "video.play", "engine.start", "sequencer.start",
                    "sync.sendStart" } },
        { "pause, playing", true, false, pause,
            Calls { "video.stop", "sequencer.stop", "sync.sendStop", "engine.stop" } },
        // The publisher active: the program's own requests tell the record.
        { "start, publisher, mode 0", false, true, start,
            startCalls(0, false, { "rewire.running 1" }, { "rewire.running" }, kPartyTempo) },
        { "stop, publisher, mode 0", true, true, stop, stopCalls(true, { "rewire.running" }) },
        { "pause, publisher", false, true, pause,
            stopCalls(false, { "rewire.running" }) + Calls { "sequencer.preRollEngineFrom" } + kPartyTempo
                + Calls { "sequencer.preRollMIDIFrom", "video.play", "engine.start", "sequencer.start",
                    "sync.sendStart" } },
        // The party's requests only send MIDI.
        { "start, publisher, mode 1", false, true, startFromParty,
            { "document.startTransport", "sync.sendStart" } },
        { "stop, publisher, mode 1", true, true, stopFromParty,
            { "document.stopTransport", "sync.sendStop" } },
        // A surface's requests leave the record alone.
        { "start, publisher, mode 2", false, true, startFromSurface,
            Calls { "document.startTransport" } + startCalls(0, false, {}, {}, kPartyTempo) },
        { "stop, publisher, mode 2", true, true, stopFromSurface,
            Calls { "document.stopTransport" } + stopCalls(true) },
        // Without the publisher the requests of others go the program's way.
        { "start, mode 1, no publisher", false, false, startFromParty,
            Calls { "document.startTransport" } + startCalls(0, false) },
    };
    for (const Case& c : cases) {
        CReWire::sharedInstance().setActive(false);
        configuration->stopTransport();
        if (c.playing)
            playFrom(0.0);
        CReWire::sharedInstance().setActive(c.rewire);
        log.clear();
        c.request(*configuration, &sender);
        EXPECT_EQ(log.entries(), c.expected) << c.what;
        EXPECT_EQ(configuration->transportMode(), Configuration::TransportFromProgram) << c.what;
    }
}

TEST_F(TransportTests, LocateGivesItsCallsInOrderInEveryState)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> request;
        Calls expected;
    };
    const Calls locateTail
        = Calls { "engine.locate 4", "sync.sendLocate 4", "sequencer.syncAutomatedValuesToLocation 4" };
    // The locate pass looks the tempo up afresh: the map reports the tempo in force once after
    // its rebuild, here at the located beat.
    const Calls locatedTempo { "engine.addTempoEvent 120 at 4", "engine.addTempoEvent 120 at 4" };
    const Case cases[] = {
        { "stopped", [] {}, [this] { configuration->setPlayheadLocation(4.0); },
            Calls { "video.setCurrentSeconds 2" } + kTempoList + locateTail + locatedTempo
                + Calls { "surfaces.time 4" } },
        { "playing: stops, moves and starts again", [this] { playFrom(1.0); },
            [this] { configuration->setPlayheadLocation(4.0); },
            Calls { "video.setCurrentSeconds 2" } + stopCalls(true) + kTempoList
                + Calls { "engine.locate 4", "sync.sendLocate 4" } + startCalls(4.0, false)
                + Calls { "surfaces.time 4" } },
        { "previewing: the preview stops and starts again",
            [this] {
                configuration->setPreviewAudioSection(std::make_shared<AudioSection>());
                engine->previewing = true;
            },
            [this] { configuration->setPlayheadLocation(4.0); },
            Calls { "video.setCurrentSeconds 2", "engine.stopPreviewPlay", "sequencer.setPreviewSection",
                "sequencer.doSliceOnSequencerThread" }
                + kTempoList + locateTail + kSliceTempo + kTempoList
                + Calls { "sequencer.setPreviewSection 1", "engine.locate 0", "engine.startPreviewPlay",
                    "surfaces.time 4" } },
        { "and start", [] {}, [this] { configuration->setPlayheadLocationAndStartTransport(4.0); },
            Calls { "video.setCurrentSeconds 2" } + kTempoList
                + Calls { "engine.locate 4", "sync.sendLocate 4" } + startCalls(4.0, false) },
        { "recording: refused", [] { RecordingManager::sharedInstance()->setRecordingForTesting(true); },
            [this] { configuration->setPlayheadLocation(4.0); }, {} },
        { "publisher, mode 0: the record and one more sync locate",
            [] { CReWire::sharedInstance().setActive(true); },
            [this] { configuration->setPlayheadLocation(4.0); },
            Calls { "sync.sendLocate 4", "rewire.locatePosition 61440", "video.setCurrentSeconds 2" }
                + kTempoList + locateTail + kPartyTempo + Calls { "surfaces.time 4" } },
        { "publisher, mode 2: neither", [] { CReWire::sharedInstance().setActive(true); },
            [this] { configuration->locateUI(4.0); },
            Calls { "document.setPlayhead 4", "video.setCurrentSeconds 2" } + kTempoList + locateTail
                + kPartyTempo + Calls { "surfaces.time 4" } },
    };
    for (const Case& c : cases) {
        configuration->stopTransport();
        engine->previewing = false;
        engine->position = 0.0;
        CReWire::sharedInstance().setActive(false);
        RecordingManager::sharedInstance()->setRecordingForTesting(false);
        c.arrange();
        log.clear();
        c.request();
        EXPECT_EQ(log.entries(), c.expected) << c.what;
        EXPECT_EQ(configuration->getDisplayPlayheadLocation(), engine->position.load()) << c.what;
    }
}

TEST_F(TransportTests, RequestsFromOtherThreadsReachTheDocumentOnTheMainThreadOnly)
{
    Foundation::Object sender;
    std::thread([&] {
        configuration->startUI(&sender);
        configuration->locateUI(2.0);
        configuration->scrubUI(3.0);
        configuration->stopUI(&sender);
    }).join();
    EXPECT_FALSE(log.contains("document.startTransport")); // queued, not run on the caller
    ASSERT_TRUE(spinUntil([&] { return log.contains("document.stopTransport"); }));
    EXPECT_EQ(document->offMainThreadCalls.load(), 0);
    EXPECT_TRUE(log.contains("document.setPlayhead 2"));
    EXPECT_TRUE(log.contains("document.scrubTo 3"));

    // Without a document nothing happens.
    configuration->setCurrentModel(nullptr);
    auto bare = std::make_shared<LoopModel>();
    configuration->setCurrentModel(bare.get());
    log.clear();
    configuration->startUI(&sender);
    configuration->locateUI(1.0);
    EXPECT_EQ(log.entries(), Calls {});
    configuration->setCurrentModel(nullptr);
}

TEST_F(TransportTests, PlaybackSpeedIsTakenOnlyInsideTheRange)
{
    for (float refused : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.2f })
        configuration->setPlaybackSpeed(refused);
    EXPECT_EQ(log.entries(), Calls {});
    configuration->setPlaybackSpeed(1.1f);
    configuration->setPlaybackSpeed(0.5f);
    EXPECT_EQ(log.entries(), (Calls { "engine.setPlaybackSpeed 1.1", "engine.setPlaybackSpeed 0.5" }));
}

TEST_F(TransportTests, TheTempoListQueriesEveryWholeBeatUpToTheLastPoint)
{
    auto tempo = model->tempoEnvelope();
    ASSERT_TRUE(tempo);
    tempo->addObject(std::make_shared<EnvelopePoint>(7.2, 0, 140.0f));
    log.clear();
    configuration->sendTempoChangeList();
    const Calls calls = log.entries();
    // Beats 0 to 8 inclusive, the tempo ramping to the point at 7.2.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls.front(), "engine.addTempoEvent 120 at 0");
    EXPECT_EQ(calls[4], "engine.addTempoEvent 131.111 at 4");
    EXPECT_EQ(calls.back(), "engine.addTempoEvent 140 at 8");

    // An envelope without points: beat 0 only.
    tempo->removeAllObjects();
    log.clear();
    configuration->sendTempoChangeList();
    for (const std::string& call : log.entries())
        EXPECT_NE(call.find(" at 0"), std::string::npos) << call;
}

TEST_F(TransportTests, JogDeltasWithinATenthOfASecondCoalesceIntoOneLaterLocate)
{
    double clock = 100.0;
    Configuration::setClockForTesting([&] { return clock; });
    engine->position = 3.0;
    configuration->queueUpLocateUIBy(1.0f);
    auto pending = Foundation::pendingPerformRequests(configuration.get());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].delayInSeconds, 0.0); // none ran before
    ASSERT_TRUE(spinUntil([&] { return log.contains("document.setPlayhead 4"); }));

    clock += 0.05; // within 0.1 s of the last one: coalesced, 0.05 s later
    log.clear();
    configuration->queueUpLocateUIBy(0.5f);
    configuration->queueUpLocateUIBy(0.25f);
    pending = Foundation::pendingPerformRequests(configuration.get());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].delayInSeconds, 0.05);
    ASSERT_TRUE(spinUntil([&] { return Foundation::pendingPerformRequests(configuration.get()).empty(); }));
    EXPECT_EQ(log.entries().front(), "document.setPlayhead 4.75");

    clock += 1.0; // a negative delta larger than the playhead lands on 0
    log.clear();
    configuration->queueUpLocateUIBy(-10.0f);
    ASSERT_TRUE(spinUntil([&] { return !log.entries().empty(); }));
    EXPECT_EQ(log.entries().front(), "document.setPlayhead 0");
    Configuration::setClockForTesting({});
}

TEST_F(TransportTests, TheDisplayPositionFoldsIntoPatternsAndTheLoop)
{
    MiddleManSequencer& sequencer = *configuration->sequencer();
    engine->position = 10.0;
    EXPECT_EQ(configuration->getDisplayPlayheadLocation(), 10.0);

    // The loop on, inside the loop region, an empty loop range: raised by whole pattern lengths.
    model->patternAtIndex(0)->setDuration(4.0);
    model->setLoopTransport(true);
    model->setLoopRange({ 0.0, 0.0 });
    sequencer.setMainTimelineLoopOffset(12.0, true);
    EXPECT_EQ(configuration->getDisplayPlayheadLocation(), 2.0); // -2 raised by 4
    sequencer.setMainTimelineLoopOffset(-3.0, true);
    EXPECT_EQ(configuration->getDisplayPlayheadLocation(), 13.0); // above the length: as it is

    // An empty pattern folds nothing.
    auto empty = std::make_shared<LoopPattern>();
    model->appendPattern(empty);
    sequencer.setCurrentPattern(1);
    EXPECT_FALSE(std::isnan(configuration->getDisplayPlayheadLocation()));
    EXPECT_EQ(configuration->getDisplayPlayheadLocation(), 10.0);
    EXPECT_FALSE(std::isnan(configuration->getDisplayPlayheadLocationInSeconds()));
    sequencer.setCurrentPattern(0);
    sequencer.setMainTimelineLoopOffset(0.0, false);
}
