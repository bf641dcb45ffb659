// The engine builder against a recording engine: the build's calls in order for the sample
// models, the maps as rows and buses come and go, the header values, buses and sends, device,
// rates and meters, and lookups from a second thread while the main thread edits.
#include "MatchMakerSupport.h"

#include <PlaybackServices.h>

#include <CEngineOutputBus.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <PreferenceKeys.h>
#include <VideoSection.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>

#include <WidgetsTestApp.h>

#include <QCoreApplication>

#include <algorithm>
#include <thread>

using namespace mmtest;

namespace
{

// Sets up one builder on one recording manager. A test binds a sample model, then compares the log
// or looks up strips through the builder and inspects the fakes behind them. Rows, send buses and
// output buses are addressed by their model index, and row -1 and -2 stand for the video and
// preview tracks.
class MatchMakerTest : public ::testing::Test
{
protected:
    // The preferences and the manager have to be ready before the first bind, since a build reads
    // the volumes and asks for its engine at once. The two volumes differ, so a build that mixed
    // them up would show.
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        ZodiZerivazeriz::setFloat(0.25f, kPreviewVolumeKey);
        ZodiZerivazeriz::setFloat(0.75f, kMasterVolumeKey);
        // The builder takes the reference; the plain pointer stays usable for as long as the
        // builder keeps this manager.
        manager = new RecordingManager(log);
        matchMaker.setEngineManager(loop::IEngineManagerRef(manager));
    }
    // Unbinds while the model is still alive. Members are destroyed in reverse order, so held goes
    // before matchMaker, which would otherwise be left bound to a model that has ended.
    void TearDown() override { matchMaker.newModel(nullptr); }

    // The engine of the latest build. It may be called only after a bind, and a new bind makes
    // earlier results stale.
    RecordingEngine& engine() { return *manager->last; }
    // Null when the row has no track or its strip is of another kind than T, so tests check the
    // pointer where a track may be absent.
    template <class T = FakeTrack> T* track(std::int32_t row)
    {
        return fake<T>(matchMaker.getTrackForRow(row));
    }
    FakeOutputBus* bus(std::int32_t index)
    {
        return fake<FakeOutputBus>(matchMaker.getOutputBusForRow(index));
    }
    FakeSendBus* sendBus(std::int32_t index) { return fake<FakeSendBus>(matchMaker.getSendBusForRow(index)); }
    // A mixer-object index runs through the rows, then the send buses, then the output buses, so
    // the kind is not known beforehand and is tried one after the other.
    std::string baseName(std::int32_t mixerObject)
    {
        loop::IEngineTrackBaseRef strip = matchMaker.getTrackBaseForRow(mixerObject);
        if (auto* t = fake<FakeTrack>(strip))
            return t->name;
        if (auto* b = fake<FakeOutputBus>(strip))
            return b->name;
        if (auto* s = fake<FakeSendBus>(strip))
            return s->name;
        return "none";
    }
    // The names of the track-base map, by mixer-object index from 0.
    std::vector<std::string> baseNames()
    {
        std::vector<std::string> names;
        // The count comes from the model and the strips from the builder. Where the two disagree,
        // an entry reads none.
        for (std::int32_t m = 0; m < std::int32_t(model->numberOfMixerObjects()); ++m)
            names.push_back(baseName(m));
        return names;
    }
    // The model bound before stays alive until the new one is bound, as a binder keeps it.
    void bind(SampleModel sample)
    {
        // Emptying held first means that the assignment below destroys nothing. The old model, its
        // document and its sections end when this function returns, after newModel has moved the
        // builder to the new one.
        SampleModel previous = std::move(held);
        held = std::move(sample);
        model = held.model.get();
        matchMaker.newModel(model);
    }

    lwtest::ScratchDir scratch;
    // Declared before the builder and therefore destroyed after it, because the fakes the builder
    // holds refer to this log.
    CallLog log;
    RecordingManager* manager = nullptr;
    MatchMaker matchMaker;
    SampleModel held;
    LoopModel* model = nullptr;
};

TEST_F(MatchMakerTest, ThePreviewModelBuildsInTheFixedOrder)
{
    SampleModel sample = previewModel(soxSource(scratch, "loop.wav", 2));
    // Set before the bind, since the build hands the time signature to the engine itself.
    sample.model->setTimeSignature({ 3, 8 });
    bind(sample);
    // Strip settings that only set parameters are left out: the header tests check them.
    const std::vector<std::string> expected {
        "manager.newEngine",
        // The device, which applies the model's rate, then the model's rate once more.
        "engine.setOutputDevice ahal",
        "engine.setSystemSampleRate 44100",
        "engine.setEngineSampleRate 44100 suspended",
        "engine.setSystemSampleRate 44100",
        "engine.setEngineSampleRate 44100 suspended",
        "engine.setTimeSignature 3/8",
        "engine.getMainOutputBus",
        "engine.newOutputBus 2 bus0",
        "engine.setMainOutputBus bus0",
        "bus0.setFirstOutputChannel 0",
        "engine.getMovieAudioTrack",
        "engine.getPreviewTrack",
        "engine.newTrack 6 on bus0 track1",
        "track1.setPannerUIMode 2chn",
        "track1.setPannerUIMode 2chn",
        // The master chain, empty here, is not on surround.
        "engine.setMasterEffectsOnSurround 0",
        "engine.getMasterGainParameter",
        "track1.newAudioSection",
        "engine.setEnableMasterMeter 1",
        // Whether the output's sizing replaced the preview track.
        "engine.getPreviewTrack",
        // newModel then switches native-rate playback off, which re-selects the device.
        "engine.setOutputDevice ahal",
        "engine.setSystemSampleRate 44100",
        "engine.setEngineSampleRate 44100 suspended",
        "engine.setEngineSampleRate 44100 suspended",
    };
    // Comparing the whole list catches a missing call, an extra call and a changed order alike. A
    // deliberate change to the build's steps has to be made in the list as well.
    EXPECT_EQ(log.entries(), expected);
    EXPECT_EQ(fake<FakeTrack>(engine().preview)->value(0), 0.25f) << "Preview Volume";
    EXPECT_EQ(engine().masterGain->getCurrentValue(), 0.75f) << "Master Volume";
    EXPECT_FALSE(matchMaker.loadingNewModel());
}

