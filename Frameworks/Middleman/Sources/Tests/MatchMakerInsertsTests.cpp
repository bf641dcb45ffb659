// The engine builder's inserts against a recording engine: every effect and send of a model built
// in model order with its parameters, bypass and preset; an effect that fails leaves the model with
// its automation; presets kept across a rebuild; stereo or surround chains as tables; and the
// effect operations on tracks and the master chain.
#include "MatchMakerSupport.h"

#include <Envelope.h>
#include <LoopDocumentSelection.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/NotificationCenter.h>

#include <WidgetsTestApp.h>

#include <QCoreApplication>

using namespace mmtest;

namespace
{

// One helper describes both the model's effects and the units passed straight to the builder, so
// the subtype alone tells test effects apart in the chains and in the log.
ComponentDescription unit(std::uint32_t subtype)
{
    return ComponentDescription { 'aufx', subtype, 'lwts', 0, 0 };
}

// An effect of the test units with parameter values 1, 2, 3 … (one per model parameter).
std::shared_ptr<LoopEffect> effectOf(std::uint32_t subtype, std::uint32_t parameters, bool enabled = true)
{
    // The effect is named after its four-character subtype, which is also the text chainOf reads
    // back from the engine side. Trailing spaces count: 'px5 ' is expected as "px5 ".
    auto effect = std::make_shared<LoopEffect>(QString::fromStdString(fourCC(subtype)), unit(subtype));
    // Parameter p gets ID p and value p + 1 in the range 0 to 100, so effectOf(x, 3) holds 1, 2
    // and 3. No value equals its own ID, which makes a mix-up of the two show in a test.
    for (std::uint32_t p = 0; p < parameters; ++p)
        effect->parameters()->appendParameter(
            LoopParameter::parameterWithID(p, QStringLiteral("P%1").arg(p), float(p + 1), 0.0f, 100.0f, 0));
    effect->setEnabled(enabled);
    return effect;
}

// Reduces an engine chain to comparable text: the subtype for an effect, "send" for anything else.
// The order of the inserts is kept, so one comparison checks both content and order.
std::vector<std::string> chainOf(const std::vector<loop::IEngineInsertRef>& inserts)
{
    std::vector<std::string> names;
    for (const auto& insert : inserts) {
        // The subtype is what follows the last dot of the fake's name. Without a dot, rfind
        // returns npos, npos + 1 wraps to 0, and the whole name is taken.
        if (auto* effect = dynamic_cast<FakeEffect*>(insert.get()))
            names.push_back(effect->name.substr(effect->name.rfind('.') + 1));
        else
            names.push_back("send");
    }
    return names;
}

// Records what it is asked and hands out a fixed state.
class RecordingPresets : public Foundation::Object, public LoopEffectPresetManaging
{
public:
    void setEffect(LoopEffect*) override { }
    QVariantMap presetData() override { return data; }
    // Counting the calls lets a test tell one build from two.
    void reapplyCurrentPreset() override { ++reapplied; }
    QVariantMap data;
    int reapplied = 0;
};

// A host document with a current selection; the file it edits counts only in file-editor models.
class SelectingDocument : public EditedFileDocument
{
public:
    using EditedFileDocument::EditedFileDocument;
    // Selection and type are plain members, so a test can change them between two builder calls
    // without binding the model again.
    std::shared_ptr<Foundation::Object> currentSelection() override { return selection; }
    int selectionType() override { return type; }
    // Keeps the kinds it was asked to hide, so a test can check that the builder made the request.
    void hideCustomUIWindowsOfType(int kind) override { hidden.push_back(kind); }
    std::shared_ptr<Foundation::Object> selection;
    int type = 0;
    std::vector<int> hidden;
};

// A selection whose answers are set field by field. The fields are independent: a test can offer a
// section, a file or a channel count alone and see which of them the builder reads for a given
// selection type.
class Selection : public Foundation::Object, public LoopDocumentSelection
{
public:
    std::uint32_t numberOfSelectedChannels() const override { return channels; }
    // Derived from the section pointer, so clearing that one field gives a selection without a
    // section and the two answers cannot disagree.
    bool containsOneAudioSection() const override { return section != nullptr; }
    std::shared_ptr<AudioSection> firstAudioSection() const override { return section; }
    std::shared_ptr<AudioSource> audioFileSelectionSource() const override { return file; }
    std::shared_ptr<AudioSource> audioSource() const override { return file; }
    std::uint32_t channels = 0;
    std::shared_ptr<AudioSection> section;
    std::shared_ptr<AudioSource> file;
};

class MatchMakerInsertsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        // The reference made on the next line takes the manager over; this raw pointer is kept to
        // reach the engine it last made and must not be deleted here.
        manager = new RecordingManager(log);
        matchMaker.setEngineManager(loop::IEngineManagerRef(manager));
    }
    void TearDown() override
    {
        // Unbinds while the model still exists. Members are destroyed in reverse order, so held
        // goes before matchMaker, which would otherwise be left with a pointer to a dead model.
        matchMaker.newModel(nullptr);
        // The table of refusing units is shared beyond this fixture, so an entry left in it would
        // make the same subtype fail in a later test.
        refusingSubtypes().clear();
    }
    // Valid once a model has been bound, because the reference comes from the engine the manager
    // made last. Ask again after a rebuild instead of keeping it.
    RecordingEngine& engine() { return *manager->last; }
    FakeTrack* track(std::int32_t row) { return fake<FakeTrack>(matchMaker.getTrackForRow(row)); }
    // The model bound before stays alive until the new one is bound.
    void bind(SampleModel sample)
    {
        // Moving the old sample aside delays its destruction to the end of this function, after
        // newModel has returned. On the first call it is simply empty.
        SampleModel previous = std::move(held);
        held = std::move(sample);
        model = held.model.get();
        matchMaker.newModel(model);
    }
    FakeEffect* engineEffectOf(const std::shared_ptr<LoopEffect>& effect)
    {
        // Gives null when the effect has no engine counterpart or when that is not a fake, so
        // callers that read from the result assert on it first.
        return dynamic_cast<FakeEffect*>(effect->engineEffect().get());
    }

    lwtest::ScratchDir scratch;
    CallLog log;
    RecordingManager* manager = nullptr;
    MatchMaker matchMaker;
    // Owns what model points to. Tests that need the bound sections or document go through it.
    SampleModel held;
    LoopModel* model = nullptr;
};

