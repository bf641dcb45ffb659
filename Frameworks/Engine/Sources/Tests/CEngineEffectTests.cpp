// Effect inserts on engine tracks, with units the tests register: tail and latency, state and
// bypass across every rebuild of the track, what reaches the unit's properties, resets, value
// converters, parameter lookups, and parameter fetches racing a rebuild.

#include "EngineTestSupport.h"
#include "OfflineMixRender.h"

#include "AUEffectBase.h"
#include "AllocationCounter.h"
#include "CEngineEffect.h"
#include "CEngineOutputBus.h"
#include "CEngineTrack.h"
#include "CException.h"

#include <AudioUnit/AudioUnit.h>
#include <RurizeTestSupport.h>
#include <TestGenerator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Every property set through a module, as (id, size), and every bypass switch's frame offset.
static std::vector<std::pair<AudioUnitPropertyID, UInt32>> propertySets;
static std::vector<Float64> bypassOffsets;

extern "C" OSStatus __real_QZModuleSetAudioUnitProperty(QZModule* module, AudioUnitPropertyID id,
    AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size);
// Put in place by the linker's --wrap option. The set is recorded before it is forwarded, so one
// that the unit refuses counts too.
extern "C" OSStatus __wrap_QZModuleSetAudioUnitProperty(QZModule* module, AudioUnitPropertyID id,
    AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    propertySets.emplace_back(id, size);
    return __real_QZModuleSetAudioUnitProperty(module, id, scope, element, data, size);
}

extern "C" OSStatus __real_QZModuleChainSetBypassForModule(
    QZModuleChain* chain, QZModule* module, Boolean bypass, Float64 offset);
// Records the offset the engine asked for, so a test can tell an immediate switch (0.0) from a
// scheduled one.
extern "C" OSStatus __wrap_QZModuleChainSetBypassForModule(
    QZModuleChain* chain, QZModule* module, Boolean bypass, Float64 offset)
{
    bypassOffsets.push_back(offset);
    return __real_QZModuleChainSetBypassForModule(chain, module, bypass, offset);
}

