// Stored effect parameters brought up to the layout of the unit the build loads, against units in
// the current layouts of the maker's effects and one unit of another maker: inserted, appended,
// moved and removed parameters, values converted from the old MIDI range once, automation of a
// split parameter moved through the host document, names and identifiers refreshed, and the
// parameters an effect shows.
#include "MatchMakerSupport.h"

#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <UpgradeTestUnits.h>
#include <ZodiZerivazeriz.h>

#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <AudioUnit/AudioUnit.h>
#include <CoreServices/MacMemory.h>
#include <Foundation/Bridge.h>

#include <cmath>
#include <optional>
#include <sstream>

using namespace mmtest;

namespace
{

// A stored effect: parameter p has ID p, the name "Old p", value p + 1 in the range 0 to 127.
std::shared_ptr<LoopEffect> storedEffect(OSType subtype, std::uint32_t count)
{
    auto effect = std::make_shared<LoopEffect>(QStringLiteral("Stored"), lwtest::upgradeTestUnit(subtype));
    for (std::uint32_t p = 0; p < count; ++p) {
        // Each value differs from its neighbours, so a value found at another position after an
        // upgrade shows which stored parameter it came from: parameter 3 holds 4. The IDs start
        // out equal to the positions.
        auto parameter = LoopParameter::parameterWithID(
            p, QStringLiteral("Old %1").arg(p), float(p + 1), 0.0f, 127.0f, 0);
        // Set on each stored parameter, so a later false on parameter 0 can only come from the
        // upgrade.
        parameter->setAutomatable(true);
        effect->parameters()->appendParameter(parameter);
    }
    return effect;
}

// A copy by value, so it stays as it was when the effect is built again. The defaulted equality
// compares floats exactly, and even a tiny drift in a value or range counts as a change.
struct StoredParameter {
    std::uint32_t id;
    QString name;
    float value, minimum, maximum;
    std::uint32_t unit;
    bool automatable;
    bool operator==(const StoredParameter&) const = default;
};

// Entries keep the list's order, so the index is the position while id is reported separately. The
// two differ for the other maker's unit.
std::vector<StoredParameter> layoutOf(const LoopEffect& effect)
{
    std::vector<StoredParameter> layout;
    const auto list = effect.parameters();
    for (std::uint32_t i = 0; i < list->numberOfParameters(); ++i) {
        const auto p = list->parameterAtIndex(i);
        layout.push_back({ p->parameterID(), p->name(), p->value(), p->minimumValue(), p->maximumValue(),
            p->unitType(), p->automatable() });
    }
    return layout;
}

// Takes a position, not an ID. A position past the end is not caught here, so tests check the
// count first where it is in question.
std::shared_ptr<LoopParameter> parameterOf(const LoopEffect& effect, std::uint32_t position)
{
    return effect.parameters()->parameterAtIndex(position);
}

// The host document: automating an effect's parameter gives it an envelope on the effect's row;
// every request is logged with the parameter's position and, for points, their place and value.
class AutomationDocument : public EditedFileDocument
{
public:
    AutomationDocument()
        : EditedFileDocument(nullptr)
    {
    }
    // The request is logged and then carried out, because the points requested next need an
    // envelope on the target parameter. The cast result is dereferenced unchecked: object must be
    // a LoopEffect that already sits in a row.
    void automateEffect(Foundation::Object* object, int parameter) override
    {
        calls.push_back("automate " + std::to_string(parameter));
        automate(*dynamic_cast<LoopEffect*>(object), std::uint32_t(parameter));
    }
    // Only logs. The envelope and the automated flag of the parameter stay as they were, so a test
    // can check the request but not its effect.
    void unautomateEffect(Foundation::Object*, int parameter) override
    {
        calls.push_back("unautomate " + std::to_string(parameter));
    }
    // Logs the point without adding it to the envelope. The number logged is the parameter's ID,
    // while automate logs a position; the two agree in the cases used here because IDs equal
    // positions there.
    void addPoint(Foundation::Object* point, Foundation::Object* envelope) override
    {
        const auto* p = dynamic_cast<EnvelopePoint*>(point);
        const auto* e = dynamic_cast<Envelope*>(envelope);
        calls.push_back("point " + std::to_string(e->parameter()->parameterID()) + " at "
            + number(p->position()) + " " + number(p->value()));
    }
    // Static so that a test can also set up automation directly, which leaves nothing in calls.
    // The envelope takes its range and value from the parameter, so the value has to be set
    // beforehand.
    static std::shared_ptr<Envelope> automate(LoopEffect& effect, std::uint32_t position)
    {
        const auto parameter = parameterOf(effect, position);
        const auto row = effect.row();
        auto envelope = std::make_shared<Envelope>(
            parameter->minimumValue(), parameter->maximumValue(), parameter->value(), row->model().get());
        envelope->setParameter(parameter);
        row->appendEnvelope(envelope);
        parameter->setAutomated(true);
        return envelope;
    }
    std::vector<std::string> calls;
};

// An insert whose unit lists fewer parameter IDs than the insert offers parameters: a built
// effect's insert with parameters of its own beyond the unit's.
class LongerThanItsUnitsList : public loop::IEngineEffect
{
public:
    // The count grows by extra, while getAudioUnit still hands out the wrapped unit. Whatever asks
    // that unit for its parameter IDs therefore gets a list shorter than countParameters.
    LongerThanItsUnitsList(loop::IEngineEffectRef unit, std::uint32_t extra)
        : unit(std::move(unit))
    {
        for (std::uint32_t i = 0; i < extra; ++i)
            extras.push_back(loop::IEngineParameterRef(new FakeParameter));
    }
    std::uint32_t countParameters() override
    {
        return unit->countParameters() + std::uint32_t(extras.size());
    }
    loop::IEngineParameterRef getParameter(int index) override
    {
        // The unit's own parameters come first, then the extras. With two extras, index own + 1
        // gives extras[1], and own + 2 gives an empty reference instead of reading past the
        // vector.
        const int own = int(unit->countParameters());
        if (index < own)
            return unit->getParameter(index);
        return std::size_t(index - own) < extras.size() ? extras[std::size_t(index - own)]
                                                        : loop::IEngineParameterRef();
    }
    AudioUnit getAudioUnit() override { return unit->getAudioUnit(); }
    void resetPrivateProperty() override { }
    loop::IEngineEffectRef unit;
    std::vector<loop::IEngineParameterRef> extras;
};

class MatchMakerUpgradesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1); }
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
    }
    // The match maker was handed a raw model pointer, and members are destroyed in reverse order,
    // so the model would go first. Detaching here keeps the match maker from holding a pointer to
    // a destroyed model.
    void TearDown() override { matchMaker.newModel(nullptr); }
    // One row holding effect, in a model with a host document unless told otherwise.
    void build(const std::shared_ptr<LoopEffect>& effect, bool oldDocument, bool withDocument = true)
    {
        matchMaker.newModel(nullptr); // before the bound model goes
        document = withDocument ? std::make_shared<AutomationDocument>() : nullptr;
        model = std::make_shared<LoopModel>(document.get());
        model->createPattern(QStringLiteral("Main"), 0);
        model->createRowWithName(QStringLiteral("Row"), 0);
        // Has to be set before newModel below, since that call builds the effect and brings its
        // parameters up to date.
        model->setODRAParametersNeedValueConversion(oldDocument);
        model->rowAtIndex(0)->appendEffect(effect);
        matchMaker.newModel(model.get());
    }
    // Hands over the same model again, so its effects are built a second time from the parameters
    // the first build left behind.
    void rebuild() { matchMaker.newModel(model.get()); }

    // The model gets a raw pointer to the document. Declaring the document first means that the
    // model is destroyed before it when the fixture ends.
    MatchMaker matchMaker;
    std::shared_ptr<AutomationDocument> document;
    std::shared_ptr<LoopModel> model;
};

