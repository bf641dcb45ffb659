// Every edit the engine follows passes through Configuration to the match maker: each forwarder,
// run on a freshly bound model, leaves the recording engine with exactly what the match maker's
// own operation leaves with the same arguments. The caller's engine references keep their counts,
// a reassigned output bus restores the transport and the preview, and sections reach the rows'
// and the video-sound tracks.
#include "MatchMakerSupport.h"

#include <AudioTrack.h>
#include <LoopRow.h>

using namespace mmtest;

namespace
{

// An effect that no engine made: parameter lookups answer an empty reference and the reset does
// nothing. The tests wrap it as an effect reference and as an insert reference, so calls that take
// either have something to be given.
class FakeEffect : public loop::IEngineEffect
{
public:
    loop::IEngineParameterRef getParameter(int) override { return {}; }
    void resetPrivateProperty() override { }
};

// Runs the forwarders against a recording engine manager in place of the base fixture's engine.
// Configuration and the match maker under it write to one log, which is what makes a forwarded
// call and a direct one comparable.
class ForwarderTests : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        // The model is unbound and the engine dropped before the manager is exchanged, so the
        // engine a test works on is one the recording manager supplies at the next
        // setCurrentModel.
        configuration->setCurrentModel(nullptr);
        configuration->matchMaker()->setEngine({});
        // The match maker is given the reference; manager stays a plain pointer, kept so that a
        // test can set its prepare hook. It must not be used once TearDown has taken the manager
        // away from the match maker.
        manager = new RecordingManager(log);
        configuration->matchMaker()->setEngineManager(loop::IEngineManagerRef(manager));
        sample = busModel();
        source = soxSource(scratch, "s.wav", 2);
        // Both sections share one source but differ in their second argument, 0.0 against 4.0,
        // which gives replaceAudioSection two distinct sections to exchange.
        section = std::make_shared<AudioSection>(source, 0.0, 4.0);
        other = std::make_shared<AudioSection>(source, 4.0, 4.0);
    }
    void TearDown() override
    {
        // The model is let go while the recording manager is still installed; only then is the
        // manager removed and the base fixture torn down.
        configuration->setCurrentModel(nullptr);
        configuration->matchMaker()->setEngineManager({});
        FrameworkTest::TearDown();
    }

    // Binds the model afresh and answers what the engine is asked during run.
    std::vector<std::string> afterRebind(
        const std::function<void()>& prepare, const std::function<void()>& run)
    {
        // Unbinding first makes the next line a real change of model even though every run binds
        // the same one. The engine side starts afresh each time, while the model object itself is
        // shared by all runs.
        configuration->setCurrentModel(nullptr);
        configuration->setCurrentModel(sample.model.get());
        if (prepare)
            prepare();
        // Cleared after both the binding and prepare, so the answer holds only what run caused.
        // Setup calls made in prepare never show up in a comparison.
        log.clear();
        run();
        std::vector<std::string> calls;
        // rfind with position 0 tests for a prefix only. Entries beginning "sequencer." or
        // "video." are left out, while one such as "audioTrack.newAudioSection" is kept.
        for (const auto& e : log.entries())
            if (e.rfind("sequencer.", 0) != 0 && e.rfind("video.", 0) != 0)
                calls.push_back(e);
        return calls;
    }

    // Writes a forwarder's result into the same log as the engine calls, so a differing result
    // fails the comparison too. For references only presence is recorded, not which object came
    // back.
    void answer(bool present) { log.add(present ? "answer" : "empty"); }

    lwtest::ScratchDir scratch;
    RecordingManager* manager = nullptr;
    SampleModel sample;
    std::shared_ptr<AudioSource> source;
    std::shared_ptr<AudioSection> section, other;
};

