// Effects and send effects: defaults, presets, component identity, displayable parameters, the
// shared parameter list of copies, and how effect parameters reach the engine's inserts.

#include "DocumentTestSupport.h"
#include "EngineFakes.h"

#include "Envelope.h"

#include "IEngineEffect.h"
#include "IEngineSend.h"
#include "LoopEffect.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopRow.h"

#include <map>

using namespace doctest;

namespace
{

// Flags and mask default to 0 because the tests mostly care about type, subtype and manufacturer,
// which make up a component's identity.
ComponentDescription description(
    OSType type, OSType subtype, OSType manufacturer, UInt32 flags = 0, UInt32 mask = 0)
{
    return ComponentDescription { type, subtype, manufacturer, flags, mask };
}

// Answers one recording engine parameter per position, made on first use.
template <class Base> class FakeInsert : public Base
{
public:
    loop::IEngineParameterRef getParameter(int index) override
    {
        // Indexing the map creates an empty slot on the first request, which is then filled. Later
        // requests get the same object, so the values pushed at a position add up in one record.
        loop::IEngineParameterRef& parameter = parameters[index];
        if (!parameter) {
            auto* made = new FakeEngineParameter();
            // The log pointer is copied when the parameter is made, so log must be set before the
            // first request for a position; a later change won't reach parameters already made.
            made->log = log;
            parameter = made;
        }
        return parameter;
    }
    // The cast holds because getParameter stores no other kind here. Asking for an untouched
    // position creates it, which lets a test check that nothing was pushed there.
    FakeEngineParameter& at(int index) { return static_cast<FakeEngineParameter&>(*getParameter(index)); }

    std::map<int, loop::IEngineParameterRef> parameters;
    std::vector<std::string>* log = nullptr;
};

class FakeEngineEffect : public FakeInsert<loop::IEngineEffect>
{
public:
    // Counts the calls, so a test can tell whether a push to the engine was followed up.
    void resetPrivateProperty() override { ++resets; }
    int resets = 0;
};

class FakeEngineSend : public FakeInsert<loop::IEngineSend>
{
};

// Being a Foundation::Object lets setPresetManager accept it, and the second base is what lets it
// be told of the effect. The pointers are kept for comparison and don't keep the effects alive.
class RecordingPresetManager : public Foundation::Object, public LoopEffectPresetManaging
{
public:
    void setEffect(LoopEffect* effect) override { effects.push_back(effect); }
    std::vector<LoopEffect*> effects;
};

// Appending fixes the parameter's position in the list, and that position, not the identifier, is
// what addresses the engine's parameter.
std::shared_ptr<LoopParameter> addParameter(LoopEffect& effect, std::uint32_t identifier)
{
    auto parameter = LoopParameter::parameterWithID(identifier, "p", 0.0f, 0.0f, 1.0f, 0);
    effect.parameters()->appendParameter(parameter);
    return parameter;
}

} // namespace