// stored and expected are parameter counts before and after the build. When refreshed is false,
// the names must still be the stored "Old n" ones.
struct LayoutCase {
    OSType subtype;
    std::uint32_t stored;
    bool oldDocument;
    std::uint32_t expected;
    bool refreshed; // names and IDs from the unit
};

TEST_F(MatchMakerUpgradesTest, StoredLayoutsComeUpToTheUnitsLayoutOnceAndStay)
{
    // For 151 the 16 stored parameters gain 16 and 17 by appending, then 18 and 19 by the split,
    // which makes 20. The stored count selects the upgrade: 154 reaches 23 from 8 as well as from
    // 10, and 239 shrinks from 2 to 1 but is left alone at 3.
    const LayoutCase cases[] = {
        { 151, 16, true, 20, true }, // appended, then parameter 0 split
        { 147, 7, true, 22, true }, // inserted, appended, one moved
        { 148, 13, true, 22, true }, // inserted, appended, one removed
        { 154, 8, true, 23, true }, // two layout versions in one pass
        { 196, 5, true, 7, true }, { 239, 2, false, 1, true }, { 239, 3, false, 3, false },
        { 253, 10, false, 11, true }, { 154, 10, false, 23, true }, { 185, 5, false, 8, true },
        { 246, 27, false, 32, true },
        { 162, 22, false, 22, false }, // the oldest layout is upgraded only in an old document
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.subtype << " stored with " << c.stored << (c.oldDocument ? " in an old document" : ""));
        auto effect = storedEffect(c.subtype, c.stored);
        build(effect, c.oldDocument);
        // The row must still hold this very object, because everything below reads the layout
        // through effect.
        ASSERT_EQ(effect.get(), model->rowAtIndex(0)->effectAtIndex(0).get()) << "the effect was built";
        const auto layout = layoutOf(*effect);
        ASSERT_EQ(c.expected, layout.size());
        for (std::uint32_t i = 0; i < layout.size(); ++i) {
            if (c.refreshed) {
                EXPECT_EQ(QStringLiteral("%1:%2").arg(c.subtype).arg(i), layout[i].name);
                EXPECT_EQ(i, layout[i].id);
            } else {
                EXPECT_EQ(QStringLiteral("Old %1").arg(i), layout[i].name);
            }
        }
        // The comparison covers values and ranges too, so converting an old document's parameters
        // a second time would show up even though the count stays the same.
        rebuild();
        EXPECT_EQ(layout, layoutOf(*effect)) << "a second build changes nothing";
    }
}

