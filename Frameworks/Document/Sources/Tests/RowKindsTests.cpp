// What the row kinds add: the output-bus link of tracks and send buses (which never dangles),
// whether an output bus is connected in the engine, groups of rows, the engine's mute class.

#include "RowTestSupport.h"

#include "EngineFakes.h"

#include "AudioTrack.h"
#include "IEngineOutputBus.h"
#include "LoopEffect.h"
#include "LoopGroup.h"
#include "LoopModel.h"
#include "OutputBus.h"
#include "SendBus.h"

#include <Foundation/Exception.h>

#include <functional>
#include <typeinfo>

using namespace doctest;

TEST_F(RowTest, OutputBusLinkAnswersTheBusOrNothingOnceItIsGone)
{
    struct Router {
        const char* kind;
        std::function<std::shared_ptr<LoopRow>()> make;
        std::function<std::shared_ptr<OutputBus>(LoopRow&)> outputBus;
        std::function<void(LoopRow&, OutputBus*)> setOutputBus;
    };
    const std::vector<Router> routers = {
        { "AudioTrack", [] { return std::make_shared<AudioTrack>(); },
            [](LoopRow& r) { return static_cast<AudioTrack&>(r).outputBus(); },
            [](LoopRow& r, OutputBus* b) { static_cast<AudioTrack&>(r).setOutputBus(b); } },
        { "SendBus", [] { return std::make_shared<SendBus>(); },
            [](LoopRow& r) { return static_cast<SendBus&>(r).outputBus(); },
            [](LoopRow& r, OutputBus* b) { static_cast<SendBus&>(r).setOutputBus(b); } },
    };
    for (const Router& router : routers) {
        SCOPED_TRACE(router.kind);
        auto row = router.make();
        auto bus = std::make_shared<OutputBus>("Main");
        router.setOutputBus(*row, bus.get());
        EXPECT_EQ(router.outputBus(*row), bus);
        router.setOutputBus(*row, nullptr);
        EXPECT_EQ(router.outputBus(*row), nullptr);
        EXPECT_EQ(bus->outputBusRef()->numberOfLinks(), 0u);

        // The model clears the links of a bus that leaves it.
        router.setOutputBus(*row, bus.get());
        bus->outputBusRef()->clearLinks();
        EXPECT_EQ(router.outputBus(*row), nullptr);

        // A bus freed while linked leaves no dangling link (the sanitizer watches the peer).
        router.setOutputBus(*row, bus.get());
        auto second = std::make_shared<AudioTrack>();
        second->setOutputBus(bus.get());
        bus.reset();
        EXPECT_EQ(router.outputBus(*row), nullptr);
        EXPECT_EQ(second->outputBus(), nullptr);

        // A link outlives neither side: a row freed first unregisters itself.
        auto kept = std::make_shared<OutputBus>();
        router.setOutputBus(*row, kept.get());
        second->setOutputBus(kept.get());
        EXPECT_EQ(kept->outputBusRef()->numberOfLinks(), 2u);
        second.reset();
        row.reset();
        EXPECT_EQ(kept->outputBusRef()->numberOfLinks(), 0u);
    }
}

TEST_F(RowTest, TypedReferencesAreEmptyForAnotherKind)
{
    AudioTrack track;
    OutputBus bus;
    EXPECT_TRUE(track.audioTrackRef());
    EXPECT_TRUE(bus.outputBusRef());
    const loop::CRowRef trackPeer = track.rowRef();
    // A bus front over a track's peer answers no bus values: each access raises.
    OutputBus wrong { loop::COutputBusRef(trackPeer) };
    EXPECT_FALSE(wrong.outputBusRef());
    EXPECT_THROW(wrong.baseChannel(), Foundation::Exception);
    EXPECT_THROW(LoopRow(loop::CRowRef()), Foundation::Exception);
}

namespace
{

class FakeEngineOutputBus : public loop::IEngineOutputBus
{
public:
    loop::IEngineParameterRef getParameter(std::uint32_t) override { return {}; }
    bool isConnected() override { return connected; }
    bool connected = false;
};

class OutputBusServices : public PlaybackServices
{
public:
    loop::IEngineTrackBaseRef getOutputBusForRow(int index) override
    {
        askedIndexes.push_back(index);
        return answer;
    }
    loop::IEngineTrackBaseRef answer;
    std::vector<int> askedIndexes;
};

} // namespace

