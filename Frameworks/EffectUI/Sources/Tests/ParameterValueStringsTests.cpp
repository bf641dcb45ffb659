// Value names and counts of indexed and on/off effect parameters, from the engine's instance of
// the effect, with the fallbacks when there is no engine, no instance or no names.

#include "LoopParameter+AUExtras.h"

#include "EffectEngineFakes.h"

#include <CNSExceptionBridge.h>
#include <LoopEffect.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>

#include <AudioUnit/AudioUnitProperties.h>
#include <Foundation/Exception.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

namespace
{

// Short names for the three unit types used below; the kGeneric row shows that a unit which is
// neither indexed nor boolean is counted but gets no names.
constexpr std::uint32_t kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr std::uint32_t kBoolean = kAudioUnitParameterUnit_Boolean;
constexpr std::uint32_t kGeneric = kAudioUnitParameterUnit_Generic;

// Fixture that keeps two parameter lists in step: those of the effect under test and those of the
// fake engine effect. parameter() extends both by one entry, and withEngine() connects them. A
// test that skips withEngine(), or does half of it by hand, gets one of the fallback or failure
// cases.
class ParameterValueStringsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        m_effect = std::make_shared<LoopEffect>(
            QStringLiteral("Unit"), ComponentDescription { 'aufx', 'test', 'lwts', 0, 0 });
    }

    // A parameter of the effect whose engine parameter answers names (or none).
    std::shared_ptr<LoopParameter> parameter(std::uint32_t unit, float minimum, float maximum,
        std::optional<QStringList> names, bool withEngineParameter = true)
    {
        // The ID is the current length of the list, so the first parameter gets 0, the second 1,
        // and each ID equals its position in both lists.
        auto made = LoopParameter::parameterWithID(m_effect->parameters()->numberOfParameters(),
            QStringLiteral("P"), minimum, minimum, maximum, unit);
        m_effect->parameters()->appendParameter(made);
        // A null entry is still appended when no engine parameter is wanted, so later parameters
        // keep the same index on both sides.
        m_engineParameters.emplace_back(
            withEngineParameter ? new effectfakes::Parameter(std::move(names)) : nullptr);
        m_engine->parameters.push_back(loop::IEngineParameterRef(m_engineParameters.back()));
        return made;
    }
    // Supplies both things a lookup needs: a configuration that has an engine, and the effect's
    // own instance in it.
    void withEngine()
    {
        m_configuration = effectfakes::configurationWithEngine(loop::IEngineRef(new effectfakes::Engine()));
        m_effect->setEngineInsert(loop::IEngineInsertRef(m_engineEffect.get()));
    }

    std::shared_ptr<LoopEffect> m_effect;
    effectfakes::Effect* m_engine = new effectfakes::Effect();
    // Initialised from m_engine, which must therefore stay declared above it: members are
    // initialised in the order of declaration.
    loop::IEngineEffectRef m_engineEffect { m_engine };
    // Plain pointers to the fakes, in order of creation, so a test can read counters such as
    // namesCopied; null where no engine parameter was made.
    std::vector<effectfakes::Parameter*> m_engineParameters;
    std::shared_ptr<Configuration> m_configuration = Configuration::create();
};