TEST_F(MatchMakerTest, TheVideosSoundIsHandedToTheVideoTrackAfterTheSections)
{
    // The two flags separate a video section from its sound, so the middle case shows that a
    // section alone does not bring in the video track.
    struct Case {
        const char* what;
        bool videoSection;
        bool sound;
        std::vector<std::string> expected; // from the row's section on
    };
    const std::vector<std::string> withoutSound { "track1.newAudioSection", "engine.setEnableMasterMeter 1" };
    const Case cases[] = {
        { "no video", false, false, withoutSound },
        { "a video section without sound", true, false, withoutSound },
        { "a video section with sound", true, true,
            { "track1.newAudioSection", "engine.getMovieAudioTrack", "engine.setEnableMasterMeter 1" } },
    };
    auto source = soxSource(scratch, "loop.wav", 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleModel sample = previewModel(source);
        if (c.videoSection) {
            auto video = std::make_shared<VideoSection>();
            if (c.sound) {
                auto sound = std::make_shared<AudioSection>(source, 0.0, 4.0);
                video->audioSequence()->addObject(sound);
                sample.sections.push_back(sound);
            }
            sample.model->videoSequence()->addObject(video);
        }
        // Every case gets a video track, also those without sound, so a difference in the calls
        // comes from the model and not from a missing track.
        manager->prepare = [](RecordingEngine& e) {
            e.video = loop::IEngineTrackBaseRef(new FakeTrack(e.log, "video", 2, {}));
        };
        log.clear();
        bind(sample);
        const std::vector<std::string> entries = log.entries();
        // The build also asks for the movie track earlier, before it makes the rows. Starting at
        // the row's section leaves that request out of the comparison.
        const auto from = std::find(entries.begin(), entries.end(), "track1.newAudioSection");
        // Searching from the section on means that a log without the section ends in the assertion
        // below, which also makes the step past this entry valid.
        const auto to = std::find(from, entries.end(), "engine.setEnableMasterMeter 1");
        ASSERT_NE(to, entries.end());
        EXPECT_EQ(std::vector<std::string>(from, to + 1), c.expected);
        ASSERT_TRUE(track(-1));
        EXPECT_EQ(track(-1)->name, "video");
    }
}

TEST_F(MatchMakerTest, BusesArePlacedOnTheirChannelsAndEverySectionReachesItsRow)
{
    SampleModel sample = busModel();
    auto source = soxSource(scratch, "loop.wav", 2);
    // Row 0 gets one section, row 1 two and row 2 three, starting at 0, 4 and 8. The different
    // counts show whether a section ended up on the wrong row.
    for (std::uint32_t row = 0; row < 3; ++row)
        for (int k = 0; k <= int(row); ++k) {
            auto section = std::make_shared<AudioSection>(source, double(k) * 4.0, 4.0);
            sample.model->patternAtIndex(0)->rowInstanceAtIndex(row)->addObject(section);
            sample.sections.push_back(section);
        }
    int gainNotices = 0;
    // Registered before the bind to catch the notice the build sends. It is removed right after,
    // because the handler writes to a local variable.
    Foundation::NotificationCenter::defaultCenter().addObserver(this, kMasterGainDidChangeNotification,
        sample.model.get(), [&](const Foundation::Notification&) { ++gainNotices; });
    bind(sample);
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);

    // The detached bus is made with 0 channels, though its model bus has 2, and the other two with
    // the 2 of theirs.
    EXPECT_EQ(log.starting("engine.newOutputBus"),
        (std::vector<std::string> {
            "engine.newOutputBus 0 bus0", "engine.newOutputBus 2 bus1", "engine.newOutputBus 2 bus2" }));
    EXPECT_FALSE(bus(0)->isConnected()) << "base channel -1 is detached";
    EXPECT_EQ(bus(1)->getFirstOutputChannel(), 0u);
    EXPECT_EQ(bus(2)->getFirstOutputChannel(), 3u);
    // Send buses get 6 channels and run into the first output bus.
    EXPECT_EQ(log.starting("engine.newSendBus"),
        (std::vector<std::string> {
            "engine.newSendBus 6 on bus0 send3", "engine.newSendBus 6 on bus0 send4" }));
    EXPECT_EQ(log.starting("engine.setMainOutputBus").back(), "engine.setMainOutputBus bus0");
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(log.starting(track(row)->name + ".newAudioSection").size(), std::size_t(row + 1)) << row;
    EXPECT_EQ(gainNotices, 1);
    // The map follows the model's order of rows, sends and outputs. The numbers show that the
    // engine made them the other way round: buses 0 to 2, sends 3 and 4, tracks 5 to 7.
    EXPECT_EQ(baseNames(),
        (std::vector<std::string> {
            "track5", "track6", "track7", "send3", "send4", "bus0", "bus1", "bus2" }));
}