TEST_F(DocumentTest, NewEffectsAndSendsHaveTheDefaults)
{
    auto effect = std::make_shared<LoopEffect>();
    EXPECT_TRUE(effect->enabled());
    EXPECT_FALSE(effect->expanded());
    EXPECT_EQ(effect->preset(), QVariant(-1));
    const ComponentDescription zero = effect->componentDescription();
    // Joining the fields with OR gives 0 only if all five are 0.
    EXPECT_EQ(zero.componentType | zero.componentSubType | zero.componentManufacturer | zero.componentFlags
            | zero.componentFlagsMask,
        0u);
    EXPECT_EQ(effect->row(), nullptr);
    ASSERT_NE(effect->parameters(), nullptr);
    EXPECT_EQ(effect->parameters()->numberOfParameters(), 0u);
    // The link runs both ways: the effect holds the list, and the list can name its effect.
    EXPECT_EQ(effect->parameters()->effect(), effect);
    EXPECT_FALSE(effect->isSend());
    EXPECT_FALSE(effect->engineEffect());
    EXPECT_EQ(effect->displayableParameterAtIndex(0), nullptr);

    auto send = std::make_shared<LoopSendEffect>();
    EXPECT_TRUE(send->isSend());
    EXPECT_TRUE(send->postFaderParamIsEnabled());
    EXPECT_EQ(send->sendBus(), nullptr);
    EXPECT_TRUE(send->sendEffectRef());
    // A send keeps its fixed name whatever is set, and below it likewise takes no preset manager.
    send->setName("Reverb bus");
    EXPECT_EQ(send->name(), QString("Send"));
    send->setPresetManager(std::make_shared<RecordingPresetManager>());
    EXPECT_EQ(send->presetManager(), nullptr);
    // A send built around an existing core object starts with the post-fader switch off, while a
    // default one has it on.
    EXPECT_FALSE(LoopSendEffect(loop::CSendEffectRef(new loop::CSendEffect())).postFaderParamIsEnabled());

    auto bus = std::make_shared<LoopRow>();
    send->setSendBus(bus.get());
    EXPECT_EQ(send->sendBus(), bus);
    EXPECT_FALSE(LoopEffect().isSend());
    EXPECT_FALSE(std::make_shared<LoopEffect>()->engineSend());
}

// A number and a name exclude each other, and the later one wins. A null variant clears both,
// which reads as -1, while a list or a map is ignored and leaves the preset as it was: "Warm"
// followed by a list is still "Warm".
TEST_F(DocumentTest, PresetsAreANumberOrAName)
{
    struct Case {
        const char* what;
        std::vector<QVariant> set;
        QVariant expected;
    };
    const std::vector<Case> cases = {
        { "name then number", { QString("Warm"), 3 }, QVariant(3) },
        { "number then name", { 3, QString("Warm") }, QVariant(QString("Warm")) },
        { "none", { QString("Warm"), QVariant() }, QVariant(-1) },
        { "other class ignored", { QString("Warm"), QVariantList { 1, 2 } }, QVariant(QString("Warm")) },
        { "number ignored class", { 5, QVariantMap() }, QVariant(5) },
    };
    for (const Case& c : cases) {
        LoopEffect effect;
        for (const QVariant& preset : c.set)
            effect.setPreset(preset);
        EXPECT_EQ(effect.preset(), c.expected) << c.what;
    }
}

TEST_F(DocumentTest, ComponentsMatchOnTypeSubtypeAndManufacturer)
{
    LoopEffect a("EQ", description('aufx', 'eqlz', 'demo', 1, 0xFF));
    // Differs in name, flags and mask, none of which count towards identity. The third effect has
    // the same name as the first but another manufacturer, and that does count.
    LoopEffect sameButFlags("EQ 2", description('aufx', 'eqlz', 'demo', 0, 0));
    LoopEffect otherMaker("EQ", description('aufx', 'eqlz', 'othr'));
    EXPECT_TRUE(a.isSameComponent(sameButFlags));
    EXPECT_FALSE(a.isSameComponent(otherMaker));
    EXPECT_EQ(a.name(), QString("EQ"));
    // The mask is still stored, even though the comparison passes over it.
    EXPECT_EQ(a.componentDescription().componentFlagsMask, 0xFFu);
}

TEST_F(DocumentTest, ParametersAreEqualByIdentifierAndComponent)
{
    auto eq = std::make_shared<LoopEffect>("EQ", description('aufx', 'eqlz', 'demo'));
    // The flag value 4 is there to show that parameters compare their effects by component,
    // without regard to flags.
    auto eqCopy = std::make_shared<LoopEffect>("EQ", description('aufx', 'eqlz', 'demo', 4));
    auto delay = std::make_shared<LoopEffect>("Delay", description('aufx', 'dely', 'demo'));
    auto eqGain = addParameter(*eq, 3);
    auto copyGain = addParameter(*eqCopy, 3);
    auto delayGain = addParameter(*delay, 3);
    auto eqOther = addParameter(*eq, 4);
    // These belong to no effect. They equal each other by identifier, but not an effect's
    // parameter with the same identifier 3.
    auto rowGain = LoopParameter::parameterWithID(3, "solo", 0, 0, 1, 2);
    auto rowGain2 = LoopParameter::parameterWithID(3, "solo", 0, 0, 1, 2);
    EXPECT_TRUE(eqGain->isEqualToParameter(copyGain.get()));
    EXPECT_FALSE(eqGain->isEqualToParameter(delayGain.get()));
    EXPECT_FALSE(eqGain->isEqualToParameter(eqOther.get()));
    EXPECT_FALSE(eqGain->isEqualToParameter(rowGain.get()));
    EXPECT_TRUE(rowGain->isEqualToParameter(rowGain2.get()));
    EXPECT_FALSE(rowGain->isEqualToParameter(nullptr));
}