TEST_F(RowTest, OutputBusIsConnectedWhenItsEngineBusSaysSo)
{
    auto services = std::make_shared<OutputBusServices>();
    InstallPlaybackServices(services);
    FakeDocument document;
    auto model = std::make_shared<LoopModel>(&document);
    OutputBus bus("Main");
    rurize::CSharedObjectRef<FakeEngineOutputBus> engineBus(new FakeEngineOutputBus());

    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool connected;
    };
    const std::vector<Case> cases = {
        { "outside a model",
            [&] {
                services->answer = engineBus;
                engineBus->connected = true;
            },
            false },
        { "no engine bus",
            [&] {
                bus.setModel(model.get());
                services->answer = nullptr;
            },
            false },
        { "a track, not a bus", [&] { services->answer = new FakeEngineTrack(); }, false },
        { "disconnected",
            [&] {
                services->answer = engineBus;
                engineBus->connected = false;
            },
            false },
        { "connected", [&] { engineBus->connected = true; }, true },
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(bus.isConnected(), c.connected) << c.what;
    }
    // Asked by the bus's index among the model's output buses (a bus linked to a model but not in
    // its list has the count, after the new document's main output), never for a bus outside one.
    EXPECT_EQ(services->askedIndexes, std::vector<int>({ 1, 1, 1, 1 }));
    InstallPlaybackServices(nullptr);
    EXPECT_FALSE(bus.isConnected());
}

TEST_F(RowTest, GroupHoldsRowsAndSharesItsModel)
{
    FakeDocument document;
    auto model = std::make_shared<LoopModel>(&document);
    LoopGroup group("Group");
    group.setModel(model.get());
    EXPECT_FALSE(group.isAudioTrack() || group.isSendBus() || group.isOutputBus());

    auto a = std::make_shared<AudioTrack>("A");
    auto b = std::make_shared<AudioTrack>("B");
    auto c = std::make_shared<AudioTrack>("A");
    group.appendRow(a);
    group.appendRow(c);
    group.insertRow(b, 1);
    EXPECT_EQ(group.numberOfRows(), 3u);
    EXPECT_EQ(group.rowAtIndex(1), b);
    EXPECT_EQ(group.rowAtIndex(3), nullptr);
    EXPECT_EQ(group.rowWithName(QStringLiteral("A")), a);
    EXPECT_EQ(group.rowWithName(QStringLiteral("none")), nullptr);
    EXPECT_EQ(b->model(), model);
    EXPECT_EQ(b->envelopeAtIndex(0)->model(), model);

    // A row of another group is no member: its index is the count and nothing changes.
    LoopGroup other;
    auto stranger = std::make_shared<LoopRow>("S");
    other.appendRow(stranger);
    EXPECT_EQ(group.indexOfRow(stranger.get()), 3u);
    EXPECT_EQ(group.removeRow(stranger), 3u);
    EXPECT_EQ(other.numberOfRows(), 1u);

    EXPECT_EQ(group.removeRow(b), 1u);
    EXPECT_EQ(group.rowAtIndex(0), a);
    EXPECT_EQ(group.rowAtIndex(1), c);
    EXPECT_EQ(b->model(), nullptr);
    EXPECT_EQ(b->envelopeAtIndex(0)->model(), nullptr);
    EXPECT_EQ(b.use_count(), 1); // the group let it go
}

TEST_F(RowTest, AudioTrackMutesThroughTheRegisteredClassElsePlainly)
{
    const auto muteOf = [](const LoopRow& row) { return row.parameters()->parameterByID(2); };
    auto registered = muteOf(AudioTrack());
    ASSERT_TRUE(registered);
    EXPECT_EQ(typeid(*registered), typeid(TestMuteParameter));
    EXPECT_EQ(registered->name(), LoopRow().parameters()->parameterByID(2)->name());
    EXPECT_EQ(registered->unitType(), 2u);
    EXPECT_EQ(registered->maximumValue(), 1.0f);
    // Only audio tracks use it.
    EXPECT_EQ(typeid(*muteOf(SendBus())), typeid(LoopParameter));

    unregisterTestMuteClass();
    EXPECT_EQ(typeid(*muteOf(AudioTrack())), typeid(LoopParameter));
    // A class registered under the name that is no parameter is not taken.
    Foundation::KeyedUnarchiver::registerClassFactory(
        kMuteClassName, {}, [] { return std::make_shared<Foundation::Object>(); });
    EXPECT_EQ(typeid(*muteOf(AudioTrack())), typeid(LoopParameter));
}

TEST_F(RowTest, EffectsAndListsThatOutliveTheirRowNoLongerNameIt)
{
    auto effect = std::make_shared<LoopEffect>("A", ComponentDescription { 'aufx', 'aaaa', 'LWtk', 0, 0 });
    std::shared_ptr<LoopParameterList> list;
    {
        auto track = std::make_shared<AudioTrack>();
        track->appendEffect(effect);
        list = track->parameters();
        ASSERT_EQ(effect->row(), track);
    }
    // The sanitizer would see a read of the freed row here.
    EXPECT_EQ(effect->row(), nullptr);
    EXPECT_EQ(effect->effectRef()->row(), nullptr);
    EXPECT_EQ(list->listRef()->row(), nullptr);
}