// The whole model is filled before bind, so what the engine holds afterwards comes from the build
// inside newModel and not from later single insertions.
TEST_F(MatchMakerInsertsTest, EveryEffectAndSendIsBuiltInModelOrderWithItsStateAndPreset)
{
    SampleModel sample = busModel();
    auto& m = *sample.model;
    // The send sits between two effects on purpose: it makes insert indexes and effect indexes
    // differ, which the lookups at the end of this test rely on.
    const auto send = std::make_shared<LoopSendEffect>(m.sendBusAtIndex(0).get());
    auto withPreset = effectOf('px5 ', 3, false);
    // Not an 'aufx' unit: its stored list is not grown to the unit's five parameters.
    withPreset->setComponentDescription({ 'aumf', 'px5 ', 'lwts', 0, 0 });
    withPreset->setPresetDictionary({ { "data", QByteArray("state") }, { "name", "Warm" } });
    m.rowAtIndex(0)->appendEffect(effectOf('aaaa', 2));
    m.rowAtIndex(0)->appendEffect(send);
    m.rowAtIndex(0)->appendEffect(withPreset);
    m.sendBusAtIndex(1)->appendEffect(effectOf('sbus', 2));
    m.outputBusAtIndex(1)->appendEffect(effectOf('obus', 2));
    m.masterRow()->appendEffect(effectOf('mst1', 2));
    m.masterRow()->appendEffect(effectOf('mst2', 2, false));
    bind(sample);

    EXPECT_FALSE(matchMaker.failedToLoadEffect());
    EXPECT_EQ((std::vector<std::string> { "aaaa", "send", "px5 " }), chainOf(track(0)->inserts));
    EXPECT_EQ(std::vector<std::string> { "sbus" },
        chainOf(fake<FakeSendBus>(matchMaker.getSendBusForRow(1))->inserts));
    EXPECT_EQ(std::vector<std::string> { "obus" },
        chainOf(fake<FakeOutputBus>(matchMaker.getOutputBusForRow(1))->inserts));
    EXPECT_EQ((std::vector<std::string> { "mst1", "mst2" }), chainOf(engine().masterEffects));

    // Three model values on five engine parameters: the third is the engine's fifth.
    FakeEffect* five = engineEffectOf(withPreset);
    // The checks below read through this pointer, so the test stops here if the effect was not
    // built.
    ASSERT_NE(nullptr, five);
    EXPECT_EQ(1.0f, five->value(0));
    EXPECT_EQ(2.0f, five->value(1));
    // The engine's third parameter still has the marker for "not written": the builder must leave
    // a parameter without a model value alone, not fill it with 0 or with the next value.
    EXPECT_EQ(FakeStrip<loop::IEngineTrack>::unset, five->value(2));
    EXPECT_EQ(3.0f, five->value(4));
    EXPECT_TRUE(five->bypassed) << "a disabled effect is bypassed";
    EXPECT_EQ(withPreset->presetDictionary(), five->classInfo);
    // The whole list for this effect is compared, so the order matters as well: the preset's state
    // goes in before the bypass, and a reset of the private property follows both steps.
    EXPECT_EQ((std::vector<std::string> { five->name + ".setAudioUnitProperty 0 8",
                  five->name + ".resetPrivateProperty", five->name + ".setBypass 1",
                  five->name + ".resetPrivateProperty" }),
        log.starting(five->name + "."));
    auto* firstEffect = engineEffectOf(m.rowAtIndex(0)->effectAtIndex(0));
    ASSERT_NE(nullptr, firstEffect);
    EXPECT_FALSE(firstEffect->bypassed);
    EXPECT_TRUE(log.starting(firstEffect->name + ".setAudioUnitProperty").empty())
        << "no preset, no class info";
    EXPECT_TRUE(engineEffectOf(m.masterRow()->effectAtIndex(1))->bypassed);

    // Operations on the built chains: effects are counted alone; the master chain has no channel bypass.
    EXPECT_EQ(static_cast<loop::IEngineInsert*>(five),
        static_cast<loop::IEngineInsert*>(matchMaker.trackEffectOnRow(0, 1).get()));
    // The chain is effect, send, effect. Insert 1 is the send while effect 1 is the insert at 2,
    // so effect index 2 is already past the end and yields an empty reference.
    EXPECT_FALSE(matchMaker.trackEffectOnRow(0, 2).get());
    EXPECT_TRUE(dynamic_cast<loop::IEngineSend*>(matchMaker.insertOnRow(0, 1).get()));
    // The master chain has two effects, so index 2 also covers a position past its end.
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(matchMaker.engineEffectCanPerformChannelBypass(i)) << i;
}

