// The output buses' list of hardware output layouts, from which the engine sizes its main bus,
// and the engine mixer's output buses that the buses end on.

#include "EngineTestSupport.h"

#include "CEngineOutputBus.h"
#include "CEngineTrack.h"
#include "EngineDecibels.h"
#include "OfflineMixRender.h"
#include "RawStripValues.h"

#include "CException.h"

#include <AudioUnit/AudioUnit.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace
{

using loop::CEngineOutputBus;

AudioChannelLayout layoutOf(AudioChannelLayoutTag tag, AudioChannelBitmap bitmap)
{
    AudioChannelLayout layout {};
    layout.mChannelLayoutTag = tag;
    layout.mChannelBitmap = bitmap;
    return layout;
}

TEST(CEngineOutputBusLayouts, ChannelCountsByTagAndBitmap)
{
    CEngineOutputBus::freeOutputChannelLayouts();
    EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(0), 6u); // the 5.1 default
    EXPECT_EQ(CEngineOutputBus::numberOfOutputChannelLayouts(), 1u);
    EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(1), 2u); // past the end

    struct Case {
        AudioChannelLayoutTag tag;
        AudioChannelBitmap bitmap;
        std::uint32_t channels;
    };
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
        EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutBitmap(0), c.bitmap);
    }
    EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutBitmap(1), 0u); // past the end
    CEngineOutputBus::freeOutputChannelLayouts();
}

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

MixerBus infoOf(loop::CEngine& engine, QZOutputBus* bus)
{
    MixerBus info;
    EXPECT_EQ(QZMixerGetOutputBusInfo(engine.getMixer(), bus, &info.first, &info.channels), 0);
    return info;
}

class EngineMixerBusTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }

    loop::CEngineRef engine { new loop::CEngine() };
};

TEST_F(EngineMixerBusTests, LookupsReuseMatchingOrContainingBusesAndCreateOnlyWhereNoneForbids)
{
    QZOutputBus* whole = engine->getQZOutputBusFor(0, 6, false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(infoOf(*engine, whole), (MixerBus { 0, 6 }));

    struct Case {
        UInt32 first, channels;
        bool exclusive;
        bool givesWhole;
    };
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
    EXPECT_EQ(count, 1u);
}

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
    engine->setMasterEffectsBypass(true, 16.0);
    QZModuleChainGetBypassForChain(chain, &bypassed);
    EXPECT_TRUE(bypassed);

    engine->setMasterEffectsOnSurround(true);
    engine->prepareMasterInsertsForFormatChange();
    engine->reapplyMasterInserts();
    QZModuleChainGetBypassForChain(chain, &bypassed);
    EXPECT_TRUE(bypassed);
    engine->setMasterEffectsBypass(false, 0.0);
    QZModuleChainGetBypassForChain(chain, &bypassed);
    EXPECT_FALSE(bypassed);
    EXPECT_EQ(engine->getMixTailTime(false), 0.0); // no bus, no master effect
}

UInt32 engineTrackCount(loop::CEngine& engine)
{
    UInt32 count = 0;
    EXPECT_EQ(QZMixerCountTracks(engine.getMixer(), &count), 0);
    return count;
}

using BusRef = loop::CEngineOutputBusRef;

class OutputBusTests : public EngineMixerBusTests
{
protected:
    BusRef makeBus(std::uint32_t first, std::uint32_t channels)
    {
        return BusRef(new CEngineOutputBus(
            engine.get(), first, channels, engine->getQZOutputBusFor(first, channels, false)));
    }
};