TEST_F(DocumentTest, DisplayableParametersKeepDuplicates)
{
    LoopEffect effect;
    auto parameter = std::make_shared<LoopParameter>();
    effect.appendDisplayableParameter(parameter);
    // Appending the same parameter again adds a second entry, so index 1 answers it too and index
    // 2 is past the end, which gives null. Removing all clears both entries.
    effect.appendDisplayableParameter(parameter);
    EXPECT_EQ(effect.numberOfDisplayableParameters(), 2u);
    EXPECT_EQ(effect.displayableParameterAtIndex(1), parameter);
    EXPECT_EQ(effect.displayableParameterAtIndex(2), nullptr);
    EXPECT_TRUE(effect.isDisplayableParameter(parameter.get()));
    effect.removeAllDisplayableParameters();
    EXPECT_FALSE(effect.isDisplayableParameter(parameter.get()));
}

TEST_F(DocumentTest, EffectParametersReachTheirEffectAndRow)
{
    auto row = std::make_shared<LoopRow>();
    auto effect = std::make_shared<LoopEffect>();
    auto parameter = addParameter(*effect, 1);
    // Setting the row on the effect also reaches its parameter list, although the parameter was
    // added earlier.
    effect->setRow(row.get());
    EXPECT_EQ(effect->row(), row);
    EXPECT_EQ(effect->parameters()->row(), row);
    EXPECT_EQ(parameter->effect(), effect);

    // A local effect wins over the list's; copies keep it.
    auto local = std::make_shared<LoopEffect>();
    parameter->setEffect(local);
    EXPECT_EQ(parameter->effect(), local);
    EXPECT_EQ(parameter->copy()->effect(), local);
    // Clearing the local effect doesn't leave the parameter without one: it falls back to the
    // effect named by its list.
    parameter->setEffect(nullptr);
    EXPECT_EQ(parameter->effect(), effect);

    auto manager = std::make_shared<RecordingPresetManager>();
    effect->setPresetManager(manager);
    EXPECT_EQ(manager->effects, std::vector<LoopEffect*>({ effect.get() }));
    effect->setPresetManager(std::make_shared<Foundation::Object>()); // asks for nothing
    EXPECT_EQ(manager->effects.size(), 1u);
}

