// The output buses' list of hardware output layouts, from which the engine sizes its main bus,
// and the engine mixer's output buses that the buses end on.

#include "EngineTestSupport.h"

#include "CEngineOutputBus.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace
{

using loop::CEngineOutputBus;

// The record is zeroed first, so it announces no channel descriptions and the fixed-size struct is
// the whole layout.
AudioChannelLayout layoutOf(AudioChannelLayoutTag tag, AudioChannelBitmap bitmap)
{
    AudioChannelLayout layout {};
    layout.mChannelLayoutTag = tag;
    layout.mChannelBitmap = bitmap;
    return layout;
}

TEST(CEngineOutputBusLayouts, ChannelCountsByTagAndBitmap)
{
    // The list is static and shared by the whole process, so it is emptied here and again at the
    // end to keep layouts from leaking between tests.
    CEngineOutputBus::freeOutputChannelLayouts();
    EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(0), 6u); // the 5.1 default
    EXPECT_EQ(CEngineOutputBus::numberOfOutputChannelLayouts(), 1u);
    EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(1), 2u); // past the end

    struct Case {
        AudioChannelLayoutTag tag;
        AudioChannelBitmap bitmap;
        std::uint32_t channels;
    };
    // For a bitmap the expected count reaches up to the highest set bit and includes the gaps:
    // 0b101 has two bits set but its top one is bit 2, giving 3, and 0b1011 gives 4. An empty
    // bitmap gives 0. The last tag carries 4 in its low half, where Core Audio keeps a tag's
    // channel count, yet it is expected to count as 2.
    const Case cases[] = {
        { kAudioChannelLayoutTag_UseChannelBitmap, 0b101, 3 },
        { kAudioChannelLayoutTag_UseChannelBitmap, 0b1011, 4 },
        { kAudioChannelLayoutTag_UseChannelBitmap, 0b111111, 6 },
        { kAudioChannelLayoutTag_UseChannelBitmap, 0, 0 }, { kAudioChannelLayoutTag_Stereo, 0, 2 },
        { kAudioChannelLayoutTag_MPEG_5_1_D, 0, 6 },
        { (102U << 16) | 4, 0, 2 }, // a tag the buses do not place
    };
    for (const Case& c : cases) {
        CEngineOutputBus::addOutputChannelLayout(layoutOf(c.tag, c.bitmap));
        EXPECT_EQ(CEngineOutputBus::numberOfOutputChannelLayouts(), 1u); // the last one added alone
        EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(0), c.channels) << c.bitmap;
    }
    CEngineOutputBus::freeOutputChannelLayouts();
}

// AudioChannelLayout declares room for one description, so a longer record needs a byte buffer
// sized from the offset of the array. A plain struct copy would lose the second and third
// descriptions, which is why the layout is handed over by reference to the full record.
TEST(CEngineOutputBusLayouts, CopiesTheDescriptionsThatFollowTheRecord)
{
    // A record with three descriptions laid out after it, as callers build them.
    std::vector<std::byte> storage(
        offsetof(AudioChannelLayout, mChannelDescriptions) + 3 * sizeof(AudioChannelDescription));
    auto* layout = reinterpret_cast<AudioChannelLayout*>(storage.data());
    layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelBitmap;
    layout->mChannelBitmap = 0b111;
    layout->mNumberChannelDescriptions = 3;
    CEngineOutputBus::addOutputChannelLayout(*layout);
    storage.assign(storage.size(), std::byte { 0xFF }); // the list keeps its own copy
    EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(0), 3u);
    CEngineOutputBus::freeOutputChannelLayouts();
}

struct MixerBus {
    UInt32 first = 0, channels = 0;
    bool operator==(const MixerBus&) const = default;
};

// A failed query is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller then compares whatever the record holds, zeros by default.
MixerBus infoOf(loop::CEngine& engine, QZOutputBus* bus)
{
    MixerBus info;
    EXPECT_EQ(QZMixerGetOutputBusInfo(engine.getMixer(), bus, &info.first, &info.channels), 0);
    return info;
}