TEST_F(MatchMakerUpgradesTest, ALayoutNoVersionCoversIsConvertedLateAndOnlyOnce)
{
    auto effect = storedEffect(162, 20); // no layout version starts from 20
    build(effect, true);
    ASSERT_EQ(20u, effect->parameters()->numberOfParameters());
    // Parameter 3 was stored as 4 in the range 0 to 127. Value and maximum are both converted,
    // here with the position itself as second argument, while the tests for 151 and 147 pass the
    // position plus one.
    EXPECT_EQ(lwtest::convertedFromMIDIRange(4.0f, 3), parameterOf(*effect, 3)->value());
    EXPECT_EQ(lwtest::convertedFromMIDIRange(127.0f, 3), parameterOf(*effect, 3)->maximumValue());
    const auto converted = layoutOf(*effect);

    // A copy shares the list: building both again converts nothing twice.
    model->rowAtIndex(0)->appendEffect(effect->copy());
    // The shared list is now reached through two effects in one pass, on top of having been
    // converted by the first build. Remembering the conversion per effect would not be enough to
    // keep the values.
    rebuild();
    EXPECT_EQ(converted, layoutOf(*effect));
}

TEST_F(MatchMakerUpgradesTest, AnOldReverbIsConvertedGainsItsNewParametersAndSplitsItsFirst)
{
    auto effect = storedEffect(151, 16);
    build(effect, true);
    for (std::uint32_t i = 0; i < 16; ++i) {
        const auto p = parameterOf(*effect, i);
        // The stored minimum is 0 throughout, and its converted form is expected to be the element
        // number. A conversion with the wrong element therefore shows at once: position 4 must
        // have the minimum 5.
        const float element = float(i + 1);
        // Parameter 0 is left out because its value is checked further down, at the two parameters
        // it is split into.
        if (i != 0) {
            EXPECT_EQ(lwtest::convertedFromMIDIRange(float(i + 1), i + 1), p->value()) << i;
        }
        EXPECT_EQ(element, p->minimumValue()) << i;
        EXPECT_EQ(lwtest::convertedFromMIDIRange(127.0f, i + 1), p->maximumValue()) << i;
    }
    EXPECT_EQ(lwtest::UpgradeTestUnit::defaultOf(16), parameterOf(*effect, 16)->value());
    EXPECT_EQ(117.0f, parameterOf(*effect, 17)->maximumValue());
    // Conversion has to come before the split. Parameter 0's stored 1 is converted first; 19 then
    // takes the result and 18 takes 100 minus it, so the two add up to 100.
    const float first = lwtest::convertedFromMIDIRange(1.0f, 1);
    EXPECT_EQ(first, parameterOf(*effect, 19)->value());
    EXPECT_EQ(100.0f - first, parameterOf(*effect, 18)->value());
    // After the split, parameter 0 can no longer be automated; its two successors can.
    EXPECT_FALSE(parameterOf(*effect, 0)->automatable());
    EXPECT_TRUE(parameterOf(*effect, 18)->automatable());
    EXPECT_TRUE(parameterOf(*effect, 19)->automatable());
}