// Two units refuse, one on a track and one on the master chain, each placed before an effect that
// loads. This shows that the build carries on behind a failure and that two failures give a single
// notice.
TEST_F(MatchMakerInsertsTest, AnEffectThatFailsLeavesTheModelWithItsAutomationAndIsReportedOnce)
{
    SampleModel sample = busModel();
    auto& m = *sample.model;
    const auto row = m.rowAtIndex(1);
    auto refusing = effectOf('bad1', 2);
    refusing->setPresetDictionary({ { "data", QByteArray("x") } });
    // Maps the subtype to the status its creation fails with. It has to be in place before bind,
    // since the effects are made there.
    refusingSubtypes()['bad1'] = -10875;
    row->appendEffect(effectOf('ok01', 2));
    row->appendEffect(refusing);
    row->appendEffect(effectOf('ok02', 2));
    auto envelope = std::make_shared<Envelope>(0.0f, 100.0f, 1.0f, sample.model.get());
    // Ties the envelope to a parameter of the refusing effect, which is what should make it
    // disappear along with that effect.
    envelope->setParameter(refusing->parameters()->parameterAtIndex(0));
    row->appendEnvelope(envelope);
    // Taken after the append, so the later check for one fewer holds whatever envelopes the row
    // already had.
    const std::uint32_t envelopes = row->numberOfEnvelopes();
    auto missing = effectOf('gone', 2); // its unit refuses the stored state too
    missing->setPresetDictionary({ { "data", QByteArray("y") } });
    m.masterRow()->appendEffect(missing);
    m.masterRow()->appendEffect(effectOf('mst1', 2));
    refusingSubtypes()['gone'] = -50;

    int notices = 0;
    // Registered before bind so that a notice sent during the build is counted too, and limited to
    // this model as the sender.
    Foundation::NotificationCenter::defaultCenter().addObserver(this, kEffectLoadFailedNotification,
        sample.model.get(), [&](const Foundation::Notification&) { ++notices; });
    bind(sample);
    // Several rounds of the event loop give a queued notice time to arrive, and would also bring
    // out a second one.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // The handler captures the local counter by reference, so it must be gone before this function
    // returns.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);

    EXPECT_TRUE(matchMaker.failedToLoadEffect());
    EXPECT_EQ(1, notices);
    // Three effects were appended and one refused, which leaves 3 - 1 = 2.
    EXPECT_EQ(2u, row->numberOfEffects());
    EXPECT_FALSE(row->containsEffect(refusing.get()));
    EXPECT_EQ(envelopes - 1, row->numberOfEnvelopes()) << "its envelope went with it";
    EXPECT_EQ((std::vector<std::string> { "ok01", "ok02" }), chainOf(track(1)->inserts));
    EXPECT_EQ(std::vector<std::string> { "mst1" }, chainOf(engine().masterEffects));
    EXPECT_FALSE(m.masterRow()->containsEffect(missing.get()));
}