TEST_F(DocumentTest, CopiesShareTheListUntilTheyGo)
{
    auto original = std::make_shared<LoopEffect>("Chorus", description('aufx', 'chrs', 'demo'));
    original->setEnabled(false);
    original->setExpanded(true);
    original->setPreset(QString("Wide"));
    auto parameter = addParameter(*original, 0);
    // The copy takes over name, switches and component but not the preset, which reads -1 instead
    // of "Wide". The list is shared, not duplicated, and from now on names the copy, so the
    // original's parameter answers the copy as its effect.
    std::shared_ptr<LoopEffect> copy = original->copy();
    EXPECT_EQ(typeid(*copy), typeid(LoopEffect));
    EXPECT_EQ(copy->name(), QString("Chorus"));
    EXPECT_FALSE(copy->enabled());
    EXPECT_TRUE(copy->expanded());
    EXPECT_EQ(copy->preset(), QVariant(-1));
    EXPECT_TRUE(copy->isSameComponent(*original));
    EXPECT_EQ(copy->parameters(), original->parameters());
    EXPECT_EQ(parameter->effect(), copy);

    // The copy goes first: the list names the original again, never a freed effect.
    std::weak_ptr<LoopEffect> watched = copy;
    copy.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(parameter->effect(), original);
    EXPECT_EQ(original->parameters()->effect(), original);

    // And when the last holder goes, the list names none.
    auto list = original->parameters();
    original.reset();
    EXPECT_EQ(list->effect(), nullptr);
    EXPECT_EQ(parameter->effect(), nullptr);

    // A send's copy is a send with the same bus and list, without the post-fader switch.
    auto bus = std::make_shared<LoopRow>();
    auto send = std::make_shared<LoopSendEffect>(bus.get());
    auto sendCopy = std::dynamic_pointer_cast<LoopSendEffect>(send->copy());
    ASSERT_TRUE(sendCopy);
    EXPECT_EQ(sendCopy->sendBus(), bus);
    EXPECT_EQ(sendCopy->parameters(), send->parameters());
    // The original send was made with the switch on, so this is a setting that copying drops.
    EXPECT_FALSE(sendCopy->postFaderParamIsEnabled());
}

TEST_F(DocumentTest, InsertEffectParametersPushToTheirEngineEffect)
{
    auto effect = std::make_shared<LoopEffect>("EQ", description('aufx', 'eqlz', 'demo'));
    auto first = addParameter(*effect, 10);
    // The identifiers 10 and 11 differ from the positions 0 and 1, so a push addressed by
    // identifier would land elsewhere and be noticed.
    auto second = addParameter(*effect, 11);
    NotificationLog log({ kDidChangeEffectParameterNotification });

    // Without an engine insert the value lives in the model alone, and is still announced.
    second->setValue(0.5f);
    EXPECT_FALSE(second->_getEngineParameter());
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.senders.back(), second.get());

    rurize::CSharedObjectRef<FakeEngineEffect> insert { new FakeEngineEffect() };
    // From here on a new value goes to the engine as well. The 0.5 set earlier isn't pushed, as
    // the record below holds 0.75 alone.
    effect->setEngineInsert(insert);
    EXPECT_EQ(effect->engineEffect(), insert.get());
    second->setValue(0.75f);
    EXPECT_EQ(insert->at(1).values, std::vector<float>({ 0.75f })); // by position, not identifier
    EXPECT_EQ(insert->resets, 1);
    EXPECT_EQ(log.entries().size(), 2u);

    // While the effect's own view holds the control, the engine is left alone.
    first->touchAdvancedUI(true);
    first->setValue(0.25f);
    EXPECT_TRUE(insert->at(0).values.empty());
    EXPECT_EQ(insert->resets, 1);
    EXPECT_EQ(first->value(), 0.25f);
    EXPECT_EQ(log.entries().size(), 3u);
    first->touchAdvancedUI(false);
    // After the hold ends, the next value is pushed. The 0.25 set meanwhile isn't made up for, so
    // the engine's record holds just 0.3.
    first->setValue(0.3f);
    EXPECT_EQ(insert->at(0).values, std::vector<float>({ 0.3f }));
}