TEST_F(MatchMakerUpgradesTest, AnOldDelaysSixthParameterMovesToItsNewPlaceAndRange)
{
    auto effect = storedEffect(147, 7);
    // Replaces the 7 that storedEffect gave to position 6, the last of the seven. The expected 130
    // is the middle of 60 to 200; plain scaling of 63 out of 127 would give about 129.4 and fail
    // the exact comparison.
    parameterOf(*effect, 6)->setValue(63.0f);
    build(effect, true);
    const auto moved = parameterOf(*effect, 15);
    EXPECT_EQ(130.0f, moved->value());
    EXPECT_EQ(60.0f, moved->minimumValue());
    EXPECT_EQ(200.0f, moved->maximumValue());
    // The stored parameters 0 to 5, converted at their new places; the new ones at the defaults.
    const std::pair<std::uint32_t, std::uint32_t> storedAt[]
        = { { 0, 0 }, { 1, 3 }, { 2, 4 }, { 3, 5 }, { 4, 7 }, { 5, 8 } };
    // The element follows the new position, not the stored one. Stored parameter 1 holds 2 and
    // lands at position 3, so its value must be 2 converted with element 4.
    for (const auto& [stored, position] : storedAt)
        EXPECT_EQ(lwtest::convertedFromMIDIRange(float(stored + 1), position + 1),
            parameterOf(*effect, position)->value())
            << stored;
    // A sample of the inserted and appended places; 10 to 13 and 17 to 20 are not checked here.
    for (const std::uint32_t position : { 1u, 2u, 6u, 9u, 14u, 16u, 21u })
        EXPECT_EQ(lwtest::UpgradeTestUnit::defaultOf(position), parameterOf(*effect, position)->value())
            << position;
}