TEST_F(MatchMakerInsertsTest, ReleasingTheEngineKeepsEachPresetAndTheRebuildRestoresIt)
{
    SampleModel sample = busModel();
    auto effect = effectOf('px3 ', 3);
    auto presets = std::make_shared<RecordingPresets>();
    presets->data = { { "data", QByteArray("tuned") }, { "name", "Tuned" } };
    effect->setPresetManager(presets);
    sample.model->rowAtIndex(2)->appendEffect(effect);
    auto masterEffect = effectOf('mst1', 2);
    auto masterPresets = std::make_shared<RecordingPresets>();
    masterPresets->data = { { "data", QByteArray("wide") } };
    masterEffect->setPresetManager(masterPresets);
    sample.model->masterRow()->appendEffect(masterEffect);
    bind(sample);
    // The first build calls the preset manager once. The effect's own dictionary is still empty
    // because its state is stored on release, not on build.
    EXPECT_EQ(1, presets->reapplied);
    EXPECT_TRUE(effect->presetDictionary().isEmpty());

    // Binding the same model again forces a full release and rebuild. The release copies the
    // manager's data into the effect's dictionary, and the build that follows hands this
    // dictionary to the new engine effect as its class info.
    matchMaker.newModel(model); // releases, then builds again
    EXPECT_EQ(presets->data, effect->presetDictionary());
    EXPECT_EQ(masterPresets->data, masterEffect->presetDictionary());
    ASSERT_NE(nullptr, engineEffectOf(effect));
    EXPECT_EQ(presets->data, engineEffectOf(effect)->classInfo);
    EXPECT_EQ(masterPresets->data, engineEffectOf(masterEffect)->classInfo);
    // One call for the first build and one for the rebuild.
    EXPECT_EQ(2, presets->reapplied);
    effect->setPresetManager(nullptr);
    masterEffect->setPresetManager(nullptr);
}