TEST_F(MatchMakerTest, AudioEditorModelsGetABitmapLayoutAndTheirOutputSizedToTheFile)
{
    // Bits in the bitmap stand for channels: 0x3F has six set and 0xFF eight, which matches the
    // channel counts beside them. Files with 1 or 2 channels still get an output of 6, and the
    // mono file is the one whose output is summed to mono.
    struct Case {
        int fileChannels;
        int busChannels;
        AudioChannelBitmap bitmap;
        std::uint32_t channels;
        std::string panner;
        std::string summing;
    };
    const Case cases[] = {
        { 1, 2, 0x3F, 6, "Lmno", "engine.sumEachOutputBusToMono 1 0" },
        { 2, 2, 0x3F, 6, "2chn", "engine.sumEachOutputBusToMono 0 0" },
        { 8, 8, 0xFF, 8, "6chn", "engine.sumEachOutputBusToMono 0 0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileChannels);
        log.clear();
        bind(audioEditorModel(soxSource(scratch, "file.wav", c.fileChannels), c.busChannels));
        // The file's layout is expected as the last entry of the list, so its position is worked
        // out anew in each round.
        const std::uint32_t last = loop::CEngineOutputBus::numberOfOutputChannelLayouts() - 1;
        EXPECT_EQ(loop::CEngineOutputBus::getOutputChannelLayoutBitmap(last), c.bitmap);
        // In the first two cases the model asks for a bus of 2 channels, so the 6 found here come
        // from the sizing to the file.
        EXPECT_EQ(bus(0)->channels, c.channels);
        EXPECT_EQ(track(0)->channels, c.channels);
        EXPECT_EQ(fourCC(bus(0)->panner), c.panner);
        EXPECT_EQ(log.starting("engine.sumEachOutputBusToMono"), std::vector<std::string> { c.summing });
        EXPECT_TRUE(log.contains("engine.setAdjacentSectionOption 0"));
        EXPECT_EQ(matchMaker.maxChannelsForRow(0), c.channels);
    }
}

TEST_F(MatchMakerTest, BindingTwiceRebuildsAndUnbindingEmptiesEverything)
{
    bind(previewModel(soxSource(scratch, "loop.wav", 2)));
    // Comparing addresses works only while the old engine is alive, since a new one could
    // otherwise be placed where it was.
    const loop::IEngineRef first = matchMaker.getEngine(); // held: no address reuse
    loop::IEngineTrackRef kept = matchMaker.getTrackForRow(0);
    log.clear();
    // Calls the builder directly, because held already owns this model and is not to change.
    matchMaker.newModel(model);
    // The old engine goes before the new one is asked for, so two engines do not run side by side.
    EXPECT_EQ(log.entries().at(0), "manager.deleteEngine");
    EXPECT_EQ(log.entries().at(1), "manager.newEngine");
    EXPECT_NE(matchMaker.getEngine().get(), first.get());
    EXPECT_NE(matchMaker.getTrackForRow(0).get(), kept.get());
    // The new engine counts from 0 again and also has a track1, so the name shows only that the
    // old track is still there; the pointer comparison above shows that the two differ.
    EXPECT_EQ(fake<FakeTrack>(kept)->name, "track1") << "a counted copy outlives its entry";

    // Switched on so that the last check can see unbinding switch it off.
    matchMaker.setTracksAtNativeRate(true);
    matchMaker.newModel(nullptr);
    EXPECT_FALSE(matchMaker.getEngine());
    EXPECT_FALSE(matchMaker.getTrackForRow(0));
    EXPECT_FALSE(matchMaker.getTrackForRow(-2));
    EXPECT_FALSE(matchMaker.getOutputBusForRow(0));
    EXPECT_FALSE(matchMaker.getTrackBaseForRow(-1));
    EXPECT_FALSE(matchMaker.tracksAtNativeRate());
}

TEST_F(MatchMakerTest, AFailedBuildLeavesEditsOutsideTheBuildRerouting)
{
    // Without the gain parameter the build breaks off at the master volume. By then row 0 has its
    // track, which the second half of the test needs.
    manager->prepare = [](RecordingEngine& e) { e.masterGain.reset(); };
    SampleModel sample = previewModel(soxSource(scratch, "loop.wav", 2));
    // Stored by hand, since the call that throws is made directly below; the model must outlive
    // the failed bind for the bus edit and for TearDown.
    held = sample;
    model = held.model.get();
    EXPECT_THROW(matchMaker.newModel(model), Foundation::CNSExceptionWrapper);
    // A flag left on by the exception would make the edit below behave as if it were part of a
    // build.
    EXPECT_FALSE(matchMaker.loadingNewModel());
    // A bus added now re-creates the row on its bus, as every edit outside a build does.
    log.clear();
    matchMaker.createOutputBus(0);
    EXPECT_EQ(log.starting("engine.deleteTrack"), std::vector<std::string> { "engine.deleteTrack track1" });
    // One track deleted and one made: the row was replaced and not doubled.
    EXPECT_EQ(log.starting("engine.newTrack").size(), 1u);
}

// An owner may drop a model whose build failed without unbinding it: the next bind, and every
// query meanwhile, must not reach it.
TEST_F(MatchMakerTest, AModelDroppedAfterAFailedBuildIsNeverReachedAgain)
{
    // Fails the build at the master gain, as in the test before.
    manager->prepare = [](RecordingEngine& e) { e.masterGain.reset(); };
    {
        // The model belongs to this block alone, so it ends at the closing brace while the builder
        // is still bound to it.
        SampleModel failing = previewModel(soxSource(scratch, "loop.wav", 2));
        EXPECT_THROW(matchMaker.newModel(failing.model.get()), Foundation::CNSExceptionWrapper);
        EXPECT_EQ(matchMaker.model(), failing.model.get()) << "a failed build stays bound while it lives";
    }
    // The builder was not told of the model's end, yet it answers null and not a stale pointer.
    EXPECT_EQ(matchMaker.model(), nullptr);
    // Takes the failure away for the next engine, since prepare would be applied to that one too.
    manager->prepare = {};
    bind(previewModel(soxSource(scratch, "loop.wav", 2)));
    EXPECT_EQ(matchMaker.model(), model);
    EXPECT_TRUE(matchMaker.getTrackForRow(0));
}

TEST_F(MatchMakerTest, RowAndBusMapsStayDenseAndInModelOrder)
{
    bind(busModel()); // tracks 5, 6, 7; sends 3, 4; buses 0, 1, 2
    // Asks for the first n entries through get and collects the names. The callers turn an absent
    // strip into none, so asking for one more than expected also shows where a map ends.
    auto names = [&](auto get, int n) {
        std::vector<std::string> found;
        for (int i = 0; i < n; ++i)
            found.push_back(get(i));
        return found;
    };
    auto tracks = [&](int n) { return names([&](int i) { return track(i) ? track(i)->name : "none"; }, n); };
    auto buses = [&](int n) { return names([&](int i) { return bus(i) ? bus(i)->name : "none"; }, n); };
    auto sends
        = [&](int n) { return names([&](int i) { return sendBus(i) ? sendBus(i)->name : "none"; }, n); };

    // The after column is the whole row map once the edit is done. New tracks continue the
    // engine's count after track7, so the three insertions give track8, track9 and track10.
    struct RowEdit {
        const char* what;
        bool insert;
        std::uint32_t index;
        std::vector<std::string> after;
    };
    // Each edit works on the map the previous one left; the model changes first, as callers do.
    const RowEdit rowEdits[] = {
        { "insert at the front", true, 0, { "track8", "track5", "track6", "track7" } },
        { "insert in the middle", true, 2, { "track8", "track5", "track9", "track6", "track7" } },
        { "insert at the end", true, 5, { "track8", "track5", "track9", "track6", "track7", "track10" } },
        { "remove the front", false, 0, { "track5", "track9", "track6", "track7", "track10" } },
        { "remove the middle", false, 2, { "track5", "track9", "track7", "track10" } },
        { "remove the end", false, 3, { "track5", "track9", "track7" } },
    };
    for (const RowEdit& e : rowEdits) {
        SCOPED_TRACE(e.what);
        if (e.insert) {
            auto row = model->createRowWithName(QStringLiteral("New"), e.index);
            matchMaker.insertRow(row.get(), e.index);
        } else {
            model->removeRow(model->rowAtIndex(e.index));
            matchMaker.removeRow(e.index);
        }
        // One entry more than expected is asked for and must read none, which proves that no old
        // track is left behind the end.
        EXPECT_EQ(tracks(int(e.after.size()) + 1), [&] {
            auto v = e.after;
            v.push_back("none");
            return v;
        }());
        // Rows come first among the mixer objects, so row 0 must also be the first entry of the
        // track-base map.
        EXPECT_EQ(baseNames().front(), e.after.front()) << "track-base map rebuilt";
    }

    log.clear();
    // The engine has numbered strips 0 to 10 by now, which makes this one bus11. Being first, it
    // also becomes the main output.
    auto front = model->createOutputBusWithName(QStringLiteral("Front"), 0);
    matchMaker.insertOutputBus(front.get(), 0);
    EXPECT_EQ(buses(4), (std::vector<std::string> { "bus11", "bus0", "bus1", "bus2" }));
    EXPECT_EQ(log.starting("engine.setMainOutputBus").back(), "engine.setMainOutputBus bus11");
    // Three rows are left after the edits above, hence three deleted tracks.
    EXPECT_EQ(log.starting("engine.deleteTrack").size(), 3u) << "every row re-created on its bus";
    // Index 2 of [bus11, bus0, bus1, bus2] is bus1, so bus2 moves up to close the gap.
    model->removeOutputBus(model->outputBusAtIndex(2));
    matchMaker.removeOutputBus(2);
    EXPECT_EQ(buses(4), (std::vector<std::string> { "bus11", "bus0", "bus2", "none" }));

    // Read from the builder and not written out, so the checks below hold whatever names the
    // output-bus edits have left on the send buses.
    const std::vector<std::string> before = sends(2);
    auto middle = model->createSendBusWithName(QStringLiteral("Middle"), 1);
    // The new bus goes between the two existing ones, which must keep their strips and become the
    // entries 0 and 2.
    matchMaker.insertSendBus(middle.get(), 1);
    const std::vector<std::string> inserted = sends(3);
    EXPECT_EQ(inserted[0], before[0]);
    EXPECT_EQ(inserted[2], before[1]);
    model->removeSendBus(model->sendBusAtIndex(0));
    matchMaker.removeSendBus(0);
    EXPECT_EQ(sends(3), (std::vector<std::string> { inserted[1], inserted[2], "none" }));
    // After all the edits each mixer object of the model must have a strip, whatever its name.
    for (const auto& name : baseNames())
        EXPECT_NE(name, "none") << ::testing::PrintToString(baseNames());
}

TEST_F(MatchMakerTest, SpecialRowIndicesAndTheTrackBaseMapOfASmallModel)
{
    SampleModel sample;
    sample.model = std::make_shared<LoopModel>();
    sample.model->createPattern(QStringLiteral("Main"), 0);
    sample.model->createRowWithName(QStringLiteral("A"), 0);
    sample.model->createRowWithName(QStringLiteral("B"), 1);
    sample.model->createSendBusWithName(QStringLiteral("S"), 0);
    manager->prepare = [](RecordingEngine& e) {
        e.video = loop::IEngineTrackBaseRef(new FakeTrack(e.log, "video", 2, {}));
    };
    bind(sample);
    // Two rows, one send bus and one output bus make four mixer objects; the numbers again show
    // outputs made first, then sends, then tracks.
    EXPECT_EQ(baseNames(), (std::vector<std::string> { "track2", "track3", "send1", "bus0" }));
    EXPECT_EQ(track(-1)->name, "video");
    EXPECT_EQ(track(-2)->name, "preview");
    // The same index means different things in the two lookups: -1 is the video track when a track
    // is asked for, but output bus 0 in the track-base map.
    EXPECT_EQ(baseName(-1), "bus0");
    // Removes the builder's bus only; the model keeps its own, so the missing strip is what the
    // next checks see.
    matchMaker.removeOutputBus(0);
    EXPECT_EQ(baseName(-1), "none") << "no output bus 0";
    // Without bus 0 the sizing has nothing to size.
    log.clear();
    matchMaker.setUpZOVOutputBusToChannels(6);
    // Row 0's track is track2, and it must not be resized when there is no bus to take the size
    // from.
    EXPECT_TRUE(log.starting("track2.setNumChannels").empty());
}

TEST_F(MatchMakerTest, HeaderValuesFollowTheRowKindPannerAndChannels)
{
    struct Case {
        const char* what;
        bool outputBus;
        int channels;
        bool surround;
        bool editor;
        // kind 1 from this identifier; 0 means no pan value
        std::uint32_t panFrom;
        bool surroundBlock;
    };
    // The rows get no pan value here, with either panner. A bus takes pan from identifier 1 with
    // the stereo panner and from 9 with the surround panner, but a mono bus and an audio editor's
    // bus take none, and the surround values follow the same split.
    const Case cases[] = {
        { "stereo row", false, 2, false, false, 0, false },
        { "surround-panned row", false, 2, true, false, 0, false },
        { "stereo-panned two-channel bus", true, 2, false, false, 1, true },
        { "surround-panned six-channel bus", true, 6, true, false, 9, true },
        { "mono bus", true, 1, true, false, 0, false },
        { "six-channel bus of an audio editor with two rows", true, 6, true, true, 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleModel sample = c.editor ? audioEditorModel(soxSource(scratch, "f.wav", 2), c.channels)
                                      : previewModel(soxSource(scratch, "f.wav", 2));
        auto bus0 = sample.model->outputBusAtIndex(0);
        bus0->setBaseChannel(0);
        bus0->setNumberOfChannels(c.channels);
        LoopRow* row = c.outputBus ? static_cast<LoopRow*>(bus0.get()) : sample.model->rowAtIndex(0).get();
        row->setSurroundPannerMode(c.surround);
        // Every header parameter with a value of its own, as the model answers it.
        std::map<std::uint32_t, float> values;
        // Parameters a row does not come with are added, so that each identifier from 0 to 18 can
        // carry a value.
        for (std::uint32_t id = 0; id <= 18; ++id)
            if (!row->parameters()->parameterByID(id))
                row->insertParameter(id, 99); // appended
        for (std::uint32_t id = 0; id <= 18; ++id) {
            // Identifiers from 7 up have ranges of their own, which the row reports; the lower
            // ones are set within 0 to 1.
            const float low = id >= 7 ? LoopRow::minValueForSurroundParameter(id) : 0.0f;
            const float high = id >= 7 ? LoopRow::maxValueForSurroundParameter(id) : 1.0f;
            // Without an envelope a parameter answers its stored value.
            if (auto envelope = row->envelopeForParameterID(id))
                row->removeEnvelope(envelope);
            // The place in the range moves with the identifier, from 0.2 for 0 to 0.74 for 18. So
            // the values stay inside their limits, and two parameters with the same range get
            // different ones.
            row->setParameterValue(id, low + (high - low) * (0.2f + 0.03f * float(id)));
            // Read back after setting, because the model's answer is what the builder will see.
            values[id] = row->parameterValue(id);
        }
        // Ranges differ, so two values could still meet by chance. These pairs must not, or the
        // checks below could not tell which of the two identifiers was used.
        ASSERT_NE(values[15], values[16]);
        ASSERT_NE(values[1], values[9]);
        bind(sample);
        if (c.outputBus)
            bus(0)->channels = std::uint32_t(c.channels); // the audio editor's sizing widened it
        matchMaker.setTrackHeaderParams(row, 0);
        auto value
            = [&](std::uint32_t kind) { return c.outputBus ? bus(0)->value(kind) : track(0)->value(kind); };
        EXPECT_EQ(value(0), values[0]);
        EXPECT_EQ(value(2), values[2]);
        EXPECT_EQ(value(3), values[3]);
        EXPECT_EQ(value(4), values[4]);
        // Reading unset proves more than a missing value: the builder did not even ask the strip
        // for its pan parameter, neither in the build nor in the call above.
        EXPECT_EQ(value(1), c.panFrom ? values[c.panFrom] : FakeTrack::unset);
        // Tracks offer only the kinds 0 to 4, so the surround kinds can be read on a bus alone.
        if (c.outputBus) {
            // The order is crossed here: kind 12 takes identifier 16 and kind 13 takes 15. A
            // builder that counted straight on would swap the two biases.
            EXPECT_EQ(value(12), c.surroundBlock ? values[16] : FakeTrack::unset) << "right bias";
            EXPECT_EQ(value(13), c.surroundBlock ? values[15] : FakeTrack::unset) << "centre bias";
            EXPECT_EQ(value(5), c.surroundBlock ? values[7] : FakeTrack::unset);
            EXPECT_EQ(value(15), c.surroundBlock ? values[18] : FakeTrack::unset);
        }
    }
}

TEST_F(MatchMakerTest, ReroutingASendBusKeepsEachSendsBypassAsItsEffectSays)
{
    SampleModel sample = busModel();
    auto target = sample.model->sendBusAtIndex(0);
    std::vector<std::shared_ptr<LoopSendEffect>> effects;
    for (std::uint32_t r = 0; r < 2; ++r) {
        auto effect = std::make_shared<LoopSendEffect>(target.get());
        // Row 0's effect is enabled and row 1's disabled, so the two sends must end up in opposite
        // bypass states.
        effect->setEnabled(r == 0);
        sample.model->rowAtIndex(r)->appendEffect(effect);
        effects.push_back(effect);
    }
    bind(sample);
    // The sends are made after the bind and at chain index 0, the place their effects have in the
    // model.
    for (std::uint32_t r = 0; r < 2; ++r)
        matchMaker.newSendOnRow(r, 0, target.get());

    log.clear();
    matchMaker.setOutputBus(sample.model->outputBusAtIndex(2).get(), target.get());
    EXPECT_EQ(
        log.starting("engine.deleteSendBus"), std::vector<std::string> { "engine.deleteSendBus send3" });
    // The send bus is replaced and not moved: after buses 0 to 2, sends 3 and 4 and tracks 5 to 7,
    // the next strip made is send8.
    EXPECT_EQ(sendBus(0)->name, "send8");
    EXPECT_EQ(fake<FakeOutputBus>(sendBus(0)->bus)->name, "bus2");
    for (std::uint32_t r = 0; r < 2; ++r) {
        auto send = matchMaker.sendOnRow(r, 0);
        auto* s = dynamic_cast<FakeSend*>(send.get());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->bypassed, r == 1) << "a disabled send effect gives a bypassed send";
        // Both sends must lead to the new bus, as the old one has been deleted in the engine.
        EXPECT_EQ(s->destination.get(), matchMaker.getSendBusForRow(0).get());
    }
    EXPECT_FALSE(matchMaker.loadingNewModel());

    // Remembered sends come back with their bypass states, as often as asked.
    matchMaker.disconnectAndRememberSendsToSendBus(target.get());
    // Disconnecting empties the destination but leaves the send in its chain, so it can still be
    // looked up.
    for (std::uint32_t r = 0; r < 2; ++r)
        EXPECT_FALSE(dynamic_cast<FakeSend*>(matchMaker.sendOnRow(r, 0).get())->destination);
    log.clear();
    // Called twice to show that reconnecting does not use up what was remembered: each row's
    // bypass state is set again with the same value.
    matchMaker.reconnectRememberedSendsToSendBus(target.get());
    matchMaker.reconnectRememberedSendsToSendBus(target.get());
    EXPECT_EQ(log.starting("track5.send.setBypass"),
        (std::vector<std::string> { "track5.send.setBypass 0", "track5.send.setBypass 0" }));
    EXPECT_EQ(log.starting("track6.send.setBypass"),
        (std::vector<std::string> { "track6.send.setBypass 1", "track6.send.setBypass 1" }));

    // Disconnecting stops at a row without an engine track; what came before stays detached.
    matchMaker.reconnectRememberedSendsToSendBus(target.get());
    // Only the builder loses the row. The model keeps three rows over two tracks, so its last row
    // has no track.
    matchMaker.removeRow(1);
    log.clear();
    matchMaker.disconnectAndRememberSendsToSendBus(target.get());
    // A single entry: row 0's send was detached before the stop, and the detaching is not taken
    // back.
    EXPECT_EQ(log.entries(), std::vector<std::string> { "track5.send.setDestination none" });
}

// A send bus the engine cannot make is left out; the rest of the model is built and plays, and
// the user hears of it once per build, and once for each send bus made later.
TEST_F(MatchMakerTest, ASendBusTheEngineCannotMakeIsLeftOutAndReportedAsAFailedEffect)
{
    manager->prepare = [](RecordingEngine& e) { e.refuseSendBuses = true; };
    SampleModel sample = busModel();
    auto source = soxSource(scratch, "loop.wav", 2);
    auto section = std::make_shared<AudioSection>(source, 0.0, 4.0);
    sample.model->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(section);
    sample.sections.push_back(section);
    int notices = 0;
    // Counts the notices for this model only. The handler writes to a local variable, so it is
    // removed at the end of the test.
    Foundation::NotificationCenter::defaultCenter().addObserver(this, kEffectLoadFailedNotification,
        sample.model.get(), [&](const Foundation::Notification&) { ++notices; });
    // Lets the event loop run for some rounds, so that a notice still waiting there is counted
    // before the checks.
    const auto settle = [] {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    };

    EXPECT_NO_THROW(bind(sample));
    settle();
    // Both send buses are tried: the first refusal does not keep the builder from asking for the
    // second.
    EXPECT_EQ(log.starting("engine.newSendBus").size(), 2u);
    EXPECT_FALSE(sendBus(0));
    EXPECT_FALSE(sendBus(1));
    for (std::int32_t row = 0; row < 3; ++row)
        EXPECT_TRUE(track(row)) << "row " << row << " is built";
    EXPECT_EQ(log.starting(track(0)->name + ".newAudioSection").size(), 1u);
    EXPECT_FALSE(matchMaker.loadingNewModel());
    EXPECT_TRUE(matchMaker.failedToLoadEffect());
    // Two refusals in one build give one notice.
    EXPECT_EQ(notices, 1);

    // Outside a build a refusal is reported on its own, which brings the count from 1 to 2.
    matchMaker.createSendBus(0);
    settle();
    EXPECT_FALSE(sendBus(0));
    EXPECT_EQ(notices, 2);
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(MatchMakerTest, SendsAreMadeWhereAskedAndOutOfRangeAsksAnswerNothing)
{
    bind(previewModel(soxSource(scratch, "loop.wav", 2)));
    auto* t = track(0);
    // Put straight into the fake's chain, so the builder finds three sends that neither the log
    // nor the model knows of.
    for (int i = 0; i < 3; ++i)
        t->inserts.push_back(loop::IEngineInsertRef(new FakeSend(log, "old", {})));
    log.clear();
    auto send = matchMaker.newSendOnRow(0, 0, nullptr);
    // With three inserts present, the new send is made at index 3, the end, and then moved to the
    // 0 that was asked for.
    EXPECT_EQ(log.entries(),
        (std::vector<std::string> { "track1.newSendAtInsertIndex 3", "track1.moveInsertToInsertIndex 0" }));
    // The chain holds inserts, so the send's pointer is converted to that base before the two are
    // compared.
    EXPECT_EQ(t->inserts.front().get(), static_cast<loop::IEngineInsert*>(send.get()));
    log.clear();
    // Index 7 lies beyond the chain, so the builder passes it on and no move follows; the fake
    // then appends the send.
    matchMaker.newSendOnRow(0, 7, nullptr);
    EXPECT_EQ(log.entries(), std::vector<std::string> { "track1.newSendAtInsertIndex 7" });

    EXPECT_FALSE(matchMaker.sendOnRow(0, 5)) << "beyond the row's sends";
    EXPECT_FALSE(matchMaker.sendOnRow(3, 0)) << "a row without a track";
    matchMaker.setSend({}, nullptr); // an empty send does nothing
}

TEST_F(MatchMakerTest, AnUnsupportedRateLeavesTheMixerRateAndIsReportedOnce)
{
    // The device stays at 48000 while the model asks for 44100, so the two rates differ throughout
    // the build.
    manager->prepare = [](RecordingEngine& e) { e.deviceRate = 48000.0; };
    int notices = 0;
    SampleModel sample = previewModel(soxSource(scratch, "loop.wav", 2));
    sample.model->setSampleRate(44100.0f);
    Foundation::NotificationCenter::defaultCenter().addObserver(this, kSampleRateUnsupportedNotification,
        sample.model.get(), [&](const Foundation::Notification&) { ++notices; });
    bind(sample);
    // The notice is counted only after the event loop has had time to deliver it.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    // A build asks for the system rate several times, and each time the device fails to follow.
    // The user is still told just once.
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(engine().engineRate, 48000.0);
    // Each engine rate that was set, not only the last, must be the mixer's 48000, and the
    // transport must have been suspended for it.
    for (const auto& entry : log.starting("engine.setEngineSampleRate"))
        EXPECT_EQ(entry, "engine.setEngineSampleRate 48000 suspended");
}

TEST_F(MatchMakerTest, NativeRateTracksTakeTheLastRowsFileRate)
{
    SampleModel sample = busModel();
    const int rates[] = { 44100, 48000, 0 };
    // Rows 0 and 1 get files at 44100 and 48000 and the third row stays empty. The last row with a
    // file decides, so 48000 is expected below.
    for (std::uint32_t r = 0; r < 2; ++r) {
        auto section = std::make_shared<AudioSection>(
            soxSource(scratch, "r" + std::to_string(r) + ".wav", 2, rates[r]), 0.0, 4.0);
        sample.model->patternAtIndex(0)->rowInstanceAtIndex(r)->addObject(section);
        sample.sections.push_back(section);
    }
    bind(sample);
    matchMaker.setTracksAtNativeRate(true);
    EXPECT_EQ(engine().engineRate, 48000.0);
    EXPECT_TRUE(matchMaker.tracksAtNativeRate());
    matchMaker.setTracksAtNativeRate(false);
    // Switching native rate off returns the engine to the system's rate, so the file's rate does
    // not linger.
    EXPECT_EQ(engine().engineRate, engine().getSystemSampleRate());
}

TEST_F(MatchMakerTest, MetersAnswerOneLevelPerChannelOrNothing)
{
    bind(busModel());
    EXPECT_EQ(matchMaker.getMetersForRow(0).size(), 6u);
    // The fake gives channel i the level -6 - i, so the second of the six reads -7.
    EXPECT_EQ(matchMaker.getMetersForRow(0)[1], -7.0f);
    // Changed on the fake directly, to a count above what the builder reads at once.
    track(0)->channels = 40;
    EXPECT_EQ(matchMaker.getMetersForRow(0).size(), 32u) << "at most 32";
    matchMaker.setEnableMeter(false, 0);
    // The switch takes effect on the strip, which then reports -96 for each of the 32 channels.
    EXPECT_EQ(matchMaker.getMetersForRow(0), std::vector<float>(32, -96.0f));
    EXPECT_TRUE(matchMaker.getMetersForRow(42).empty());
    EXPECT_EQ(matchMaker.getMasterMeters(), std::vector<float>(2, -3.0f));
    EXPECT_EQ(matchMaker.numberOfMasterOutputs(), 2);
    matchMaker.newModel(nullptr);
    EXPECT_TRUE(matchMaker.getMasterMeters().empty());
}

TEST_F(MatchMakerTest, RowChannelCountsFollowTheEditedFile)
{
    struct Case {
        bool editor;
        int fileChannels;
        std::uint32_t expected;
    };
    // An ordinary row has 6 channels whatever its file has. In an audio editor the file counts,
    // but only above 6: files with 1 and 4 channels still give 6, and one with 8 gives 8.
    const Case cases[] = { { false, 2, 6 }, { false, 8, 6 }, { true, 4, 6 }, { true, 8, 8 }, { true, 1, 6 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.editor) + " " + std::to_string(c.fileChannels));
        auto source = soxSource(scratch, "c.wav", c.fileChannels);
        bind(c.editor ? audioEditorModel(source) : previewModel(source));
        EXPECT_EQ(matchMaker.maxChannelsForRow(0), c.expected);
    }
}

TEST_F(MatchMakerTest, LookupsFromASecondThreadAnswerLiveObjectsOrNothing)
{
    bind(busModel());
    std::atomic<bool> done { false };
    std::atomic<long> answers { 0 };
    // This thread only looks things up; the edits stay on the main thread. Each reference is kept
    // in a variable while it is used, so a strip removed meanwhile lives until the call on it is
    // over.
    std::thread reader([&] {
        while (!done.load()) {
            // The range covers the special index -1, the rows of the model and indices past the
            // last row, so empty answers occur as well.
            for (std::int32_t i = -1; i < 6; ++i) {
                answers += bool(matchMaker.getEngine());
                if (loop::IEngineTrackRef t = matchMaker.getTrackForRow(i))
                    answers += t->getNumChannels() > 0;
                if (loop::IEngineTrackBaseRef b = matchMaker.getTrackBaseForRow(i))
                    answers += b->getNumChannels() > 0;
            }
        }
    });
    // Each round adds a row at 1 and removes the one at 0, so the count returns to three while the
    // tracks keep changing.
    for (int round = 0; round < 60; ++round) {
        auto row = model->createRowWithName(QStringLiteral("R"), 1);
        matchMaker.insertRow(row.get(), 1);
        model->removeRow(model->rowAtIndex(0));
        matchMaker.removeRow(0);
        // Every tenth round, six times in all, the whole engine is replaced, so lookups also meet
        // a complete rebuild.
        if (round % 10 == 0)
            matchMaker.newModel(model);
    }
    // Set before the join, since the reader's loop ends only on this flag.
    done = true;
    reader.join();
    // Guards against an empty run: the reader must have found something at least once.
    EXPECT_GT(answers.load(), 0);
}

} // namespace