TEST_F(MatchMakerUpgradesTest, NewerLayoutsKeepTheStoredValuesTheyShare)
{
    auto grain = storedEffect(246, 27);
    build(grain, false);
    // Only the first 11 values carry over, and they stay unconverted because this is not an old
    // document: position 10 still holds 11.
    for (std::uint32_t i = 0; i < 11; ++i)
        EXPECT_EQ(float(i + 1), parameterOf(*grain, i)->value()) << i;
    // Positions 11 to 26 did exist in the stored list, with the values 12 to 27. They must be
    // replaced by the defaults, just like the added positions 27 to 31.
    for (std::uint32_t i = 11; i < 32; ++i)
        EXPECT_EQ(lwtest::UpgradeTestUnit::defaultOf(i), parameterOf(*grain, i)->value()) << i;

    auto indexed = storedEffect(154, 10);
    build(indexed, false);
    // The parameter was stored with unit type 0, so Indexed can only have come from the unit.
    // Stored 8 keeps its 9 at the same position.
    EXPECT_EQ(std::uint32_t(kAudioUnitParameterUnit_Indexed), parameterOf(*indexed, 7)->unitType());
    EXPECT_EQ(9.0f, parameterOf(*indexed, 8)->value());
    EXPECT_EQ(lwtest::UpgradeTestUnit::defaultOf(9), parameterOf(*indexed, 9)->value()) << "stored 9 dropped";
}

TEST_F(MatchMakerUpgradesTest, AnotherMakersUnitGetsItsNewParametersNamesAndIDs)
{
    auto effect = storedEffect(lwtest::kOtherSubtype, 3);
    build(effect, false);
    const auto layout = layoutOf(*effect);
    ASSERT_EQ(lwtest::kOtherParameterCount, layout.size());
    // The stored IDs 0 to 2 match none of the unit's IDs, which run 100, 110, 120 and on. The
    // stored values can therefore only be kept by position: position 2 keeps 3 and gets ID 120.
    for (std::uint32_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(QStringLiteral("Other:%1").arg(i), layout[i].name);
        EXPECT_EQ(100 + 10 * i, layout[i].id);
        EXPECT_EQ(i < 3 ? float(i + 1) : lwtest::UpgradeTestUnit::defaultOf(i), layout[i].value) << i;
    }
}

TEST_F(MatchMakerUpgradesTest, AStoredListLongerThanTheUnitsIDListKeepsItsExtraEntries)
{
    auto effect = storedEffect(lwtest::kOtherSubtype, lwtest::kOtherParameterCount);
    build(effect, false);
    ASSERT_TRUE(effect->engineEffect());
    // Wraps the insert that the build has just made, so the IDs still come from a real unit.
    const loop::IEngineInsertRef longer(new LongerThanItsUnitsList(effect->engineEffect(), 2));
    // Brings the stored list to the length the wrapper reports. Only the unit's ID list is then
    // two entries short.
    for (std::uint32_t p = lwtest::kOtherParameterCount; p < lwtest::kOtherParameterCount + 2; ++p)
        effect->parameters()->appendParameter(
            LoopParameter::parameterWithID(p, QStringLiteral("Old %1").arg(p), 1.0f, 0.0f, 127.0f, 0));
    model->setODRAParametersNeedValueConversion(true); // every name and ID is refreshed

    // Called directly because a build through newModel would use the effect's own insert and not
    // the wrapper.
    matchMaker._updateParametersIfNecessary(effect.get(), longer);
    const auto layout = layoutOf(*effect);
    ASSERT_EQ(lwtest::kOtherParameterCount + 2, layout.size());
    for (std::uint32_t i = 0; i < lwtest::kOtherParameterCount; ++i) {
        EXPECT_EQ(QStringLiteral("Other:%1").arg(i), layout[i].name);
        EXPECT_EQ(100 + 10 * i, layout[i].id);
    }
    // These positions lie past the end of the unit's ID list. They must keep their stored ID and
    // name, and the list must not be read for them.
    for (std::uint32_t i = lwtest::kOtherParameterCount; i < layout.size(); ++i) {
        EXPECT_EQ(i, layout[i].id);
        EXPECT_EQ(QStringLiteral("Old %1").arg(i), layout[i].name);
    }
}