TEST_F(MatchMakerInsertsTest, TrackEffectsAreMadeInPlaceOrAppendedAndMoved)
{
    bind(busModel());
    const ComponentDescription a = unit('aaaa'), b = unit('bbbb'), c = unit('cccc');
    matchMaker.newTrackEffectAtChainEnd(&a, 0);
    matchMaker.newTrackEffectAtChainEnd(&b, 0);
    log.clear();
    // Index 1 lies inside the chain of two, so the builder creates the effect at the end, index 2,
    // and then moves it to 1. The log below fixes these two steps and the surround flags that are
    // set before them.
    auto below = matchMaker.newTrackEffect(&c, 0, 1);
    const std::string name = track(0)->name;
    EXPECT_EQ((std::vector<std::string> { name + ".setSurroundFlags 0 0",
                  name + ".newEffectAtInsertIndex cccc 2", name + ".moveInsertToInsertIndex 1" }),
        log.starting(name + "."));
    EXPECT_EQ((std::vector<std::string> { "aaaa", "cccc", "bbbb" }), chainOf(track(0)->inserts));
    log.clear();
    // The chain now has three inserts, so index 3 is its end: the effect is created in its final
    // place and no move may follow.
    matchMaker.newTrackEffect(&c, 0, 3);
    EXPECT_EQ(std::vector<std::string> { name + ".newEffectAtInsertIndex cccc 3" },
        log.starting(name + ".newEffectAtInsertIndex"));
    EXPECT_TRUE(log.starting(name + ".moveInsertToInsertIndex").empty());

    // Two inserts now share the subtype cccc. Removal goes by reference, so the one at index 1
    // goes and the one at the end stays.
    matchMaker.removeTrackEffect(below, 0);
    EXPECT_EQ((std::vector<std::string> { "aaaa", "bbbb", "cccc" }), chainOf(track(0)->inserts));
    EXPECT_FALSE(matchMaker.newTrackEffect(&c, 9, 0).get()) << "a row without a track";

    // The master chain: made at an index below its length, appended and moved.
    const ComponentDescription m1 = unit('mst1'), m2 = unit('mst2');
    matchMaker.newEngineEffectAtChainEnd(&m1);
    // Index 0 is below the length of 1, so the new effect ends up in front of mst1 instead of
    // behind it.
    auto second = matchMaker.newEngineEffect(&m2, 0);
    EXPECT_EQ((std::vector<std::string> { "mst2", "mst1" }), chainOf(engine().masterEffects));
    EXPECT_EQ(static_cast<loop::IEngineInsert*>(second.get()),
        static_cast<loop::IEngineInsert*>(matchMaker.engineEffectAtIndex(0).get()));
    EXPECT_FALSE(matchMaker.engineEffectAtIndex(2).get());
    matchMaker.moveEngineEffect(second, 1);
    EXPECT_EQ((std::vector<std::string> { "mst1", "mst2" }), chainOf(engine().masterEffects));
    matchMaker.removeEngineEffect(second);
    EXPECT_EQ(std::vector<std::string> { "mst1" }, chainOf(engine().masterEffects));
}

// Each case binds a new file-editor model, so the channel count of the edited file is what changes
// the flag. Counts of 6, 7 and 12 turn stereo off; 2, 5 and 8 leave it on.
TEST_F(MatchMakerInsertsTest, AFileEditorsChainIsStereoUnlessItsFileIsSurroundOrOdd)
{
    const struct {
        int channels;
        bool stereo;
    } cases[] = { { 2, true }, { 5, true }, { 6, false }, { 7, false }, { 8, true }, { 12, false } };
    const ComponentDescription a = unit('aaaa');
    for (const auto& c : cases) {
        bind(audioEditorModel(soxSource(scratch, "f" + std::to_string(c.channels) + ".wav", c.channels)));
        log.clear();
        matchMaker.newTrackEffectAtChainEnd(&a, 0); // the file's row
        // Looked up after bind in each pass, because every bind builds the model's tracks again.
        const std::string name = track(0)->name;
        // The first flag is stereo, written as 1 or 0. The second stays 0 here even for six
        // channels, unlike for a process effect with a surround selection.
        EXPECT_EQ(std::vector<std::string> { name + ".setSurroundFlags " + std::to_string(c.stereo) + " 0" },
            log.starting(name + ".setSurroundFlags"))
            << c.channels;
        // The output bus is decided the same way.
        log.clear();
        // The builder addresses rows and buses through one index over the mixer objects, while
        // getOutputBusForRow below counts output buses alone. The position has to be translated
        // for the first call and is plain 0 for the second.
        const auto outputIndex = std::int32_t(model->indexOfMixerObject(model->outputBusAtIndex(0).get()));
        matchMaker.newTrackEffectAtChainEnd(&a, outputIndex);
        EXPECT_EQ(1u,
            log.starting(fake<FakeOutputBus>(matchMaker.getOutputBusForRow(0))->name + ".setSurroundFlags "
                   + std::to_string(c.stereo))
                .size())
            << c.channels;
    }
}