TEST_F(OutputBusTests, ChannelAssignmentPlacesTheStripOnItsOutputs)
{
    struct Case {
        std::uint32_t first, channels;
        float pan; // NAN: the bus has no pan parameter
        std::uint32_t pannerMode;
    };
    const Case cases[] = {
        { 0, 2, 0.0f, '2chn' }, // stereo on the first pair
        { 0, 1, -100.0f, '12st' }, // mono on an even channel sits left
        { 1, 1, 100.0f, '12st' }, // and on an odd one right
        { 0, 6, 0.0f, '6chn' }, { 0, 4, NAN, '    ' }, // no pan stage for four channels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.first);
        const UInt32 tracksBefore = engineTrackCount(*engine);
        {
            BusRef bus = makeBus(c.first, c.channels);
            ASSERT_NE(bus->getSlaveTrack(), nullptr);
            EXPECT_NE(bus->getSubMixer(), nullptr);
            EXPECT_TRUE(bus->isConnected());
            EXPECT_EQ(bus->getNumChannels(), c.channels);
            EXPECT_EQ(bus->getFirstOutputChannel(), c.first);
            EXPECT_EQ(bus->getMixWidth(), 6u);
            EXPECT_EQ(engineTrackCount(*engine), tracksBefore + 1);
            EXPECT_EQ(bus->getPannerUIMode(), c.pannerMode);
            loop::IEngineParameterRef pan = bus->getParameterRef(1);
            if (std::isnan(c.pan)) {
                EXPECT_FALSE(pan);
            } else {
                ASSERT_TRUE(pan);
                EXPECT_FLOAT_EQ(pan->getCurrentValue(), c.pan);
            }
            EXPECT_TRUE(bus->getParameter(0)); // the bus level
            for (std::uint32_t kind = 11; kind <= 15; ++kind)
                EXPECT_FALSE(bus->getParameter(kind)) << kind;
        }
        // Gone with the bus: no strip stays behind in the engine mixer.
        EXPECT_EQ(engineTrackCount(*engine), tracksBefore);
    }
}