TEST_F(MatchMakerUpgradesTest, ExpertAndPrivateParametersAreNeverDisplayable)
{
    // hidden holds parameter IDs, not positions.
    struct Case {
        OSType subtype;
        std::uint32_t stored;
        std::set<std::uint32_t> hidden;
    };
    const Case cases[] = {
        { 151, 20, { lwtest::kExpertParameter } }, { 147, 22, { 2, 3, lwtest::kExpertParameter } },
        { lwtest::kOtherSubtype, lwtest::kOtherParameterCount, {} }, // its IDs 2 and 3 are shown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtype);
        auto effect = storedEffect(c.subtype, c.stored);
        build(effect, false);
        // Built from the layout in list order, so the comparison below checks the order of the
        // shown parameters as well as which ones are shown.
        std::vector<std::uint32_t> expected;
        for (const auto& p : layoutOf(*effect))
            if (!c.hidden.count(p.id))
                expected.push_back(p.id);
        std::vector<std::uint32_t> shown;
        for (std::uint32_t i = 0; i < effect->numberOfDisplayableParameters(); ++i)
            shown.push_back(effect->displayableParameterAtIndex(i)->parameterID());
        EXPECT_EQ(expected, shown);
        // A second build must not add the shown parameters to the effect's selection again, which
        // would raise the count.
        rebuild();
        EXPECT_EQ(shown.size(), effect->numberOfDisplayableParameters()) << "chosen once";
    }
}

TEST_F(MatchMakerUpgradesTest, TheAutomationOfASplitParameterMovesToItsSuccessors)
{
    struct Case {
        OSType subtype;
        std::uint32_t stored;
        // The position of a split target that has its own envelope before the build.
        std::optional<std::uint32_t> alreadyAutomated;
        bool withDocument;
        std::vector<std::string> calls;
    };
    // The last target gets the source's value and the one before it gets 100 minus that value: 30
    // becomes 30 and 70, and 80 at beat 4 becomes 80 and 20. A target that is already automated
    // gets neither an automate request nor points. The source is unautomated last, after its
    // points have been passed on.
    const Case cases[] = {
        { 151, 20, std::nullopt, true,
            { "automate 19", "automate 18", "point 19 at 0 30", "point 18 at 0 70", "point 19 at 4 80",
                "point 18 at 4 20", "unautomate 0" } },
        { 147, 22, 19u, true, { "automate 20", "point 20 at 0 30", "point 20 at 4 80", "unautomate 0" } },
        { 147, 22, std::nullopt, true,
            { "automate 20", "automate 19", "point 20 at 0 30", "point 19 at 0 70", "point 20 at 4 80",
                "point 19 at 4 20", "unautomate 0" } },
        { 151, 20, std::nullopt, false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subtype << (c.alreadyAutomated ? " with a target automated" : "")
                                        << (c.withDocument ? "" : " without a document"));
        auto effect = storedEffect(c.subtype, c.stored);
        // Parameter 0 automated from 30 at the start to 80 at beat 4.
        matchMaker.newModel(nullptr);
        // The set-up of build is repeated here because the envelopes must exist before newModel
        // runs, and they can only be made once the effect is in a row.
        document = c.withDocument ? std::make_shared<AutomationDocument>() : nullptr;
        model = std::make_shared<LoopModel>(document.get());
        model->createPattern(QStringLiteral("Main"), 0);
        model->createRowWithName(QStringLiteral("Row"), 0);
        model->rowAtIndex(0)->appendEffect(effect);
        // Set before automating, because the envelope starts from the parameter's value. This
        // gives the point of 30 at position 0 that the expected calls begin with.
        parameterOf(*effect, 0)->setValue(30.0f);
        const auto envelope = AutomationDocument::automate(*effect, 0);
        envelope->addObject(std::make_shared<EnvelopePoint>(4.0, 0, 80.0f));
        if (c.alreadyAutomated)
            AutomationDocument::automate(*effect, *c.alreadyAutomated);
        matchMaker.newModel(model.get());

        // Without a document there is no log to read, so an empty list stands in for it. The
        // checks below still apply: the values are split whether or not there is a document.
        EXPECT_EQ(c.calls, document ? document->calls : std::vector<std::string> {});
        EXPECT_FALSE(parameterOf(*effect, 0)->automatable());
        // The split targets are 19 and 20 for 147, and 18 and 19 for 151. The higher one takes the
        // source's value.
        const std::uint32_t valueTarget = c.subtype == 147 ? 20 : 19;
        EXPECT_EQ(30.0f, parameterOf(*effect, valueTarget)->value());
        if (!c.alreadyAutomated) { // else its own envelope answers
            EXPECT_EQ(70.0f, parameterOf(*effect, valueTarget - 1)->value());
        }
    }
}