TEST_F(MatchMakerInsertsTest, AProcessEffectFollowsTheSelectionAndASendBusIsAlwaysStereo)
{
    SampleModel sample = busModel();
    auto document = std::make_shared<SelectingDocument>(nullptr);
    sample.document = document; // kept as long as the bound model
    // Replaces the helper's model with one that belongs to the selecting document, so the pattern,
    // row and send bus the test needs are created by hand below.
    sample.model = std::make_shared<LoopModel>(document.get());
    sample.model->createPattern(QStringLiteral("Main"), 0);
    sample.model->createRowWithName(QStringLiteral("Row"), 0);
    sample.model->createSendBusWithName(QStringLiteral("Send"), 0);
    auto process = effectOf('proc', 2);
    // This mark is what makes the builder consult the selection; without it the flags would come
    // out as "0 0" whatever is selected.
    process->setIsProcessEffect(true);
    sample.model->rowAtIndex(0)->appendEffect(process);
    sample.model->sendBusAtIndex(0)->appendEffect(effectOf('sbus', 2));
    auto selection = std::make_shared<Selection>();
    document->selection = selection;
    const auto six = soxSource(scratch, "six.wav", 6);
    const auto two = soxSource(scratch, "two.wav", 2);
    // The push order matters: the tables below use held.sections[0] as the six-channel section and
    // held.sections[1] as the stereo one.
    sample.sections.push_back(std::make_shared<AudioSection>(six, 0.0, 4.0));
    sample.sections.push_back(std::make_shared<AudioSection>(two, 0.0, 4.0));
    bind(sample);

    // The flags read stereo, then surround. Type 8 goes by the selected channel count, types 1 and
    // 2 by the section's file. Without a section, or with type 4, no call is made at all, even
    // though the last case reports six channels.
    const struct {
        const char* what;
        int type;
        std::uint32_t channels;
        std::shared_ptr<AudioSection> section;
        const char* flags; // null: nothing is set
    } cases[] = {
        { "six selected channels", 8, 6, nullptr, "0 1" },
        { "two selected channels", 8, 2, nullptr, "1 0" },
        { "a six-channel section", 2, 0, held.sections[0], "0 1" },
        { "a stereo file's section", 1, 0, held.sections[1], "1 0" },
        { "sections without one", 2, 0, nullptr, nullptr },
        { "another selection", 4, 6, nullptr, nullptr },
    };
    const ComponentDescription a = unit('aaaa');
    for (const auto& c : cases) {
        document->type = c.type;
        selection->channels = c.channels;
        selection->section = c.section;
        log.clear();
        matchMaker.newTrackEffect(&a, 0, 0); // the process effect is the row's first
        const auto set = log.starting(track(0)->name + ".setSurroundFlags");
        if (!c.flags)
            EXPECT_TRUE(set.empty()) << c.what;
        else
            EXPECT_EQ(std::vector<std::string> { track(0)->name + ".setSurroundFlags " + c.flags }, set)
                << c.what;
        // Takes the new effect out again, so that each case starts from the same chain.
        matchMaker.removeTrackEffect(matchMaker.trackEffectOnRow(0, 0), 0);
    }

    // A send bus, a regular effect and an empty chain are never on surround.
    document->type = 8;
    // Six selected channels would put a process effect on surround, so the "0 0" results that
    // follow prove that the selection was not consulted.
    selection->channels = 6;
    log.clear();
    const auto sendBusIndex = std::int32_t(model->indexOfMixerObject(model->sendBusAtIndex(0).get()));
    matchMaker.newTrackEffectAtChainStart(&a, sendBusIndex);
    EXPECT_EQ(1u,
        log.starting(fake<FakeSendBus>(matchMaker.getSendBusForRow(0))->name + ".setSurroundFlags 0 0")
            .size());
    log.clear();
    matchMaker.newTrackEffect(&a, 0, 5); // no effect at index 5
    EXPECT_EQ(std::vector<std::string> { track(0)->name + ".setSurroundFlags 0 0" },
        log.starting(track(0)->name + ".setSurroundFlags"));
    EXPECT_FALSE(document->hidden.empty()) << "custom windows are hidden first";
    model->rowAtIndex(0)->removeEffect(process);
    // Shrinks the chain from the back to a single insert, so that the removal after the loop
    // empties it.
    while (track(0)->getNumInserts() > 1)
        matchMaker.removeTrackEffect(loop::IEngineEffectRef(track(0)->inserts.back()), 0);
    log.clear();
    // With the chain empty, the index consulted falls to -1. No process effect is found there, so
    // both flags go back to 0 instead of being left as they were.
    matchMaker.removeTrackEffect(loop::IEngineEffectRef(track(0)->inserts.front()), 0); // index -1
    EXPECT_EQ(std::vector<std::string> { track(0)->name + ".setSurroundFlags 0 0" },
        log.starting(track(0)->name + ".setSurroundFlags"));

    // The master chain follows the selection of a process effect; not of other effects.
    auto masterProcess = effectOf('mprc', 2);
    masterProcess->setIsProcessEffect(true);
    model->masterRow()->appendEffect(masterProcess);
    // Here the flag is 1 for a two-channel source and 0 for a six-channel one. The second case has
    // no section, so the selection's file decides; type 4 again leads to no call.
    const struct {
        int type;
        std::shared_ptr<AudioSection> section;
        std::shared_ptr<AudioSource> file;
        const char* flag; // null: nothing is set
    } master[] = {
        { 2, held.sections[0], nullptr, "0" },
        { 1, nullptr, six, "0" },
        { 8, nullptr, two, "1" },
        { 4, nullptr, six, nullptr },
    };
    const ComponentDescription mc = unit('mstc');
    for (const auto& c : master) {
        document->type = c.type;
        selection->section = c.section;
        selection->file = c.file;
        log.clear();
        // Inserting at the start consults the process effect at index 0 of the model's master row,
        // which is why the selection counts in these cases.
        matchMaker.newEngineEffectAtChainStart(&mc);
        const auto set = log.starting("engine.setMasterEffectsOnSurround");
        if (!c.flag)
            EXPECT_TRUE(set.empty()) << c.type;
        else
            EXPECT_EQ(
                std::vector<std::string> { std::string("engine.setMasterEffectsOnSurround ") + c.flag }, set)
                << c.type;
    }
    log.clear();
    matchMaker.newEngineEffectAtChainEnd(&mc); // consults the effect past the last: none
    EXPECT_EQ(std::vector<std::string> { "engine.setMasterEffectsOnSurround 0" },
        log.starting("engine.setMasterEffectsOnSurround"));
    model->masterRow()->removeEffect(masterProcess);
}