TEST_F(OutputBusTests, MeterLevelsRestAtTheFloorWhileMeteringIsOffAndRefuseBadRequests)
{
    BusRef bus = makeBus(0, 2);
    float levels[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    std::uint32_t count = 3;
    bus->getMeterLevels(&count, levels);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(levels[0], -96.0f);
    EXPECT_EQ(levels[2], -96.0f);
    EXPECT_EQ(levels[3], 1.0f); // nothing past the count asked

    count = 0;
    EXPECT_THROW(bus->getMeterLevels(&count, levels), rurize::CException);
    count = 2;
    EXPECT_THROW(bus->getMeterLevels(&count, nullptr), rurize::CException);

    bus->setMeteringEnabled(true);
    count = 2;
    bus->getMeterLevels(&count, levels);
    EXPECT_LE(count, 2u);
    for (std::uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(levels[i], -96.0f); // silence
}

TEST_F(OutputBusTests, SameChannelCountKeepsAConnectedStripAndReconnectsADisconnectedOne)
{
    BusRef bus = makeBus(0, 2);
    QZTrack* strip = bus->getSlaveTrack();
    bus->setNumChannels(2);
    EXPECT_EQ(bus->getSlaveTrack(), strip);

    bus->setMeteringEnabled(true);
    const UInt32 tracks = engineTrackCount(*engine);
    EXPECT_TRUE(bus->hasJacks());
    bus->disconnectOutputChannels();
    EXPECT_FALSE(bus->isConnected());
    EXPECT_FALSE(bus->hasJacks());
    EXPECT_EQ(bus->getSlaveTrack(), nullptr);
    EXPECT_EQ(engineTrackCount(*engine), tracks - 1);
    EXPECT_FALSE(bus->getParameter(0));
    EXPECT_EQ(bus->setPanAlgorithm(true), 0);

    bus->setNumChannels(2);
    EXPECT_TRUE(bus->isConnected());
    EXPECT_NE(bus->getSlaveTrack(), nullptr);
    EXPECT_EQ(engineTrackCount(*engine), tracks);
    EXPECT_TRUE(bus->getParameter(0));
}

TEST_F(OutputBusTests, ChannelGroupsCoverEveryHardwareOutput)
{
    BusRef bus = makeBus(0, 2);
    const auto groups = bus->getOutputChannelGroups();
    ASSERT_FALSE(groups.empty());
    std::uint32_t covered = 0;
    for (const auto& [first, channels] : groups) {
        EXPECT_GE(first, covered) << "overlapping groups";
        covered = first + channels;
    }
    EXPECT_GE(covered, engine->numberOfOutputJacks());
    EXPECT_EQ(groups.begin()->first, 0u);
}

std::uint32_t firstOf(const loop::IEngineTrackBaseRef& bus)
{
    return dynamic_cast<CEngineOutputBus&>(*bus).getFirstOutputChannel();
}

class EngineOutputBusTests : public EngineMixerBusTests
{
protected:
    void TearDown() override
    {
        CEngineOutputBus::freeOutputChannelLayouts();
        AudioNullDeviceSetOutputChannelCount(2);
    }
};

TEST_F(EngineOutputBusTests, MainBusIsMadeOnDemandAndGivesWayToAnExplicitBusOfAnotherWidth)
{
    CEngineOutputBus::freeOutputChannelLayouts(); // the 5.1 default
    loop::IEngineTrackBaseRef main = engine->getMainOutputBus();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->getNumChannels(), 6u);
    EXPECT_EQ(firstOf(main), 0u);
    EXPECT_EQ(engine->getMainOutputBus(), main);

    EXPECT_EQ(engine->newOutputBus(0), main); // same width: that same bus
    EXPECT_EQ(engine->getOutputBuses().size(), 1u);

    loop::CEngineRef other { new loop::CEngine() };
    loop::IEngineTrackBaseRef onDemand = other->getMainOutputBus();
    loop::IEngineTrackBaseRef stereo = other->newOutputBus(2);
    EXPECT_NE(stereo, onDemand);
    EXPECT_EQ(stereo->getNumChannels(), 2u);
    EXPECT_EQ(other->getMainOutputBus(), stereo);
    EXPECT_EQ(other->getOutputBuses().size(), 1u);
    EXPECT_EQ(dynamic_cast<CEngineOutputBus&>(*onDemand).getSlaveTrack(), nullptr); // left the mix
}

TEST_F(EngineOutputBusTests, DeletingTheMainBusHandsTheRoleOnAndNeverBackToTheDeletedBus)
{
    CEngineOutputBus::addOutputChannelLayout(layoutOf(kAudioChannelLayoutTag_Stereo, 0));
    loop::IEngineTrackBaseRef first = engine->newOutputBus(2);
    loop::IEngineTrackBaseRef second = engine->newOutputBus(2);
    ASSERT_EQ(engine->getMainOutputBus(), first);

    engine->deleteOutputBus(first);
    EXPECT_EQ(engine->getMainOutputBus(), second);
    engine->deleteOutputBus(second);
    EXPECT_TRUE(engine->getOutputBuses().empty());

    loop::IEngineTrackBaseRef fresh = engine->getMainOutputBus();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, second);
    EXPECT_EQ(firstOf(fresh), 0u);
    EXPECT_EQ(engine->getOutputBuses().size(), 1u);

    engine->deleteOutputBus({}); // nothing
    engine->deleteOutputBus(second); // no longer the engine's: nothing
    EXPECT_EQ(engine->getMainOutputBus(), fresh);
}