namespace
{

TEST_F(MatchMakerTest, TheSharedConfigurationForwardsToItsBuilderAndAnswersTheModelsQueries)
{
    // Installed first, so that the services read further down have this configuration to answer
    // from.
    InstallConfigurationServices();
    auto configuration = Configuration::create();
    // A second manager for the configuration's own builder. It writes to the fixture's log, while
    // the fixture's matchMaker stays unbound in this test.
    auto* recording = new RecordingManager(log);
    configuration->matchMaker()->setEngineManager(loop::IEngineManagerRef(recording));
    SampleModel sample = previewModel(soxSource(scratch, "loop.wav", 2));
    sample.model->rowAtIndex(0)->setSurroundPannerMode(true);
    configuration->setCurrentModel(sample.model.get());
    MatchMaker& builder = *configuration->matchMaker();

    // The build's panner step went through the shared Configuration.
    EXPECT_EQ(fourCC(fake<FakeTrack>(builder.getTrackForRow(0))->panner), "6chn");
    EXPECT_EQ(configuration->getOutputBusForRow(0).get(), builder.getOutputBusForRow(0).get());
    EXPECT_FALSE(configuration->getOutputBusForRow(1));
    configuration->setPannerUIMode(MatchMaker::kPannerMono, 0);
    EXPECT_EQ(fourCC(fake<FakeTrack>(builder.getTrackForRow(0))->panner), "Lmno");
    configuration->sumEachOutputBusToMono(true, true);
    EXPECT_TRUE(log.contains("engine.sumEachOutputBusToMono 1 1"));

    // Fetched once and kept to the end, so the same object is asked while bound, after the release
    // and after the configuration is gone.
    const auto services = PlaybackServices::current();
    EXPECT_EQ(services->getTrackBaseForRow(0).get(), builder.getTrackBaseForRow(0).get());
    // For the services, too, -1 means output bus 0. The cast makes both sides pointers to the same
    // base, as a pointer to the derived type could differ in address.
    EXPECT_EQ(services->getTrackBaseForRow(-1).get(),
        static_cast<loop::IEngineTrackBase*>(builder.getOutputBusForRow(0).get()));
    EXPECT_EQ(services->getOutputBusForRow(0).get(),
        static_cast<loop::IEngineTrackBase*>(builder.getOutputBusForRow(0).get()));

    // Released before the sample goes: sample is declared after configuration and would be
    // destroyed first at the end of the test.
    configuration->releaseCurrentModel();
    EXPECT_FALSE(services->getTrackBaseForRow(0));
    configuration.reset();
    // With the configuration gone, the services must answer an empty reference and not reach for
    // the old builder.
    EXPECT_FALSE(services->getOutputBusForRow(0));
}

} // namespace