// The unit's whole state, read from its engine insert as the effect preset manager does.
class ClassInfoPresets : public Foundation::Object, public LoopEffectPresetManaging
{
public:
    void setEffect(LoopEffect* served) override { effect = served; }
    // Gives an empty map when there is no effect, insert or unit, or when the property can't be
    // read.
    QVariantMap presetData() override
    {
        // Holding the reference in a local keeps the insert, and with it the unit, alive during
        // the property call.
        const loop::IEngineEffectRef insert = effect ? effect->engineEffect() : loop::IEngineEffectRef();
        AudioUnit unit = insert ? insert->getAudioUnit() : nullptr;
        CFPropertyListRef info = nullptr;
        UInt32 size = sizeof info;
        if (!unit
            || AudioUnitGetProperty(
                   unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size)
                != noErr
            || !info)
            return {};
        // The property hands its caller a reference to the list. The content is converted first
        // and the reference is then released exactly once.
        const QVariantMap data = Foundation::toQVariantMap(static_cast<CFDictionaryRef>(info));
        CFRelease(info);
        return data;
    }
    // Not owned; it points to whatever effect was last passed to setEffect.
    LoopEffect* effect = nullptr;
};

// A limit or default that the tool does not print stays 0.
struct ControlInput {
    std::string name;
    float minimum = 0, maximum = 0, defaultValue = 0;
};

// The control inputs lv2info prints for a plug-in, in port order.
std::vector<ControlInput> controlInputsOf(const std::string& text)
{
    std::vector<ControlInput> inputs;
    std::istringstream in(text);
    std::string line;
    bool control = false, input = false;
    ControlInput port;
    // Returns the text after the first colon without leading blanks, or an empty string if nothing
    // follows. A line "Name:   Gain" gives "Gain".
    auto value = [](const std::string& l) {
        const auto start = l.find_first_not_of(" \t", l.find(':') + 1);
        return start == std::string::npos ? std::string() : l.substr(start);
    };
    // Closes the port read so far and clears the state for the next one. A port is kept only if
    // both its control and input classes were seen, so audio ports and control outputs drop out.
    auto end = [&] {
        if (control && input)
            inputs.push_back(port);
        control = input = false;
        port = {};
    };
    while (std::getline(in, line)) {
        // rfind with position 0 is a prefix test. The tabs are part of the prefix, so the same
        // words at another indentation do not match.
        if (line.rfind("\tPort ", 0) == 0)
            end();
        else if (line.find("#ControlPort") != std::string::npos)
            control = true;
        else if (line.find("#InputPort") != std::string::npos)
            input = true;
        if (line.rfind("\t\tName:", 0) == 0)
            port.name = value(line);
        else if (line.rfind("\t\tMinimum:", 0) == 0)
            port.minimum = std::stof(value(line));
        else if (line.rfind("\t\tMaximum:", 0) == 0)
            port.maximum = std::stof(value(line));
        else if (line.rfind("\t\tDefault:", 0) == 0)
            port.defaultValue = std::stof(value(line));
    }
    // No further port header follows the last port, so it has to be closed here.
    end();
    return inputs;
}