TEST_F(EngineOutputBusTests, NewBusesTakeTheFirstFreeChannels)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> existing; // first channels of 2-channel buses, in order
        std::uint32_t channels;
        std::uint32_t expectedFirst;
    };
    const std::uint32_t jacks = engine->numberOfOutputJacks();
    const Case cases[] = {
        { "first bus", {}, 2, 0 },
        { "after one pair, four channels", { 0 }, 4, jacks == 2 ? 0u : 4u },
        { "after two pairs, four channels", { 0, 2 }, 4, jacks == 2 ? 0u : 4u },
        { "a gap before the next bus", { 0, 4 }, 0, 2 },
        // A plain stereo device has only the one pair to give.
        { "after one pair", { 0 }, 0, jacks == 2 ? 0u : 2u },
    };
    CEngineOutputBus::addOutputChannelLayout(layoutOf(kAudioChannelLayoutTag_Stereo, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loop::CEngineRef fresh { new loop::CEngine() };
        for (std::uint32_t existing : c.existing) {
            loop::IEngineTrackBaseRef bus = fresh->newOutputBus(2);
            dynamic_cast<CEngineOutputBus&>(*bus).setFirstOutputChannel(existing);
        }
        std::uint32_t first = 99, channels = 2;
        fresh->findOutputChannelRange(first, channels);
        if (c.channels != 0)
            first = (first + c.channels - 1) / c.channels * c.channels;
        EXPECT_EQ(first, c.expectedFirst);
    }
}

// A device change takes every bus off its channels and gives them back; a bus taken off the device
// before stays off until it is given channels again.
TEST_F(EngineOutputBusTests, ADeviceChangeLeavesABusTakenOffTheDeviceOff)
{
    const loop::IEngineTrackBaseRef kept = engine->newOutputBus(2);
    const loop::IEngineTrackBaseRef taken = engine->newOutputBus(2);
    auto& keptBus = dynamic_cast<CEngineOutputBus&>(*kept);
    auto& takenBus = dynamic_cast<CEngineOutputBus&>(*taken);
    keptBus.setFirstOutputChannel(0);
    takenBus.setFirstOutputChannel(0);
    ASSERT_TRUE(keptBus.isConnected() && takenBus.isConnected());
    takenBus.disconnectOutputChannels();

    engine->setOutputDevice(AudioNullDeviceID(), kAudioUnitSubType_HALOutput);
    EXPECT_TRUE(keptBus.isConnected());
    EXPECT_FALSE(takenBus.isConnected());
    EXPECT_EQ(takenBus.getSlaveTrack(), nullptr);

    takenBus.setFirstOutputChannel(0);
    engine->setOutputDevice(0, kAudioUnitSubType_DefaultOutput);
    EXPECT_TRUE(keptBus.isConnected());
    EXPECT_TRUE(takenBus.isConnected());
}

TEST_F(OutputBusTests, BusBeyondTheDeviceOutputsStillMixesWithItsStripDisabled)
{
    // Every engine-mixer range is taken at channel 0 by another width, so no lookup finds one.
    QZOutputBus* taken = nullptr;
    ASSERT_EQ(QZMixerCreateOutputBus(engine->getMixer(), 0, 1, &taken), 0);
    BusRef bus = makeBus(8, 2);
    EXPECT_FALSE(bus->isConnected());
    EXPECT_FALSE(bus->hasJacks());
    EXPECT_NE(bus->getSlaveTrack(), nullptr);
    EXPECT_NE(bus->getSubMixer(), nullptr);
}

} // namespace