TEST_F(DocumentTest, SendSwitchDuringPlayPausesAndRestartsAroundTheEngine)
{
    auto services = std::make_shared<FakePlaybackServices>();
    InstallPlaybackServices(services);
    // The notifications, the transport calls and the engine's values all go into this one log, so
    // their order relative to each other can be checked.
    NotificationLog log(
        { kAboutToChangeSendPostFaderStateNotification, kChangedSendPostFaderStateNotification },
        &services->log);
    auto send = std::make_shared<LoopSendEffect>();
    std::vector<std::shared_ptr<LoopParameter>> parameters;
    // Six parameters are needed to give the send a position 4, which is the post-fader switch;
    // position 0 is the level.
    for (std::uint32_t i = 0; i < 6; ++i)
        parameters.push_back(addParameter(*send, i));
    rurize::CSharedObjectRef<FakeEngineSend> insert { new FakeEngineSend() };
    // Must come before the first value is set, because the fake parameters copy this pointer when
    // they are made.
    insert->log = &services->log;
    send->setEngineInsert(insert);
    EXPECT_TRUE(send->engineSend());
    EXPECT_FALSE(send->engineEffect());

    // Stopped: the switch goes straight to the engine.
    parameters[4]->setValue(1.0f);
    EXPECT_EQ(services->log, std::vector<std::string>({ "engine set 1.000000" }));

    services->log.clear();
    services->playing = true;
    // A playhead away from 0 shows that playback resumes where it was paused, not at the
    // beginning.
    services->playhead = 17.25;
    parameters[4]->setValue(0.0f);
    // The engine is changed while playback is paused, and the two announcements enclose the whole
    // sequence, so a listener hears of it before the pause and after the restart.
    EXPECT_EQ(services->log,
        std::vector<std::string>({ "About To Change Send Post Fader State", "pause", "engine set 0.000000",
            "start at 17.250000", "Changed Send Post Fader State" }));
    EXPECT_EQ(log.senders, std::vector<const void*>(2, parameters[4].get()));

    // The level is no switch.
    services->log.clear();
    // Playback is still running here, yet the level goes straight through without a pause or an
    // announcement.
    parameters[0]->setValue(0.5f);
    EXPECT_EQ(services->log, std::vector<std::string>({ "engine set 0.500000" }));
    EXPECT_TRUE(assertions.empty());
    // This test installs the services itself, so it also has to take them out for the tests that
    // follow.
    InstallPlaybackServices(nullptr);
}

TEST_F(DocumentTest, PlaybackServicesAnswerNilUntilInstalled)
{
    InstallPlaybackServices(nullptr);
    // Even with nothing installed, current() gives an object that can be called, so callers need
    // to check its answers and not the pointer. Those answers are null, 0 or false, apart from the
    // input channels 1 to 6 and an empty device identifier.
    const std::shared_ptr<PlaybackServices> services = PlaybackServices::current();
    EXPECT_FALSE(services->matchMaker());
    EXPECT_FALSE(services->playingTimeline());
    EXPECT_EQ(services->getPlayheadLocation(), 0.0);
    EXPECT_FALSE(services->soloMWEPreview());
    EXPECT_FALSE(services->soloMWEPreviewEffect());
    EXPECT_EQ(services->previewSectionDuration(), 0.0);
    EXPECT_EQ(services->bufferedUpTo(), 0.0);
    EXPECT_FALSE(services->getEngine());
    EXPECT_FALSE(services->getTrackBaseForRow(0));
    EXPECT_FALSE(services->getOutputBusForRow(0));
    EXPECT_EQ(services->defaultInputChannelsArray(), QVariantList({ 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ(services->userDefaultInputUID(), QString(""));
}

TEST_F(DocumentTest, OnlyARowsTempoEnvelopeIsTheTempoEnvelope)
{
    auto effect = std::make_shared<LoopEffect>();
    // Has the tempo's identifier 6 but belongs to an effect, whose identifiers are numbered
    // independently of a row's. Going by the identifier alone would take it for the tempo.
    auto effectTempo = addParameter(*effect, 6);
    const std::vector<std::pair<std::shared_ptr<LoopParameter>, bool>> cases = {
        { LoopParameter::parameterWithID(6, "Tempo", 120.0f, 40.0f, 240.0f, 22), true },
        { LoopParameter::parameterWithID(5, "Transpose", 0.0f, -12.0f, 12.0f, 10), false },
        { effectTempo, false },
    };
    for (const auto& [parameter, tempo] : cases) {
        Envelope envelope;
        envelope.setParameter(parameter);
        EXPECT_EQ(envelope.isTempoEnvelope(), tempo) << parameter->name().toStdString();
        // The envelope has no effect of its own and passes on its parameter's, which is null for
        // the two row parameters.
        EXPECT_EQ(envelope.effect(), parameter->effect());
    }
    // Without a parameter there is no identifier to match, and the question must still be
    // answerable.
    EXPECT_FALSE(Envelope().isTempoEnvelope());
}