TEST_F(ParameterValueStringsTest, EngineNamesAndRanges)
{
    withEngine();
    // Without names the count is the range with both ends included: 0 to 4 gives 5, 0 to 10 gives
    // 11. The range 0 to 65535 has 65536 values, which would become 0 in 16 bits, so the limit of
    // 32767 has to come first. Off and On stand in for a boolean whose names are absent or an
    // empty list, even when its range is reversed.
    const struct {
        std::uint32_t unit;
        float minimum, maximum;
        std::optional<QStringList> names;
        std::optional<QStringList> strings;
        int count;
    } cases[] = {
        { kIndexed, 0, 4, std::nullopt, std::nullopt, 5 },
        { kIndexed, 0, 2, QStringList { "Low", "Mid", "High" }, QStringList { "Low", "Mid", "High" }, 3 },
        { kBoolean, 0, 1, QStringList { "Bypass", "Active" }, QStringList { "Bypass", "Active" }, 2 },
        { kBoolean, 0, 1, std::nullopt, QStringList { "Off", "On" }, 2 },
        { kBoolean, 0, 1, QStringList {}, QStringList { "Off", "On" }, 2 },
        { kGeneric, 0, 10, std::nullopt, std::nullopt, 11 },
        { kIndexed, 0, 39999, std::nullopt, std::nullopt, 32767 }, // limited before the 16-bit cut
        { kIndexed, 0, 65535, std::nullopt, std::nullopt, 32767 },
        { kIndexed, 2.5f, 4.9f, std::nullopt, std::nullopt, 3 }, // truncated toward zero
        { kIndexed, 0, -1, std::nullopt, std::nullopt, 0 }, // no values: the fallback
        { kBoolean, 0, -1, std::nullopt, QStringList { "Off", "On" }, 2 },
    };
    // The parameters pile up on one effect, so each case also looks up an index one higher than
    // the last.
    for (const auto& c : cases) {
        const auto p = parameter(c.unit, c.minimum, c.maximum, c.names);
        EXPECT_EQ(c.strings, indexedParameterValueStrings(*p)) << c.maximum;
        EXPECT_EQ(c.count, numberOfIndexedValues(*p)) << c.maximum;
    }
}

TEST_F(ParameterValueStringsTest, NamesAreFetchedOncePerParameter)
{
    withEngine();
    const auto p = parameter(kIndexed, 0, 1, QStringList { "A", "B" });
    ASSERT_TRUE(indexedParameterValueStrings(*p));
    ASSERT_TRUE(indexedParameterValueStrings(*p));
    // The second call is answered from the strings stored on the parameter, so the engine's names
    // are copied once.
    EXPECT_EQ(1, m_engineParameters.back()->namesCopied);
    EXPECT_EQ(QStringList({ "A", "B" }), p->indexedValueStrings());
}

TEST_F(ParameterValueStringsTest, WithoutAnEngineTheFallbacksAnswer)
{
    // withEngine() is not called, so the names X and Y held by the fakes must not appear. The
    // boolean still counts 2 from its fallback names, while the indexed one counts 0 rather than
    // the 5 its range would give.
    const auto toggle = parameter(kBoolean, 0, 1, QStringList { "X", "Y" });
    const auto choice = parameter(kIndexed, 0, 4, QStringList { "X", "Y" });
    EXPECT_EQ(QStringList({ "Off", "On" }), indexedParameterValueStrings(*toggle));
    EXPECT_EQ(2, numberOfIndexedValues(*toggle));
    EXPECT_EQ(std::nullopt, indexedParameterValueStrings(*choice));
    EXPECT_EQ(0, numberOfIndexedValues(*choice));
}

TEST_F(ParameterValueStringsTest, AMissingEngineInstanceFailsTheCountButNotTheNames)
{
    // Only half of withEngine(): there is an engine, but the effect has no instance in it.
    m_configuration = effectfakes::configurationWithEngine(loop::IEngineRef(new effectfakes::Engine()));
    const auto toggle = parameter(kBoolean, 0, 1, std::nullopt);
    EXPECT_EQ(QStringList({ "Off", "On" }), indexedParameterValueStrings(*toggle));
    EXPECT_THROW(numberOfIndexedValues(*toggle), Foundation::Exception);

    // Now the instance exists, but the entry at this parameter's index is null, and the count must
    // throw for that as well.
    m_effect->setEngineInsert(loop::IEngineInsertRef(m_engineEffect.get()));
    const auto unmatched = parameter(kIndexed, 0, 4, std::nullopt, false);
    EXPECT_THROW(numberOfIndexedValues(*unmatched), Foundation::Exception);
}

} // namespace