namespace
{

using loop::CEngine;
using loop::CEngineEffect;
using loop::CEngineTrack;
using loop::IEngineEffect;
using loop::IEngineTrackBaseRef;

enum : OSType { kStateUnit = 'stat' };
// One linear gain and one indexed parameter, so the value converters can be tested on both kinds.
// The ids run from 0 without a gap, which lets DescribeParameter refuse what lies above kMode with
// one comparison.
enum : AudioUnitParameterID { kGain = 0, kMode = 1 };

// What the tests set for every instance, and what the units saw.
std::atomic<double> unitTailSeconds { 0.0 };
// Tails of single instances, by unit (main thread only), in place of unitTailSeconds.
std::map<ComponentInstance, double> tailByUnit;
std::atomic<double> unitLatencySeconds { 0.0 };
// Counted over all StateUnit instances together, so a test sets it to 0 right before the reset it
// measures.
std::atomic<int> unitResets { 0 };

// A gain that keeps no samples between calls. The tail and latency that StateUnit reports come
// from the globals above and have no counterpart in the sound.
class GainKernel : public AUKernelBase
{
public:
    using AUKernelBase::AUKernelBase;
    void Process(
        const Float32* source, Float32* destination, UInt32 frames, UInt32 stride, bool& silence) override
    {
        // Unity stands in if GetParameter gives no value, so the sound would pass unchanged. The
        // gain is read once per call and holds for all its frames.
        Float32 gain = 1.0f;
        mOwner.GetParameter(kGain, kAudioUnitScope_Global, 0, gain);
        for (UInt32 i = 0; i < frames; ++i)
            destination[i * stride] = source[i * stride] * gain;
        // Cleared even for silent input, so the output is not taken for silence.
        silence = false;
    }
};

// A gain whose whole state is a random block made at construction, so a restored state is told
// apart from a fresh one byte for byte.
class StateUnit : public AUEffectBase
{
public:
    explicit StateUnit(ComponentInstance instance)
        : AUEffectBase(instance)
    {
        // One generator per thread: a parameter fetch may make a unit on its own thread.
        thread_local std::mt19937 random(20261214);
        // The generator lives on between constructions, so units made one after another on a
        // thread hold different blocks, while the fixed seed repeats the same sequence in each
        // run.
        for (auto& byte : m_state)
            byte = UInt8(random());
        // Unity, so an effect that a test leaves alone does not change the level.
        GetElement(kAudioUnitScope_Global, 0).SetParameter(kGain, 1.0f);
        GetElement(kAudioUnitScope_Global, 0).SetParameter(kMode, 0.0f);
    }
    std::unique_ptr<AUKernelBase> CreateKernel() override { return std::make_unique<GainKernel>(*this); }
    // info is filled in before the id is judged, so an unknown id leaves with the indexed
    // description and kAudioUnitErr_InvalidParameter. The unit field decides the converter test:
    // decibels are expected to work for the linear gain but not for the indexed parameter.
    OSStatus DescribeParameter(AudioUnitScope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override
    {
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        info.maxValue = id == kGain ? 4.0f : 2.0f;
        info.unit = id == kGain ? AudioUnitParameterUnit(kAudioUnitParameterUnit_LinearGain)
                                : AudioUnitParameterUnit(kAudioUnitParameterUnit_Indexed);
        std::strncpy(info.name, id == kGain ? "gain" : "mode", sizeof info.name);
        return id <= kMode ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidParameter);
    }
    OSStatus CopyClassInfo(CFPropertyListRef& info) override
    {
        // CFDataCreate copies the bytes and hands over a reference that the caller must release,
        // as classInfoBytes does.
        info = CFDataCreate(nullptr, m_state, sizeof m_state);
        return noErr;
    }
    OSStatus ApplyClassInfo(CFPropertyListRef info) override
    {
        // The order matters: CFGetTypeID cannot take null, and CFDataGetLength is valid only for a
        // CFData. Anything but a block of exactly 64 bytes is refused before m_state is touched.
        if (!info || CFGetTypeID(info) != CFDataGetTypeID()
            || CFDataGetLength(static_cast<CFDataRef>(info)) != CFIndex(sizeof m_state))
            return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(m_state, CFDataGetBytePtr(static_cast<CFDataRef>(info)), sizeof m_state);
        return noErr;
    }
    bool HasTailTime() override { return true; }
    Float64 TailTimeSeconds() override
    {
        // An entry for this instance wins over the common value, which lets one test give several
        // effects different tails. An entry of 0 still counts as an entry.
        const auto own = tailByUnit.find(GetComponentInstance());
        return own != tailByUnit.end() ? own->second : unitTailSeconds.load();
    }
    Float64 LatencySeconds() override { return unitLatencySeconds; }
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override
    {
        ++unitResets;
        return AUEffectBase::Reset(scope, element);
    }

private:
    // The parameters are not part of it: restoring the class information brings these bytes back,
    // not kGain or kMode.
    UInt8 m_state[64];
};

// Only the manufacturer varies between the test units. Type and subtype stay the same, so rules of
// the engine that depend on the manufacturer can be tried on one and the same implementation.
ComponentDescription unitOf(OSType manufacturer)
{
    return { kAudioUnitType_Effect, kStateUnit, manufacturer, 0, 0 };
}

// Registered once each, after the engine's own units took their manufacturer.
ComponentDescription registeredUnit(OSType manufacturer)
{
    // Static, so a manufacturer registered in one test is not registered a second time by a later
    // one.
    static std::vector<OSType> registered;
    if (std::find(registered.begin(), registered.end(), manufacturer) == registered.end()) {
        const ComponentDescription description = unitOf(manufacturer);
        RegisterComponentWithNames(
            &description, AUEntry<StateUnit>, "State gain", "A gain with a random state");
        registered.push_back(manufacturer);
    }
    return unitOf(manufacturer);
}

// Copies out the state that the unit reports now. Meant for effects built on StateUnit, whose
// class information is a CFData; the cast below does not check that. An empty vector comes back
// when the read gives no object.
std::vector<UInt8> classInfoBytes(IEngineEffect& effect)
{
    CFPropertyListRef info = nullptr;
    UInt32 size = sizeof info;
    EXPECT_EQ(AudioUnitGetProperty(effect.getAudioUnit(), kAudioUnitProperty_ClassInfo,
                  kAudioUnitScope_Global, 0, &info, &size),
        noErr);
    if (!info)
        return {};
    const auto* data = static_cast<CFDataRef>(info);
    std::vector<UInt8> bytes(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    // The property read handed over a reference, and the bytes have been copied by now, so it is
    // given back here.
    CFRelease(info);
    return bytes;
}

// Gives each test an engine of its own and keeps the current bus and track in members, where
// addEffect and TearDown find them. newTrack has to come before addEffect, which uses track
// unchecked.
class CEngineEffectTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void SetUp() override
    {
        // These globals outlive a test. The engine member is already built at this point, so the
        // two records also lose whatever its construction added.
        unitTailSeconds = 0.0;
        unitLatencySeconds = 0.0;
        tailByUnit.clear();
        propertySets.clear();
        bypassOffsets.clear();
    }
    void TearDown() override
    {
        // Some tests make no track, and StateAndBypassSurviveEveryRebuildOfTheTrack also calls
        // TearDown by hand between its cases, hence the check. The track is released before its
        // bus, and both before the engine they came from.
        if (track)
            track->trackIsInvalid();
        track.reset();
        bus.reset();
        engine.reset();
        loop::CEngineOutputBus::freeOutputChannelLayouts();
    }

    // The bus is stereo whatever the track's width. A second call replaces both members, so use
    // the returned reference only while track still holds that object.
    CEngineTrack& newTrack(std::uint32_t channels = 2)
    {
        bus = engine->newOutputBus(2);
        track = engine->newTrack({}, channels, bus);
        return dynamic_cast<CEngineTrack&>(*track);
    }
    // The ref that newEffectAtChainEnd returns ends here, so the effect lives on through the
    // track, and the reference is dead once the track drops it. An insert that is no IEngineEffect
    // throws std::bad_cast.
    IEngineEffect& addEffect(OSType manufacturer = lwtest::kTestManufacturer)
    {
        const ComponentDescription description = registeredUnit(manufacturer);
        return dynamic_cast<IEngineEffect&>(*track->newEffectAtChainEnd(&description));
    }

    loop::CEngineRef engine { new CEngine() };
    IEngineTrackBaseRef bus;
    IEngineTrackBaseRef track;
};

TEST_F(CEngineEffectTests, TailIsCappedAtThirtySecondsAndABypassedEffectHasNone)
{
    struct Case {
        double unitTail;
        bool bypassed;
        double expected;
    } const cases[] = { { 45.0, false, 30.0 }, { 12.5, false, 12.5 }, { 45.0, true, 0.0 } };
    newTrack();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unitTail << (c.bypassed ? " bypassed" : ""));
        // The bypassed case keeps a unit tail of 45 seconds, so its expected 0 has to come from
        // the bypass and not from the unit.
        unitTailSeconds = c.unitTail;
        IEngineEffect& effect = addEffect();
        effect.setBypass(c.bypassed);
        EXPECT_DOUBLE_EQ(effect.getTailTime(false), c.expected);
        // Removed so that the next case starts with an empty track; effect must not be used after
        // this.
        track->deleteEffect(loop::IEngineInsertRef(&effect));
    }
}