TEST_F(ForwarderTests, EachForwarderReachesTheMatchMakerWithItsArgumentsUnchanged)
{
    Configuration& c = *configuration;
    // The match maker is looked up at each use rather than held, so a direct call always goes to
    // the one Configuration has at that moment.
    auto mm = [this]() -> MatchMaker& { return *configuration->matchMaker(); };
    LoopModel& m = *sample.model;
    // Captured by reference in the rows below and filled by makeSend. Every run rebinds the model,
    // so a row that uses send needs makeSend in its prepare to get one from the current engine.
    loop::IEngineSendRef send;
    const loop::IEngineEffectRef effect(new FakeEffect);
    const loop::IEngineInsertRef insert(new FakeEffect);
    const ComponentDescription description { 'aufx', 'dely', 'lwts', 0, 0 };
    // Creates the send with 1 and 0, the same pair that sendOnRow and insertOnRow are later asked
    // for, so those rows have something at that place.
    const auto makeSend = [&] { send = c.newSendOnRow(1, 0, m.sendBusAtIndex(0).get()); };

    // One forwarder under test. The two calls must be written with identical arguments, and
    // prepare, which may be empty, is run before each of them so that both start from the same
    // state.
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> viaConfiguration;
        std::function<void()> direct;
    };
    // The lambdas capture this test's locals by reference and are therefore valid only inside it.
    // Forwarders with a result are wrapped in answer; the others are judged by their engine calls
    // alone.
    const Row rows[] = {
        { "newAudioSection", {}, [&] { c.newAudioSection(section.get(), 2); },
            [&] { mm().newAudioSection(section.get(), 2); } },
        { "newAudioSectionForVideo", {}, [&] { answer(c.newAudioSectionForVideo(section.get())); },
            [&] { answer(mm().newAudioSectionForVideo(section.get())); } },
        { "reloadSectionsForAudioSource", {}, [&] { c.reloadSectionsForAudioSource(source.get()); },
            [&] { mm().reloadSectionsForAudioSource(source.get()); } },
        { "replaceAudioSection", {}, [&] { c.replaceAudioSection(section.get(), other.get(), 1); },
            [&] { mm().replaceAudioSection(section.get(), other.get(), 1); } },
        { "convertAudioSectionToOneShot", {}, [&] { c.convertAudioSectionToOneShot(section.get()); },
            [&] { mm().convertAudioSectionToOneShot(section.get()); } },
        { "insertRow", {}, [&] { c.insertRow(m.rowAtIndex(2).get(), 1); },
            [&] { mm().insertRow(m.rowAtIndex(2).get(), 1); } },
        { "removeRow", {}, [&] { c.removeRow(1); }, [&] { mm().removeRow(1); } },
        { "createRow", {}, [&] { c.createRow(2); }, [&] { mm().createRow(2); } },
        { "setPannerUIMode", {}, [&] { c.setPannerUIMode('6chn', 2); },
            [&] { mm().setPannerUIMode('6chn', 2); } },
        { "createOutputBus", {}, [&] { c.createOutputBus(2); }, [&] { mm().createOutputBus(2); } },
        { "removeOutputBus", {}, [&] { c.removeOutputBus(2); }, [&] { mm().removeOutputBus(2); } },
        { "insertOutputBus", {}, [&] { c.insertOutputBus(m.outputBusAtIndex(1).get(), 2); },
            [&] { mm().insertOutputBus(m.outputBusAtIndex(1).get(), 2); } },
        { "getOutputBusForRow", {}, [&] { answer(bool(c.getOutputBusForRow(2))); },
            [&] { answer(bool(mm().getOutputBusForRow(2))); } },
        { "createSendBus", {}, [&] { c.createSendBus(1); }, [&] { mm().createSendBus(1); } },
        { "removeSendBus", {}, [&] { c.removeSendBus(1); }, [&] { mm().removeSendBus(1); } },
        { "insertSendBus", {}, [&] { c.insertSendBus(m.sendBusAtIndex(0).get(), 1); },
            [&] { mm().insertSendBus(m.sendBusAtIndex(0).get(), 1); } },
        { "disconnectAndRememberSendsToSendBus", makeSend,
            [&] { c.disconnectAndRememberSendsToSendBus(m.sendBusAtIndex(0).get()); },
            [&] { mm().disconnectAndRememberSendsToSendBus(m.sendBusAtIndex(0).get()); } },
        { "reconnectRememberedSendsToSendBus",
            [&] {
                // Reconnecting needs a remembered send, so one is made and then disconnected here.
                // Both steps go through Configuration in either run, and the log is cleared after
                // them, leaving only the reconnection to compare.
                makeSend();
                c.disconnectAndRememberSendsToSendBus(m.sendBusAtIndex(0).get());
            },
            [&] { c.reconnectRememberedSendsToSendBus(m.sendBusAtIndex(0).get()); },
            [&] { mm().reconnectRememberedSendsToSendBus(m.sendBusAtIndex(0).get()); } },
        { "newSendAtChainStartOnRow", {},
            [&] { answer(bool(c.newSendAtChainStartOnRow(2, m.sendBusAtIndex(1).get()))); },
            [&] { answer(bool(mm().newSendAtChainStartOnRow(2, m.sendBusAtIndex(1).get()))); } },
        { "newSendAtChainEndOnRow", {},
            [&] { answer(bool(c.newSendAtChainEndOnRow(2, m.sendBusAtIndex(1).get()))); },
            [&] { answer(bool(mm().newSendAtChainEndOnRow(2, m.sendBusAtIndex(1).get()))); } },
        { "newSendOnRow", makeSend, [&] { answer(bool(c.newSendOnRow(1, 1, m.sendBusAtIndex(1).get()))); },
            [&] { answer(bool(mm().newSendOnRow(1, 1, m.sendBusAtIndex(1).get()))); } },
        { "sendOnRow", makeSend, [&] { answer(bool(c.sendOnRow(1, 0))); },
            [&] { answer(bool(mm().sendOnRow(1, 0))); } },
        { "setSend", makeSend, [&] { c.setSend(send, m.sendBusAtIndex(1).get()); },
            [&] { mm().setSend(send, m.sendBusAtIndex(1).get()); } },
        { "moveSend",
            [&] {
                makeSend();
                // A second send is added beside the first, so that the move takes place in a chain
                // holding more than one.
                c.newSendOnRow(1, 1, m.sendBusAtIndex(1).get());
            },
            [&] { c.moveSend(send, 1, 1); }, [&] { mm().moveSend(send, 1, 1); } },
        { "removeSend", makeSend, [&] { c.removeSend(send, 1); }, [&] { mm().removeSend(send, 1); } },
        { "newEngineEffectAtChainStart", {},
            [&] { answer(bool(c.newEngineEffectAtChainStart(&description))); },
            [&] { answer(bool(mm().newEngineEffectAtChainStart(&description))); } },
        { "newEngineEffectAtChainEnd", {}, [&] { answer(bool(c.newEngineEffectAtChainEnd(&description))); },
            [&] { answer(bool(mm().newEngineEffectAtChainEnd(&description))); } },
        { "newEngineEffect", {}, [&] { answer(bool(c.newEngineEffect(&description, 1))); },
            [&] { answer(bool(mm().newEngineEffect(&description, 1))); } },
        { "engineEffectAtIndex", {}, [&] { answer(bool(c.engineEffectAtIndex(0))); },
            [&] { answer(bool(mm().engineEffectAtIndex(0))); } },
        { "engineEffectCanPerformChannelBypass", {},
            [&] { answer(c.engineEffectCanPerformChannelBypass(0)); },
            [&] { answer(mm().engineEffectCanPerformChannelBypass(0)); } },
        { "setEngineEffectChannelBypassBitmap", {}, [&] { c.setEngineEffectChannelBypassBitmap(0, 0x5); },
            [&] { mm().setEngineEffectChannelBypassBitmap(0, 0x5); } },
        { "removeEngineEffect", {}, [&] { c.removeEngineEffect(effect); },
            [&] { mm().removeEngineEffect(effect); } },
        { "moveEngineEffect", {}, [&] { c.moveEngineEffect(effect, 1); },
            [&] { mm().moveEngineEffect(effect, 1); } },
        { "newTrackEffectAtChainStart", {},
            [&] { answer(bool(c.newTrackEffectAtChainStart(&description, 1))); },
            [&] { answer(bool(mm().newTrackEffectAtChainStart(&description, 1))); } },
        { "newTrackEffectAtChainEnd", {}, [&] { answer(bool(c.newTrackEffectAtChainEnd(&description, 1))); },
            [&] { answer(bool(mm().newTrackEffectAtChainEnd(&description, 1))); } },
        { "newTrackEffect", {}, [&] { answer(bool(c.newTrackEffect(&description, 1, 0))); },
            [&] { answer(bool(mm().newTrackEffect(&description, 1, 0))); } },
        { "trackEffectOnRow", {}, [&] { answer(bool(c.trackEffectOnRow(1, 0))); },
            [&] { answer(bool(mm().trackEffectOnRow(1, 0))); } },
        { "insertOnRow", makeSend, [&] { answer(bool(c.insertOnRow(1, 0))); },
            [&] { answer(bool(mm().insertOnRow(1, 0))); } },
        { "moveInsert", {}, [&] { c.moveInsert(insert, 1, 1); }, [&] { mm().moveInsert(insert, 1, 1); } },
        { "moveTrackEffect", {}, [&] { c.moveTrackEffect(effect, 1, 1); },
            [&] { mm().moveTrackEffect(effect, 1, 1); } },
        { "removeTrackEffect", {}, [&] { c.removeTrackEffect(effect, 1); },
            [&] { mm().removeTrackEffect(effect, 1); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each side gets its own fresh binding and its own prepare, so edits made to the engine by
        // the forwarded call cannot colour the direct one.
        const std::vector<std::string> forwarded = afterRebind(row.prepare, row.viaConfiguration);
        const std::vector<std::string> direct = afterRebind(row.prepare, row.direct);
        // Compares whole vectors: the calls must match in text, number and order.
        EXPECT_EQ(forwarded, direct);
    }
}

// A forwarder passes a counted reference on. If it kept one too many, the count would end higher
// than before; if it released one too many, it would end lower and the caller's object could be
// destroyed early.
TEST_F(ForwarderTests, AForwardedMoveOrRemoveLeavesTheCallersReferenceAsItWas)
{
    configuration->setCurrentModel(sample.model.get());
    loop::IEngineSendRef send = configuration->newSendOnRow(1, 0, sample.model->sendBusAtIndex(0).get());
    ASSERT_TRUE(send);
    const loop::IEngineEffectRef effect(new FakeEffect);
    const loop::IEngineInsertRef insert(new FakeEffect);
    // Read once all three references exist, so the counts include the test's own hold on each
    // object and the later comparison shows only what the forwarders changed.
    const std::int32_t sendCount = send->getRefCount(), effectCount = effect->getRefCount(),
                       insertCount = insert->getRefCount();
    configuration->moveSend(send, 0, 1);
    configuration->moveEngineEffect(effect, 2);
    configuration->moveTrackEffect(effect, 0, 1);
    configuration->moveInsert(insert, 0, 1);
    // The same effect goes through two moves and two removals, engine and track, before its count
    // is read, so the four calls must balance together.
    configuration->removeEngineEffect(effect);
    configuration->removeTrackEffect(effect, 1);
    configuration->removeSend(send, 1);
    EXPECT_EQ(send->getRefCount(), sendCount);
    EXPECT_EQ(effect->getRefCount(), effectCount);
    EXPECT_EQ(insert->getRefCount(), insertCount);
}

// Stands in for the track that carries a movie's sound. It logs forgetAudioSection under the
// track's name, so the test can see that the call arrived.
class MovieAudioTrack : public FakeTrack
{
public:
    explicit MovieAudioTrack(CallLog& log)
        : FakeTrack(log, "audioTrack", 2, {})
    {
    }
    void forgetAudioSection(const loop::CSequencedObjectRef&) override
    {
        log.add(name + ".forgetAudioSection");
    }
};

TEST_F(ForwarderTests, SectionsReachTheMovieAudioTrackAndARowWithoutATrackIsLeftAlone)
{
    // The hook must be in place before the model is bound, since it fits out the engine that
    // binding produces with the track the test watches.
    manager->prepare = [this](RecordingEngine& engine) {
        engine.video = loop::IEngineTrackBaseRef(new MovieAudioTrack(log));
    };
    configuration->setCurrentModel(sample.model.get());
    log.clear();
    configuration->setMovieAudioSection(section.get());
    configuration->forgetMovieAudioSection(section.get());
    // Row 7 has no track here. The expectations below show that the call adds neither a row track
    // entry nor a second forget on the movie's track.
    configuration->forgetAudioSection(section.get(), 7);
    EXPECT_EQ(log.starting("audioTrack."),
        (std::vector<std::string> { "audioTrack.newAudioSection", "audioTrack.forgetAudioSection" }));
    EXPECT_EQ(log.starting("track"), std::vector<std::string> {}) << "no row track is touched";

    // With the model unbound there is no engine to take the section, and the call must throw
    // rather than pass silently.
    configuration->setCurrentModel(nullptr);
    EXPECT_ANY_THROW(configuration->setMovieAudioSection(section.get())) << "needs an engine";
    manager->prepare = nullptr;
}

// The transport around a rebuild, on the fake engine of the framework's tests.
class RebuildTests : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        source = soxSource(scratch, "s.wav", 2);
        // Gives pattern 0 a row instance for setPatternLength to fill, and setOutputBus a row 0 to
        // work on.
        model->createRowWithName(QStringLiteral("Row"), 0);
    }
    // Pattern 0 plays beats (0: an empty pattern).
    void setPatternLength(double beats)
    {
        auto instance = model->patternAtIndex(0)->rowInstanceAtIndex(0);
        // The section of the previous case is taken out first, so the pattern's length comes from
        // the new one alone. Clearing the pointer afterwards keeps a later call from removing it
        // twice.
        if (section)
            instance->removeObject(section);
        section = nullptr;
        if (beats > 0.0) {
            section = std::make_shared<AudioSection>(source, 0.0, beats);
            instance->addObject(section);
            section->setDuration(beats);
        }
        // The pattern has to be told that its length is stale before it is read again. The exact
        // comparison is sound because the lengths used, 6.0 and 0.0, have exact double values.
        model->patternAtIndex(0)->invalidateAudibleDuration();
        ASSERT_EQ(model->patternAtIndex(0)->audibleDuration(), beats);
    }
    lwtest::ScratchDir scratch;
    std::shared_ptr<AudioSource> source;
    std::shared_ptr<AudioSection> section;
};