class EngineMixerBusTests : public testing::Test
{
protected:
    // This runs before the first fixture object exists, so the device is already chosen when the
    // member below constructs an engine.
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }

    // Each test gets a fresh engine, so the mixer buses one test creates cannot satisfy a lookup
    // in another.
    loop::CEngineRef engine { new loop::CEngine() };
};

TEST_F(EngineMixerBusTests, LookupsReuseMatchingOrContainingBusesAndCreateOnlyWhereNoneForbids)
{
    // On a new engine this lookup creates the bus over channels 0 to 5 that the cases below are
    // measured against.
    QZOutputBus* whole = engine->getQZOutputBusFor(0, 6, false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(infoOf(*engine, whole), (MixerBus { 0, 6 }));

    struct Case {
        UInt32 first, channels;
        bool exclusive;
        bool givesWhole;
    };
    // A shared lookup accepts a bus that holds its whole range: 2+2 covers channels 2 and 3,
    // inside 0 to 5. An exclusive one does not settle for a containing bus, and the overlap
    // prevents a new one, so it gets null. 0+8 reaches channel 7, which the existing bus does not
    // hold, and is refused even though it is shared.
    const Case cases[] = {
        { 0, 6, false, true }, { 0, 2, false, true }, // contained
        { 2, 2, false, true }, // contained
        { 4, 2, false, true }, // contained
        { 2, 2, true, false }, // inside another bus: never a bus of its own
        { 0, 2, true, false }, // same start, other width
        { 0, 8, false, false }, // wider than the bus that starts there
    };
    for (const Case& c : cases) {
        QZOutputBus* bus = engine->getQZOutputBusFor(c.first, c.channels, c.exclusive);
        EXPECT_EQ(bus == whole, c.givesWhole) << c.first << "+" << c.channels;
        if (!c.givesWhole) {
            EXPECT_EQ(bus, nullptr) << c.first << "+" << c.channels;
        }
    }
    UInt32 count = 0;
    QZMixerCountOutputBusses(engine->getMixer(), &count);
    // The refused lookups must leave nothing behind in the mixer, and the reused ones must add
    // nothing.
    EXPECT_EQ(count, 1u);
}

// With no bus in the way, a range that starts at channel 0 may exceed the current mix, which grows
// to hold it. The next test shows that a range starting past the mix does not get this treatment.
TEST_F(EngineMixerBusTests, WideBusAtChannelZeroWidensTheMix)
{
    QZOutputBus* bus = engine->getQZOutputBusFor(0, 8, false);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(infoOf(*engine, bus), (MixerBus { 0, 8 }));
    EXPECT_GE(enginetest::mixChannels(*engine), 8u);
}

TEST_F(EngineMixerBusTests, RangeBeyondTheMixGivesNoBus)
{
    EXPECT_EQ(engine->getQZOutputBusFor(6, 2, false), nullptr);
    UInt32 count = 0;
    QZMixerCountOutputBusses(engine->getMixer(), &count);
    EXPECT_EQ(count, 0u);
}

TEST_F(EngineMixerBusTests, MasterEffectsBypassAtOnceWhileStoppedAndSurviveAFormatChange)
{
    QZModuleChain* chain = nullptr;
    ASSERT_EQ(QZMixerGetPreLevelInserts(engine->getMixer(), &chain), 0);
    Boolean bypassed = false;
    // The engine was never started, so the bypass has to be readable straight after the call,
    // without a render cycle and in spite of the nonzero second argument.
    engine->setMasterEffectsBypass(true, 16.0);
    QZModuleChainGetBypassForChain(chain, &bypassed);
    EXPECT_TRUE(bypassed);

    engine->setMasterEffectsOnSurround(true);
    // The two calls form a pair around a format change, in this order. No format really changes
    // between them here; the bypass set earlier must still hold afterwards.
    engine->prepareMasterInsertsForFormatChange();
    engine->reapplyMasterInserts();
    QZModuleChainGetBypassForChain(chain, &bypassed);
    EXPECT_TRUE(bypassed);
    engine->setMasterEffectsBypass(false, 0.0);
    QZModuleChainGetBypassForChain(chain, &bypassed);
    EXPECT_FALSE(bypassed);
    EXPECT_EQ(engine->getMixTailTime(false), 0.0); // no bus, no master effect
}

} // namespace