namespace
{

// A bus's meter reads its own channels, wherever the hardware range its strip feeds begins: a
// pair of its own (as a six-output device gives each stereo bus) or the whole six-channel block.
TEST_F(EngineOutputBusTests, MetersReadTheLevelsOnTheBusOwnChannels)
{
    struct Case {
        std::uint32_t first;
        UInt32 rangeFirst, rangeChannels; // the engine-mixer range the strip feeds
    };
    const Case cases[] = { { 0, 0, 2 }, { 2, 2, 2 }, { 4, 4, 2 }, { 4, 0, 6 } };
    enginetest::SampleSupplier levels { { std::vector<Float32>(8192, 0.5f),
        std::vector<Float32>(8192, 0.125f) } };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "bus at " << c.first << " on " << c.rangeFirst << "+" << c.rangeChannels);
        loop::CEngineRef fresh { new loop::CEngine() };
        fresh->setMixChannelCount(6);
        QZOutputBus* range = nullptr;
        ASSERT_EQ(QZMixerCreateOutputBus(fresh->getMixer(), c.rangeFirst, c.rangeChannels, &range), 0);
        loop::IEngineTrackBaseRef strip;
        {
            CEngineOutputBus* bus = new CEngineOutputBus(fresh.get(), c.first, 2, range);
            loop::IEngineTrackBaseRef owner(bus);
            ASSERT_EQ(bus->getQZOutputBus(), range);
            EXPECT_EQ(bus->getMixWidth(), 6u);
            EXPECT_EQ(bus->getPannerUIMode(),
                c.first == 4       ? std::uint32_t('56st')
                    : c.first == 2 ? std::uint32_t('34st')
                                   : std::uint32_t('2chn'));
            ASSERT_TRUE(bus->getParameterRef(1));
            EXPECT_FLOAT_EQ(bus->getParameterRef(1)->getCurrentValue(), 0.0f);
            bus->setMeteringEnabled(true);

            strip = fresh->newTrack({}, 2, owner);
            levels.installOn(dynamic_cast<loop::CEngineTrack&>(*strip), fresh->getEngineSampleRate());
            float meter[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
            std::uint32_t count = 4;
            const std::vector<Float32> mix
                = enginetest::renderOffline(*fresh, 4096, 6, [&] { bus->getMeterLevels(&count, meter); });
            for (UInt32 channel = 0; channel < 6; ++channel) {
                if (channel != c.first && channel != c.first + 1) {
                    EXPECT_EQ(enginetest::peakOf(mix, 6, channel), 0.0f) << channel;
                }
            }
            EXPECT_NEAR(
                enginetest::peakOf(mix, 6, c.first) / enginetest::peakOf(mix, 6, c.first + 1), 4.0f, 0.01f);

            // As many entries as the strip delivers values, up to those asked; on the block, the
            // entries past its last channel rest at the floor.
            ASSERT_EQ(count, std::min<std::uint32_t>(4, c.rangeChannels));
            EXPECT_NEAR(meter[0], loop::LinearToDB(0.5f), 0.1f);
            EXPECT_NEAR(meter[1], loop::LinearToDB(0.125f), 0.1f);
            for (std::uint32_t i = 2; i < count; ++i)
                EXPECT_EQ(meter[i], -96.0f) << i;
            fresh->deleteTrack(strip);
        }
    }
}

} // namespace

namespace
{

std::string fourCC(std::uint32_t code)
{
    const char text[] = { char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0 };
    return text;
}

// The device's stream configuration notices, counted; as in the program they reach the engine
// on the main loop, in the turn that counts them, after the engine's own change.
class DeviceNotices
{
public:
    DeviceNotices()
    {
        const CFRunLoopRef loop = CFRunLoopGetCurrent();
        EXPECT_EQ(AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof loop, &loop), noErr);
        EXPECT_EQ(AudioObjectAddPropertyListener(AudioNullDeviceID(), &kConfiguration, count, this), noErr);
    }
    ~DeviceNotices() { AudioObjectRemovePropertyListener(AudioNullDeviceID(), &kConfiguration, count, this); }

    // Gives the null device the change's width, moves the engine to the change's output and lets
    // the engine hear the device.
    struct Change {
        const char* name;
        UInt32 deviceChannels;
        AudioDeviceID device;
        OSType subtype;
    };
    bool apply(loop::CEngine& engine, const Change& change)
    {
        if (setDeviceChannels(change.deviceChannels) != noErr)
            return false;
        engine.setOutputDevice(change.device, change.subtype);
        return hear();
    }

private:
    // A changed width is noticed when the loop next turns.
    OSStatus setDeviceChannels(UInt32 channels)
    {
        m_due += channels != m_channels;
        m_channels = channels;
        return AudioNullDeviceSetOutputChannelCount(channels);
    }
    bool hear()
    {
        enginetest::spinMainLoop(30000, [this] { return m_heard >= m_due; });
        return m_heard >= m_due;
    }