// The playhead stands at 9. While playing over a 6-beat pattern it is folded to 9 - 6 = 3, hence
// "engine.locate 3". Standing still it stays at 9, and so it does over an empty pattern, where a
// remainder by zero would be NaN.
TEST_F(RebuildTests, ARebuildRestartsWhereThePlayheadWasFoldedIntoPatternZero)
{
    struct Case {
        const char* what;
        bool rate; // setSystemSampleRate, else setOutputBus
        double patternLength;
        bool playing;
        bool previewing;
        std::vector<std::string> expected;
    };
    // In the previewing case two locates are expected: 9 puts the playhead back where it was, then
    // 0 comes just before the preview starts again.
    const Case cases[] = {
        // Starting the transport stops it first.
        { "playing: folded", false, 6.0, true, false,
            { "engine.stop", "engine.locate 3", "engine.stop", "engine.start" } },
        { "standing: where it was", false, 6.0, false, false, { "engine.locate 9" } },
        // An empty pattern 0 has nothing to fold into: no NaN reaches the engine.
        { "playing over an empty pattern", false, 0.0, true, false,
            { "engine.stop", "engine.locate 9", "engine.stop", "engine.start" } },
        { "a new rate over an empty pattern", true, 0.0, true, false,
            { "engine.stop", "engine.locate 9", "engine.stop", "engine.start" } },
        { "previewing", false, 6.0, false, true,
            { "engine.stopPreviewPlay", "engine.locate 9", "engine.locate 0", "engine.startPreviewPlay" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setPatternLength(c.patternLength);
        // A preview needs both a section in Configuration and the engine's flag below. Passing
        // null clears what an earlier case left.
        configuration->setPreviewAudioSection(c.previewing ? std::make_shared<AudioSection>() : nullptr);
        // The state is written straight into the fake engine instead of starting it through
        // Configuration, so each case begins exactly as its row says.
        engine->playing = c.playing;
        engine->previewing = c.previewing;
        engine->position = 9.0;
        log.clear();
        if (c.rate)
            configuration->setSystemSampleRate(48000.0);
        else
            configuration->setOutputBus(model->outputBusAtIndex(0).get(), model->rowAtIndex(0).get());
        std::vector<std::string> calls;
        // Keeps transport and preview calls and drops whatever else the rebuild asks of the
        // engine. "engine.stop" is matched whole; "engine.stopPreviewPlay" gets in through the
        // test for "Preview".
        for (const auto& e : log.entries())
            if (e == "engine.stop" || e == "engine.start" || e.rfind("engine.locate", 0) == 0
                || (e.rfind("engine.", 0) == 0 && e.find("Preview") != std::string::npos))
                calls.push_back(e);
        EXPECT_EQ(calls, c.expected);
        // Comes after the comparison, so its calls are not counted, and leaves the transport
        // stopped for the next case.
        configuration->stopTransport();
    }
}

} // namespace