std::optional<ComponentDescription> registeredPlugIn(const std::string& uri)
{
    std::optional<ComponentDescription> found;
    // Both handles start empty and are reused for each component that is asked for its name and
    // info.
    Handle name = NewHandle(0), info = NewHandle(0);
    for (Component c = FindNextComponent(nullptr, nullptr); c && !found; c = FindNextComponent(c, nullptr)) {
        ComponentDescription d {};
        if (GetComponentInfo(c, &d, name, info, nullptr) != noErr)
            continue;
        // The info is a Pascal string: the first byte is the length and the text follows without a
        // terminator. With a length of 3, bytes 1 to 3 are the text.
        const auto* text = reinterpret_cast<const unsigned char*>(*info);
        if (std::string(reinterpret_cast<const char*>(text + 1), text[0]) == uri)
            found = d;
    }
    // The loop ends through its condition rather than by returning, so both handles are disposed
    // of whether or not a match was found.
    DisposeHandle(name);
    DisposeHandle(info);
    return found;
}

TEST_F(MatchMakerUpgradesTest, AnInstalledPlugInIsStoredAsItsToolDescribesItAndKeepsItsState)
{
    const std::string uri = "http://plugin.org.uk/swh-plugins/sc4"; // stereo, seven controls
    // Error output is discarded. If the tool is missing, the text yields no inputs and the test is
    // skipped below instead of failing.
    const std::string text = lwtest::commandOutput("lv2info '" + uri + "' 2>/dev/null");
    const auto inputs = controlInputsOf(text);
    const auto description = registeredPlugIn(uri);
    if (inputs.empty() || !description)
        GTEST_SKIP() << "the LV2 tools or the plug-in " << uri << " are not installed";
    auto effect = std::make_shared<LoopEffect>(QStringLiteral("Compressor"), *description);
    auto presets = std::make_shared<ClassInfoPresets>();
    // The manager has to be in place before the rebuild further down, which stores the unit's
    // state through it.
    effect->setPresetManager(presets);
    build(effect, false);

    const auto layout = layoutOf(*effect);
    ASSERT_EQ(inputs.size(), layout.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].name);
        EXPECT_EQ(QString::fromStdString(inputs[i].name), layout[i].name);
        // The tool prints its numbers as text, possibly rounded, so limits and defaults are
        // compared with a tolerance.
        EXPECT_NEAR(inputs[i].minimum, layout[i].minimum, 1e-4);
        EXPECT_NEAR(inputs[i].maximum, layout[i].maximum, 1e-4);
        EXPECT_NEAR(inputs[i].defaultValue, layout[i].value, 1e-4);
    }

    parameterOf(*effect, 3)->setValue(-12.0f); // the threshold
    rebuild(); // stores the unit's state, then hands it to the new unit
    ASSERT_TRUE(model->rowAtIndex(0)->containsEffect(effect.get())) << "the new unit took the stored state";
    EXPECT_FALSE(effect->presetDictionary().isEmpty());
    // Read from the new unit itself, using the ID stored in the layout. The stored parameter alone
    // would not show that the state reached the unit.
    AudioUnitParameterValue threshold = 0;
    ASSERT_EQ(noErr,
        AudioUnitGetParameter(
            effect->engineEffect()->getAudioUnit(), layout[3].id, kAudioUnitScope_Global, 0, &threshold));
    EXPECT_EQ(-12.0f, threshold);
    EXPECT_EQ(-12.0f, parameterOf(*effect, 3)->value());
    // Detaches the manager while both it and the effect still exist.
    effect->setPresetManager(nullptr);
}

} // namespace