    static constexpr AudioObjectPropertyAddress kConfiguration { kAudioDevicePropertyStreamConfiguration,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    static OSStatus count(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* self)
    {
        ++static_cast<DeviceNotices*>(self)->m_heard;
        return noErr;
    }

    enginetest::OverloadRecorder m_mainLoop; // the application and the hand-over to its loop
    UInt32 m_channels = 2;
    int m_due = 0;
    std::atomic<int> m_heard = 0;
};

// A device change takes every bus off the device and gives it back on a new strip: each keeps
// what it was given (its channels, level, pan, mute, solo, bypass, a panner mode chosen for it)
// on its own strip, not on another's, the preview keeps its volume, and the mix sounds as before.
TEST_F(EngineOutputBusTests, ADeviceChangeKeepsEveryBusSettingAndThePreviewVolume)
{
    DeviceNotices notices;
    ASSERT_TRUE(
        notices.apply(*engine, { "six outputs", 6, AudioNullDeviceID(), kAudioUnitSubType_HALOutput }));

    struct Setting {
        std::uint32_t kind;
        float value;
    };
    struct BusCase {
        std::uint32_t first, channels;
        std::vector<Setting> settings;
        std::uint32_t chosenMode; // 0: the bus's own
    };
    // Strips of the same features, which the mix engine pools and hands out again.
    const BusCase cases[] = {
        { 0, 6, { { 0, -6.0f }, { 1, 30.0f }, { 3, 1.0f } }, 'Lmno' }, // the main bus: the preview's
        { 4, 2, { { 0, -12.0f }, { 2, 1.0f }, { 4, 1.0f } }, 0 },
    };
    struct Bus {
        loop::IEngineTrackBaseRef strip;
        std::uint32_t mode;
        Float32 rawLevel;
        CEngineOutputBus& operator*() const { return dynamic_cast<CEngineOutputBus&>(*strip); }
    };
    std::vector<Bus> buses;
    for (const BusCase& c : cases) {
        Bus bus { engine->newOutputBus(c.channels), 0, 0.0f };
        (*bus).setFirstOutputChannel(c.first);
        ASSERT_TRUE((*bus).isConnected());
        for (const Setting& s : c.settings)
            bus.strip->getParameter(s.kind)->setCurrentValue(s.value);
        if (c.chosenMode)
            bus.strip->setPannerUIMode(c.chosenMode);
        bus.mode = bus.strip->getPannerUIMode();
        bus.rawLevel = enginetest::rawLevelOf((*bus).getSlaveTrack());
        buses.push_back(bus);
    }
    ASSERT_NE(buses[0].rawLevel, buses[1].rawLevel);
    engine->getPreviewTrack({})->getParameter(0)->setCurrentValue(-3.0f);

    enginetest::SampleSupplier tone { { std::vector<Float32>(8192, 0.5f),
        std::vector<Float32>(8192, 0.25f) } };
    auto heard = [&] {
        loop::IEngineTrackBaseRef preview = engine->getPreviewTrack({});
        tone.installOn(dynamic_cast<loop::CEngineTrack&>(*preview), engine->getEngineSampleRate());
        const UInt32 channels = enginetest::mixChannels(*engine);
        const std::vector<Float32> mix = enginetest::renderOffline(*engine, 4096, channels);
        std::vector<float> peaks;
        for (UInt32 channel = 0; channel < channels; ++channel)
            peaks.push_back(enginetest::peakOf(mix, channels, channel));
        return peaks;
    };
    const std::vector<float> before = heard();
    ASSERT_GT(*std::max_element(before.begin(), before.end()), 0.0f);

    const struct {
        DeviceNotices::Change change;
        bool rendersOffline; // not while a down mix serves a narrower device
    } changes[] = {
        { { "the default output", 6, 0, kAudioUnitSubType_DefaultOutput }, true },
        { { "a narrower device", 2, AudioNullDeviceID(), kAudioUnitSubType_HALOutput }, false },
        { { "a wider device", 8, 0, kAudioUnitSubType_DefaultOutput }, false },
    };
    for (const auto& [change, rendersOffline] : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(notices.apply(*engine, change));
        for (std::size_t b = 0; b < buses.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "bus at " << cases[b].first);
            loop::IEngineTrackBase& strip = *buses[b].strip;
            ASSERT_NE((*buses[b]).getSlaveTrack(), nullptr);
            EXPECT_EQ((*buses[b]).getFirstOutputChannel(), cases[b].first);
            EXPECT_EQ(strip.getNumChannels(), cases[b].channels);
            EXPECT_EQ(enginetest::rawLevelOf((*buses[b]).getSlaveTrack()), buses[b].rawLevel);
            EXPECT_EQ(fourCC(strip.getPannerUIMode()), fourCC(buses[b].mode));
            for (const Setting& s : cases[b].settings) {
                const float value
                    = s.kind == 4 ? float(strip.isBypassed()) : strip.getParameter(s.kind)->getCurrentValue();
                EXPECT_NEAR(value, s.value, 1e-3f) << "parameter " << s.kind;
            }
        }
        EXPECT_NEAR(engine->getPreviewTrack({})->getParameter(0)->getCurrentValue(), -3.0f, 1e-3f);
        if (rendersOffline) {
            const std::vector<float> after = heard();
            ASSERT_EQ(after.size(), before.size());
            for (std::size_t channel = 0; channel < before.size(); ++channel)
                EXPECT_NEAR(after[channel], before[channel], 1e-6f) << "channel " << channel;
        }
    }