TEST_F(CEngineEffectTests, LatencyIsNeverNegative)
{
    struct Case {
        double unitLatency;
        double expected;
    } const cases[] = { { -0.01, 0.0 }, { 0.0, 0.0 }, { 0.25, 0.25 } };
    newTrack();
    // One effect serves all the cases, so a changed value shows only if getLatency asks the unit
    // anew instead of keeping its first answer.
    IEngineEffect& effect = addEffect();
    for (const Case& c : cases) {
        unitLatencySeconds = c.unitLatency;
        EXPECT_DOUBLE_EQ(effect.getLatency(), c.expected) << c.unitLatency;
    }
}

TEST_F(CEngineEffectTests, StateAndBypassSurviveEveryRebuildOfTheTrack)
{
    struct Case {
        const char* rebuild;
        std::function<void(CEngineTrack&, IEngineTrackBaseRef&)> run;
    } const cases[] = {
        { "detach and attach",
            [](CEngineTrack& t, IEngineTrackBaseRef&) {
                t.detachInserts();
                t.attachInserts();
            } },
        { "channel count", [](CEngineTrack& t, IEngineTrackBaseRef&) { t.setNumChannels(8); } },
        { "replug",
            [](CEngineTrack& t, IEngineTrackBaseRef& b) {
                // replug needs the bus to reconnect to, which is why each rebuild gets it as its
                // second argument.
                t.pullThePlug();
                t.replug(b);
            } },
        { "sample rate", [](CEngineTrack& t, IEngineTrackBaseRef&) { t.setTrackInputSampleRate(48000.0); } },
        { "locked on", [](CEngineTrack& t, IEngineTrackBaseRef&) { t.lockEnabled(true); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rebuild);
        CEngineTrack& strip = newTrack();
        IEngineEffect& first = addEffect();
        IEngineEffect& second = addEffect();
        // Only the second is bypassed, so a switch that is lost or given to the wrong effect
        // shows.
        second.setBypass(true);
        // A unit made anew starts with another random block, so equal bytes after the rebuild mean
        // that the state was carried over.
        const std::vector<UInt8> firstState = classInfoBytes(first);
        const std::vector<UInt8> secondState = classInfoBytes(second);

        c.run(strip, bus);

        ASSERT_NE(first.getModule(), nullptr);
        EXPECT_EQ(classInfoBytes(first), firstState);
        EXPECT_EQ(classInfoBytes(second), secondState);
        EXPECT_FALSE(first.getBypass());
        EXPECT_TRUE(second.getBypass());
        EXPECT_NO_THROW(track->checkEffectChainIntegrity());
        // Takes the whole engine down, after which strip, first and second are dead. The next case
        // starts on the new engine.
        TearDown();
        engine = new CEngine();
    }
}

TEST_F(CEngineEffectTests, UnitGetsWholeStructuresAndReachesTheEngineTime)
{
    CEngineTrack& strip = newTrack();
    IEngineEffect& effect = addEffect();
    strip.detachInserts();
    strip.attachInserts();
    // Gives the sizes in the order they were set: a wrong size would mean a cut-off structure, a
    // wrong count a missing or repeated set. propertySets was emptied before the effect was made,
    // so its making is included.
    auto sizesOf = [](AudioUnitPropertyID id) {
        std::vector<UInt32> sizes;
        for (auto& [set, size] : propertySets)
            if (set == id)
                sizes.push_back(size);
        return sizes;
    };
    // Made, then made again on attach; the class info comes back once.
    EXPECT_EQ(
        sizesOf(kAudioUnitProperty_HostCallbacks), std::vector<UInt32>(2, UInt32(sizeof(HostCallbackInfo))));
    EXPECT_EQ(
        sizesOf(kAudioUnitProperty_ClassInfo), std::vector<UInt32> { UInt32(sizeof(CFPropertyListRef)) });

    // The unit calls back into the engine through what it was given.
    HostCallbackInfo callbacks {};
    // Goes in as the room available and comes back as the size written.
    UInt32 size = sizeof callbacks;
    ASSERT_EQ(AudioUnitGetProperty(effect.getAudioUnit(), kAudioUnitProperty_HostCallbacks,
                  kAudioUnitScope_Global, 0, &callbacks, &size),
        0);
    // The engine itself is the user data, so each callback gets it back as its first argument.
    EXPECT_EQ(callbacks.hostUserData, static_cast<void*>(engine.get()));
    ASSERT_TRUE(callbacks.beatAndTempoProc);
    ASSERT_TRUE(callbacks.musicalTimeLocationProc);
    EXPECT_EQ(callbacks.transportStateProc, nullptr);
    // Start values that differ from a real answer: tempo reads 120 below only if the callback
    // wrote it.
    Float64 beat = -1.0, tempo = 0.0;
    EXPECT_EQ(callbacks.beatAndTempoProc(callbacks.hostUserData, &beat, &tempo), noErr);
    EXPECT_DOUBLE_EQ(tempo, 120.0); // the engine's tempo before anything played
    UInt32 toNext = 0, denominator = 0;
    Float32 numerator = 0;
    Float64 downbeat = 0;
    EXPECT_EQ(callbacks.musicalTimeLocationProc(
                  callbacks.hostUserData, &toNext, &numerator, &denominator, &downbeat),
        noErr);
}

TEST_F(CEngineEffectTests, ResetSkipsOnlyTheUnitsThatMustNeverBeReset)
{
    struct Case {
        OSType manufacturer;
        int resets;
    } const cases[] = { { lwtest::kTestManufacturer, 1 }, { 'ksWV', 0 } };
    newTrack();
    for (const Case& c : cases) {
        IEngineEffect& effect = addEffect(c.manufacturer);
        // Cleared after the effect is made, so that resets during its setup do not count.
        unitResets = 0;
        effect.reset();
        // The message shows the code's bytes in memory order: on a little-endian machine 'ksWV'
        // reads VWsk.
        EXPECT_EQ(unitResets.load(), c.resets)
            << std::string(reinterpret_cast<const char*>(&c.manufacturer), 4);
    }
}

TEST_F(CEngineEffectTests, OnlyTheEnginesOwnLinearGainParametersTakeDecibels)
{
    // -6.0206 dB is 10^(-6.0206 / 20) = 0.5. The other two rows each change one condition, the
    // parameter's unit or the manufacturer, and the value then goes through as it is.
    struct Case {
        OSType manufacturer;
        AudioUnitParameterID parameter;
        float userValue;
        float unitValue;
    } const cases[] = {
        { CEngineEffect::kOwnManufacturer, kGain, -6.0206f, 0.5f },
        { CEngineEffect::kOwnManufacturer, kMode, 1.0f, 1.0f },
        { lwtest::kTestManufacturer, kGain, 0.5f, 0.5f },
    };
    newTrack();
    for (const Case& c : cases) {
        IEngineEffect& effect = addEffect(c.manufacturer);
        loop::IEngineParameterRef parameter = effect.getParameter(int(c.parameter));
        ASSERT_TRUE(parameter);
        // Set through the engine's parameter but read back from the unit itself, so the conversion
        // in between is what gets measured.
        parameter->setCurrentValue(c.userValue);
        Float32 value = -1.0f;
        ASSERT_EQ(
            AudioUnitGetParameter(effect.getAudioUnit(), c.parameter, kAudioUnitScope_Global, 0, &value), 0);
        EXPECT_NEAR(value, c.unitValue, 1e-3) << c.parameter;
    }
}

TEST_F(CEngineEffectTests, ParametersAreNullWhileDetachedAndPastTheCount)
{
    CEngineTrack& strip = newTrack();
    IEngineEffect& effect = addEffect();
    EXPECT_EQ(effect.countParameters(), 2u);
    EXPECT_TRUE(effect.getParameter(1));
    EXPECT_EQ(effect.getParameter(1).get(), effect.getParameter(1).get()); // cached
    // Valid indices are 0 and 1; the first one past the count and a negative one give an empty ref
    // rather than an exception.
    EXPECT_FALSE(effect.getParameter(2));
    EXPECT_FALSE(effect.getParameter(-1));
    strip.detachInserts();
    // Index 0 was valid until the detach, so the empty ref comes from the missing module and not
    // from the index.
    EXPECT_FALSE(effect.getParameter(0));
    strip.attachInserts();
    EXPECT_TRUE(effect.getParameter(0));
}

TEST_F(CEngineEffectTests, BypassSwitchesAtOnceAtBeatZeroOrWhileStopped)
{
    newTrack();
    IEngineEffect& effect = addEffect();
    // Drops switches recorded while the effect was made.
    bypassOffsets.clear();
    // Beat 8 lies ahead, but with the transport stopped it is not waited for: the switch is
    // recorded with offset 0.
    effect.setBypassAtTime(true, 8.0); // stopped
    effect.setBypassAtTime(false, 0.0);
    EXPECT_EQ(bypassOffsets, (std::vector<Float64> { 0.0, 0.0 }));
    EXPECT_FALSE(effect.getBypass());
}

TEST_F(CEngineEffectTests, ParameterFetchesOnOtherThreadsStayConsistentWhileTheTrackIsRebuilt)
{
    CEngineTrack& strip = newTrack();
    IEngineEffect& effect = addEffect();
    const IEngineTrackBaseRef sendBus = engine->newSendBus(2, bus);
    const loop::IEngineSendRef send = strip.newSendAtChainEnd(sendBus);
    std::atomic<bool> done { false };
    // Fetches until done is set and throws the result away. An empty ref is a proper answer while
    // the inserts are detached, so what counts is that the lookup survives the rebuild.
    auto fetch = [&](loop::IEngineInsert& insert, int index) {
        while (!done) {
            loop::IEngineParameterRef parameter = insert.getParameter(index);
            (void)parameter;
        }
    };
    // The send's level and its pre/post switch, which the send remakes with its module.
    std::thread gain(fetch, std::ref<loop::IEngineInsert>(effect), 0),
        mode(fetch, std::ref<loop::IEngineInsert>(effect), 1),
        level(fetch, std::ref<loop::IEngineInsert>(*send), 1),
        prePost(fetch, std::ref<loop::IEngineInsert>(*send), 4);
    // Each round takes the modules away and makes them again under the four fetching threads; many
    // rounds give the lookups many chances to fall in between.
    for (int i = 0; i < 200; ++i) {
        strip.detachInserts();
        strip.attachInserts();
    }
    // Must come before the joins, since the threads run until they see it. They use done, effect
    // and send by reference, so they have to end before those do.
    done = true;
    for (std::thread* fetching : { &gain, &mode, &level, &prePost })
        fetching->join();
    EXPECT_TRUE(effect.getParameter(0));
    EXPECT_TRUE(send->getParameter(4));
}

// ---- The master row

std::vector<QZModule*> masterChain(CEngine& engine)
{
    QZModuleChain* chain = nullptr;
    // The master effects sit in the mixer's pre-level inserts. This is the mixer's own view of
    // them, in processing order.
    EXPECT_EQ(QZMixerGetPreLevelInserts(engine.getMixer(), &chain), 0);
    UInt32 count = 0;
    QZModuleChainCountModules(chain, &count);
    std::vector<QZModule*> modules(count);
    for (UInt32 i = 0; i < count; ++i)
        QZModuleChainGetIndexedModule(chain, i, &modules[i]);
    return modules;
}

// The engine's view of the same chain. Tests compare it with masterChain: equal vectors mean that
// the effect list and the mixer hold the same modules in the same order.
std::vector<QZModule*> modulesOf(CEngine& engine)
{
    std::vector<QZModule*> modules;
    for (auto& insert : *engine.getMasterEffectList())
        modules.push_back(insert->getModule());
    return modules;
}

// The master meter reads what plays as if the master gain were 0 dB: a half-scale track through a
// master at +6 dB peaks at full scale and reads -6 dB; switched off it rests at the floor.
TEST_F(CEngineEffectTests, MasterMetersReadAsIfTheMasterWereAtUnity)
{
    CEngineTrack& strip = newTrack();
    // +6 dB is a factor of 10^(6 / 20) = 1.995, so 0.5 leaves the master at about 0.998. The 0.5
    // itself is -6.02 dB, the level the meter should show.
    enginetest::SampleSupplier samples { { std::vector<Float32>(8192, 0.5f) } };
    samples.installOn(strip, engine->getEngineSampleRate());
    engine->getMasterGainParameter()->setCurrentValue(6.0f);
    struct Case {
        bool metering;
        float expected;
    } const cases[] = { { true, -6.0f }, { false, -96.0f } };
    for (const Case& c : cases) {
        engine->setEnableMasterMeter(c.metering);
        std::int32_t count = 2;
        float levels[2] = { 0.0f, 0.0f };
        const std::vector<Float32> mix
            = enginetest::renderOffline(*engine, 4096, 2, [&] { engine->getMeterLevels(&count, levels); });
        EXPECT_NEAR(enginetest::peakOf(mix, 2, 0), 1.0f, 0.01f) << "the master is at +6 dB";
        ASSERT_EQ(count, 2);
        for (float level : levels)
            EXPECT_NEAR(level, c.expected, 0.1f) << (c.metering ? "on" : "off");
    }
}

TEST_F(CEngineEffectTests, MasterEffectsKeepTheChainOrderThroughEveryEdit)
{
    const ComponentDescription unit = registeredUnit(lwtest::kTestManufacturer);
    // Step by step: a alone, then b at the start gives b, a, then c at index 1 gives b, c, a.
    loop::IEngineInsertRef a = engine->newMasterEffectAtChainEnd(&unit);
    loop::IEngineInsertRef b = engine->newMasterEffectAtChainStart(&unit);
    loop::IEngineInsertRef c = engine->newMasterEffectAtIndex(&unit, 1);
    EXPECT_EQ(*engine->getMasterEffectList(), (std::vector<loop::IEngineInsertRef> { b, c, a }));
    EXPECT_EQ(masterChain(*engine), modulesOf(*engine));

    // A move suspends the transport to rebuild the chain and gives every effect its state back;
    // a move to where the effect is does none of it.
    const auto stateRestores = [] {
        // Giving an effect its state back shows up as a class information set, so this counts the
        // restores since propertySets was last cleared.
        return std::count_if(propertySets.begin(), propertySets.end(),
            [](const auto& set) { return set.first == kAudioUnitProperty_ClassInfo; });
    };
    propertySets.clear();
    engine->moveEffectToIndex(a, 0);
    EXPECT_EQ(*engine->getMasterEffectList(), (std::vector<loop::IEngineInsertRef> { a, b, c }));
    EXPECT_EQ(masterChain(*engine), modulesOf(*engine));
    EXPECT_EQ(stateRestores(), 3);
    propertySets.clear();
    // Keeps the module pointers, so the comparison after the second move shows that the very same
    // modules are still in place.
    const std::vector<QZModule*> before = masterChain(*engine);
    engine->moveEffectToIndex(a, 0);
    EXPECT_EQ(masterChain(*engine), before);
    EXPECT_EQ(stateRestores(), 0) << "not suspended";
    // Suspends are counted, so one that was not taken back by either move would leave more than 0
    // here.
    EXPECT_EQ(engine->getSuspendCount(), 0u);

    engine->removeMasterEffect(b);
    EXPECT_EQ(*engine->getMasterEffectList(), (std::vector<loop::IEngineInsertRef> { a, c }));
    EXPECT_EQ(masterChain(*engine), modulesOf(*engine));
    try {
        // Two effects are left, so index 2 is the first past the end.
        engine->masterEffectAtIndex(2);
        ADD_FAILURE() << "the end of the list must throw";
    } catch (const std::out_of_range& error) {
        // rfind with position 0 is a starts-with test. The text is libstdc++'s own message for a
        // failed vector::at, whose tail carries the index and the size, so only its beginning is
        // compared.
        EXPECT_EQ(std::string(error.what()).rfind("vector::_M_range_check", 0), 0u) << error.what();
    }
}

// An effect with no module of its own.
class DetachedEffect : public IEngineEffect
{
public:
    loop::IEngineParameterRef getParameter(int) override { return {}; }
    void resetPrivateProperty() override { }
};

TEST_F(CEngineEffectTests, MasterEffectMovesAreRefusedWithTheirReasonsAndChangeNothing)
{
    const ComponentDescription unit = registeredUnit(lwtest::kTestManufacturer);
    loop::IEngineInsertRef a = engine->newMasterEffectAtChainEnd(&unit);
    loop::IEngineInsertRef b = engine->newMasterEffectAtChainEnd(&unit);
    newTrack();
    loop::IEngineInsertRef onTrack = track->newEffectAtChainEnd(&unit);
    loop::IEngineInsertRef detached(new DetachedEffect());
    struct Case {
        const char* what;
        loop::IEngineInsertRef insert;
        std::uint32_t index;
        const char* message;
    };
    // Each row breaks one rule. With two effects the valid indices are 0 and 1, so 2 is refused;
    // the other rows use the valid index 0, so their reason has to lie in the insert.
    const Case cases[] = {
        { "past the end", a, 2,
            "CEngine::moveEffectToIndex given index is greater than num of effects in chain." },
        { "without a module", detached, 0, "CEngine::moveEffectToIndex given effect has a NULL module." },
        { "of a track", onTrack, 0,
            "CEngine::moveEffectToIndex given module is not part of the engine's effect chain." },
    };
    const std::vector<QZModule*> chain = masterChain(*engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const rurize::CException e = lwtest::caught([&] { engine->moveEffectToIndex(c.insert, c.index); });
        EXPECT_EQ(e.getType(), 1);
        EXPECT_STREQ(e.getMessage(), c.message);
        EXPECT_EQ(*engine->getMasterEffectList(), (std::vector<loop::IEngineInsertRef> { a, b }));
        EXPECT_EQ(masterChain(*engine), chain);
        // A refused move must not leave a suspend behind, or the transport would stay held.
        EXPECT_EQ(engine->getSuspendCount(), 0u);
    }
}

TEST_F(CEngineEffectTests, MasterEffectsKeepTheirStateAcrossAMixFormatChange)
{
    struct Case {
        const char* what;
        std::function<void(CEngine&)> setUp;
        std::function<void(CEngine&)> change;
        // Where this is false, only the outcome is checked and not the way the states were kept.
        bool restoresStates = false; // through the modules' class information
    };
    const Case cases[] = {
        { "the mix channel count", nullptr, [](CEngine& e) { e.setMixChannelCount(6); } },
        // Folding a six-channel mix onto the stereo device rebuilds the master chain too.
        { "the down mix", [](CEngine& e) { e.setMixChannelCount(6); },
            [](CEngine& e) {
                e.setUpDownMix(true, 6);
                e.applyDownMix(true);
            },
            true },
    };
    const ComponentDescription unit = registeredUnit(lwtest::kTestManufacturer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine = loop::CEngineRef(new CEngine());
        // Runs before the effects exist, so that only change touches them. A case without a setUp
        // holds an empty std::function, which would throw when called.
        if (c.setUp)
            c.setUp(*engine);
        loop::IEngineInsertRef first = engine->newMasterEffectAtChainEnd(&unit);
        loop::IEngineInsertRef second = engine->newMasterEffectAtChainEnd(&unit);
        auto& bypassed = dynamic_cast<IEngineEffect&>(*first);
        auto& playing = dynamic_cast<IEngineEffect&>(*second);
        bypassed.setBypass(true);
        const std::vector<UInt8> bypassedState = classInfoBytes(bypassed);
        const std::vector<UInt8> playingState = classInfoBytes(playing);
        // If the two states were equal, a rebuild that swapped them would pass unnoticed.
        ASSERT_NE(bypassedState, playingState);
        propertySets.clear();
        c.change(*engine);
        ASSERT_TRUE(bypassed.getModule());
        ASSERT_TRUE(playing.getModule());
        EXPECT_EQ(classInfoBytes(bypassed), bypassedState);
        EXPECT_EQ(classInfoBytes(playing), playingState);
        EXPECT_TRUE(bypassed.getBypass());
        EXPECT_FALSE(playing.getBypass());
        EXPECT_EQ(masterChain(*engine), modulesOf(*engine));
        EXPECT_EQ(*engine->getMasterEffectList(), (std::vector<loop::IEngineInsertRef> { first, second }));
        if (c.restoresStates) {
            // At least one set for each of the two effects. More are allowed, since setUpDownMix
            // and applyDownMix may each rebuild the chain.
            EXPECT_GE(std::count_if(propertySets.begin(), propertySets.end(),
                          [](const auto& set) { return set.first == kAudioUnitProperty_ClassInfo; }),
                2)
                << "the chain was rebuilt";
        }
    }
}

TEST_F(CEngineEffectTests, MixTailIsTheLongestBusFeedPlusTheMasterEffects)
{
    const ComponentDescription unit = registeredUnit(lwtest::kTestManufacturer);
    const auto withTail = [&](const IEngineTrackBaseRef& strip, double seconds) {
        auto& effect = dynamic_cast<IEngineEffect&>(*strip->newEffectAtChainEnd(&unit));
        // Holds for this one instance: the key is the handle that the unit itself looks up in
        // TailTimeSeconds.
        tailByUnit[effect.getAudioUnit()] = seconds;
    };
    // Bus A: no tail of its own, fed by tracks ringing 2 s and 5 s (the longer counts, not the
    // sum). Bus B: 3 s of its own, fed by a track ringing 1 s. The longest is A's 5 s.
    IEngineTrackBaseRef busA = engine->newOutputBus(2);
    IEngineTrackBaseRef busB = engine->newOutputBus(2);
    std::vector<IEngineTrackBaseRef> tracks
        = { engine->newTrack({}, 2, busA), engine->newTrack({}, 2, busA), engine->newTrack({}, 2, busB) };
    withTail(tracks[0], 2.0);
    withTail(tracks[1], 5.0);
    withTail(tracks[2], 1.0);
    withTail(busB, 3.0);
    // Bus A gives 0 + max(2, 5) = 5 and bus B gives 3 + 1 = 4.
    EXPECT_DOUBLE_EQ(engine->getMixTailTime(false), 5.0);

    // B's own tail grows past A's feed: own tail and feed add up on one bus.
    withTail(busB, 3.5); // 6.5 s of its own now
    // Bus B gives 6.5 + 1 = 7.5, now above A's 5.
    EXPECT_DOUBLE_EQ(engine->getMixTailTime(false), 7.5);

    // The master effects' tails add to the longest bus.
    loop::IEngineInsertRef master = engine->newMasterEffectAtChainEnd(&unit);
    tailByUnit[dynamic_cast<IEngineEffect&>(*master).getAudioUnit()] = 0.25;
    EXPECT_DOUBLE_EQ(engine->getMixTailTime(false), 7.75);
    // These tracks are not in the fixture's track member, so TearDown would not reach them.
    for (auto& strip : tracks)
        strip->trackIsInvalid();
}

// A track insert and a master effect in the mix: once the first pull has sized the buffers, every
// render of the chains (the units' kernels, their parameter reads, bypass and the bus feeds) runs
// without one heap allocation, and the inserts are heard.
TEST_F(CEngineEffectTests, RenderingThroughTrackAndMasterEffectsAllocatesNothing)
{
    CEngineTrack& strip = newTrack();
    IEngineEffect& effect = addEffect();
    ASSERT_EQ(AudioUnitSetParameter(effect.getAudioUnit(), kGain, kAudioUnitScope_Global, 0, 0.5f, 0), noErr);
    const ComponentDescription unit = registeredUnit(lwtest::kTestManufacturer);
    loop::IEngineInsertRef master = engine->newMasterEffectAtChainEnd(&unit);
    // One second of input. The 33 pulls of 512 frames take 16,896 of its 44,100 samples, so it
    // does not run out during the count.
    enginetest::SampleSupplier input { { std::vector<Float32>(44100, 0.8f) } };
    input.installOn(strip, 44100.0);

    QZTransport* transport = nullptr;
    QZMixerGetTransport(engine->getMixer(), &transport);
    QZTransportSetStartTime(transport, 0.0);
    const AudioStreamBasicDescription format = interleavedFloatFormat(44100.0, 2);
    ASSERT_EQ(QZMixerStartProcessing(engine->getMixer(), &format, 0), noErr);
    std::vector<Float32> block(2 * 512);
    // One interleaved buffer of two channels, 512 × 2 = 1,024 samples, matching the format given
    // to QZMixerStartProcessing.
    AudioBufferList list { 1, { { 2, UInt32(block.size() * sizeof(Float32)), block.data() } } };
    UInt32 frames = 512;
    ASSERT_EQ(engine->pullOffline(list, frames, nullptr), noErr); // the first sizes the buffers
    float heard = 0.0f;
    {
        // Opened after the first pull and closed before processing stops, so setup and shutdown
        // stay out of the count.
        lwtest::AllocationScope scope;
        for (int pull = 0; pull < 32; ++pull) {
            // Set anew so that each pull asks for a full block, whatever the call before it left
            // in frames.
            frames = 512;
            ASSERT_EQ(engine->pullOffline(list, frames, nullptr), noErr);
            for (const float sample : block)
                heard = std::max(heard, std::fabs(sample));
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    QZMixerStopProcessing(engine->getMixer());
    // A silent mix would pass the allocation check without showing that the chain ran. The track
    // insert alone turns 0.8 into 0.4, and the master effect stays at unity.
    EXPECT_GT(heard, 0.0f);
    EXPECT_LT(heard, 0.8f); // the insert's half gain is in the mix
}

} // namespace