// The selection and the edited file disagree on purpose, two channels against twelve, so the log
// shows which of them has the last word.
TEST_F(MatchMakerInsertsTest, TheFileEditorsFileDecidesTheMasterChainLast)
{
    const auto twelve = soxSource(scratch, "twelve.wav", 12);
    SampleModel sample = audioEditorModel(twelve);
    auto document = std::make_shared<SelectingDocument>(twelve);
    auto selection = std::make_shared<Selection>();
    selection->file = soxSource(scratch, "stereo.wav", 2);
    document->selection = selection;
    document->type = 8;
    // The model is pointed at the new document before the assignment below lets go of the one the
    // helper made. It is given a bare pointer, so the sample has to keep the document alive.
    sample.model->setDocument(document.get());
    sample.document = document;
    auto process = effectOf('mprc', 2);
    process->setIsProcessEffect(true);
    sample.model->masterRow()->appendEffect(process);
    bind(sample);
    const ComponentDescription mc = unit('mstc');
    log.clear();
    matchMaker.newEngineEffectAtChainStart(&mc);
    // Both calls are expected in this order: 1 for the selected stereo file, then 0 for the edited
    // file with its twelve channels. The later call is the one that stands.
    EXPECT_EQ((std::vector<std::string> {
                  "engine.setMasterEffectsOnSurround 1", "engine.setMasterEffectsOnSurround 0" }),
        log.starting("engine.setMasterEffectsOnSurround"));
}

} // namespace