    // Each bus's parameters reach its own strip.
    buses[0].strip->getParameter(0)->setCurrentValue(-9.0f);
    EXPECT_NE(enginetest::rawLevelOf((*buses[0]).getSlaveTrack()), buses[0].rawLevel);
    EXPECT_EQ(enginetest::rawLevelOf((*buses[1]).getSlaveTrack()), buses[1].rawLevel);
}

// Two pairs on a stereo device: a device change gives the first pair a wider range, so the
// tracks routed to it, the preview among them, are unplugged and plugged in again, and the
// preview is made again at another width. Each keeps what it was given.
TEST_F(EngineOutputBusTests, TracksOnABusTheDeviceResizesAndThePreviewKeepTheirSettings)
{
    DeviceNotices notices;
    CEngineOutputBus::addOutputChannelLayout(layoutOf(kAudioChannelLayoutTag_Stereo, 0));
    ASSERT_TRUE(
        notices.apply(*engine, { "two outputs", 2, AudioNullDeviceID(), kAudioUnitSubType_HALOutput }));
    const loop::IEngineTrackBaseRef main = engine->newOutputBus(2);
    const loop::IEngineTrackBaseRef pair = engine->newOutputBus(2);
    dynamic_cast<CEngineOutputBus&>(*pair).setFirstOutputChannel(2);

    const loop::IEngineTrackBaseRef row = engine->newTrack({}, 2, main);
    const struct {
        std::uint32_t kind;
        float value;
    } settings[] = { { 0, -9.0f }, { 1, -40.0f }, { 2, 1.0f } };
    for (const auto& s : settings)
        row->getParameter(s.kind)->setCurrentValue(s.value);
    engine->getPreviewTrack({})->getParameter(0)->setCurrentValue(-3.0f);

    const DeviceNotices::Change changes[] = {
        { "the default output", 2, 0, kAudioUnitSubType_DefaultOutput },
        { "a wider device", 6, AudioNullDeviceID(), kAudioUnitSubType_HALOutput },
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(notices.apply(*engine, change));
        for (const auto& s : settings)
            EXPECT_NEAR(row->getParameter(s.kind)->getCurrentValue(), s.value, 1e-3f)
                << "parameter " << s.kind;
        EXPECT_NEAR(engine->getPreviewTrack({})->getParameter(0)->getCurrentValue(), -3.0f, 1e-3f);
    }
}

} // namespace
