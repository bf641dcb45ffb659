// The strip every track and bus shares, on a plain track of the engine's mixer with fake inserts
// that put a real module into the pre-level chain: panner modes, enabling, muting and locking,
// meters, the parameter cache, bypass and the chain edits with their transport suspension.

#include "EngineTestSupport.h"

#include "AllocationCounter.h"
#include "CAutoMutex.h"
#include "CEngineTrackBase.h"
#include "CEngineTrackBypassParameter.h"
#include "CEngineTrackMuteParameter.h"
#include "CException.h"

#include <AudioUnit/AudioUnit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Every value set or posted on a mix-engine parameter, in order (the link wraps both calls).
static std::vector<std::pair<QZParameter*, Float32>> postedValues;

extern "C" OSStatus __real_QZParameterSetCurrentValue(QZParameter* parameter, Float32 value);
// The linker sends calls to the plain name here, and the __real_ name reaches the mix engine's own
// function. The value is noted and then passed on unchanged, so the engine behaves as it does
// without the recording.
extern "C" OSStatus __wrap_QZParameterSetCurrentValue(QZParameter* parameter, Float32 value)
{
    postedValues.emplace_back(parameter, value);
    return __real_QZParameterSetCurrentValue(parameter, value);
}

extern "C" OSStatus __real_QZParameterPostValueAtTime(QZParameter* parameter, Float32 value, Float64 time);
// The time is passed on but not recorded: the list shows the order of the calls, not the order in
// which the posted values take effect.
extern "C" OSStatus __wrap_QZParameterPostValueAtTime(QZParameter* parameter, Float32 value, Float64 time)
{
    postedValues.emplace_back(parameter, value);
    return __real_QZParameterPostValueAtTime(parameter, value, time);
}

// Set by a test to make the mix engine refuse to move modules within a chain.
static bool refuseChainMoves = false;

extern "C" OSStatus __real_QZModuleChainMoveModule(QZModuleChain* chain, QZModule* module, UInt32 index);
extern "C" OSStatus __wrap_QZModuleChainMoveModule(QZModuleChain* chain, QZModule* module, UInt32 index)
{
    // A refusal returns before the real function is called, so the chain keeps its order and the
    // strip sees just the error status.
    return refuseChainMoves ? -50 : __real_QZModuleChainMoveModule(chain, module, index);
}

namespace
{

using loop::CEngine;
using loop::CEngineRef;
using loop::CEngineTrackBase;
using loop::IEngineInsertRef;

// Source of the test strips' tracks. It clears the buffers as well as setting the silence flag, so
// a reader that ignores the flag still finds zeros.
OSStatus silence(void*, Float64, UInt32 channels, UInt32 frames, Float32** buffers, Boolean* isSilence)
{
    for (UInt32 c = 0; c < channels; ++c)
        std::fill_n(buffers[c], frames, 0.0f);
    *isSilence = true;
    return 0;
}

// An engine that counts the suspensions its strips ask for and passes everything on.
class CountingEngine : public loop::IEngine
{
public:
    // Holds the engine by reference and does not keep it alive, so the engine has to outlive this
    // object.
    explicit CountingEngine(CEngine& engine)
        : real(engine)
    {
    }
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override
    {
        return real.getMasterRowAutomatableGainParameter();
    }
    QZMixer* getMixer() override { return real.getMixer(); }
    bool isPlaying() override { return real.isPlaying(); }
    double beatsToFrames(double beat) override { return real.beatsToFrames(beat); }
    double framesToBeats(double frames, float* tempo) override { return real.framesToBeats(frames, tempo); }
    double getPlayheadLocation() override { return real.getPlayheadLocation(); }
    void suspendTransport() override
    {
        // Counted before the call is passed on, so a request counts even if the engine behind it
        // throws.
        ++suspends;
        real.suspendTransport();
    }
    void resumeTransport() override
    {
        ++resumes;
        real.resumeTransport();
    }

    CEngine& real;
    int suspends = 0;
    int resumes = 0;
};

// An insert with a format-converter module in the strip's pre-level chain; it logs what the strip
// asks of it.
class FakeInsert : public loop::IEngineEffect
{
public:
    // The constructor itself puts the module into the track's chain at the given position. That
    // gives the strip's list a real chain to be compared with in the integrity checks.
    FakeInsert(QZTrack* track, std::uint32_t position, std::vector<std::string>& log, bool failRestore)
        : m_log(log)
        , m_failRestore(failRestore)
    {
        const ComponentDescription converter { kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter,
            kAudioUnitManufacturer_System, 0, 0 };
        EXPECT_EQ(QZModuleCreateFromAudioUnit(&converter, &m_module), 0);
        QZModuleChain* chain = nullptr;
        QZTrackGetPreLevelInserts(track, &chain);
        EXPECT_EQ(QZModuleChainAddModuleAtIndex(chain, m_module, position), 0);
    }
    loop::IEngineParameterRef getParameter(int) override { return {}; }
    void resetPrivateProperty() override { }
    QZModule* getModule() override { return m_module; }
    void saveState() override { m_log.push_back("save"); }
    void restoreState() override
    {
        // Logged before the failure is raised, so a restore that throws still shows up in the log.
        m_log.push_back("restore");
        if (m_failRestore)
            rurize::CParamException("restoring failed").raise();
    }
    void detachFromTrack() override { m_log.push_back("detach"); }
    void attachToTrack(QZTrack*, std::uint32_t index) override
    {
        m_log.push_back("attach " + std::to_string(index));
    }
    void ownerIsInvalid() override
    {
        m_log.push_back("owner gone");
        ++ownerGone;
        // The pointer is dropped, not destroyed, so that nobody can reach the module through this
        // insert once the strip has gone.
        m_module = nullptr; // the chain's owner destroys it
    }
    // A fixed tail other than zero, so the bypass test can tell a chain that rings from one that
    // is bypassed.
    double getTailTime(bool) override { return 0.25; }
    void reset() override { ++resets; }

    int resets = 0;
    int ownerGone = 0;

private:
    QZModule* m_module = nullptr;
    // Refers to the strip's own log, which ends with the strip. An insert kept longer than its
    // strip must not be asked for anything that logs.
    std::vector<std::string>& m_log;
    bool m_failRestore;
};

// A strip on a plain track of the engine mixer's main list.
class TestStrip : public CEngineTrackBase
{
public:
    TestStrip(loop::IEngine* engine, UInt32 channels)
        : CEngineTrackBase(engine, channels)
    {
        // The strip makes its own track on the mixer that the base class holds, so the base
        // constructor has to run first. The rate matches the one the suite sets on the device.
        EXPECT_EQ(
            QZMixerCreateTrack(m_mixer, silence, nullptr, channels, 44100.0, false, 0xFF, nullptr, &m_track),
            0);
    }
    ~TestStrip() noexcept(false) override
    {
        // Effects go first, while the log they write to and the track that holds their modules
        // still exist. Destroying the track first would leave the effects with modules whose chain
        // is gone.
        dropEffects();
        QZMixerDestroyTrack(m_mixer, m_track);
    }
    QZModule* panModule()
    {
        QZModule* pan = nullptr;
        QZTrackGetPanModule(m_track, &pan);
        return pan;
    }
    // Asks the panner Audio Unit itself and not the strip, so the answer is what really arrived
    // there.
    UInt32 pannerUnitMode()
    {
        AudioUnit unit = nullptr;
        QZModuleGetAudioUnit(panModule(), &unit);
        UInt32 mode = 0, size = sizeof mode;
        AudioUnitGetProperty(unit, kPannerModeProperty, kAudioUnitScope_Global, 0, &mode, &size);
        return mode;
    }

    // Opens the lock on the effect list to the tests, so that one of them can hold it from another
    // thread like an edit in progress.
    rurize::CMutexRef& insertLock() { return m_insertLock; }

    std::vector<std::string> log;
    // Copied into an insert when it is made. Turning it on affects the inserts made afterwards and
    // leaves those already in the chain working.
    bool failRestore = false;

protected:
    // The base class calls this for each new effect. The description is ignored, which is why the
    // tests can pass an empty one.
    loop::IEngineEffectRef makeEffect(const ComponentDescription*, std::uint32_t position) override
    {
        return loop::IEngineEffectRef(new FakeInsert(m_track, position, log, failRestore));
    }
};

using TestStripRef = rurize::CSharedObjectRef<TestStrip, loop::IEngineTrackBase>;

// Members are built in the order written and destroyed in reverse. The strip therefore goes first,
// while the counting engine it calls and the real engine behind that one are still alive.
class CEngineTrackBaseTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }

    CEngineRef engine { new CEngine() };
    rurize::CSharedObjectRef<CountingEngine> countingRef { new CountingEngine(*engine) };
    CountingEngine& counting = *countingRef;
    TestStripRef strip { new TestStrip(&counting, 2) };
    const ComponentDescription anyEffect {};

    // The cast to a reference throws std::bad_cast if the effect is not a FakeInsert, so a wrong
    // type ends the test at once.
    FakeInsert& insertAt(std::uint32_t index) { return dynamic_cast<FakeInsert&>(*strip->getEffect(index)); }
};

TEST_F(CEngineTrackBaseTests, PannerModesReachThePannerUnitAsItsOwnCodes)
{
    struct Case {
        UInt32 mode;
        UInt32 sent;
    };
    // The strip keeps the code it was given, while the unit may get another: '2chn' is sent as
    // '12st' and the unknown 'abcd' as '6chn'. The remaining codes pass through unchanged.
    const Case cases[] = {
        { '2chn', '12st' }, { '34st', '34st' }, { '12st', '12st' }, { '56st', '56st' }, { 'Lmno', 'Lmno' },
        { '6chn', '6chn' }, { 'Rmno', 'Rmno' }, { 'abcd', '6chn' }, // unknown codes place on all six outputs
    };
    for (const Case& c : cases) {
        strip->setPannerUIMode(c.mode);
        EXPECT_EQ(strip->getPannerUIMode(), c.mode);
        EXPECT_EQ(strip->pannerUnitMode(), c.sent) << std::hex << c.mode;
    }
    // None: stored, nothing sent, chain marks untouched (no suspension).
    strip->setPannerUIMode('34st');
    // The unit was just set to '34st'. If it still reads that after the mode is set to none,
    // nothing was sent, and an unchanged count shows that the transport was not suspended either.
    const int suspends = counting.suspends;
    strip->setPannerUIMode(CEngineTrackBase::kNoPannerMode);
    EXPECT_EQ(strip->getPannerUIMode(), CEngineTrackBase::kNoPannerMode);
    EXPECT_EQ(strip->pannerUnitMode(), UInt32('34st'));
    EXPECT_EQ(counting.suspends, suspends);
    EXPECT_EQ(counting.resumes, counting.suspends);
}

TEST_F(CEngineTrackBaseTests, LockingEnablesAtOnceAndThenIgnoresDisableAndMute)
{
    strip->disable(0.0);
    ASSERT_FALSE(strip->isEnabled());
    // Locking enables a strip that was disabled before. While the lock holds, a mute is dropped
    // entirely: the strip stays enabled and does not even report itself as muted.
    strip->lockEnabled(true);
    EXPECT_TRUE(strip->isEnabled());
    strip->disable(100.0);
    strip->setMute(1.0f, 0.0);
    EXPECT_TRUE(strip->isEnabled());
    EXPECT_FALSE(strip->isMuted());
    strip->lockEnabled(false);
    // Once unlocked, the same call that was ignored above disables the strip again.
    strip->setMute(1.0f, 0.0);
    EXPECT_FALSE(strip->isEnabled());
}

TEST_F(CEngineTrackBaseTests, MuteDisablesOnceAndUnmuteRespectsCuedSilence)
{
    strip->setMute(1.0f, 0.0);
    EXPECT_FALSE(strip->isEnabled());
    EXPECT_FALSE(strip->isAudibleAt(-1.0)); // muting disables at frame 0
    // The strip is enabled behind the mute's back while still marked as muted. Setting the same
    // mute again is no change, so it must leave the strip enabled.
    strip->enable(true, 0.0); // a second mute must not disable again
    strip->setMute(1.0f, 0.0);
    EXPECT_TRUE(strip->isEnabled());
    strip->setMute(0.0f, 0.0);
    EXPECT_TRUE(strip->isEnabled());

    // NaN is not equal to zero, but it also fails every greater and less comparison, so the
    // outcome depends on how the value is tested. The rule held here is that NaN mutes.
    strip->setMute(std::nanf(""), 0.0); // NaN mutes
    EXPECT_TRUE(strip->isMuted());
    // The strip is now silent for two reasons. Unmuting removes one of them and clears the mute
    // flag, but the cue's silence still keeps the strip disabled.
    strip->setAutoDisabled(true);
    strip->setMute(0.0f, 0.0);
    EXPECT_FALSE(strip->isMuted());
    EXPECT_FALSE(strip->isEnabled());
}

TEST_F(CEngineTrackBaseTests, DisabledStripSoundsUntilItsDisableFrame)
{
    // disable takes frames, while isAudibleAt and getDisableTime work in beats. At the default
    // tempo of 120, beat 8 is 8 * 22050 = 176400 frames.
    strip->disable(engine->beatsToFrames(8.0));
    EXPECT_FALSE(strip->isEnabled());
    EXPECT_TRUE(strip->isAudibleAt(4.0));
    // The disable frame itself is already silent, so the audible span ends just before beat 8.
    EXPECT_FALSE(strip->isAudibleAt(8.0));
    EXPECT_DOUBLE_EQ(strip->getDisableTime(), 8.0);
}

TEST_F(CEngineTrackBaseTests, MetersReadTheFloorWhileOffAndRefuseBadArguments)
{
    // The array has one entry more than the count asks for. That last entry must still be 1
    // afterwards, which shows that the call does not write past the count.
    float levels[4] = { 1, 1, 1, 1 };
    std::uint32_t count = 3;
    strip->getMeterLevels(&count, levels);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(levels[0], -96.0f);
    EXPECT_EQ(levels[2], -96.0f);
    EXPECT_EQ(levels[3], 1.0f);

    count = 0;
    try {
        strip->getMeterLevels(&count, levels);
        ADD_FAILURE() << "a count of 0 must throw";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "CEngineTrack::getMeterLevels num meters to fill < 1???");
    }
    count = 1;
    try {
        strip->getMeterLevels(&count, nullptr);
        ADD_FAILURE() << "a null array must throw";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "Error: outMeterLevelArray is null!");
    }

    strip->setMeteringEnabled(true);
    // The count is lowered to two because the strip has two channels. It may come back smaller,
    // and only the levels it then covers are compared.
    count = 2;
    strip->getMeterLevels(&count, levels);
    EXPECT_LE(count, 2u);
    for (std::uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(levels[i], -96.0f); // nothing rendered yet
    strip->setMeteringEnabled(false);
}

TEST_F(CEngineTrackBaseTests, ParametersAreCachedPerKindAndEndAtFifteen)
{
    // Valid indices run from 0 to 15, so 16 is the first one outside. An index out of range gives
    // an empty reference and not an exception.
    EXPECT_EQ(strip->getNumParameters(), 16u);
    EXPECT_FALSE(strip->getParameterRef(16));
    EXPECT_FALSE(strip->getParameterRef(1000));
    for (std::uint32_t kind : { 0u, 1u, 2u, 3u, 4u }) {
        auto first = strip->getParameterRef(kind);
        ASSERT_TRUE(first) << kind;
        // The second request must return the same object, not an equal new one; otherwise two
        // holders of a parameter could each keep a state of their own.
        EXPECT_TRUE(first == strip->getParameterRef(kind)) << kind;
    }
    // Level in decibels through the gain converter.
    strip->getParameter(0)->setCurrentValue(-6.0f);
    QZParameter* level = nullptr;
    QZModule* levelModule = nullptr;
    QZTrackGetLevelModule(strip->getQZTrack(), &levelModule);
    QZModuleGetIndexedParameter(levelModule, 0, &level);
    Float32 linear = 0;
    QZParameterGetCurrentValue(level, &linear);
    // The strip's parameter takes decibels while the mix engine's level is a linear factor:
    // 10^(-6/20) = 0.501187. Reading the level module directly checks the value after conversion.
    EXPECT_NEAR(linear, 0.501187f, 1e-5);
}

TEST_F(CEngineTrackBaseTests, BypassParameterReachesTheChainAtBeatZeroWhileStopped)
{
    // getBypassValue belongs to the concrete class, so the interface reference is cast. A null
    // result stops the test before the pointer is used.
    auto* bypass = dynamic_cast<loop::CEngineTrackBypassParameter*>(strip->getParameter(4).get());
    ASSERT_NE(bypass, nullptr);
    strip->newEffectAtChainEnd(&anyEffect);
    EXPECT_DOUBLE_EQ(strip->getTailTime(false), 0.25);
    bypass->setCurrentValue(1.0f);
    EXPECT_TRUE(strip->isBypassed());
    // The two getters answer differently on purpose of this check: getBypassValue follows the
    // bypass that was set, while getCurrentValue stays at 0. Code that needs the state of the
    // chain has to ask the former.
    EXPECT_EQ(bypass->getBypassValue(), 1.0f);
    EXPECT_EQ(bypass->getCurrentValue(), 0.0f);
    EXPECT_DOUBLE_EQ(strip->getTailTime(false), 0.0); // a bypassed chain rings no tail
    bypass->setCurrentValue(0.0f);
    EXPECT_EQ(bypass->getBypassValue(), 0.0f);
}

TEST_F(CEngineTrackBaseTests, ChainEditsKeepTheListInChainOrderInsideOneSuspension)
{
    // The list grows as a, then a b, then c a b with c at the start, and finally c d a b with d at
    // index 1.
    auto a = strip->newEffectAtChainEnd(&anyEffect);
    auto b = strip->newEffectAtChainEnd(&anyEffect);
    auto c = strip->newEffectAtChainStart(&anyEffect);
    auto d = strip->newEffectAtIndex(&anyEffect, 1);
    // Each of the four edits suspends once and resumes once. A second suspension nested inside an
    // edit would raise these counts.
    EXPECT_EQ(counting.suspends, 4);
    EXPECT_EQ(counting.resumes, 4);
    ASSERT_EQ(strip->getNumEffects(), 4u);
    EXPECT_TRUE(strip->getEffect(0) == c);
    EXPECT_TRUE(strip->getEffect(1) == d);
    EXPECT_TRUE(strip->getEffect(2) == a);
    EXPECT_TRUE(strip->getEffect(3) == b);
    EXPECT_FALSE(strip->getEffect(4));
    EXPECT_NO_THROW(strip->checkEffectChainIntegrity());

    strip->log.clear();
    // The index is the place the effect has after the move: c d a b becomes d a b c. All four
    // effects are saved and restored, not just the one that moved.
    strip->moveEffectToIndex(c, 3);
    EXPECT_TRUE(strip->getEffect(3) == c);
    EXPECT_NO_THROW(strip->checkEffectChainIntegrity());
    EXPECT_EQ(std::count(strip->log.begin(), strip->log.end(), "save"), 4);
    EXPECT_EQ(std::count(strip->log.begin(), strip->log.end(), "restore"), 4);

    strip->deleteEffect(d);
    EXPECT_EQ(strip->getNumEffects(), 3u);
    EXPECT_NO_THROW(strip->checkEffectChainIntegrity());
    EXPECT_EQ(counting.suspends, counting.resumes);
}

TEST_F(CEngineTrackBaseTests, MovesAndInsertsOutsideTheListAreRefusedBeforeAnyChange)
{
    auto a = strip->newEffectAtChainEnd(&anyEffect);
    auto b = strip->newEffectAtChainEnd(&anyEffect);
    const int suspends = counting.suspends;

    // A move to the place the effect already has returns before the transport is suspended, so
    // playback is not interrupted for nothing.
    strip->moveEffectToIndex(b, 1); // already there
    EXPECT_EQ(counting.suspends, suspends);

    struct Case {
        std::function<void()> edit;
        const char* message;
    };
    // Building the stranger puts its module into this strip's chain, though the strip's list knows
    // nothing of it. The module has to come out again before the loop, or the integrity check
    // would find one module too many.
    IEngineInsertRef stranger(new FakeInsert(strip->getQZTrack(), 0, strip->log, false));
    QZModuleChain* chain = nullptr;
    QZTrackGetPreLevelInserts(strip->getQZTrack(), &chain);
    // With two effects, a move may go to index 0 or 1, so 2 is refused. An insert may also go to
    // 2, the end of the chain, so 3 is the first index refused there. A null message means that
    // just the exception type is checked.
    const Case cases[] = {
        { [&] { strip->moveEffectToIndex(a, 2); },
            "IEngineTrackBase::moveEffectToIndex given index is greater than num of effects in chain." },
        { [&] { strip->moveEffectToIndex(stranger, 1); },
            "IEngineTrackBase::moveEffectToIndex given module is not part of the engine's effect chain." },
        { [&] { strip->newEffectAtIndex(&anyEffect, 3); }, nullptr },
    };
    QZModuleChainRemoveModule(chain, dynamic_cast<FakeInsert&>(*stranger).getModule());
    for (const Case& c : cases) {
        try {
            c.edit();
            ADD_FAILURE() << "the edit must be refused";
        } catch (const rurize::CException& e) {
            if (c.message) {
                EXPECT_STREQ(e.getMessage(), c.message);
            }
        }
        ASSERT_EQ(strip->getNumEffects(), 2u);
        EXPECT_TRUE(strip->getEffect(0) == a);
        EXPECT_TRUE(strip->getEffect(1) == b);
        EXPECT_NO_THROW(strip->checkEffectChainIntegrity());
        EXPECT_EQ(counting.suspends, counting.resumes);
    }
    // The module was taken out of the chain, so no chain will destroy it, and neither does the
    // insert. The test has to do it.
    QZModuleDestroy(dynamic_cast<FakeInsert&>(*stranger).getModule());
}

TEST_F(CEngineTrackBaseTests, FailedChainEditStillResumesAPlayingTransport)
{
    engine->start();
    ASSERT_TRUE(enginetest::transportPlays(*engine));
    strip->newEffectAtChainEnd(&anyEffect);
    strip->failRestore = true;
    // The new insert throws from restoreState in the middle of the edit, after the transport was
    // suspended. The resume has to happen while the exception passes through, or playback would
    // stay stopped.
    EXPECT_THROW(strip->newEffectAtChainEnd(&anyEffect), rurize::CException);
    EXPECT_EQ(counting.suspends, 2);
    EXPECT_EQ(counting.resumes, 2);
    EXPECT_TRUE(enginetest::transportPlays(*engine));
    engine->stop();
}

TEST_F(CEngineTrackBaseTests, MixEngineFailureInsideAMoveStillResumesAPlayingTransport)
{
    auto first = strip->newEffectAtChainEnd(&anyEffect);
    strip->newEffectAtChainEnd(&anyEffect);
    engine->start();
    ASSERT_TRUE(enginetest::transportPlays(*engine));
    // The refusal starts after both effects are in place, so the move is the one call that meets
    // it.
    refuseChainMoves = true;
    try {
        strip->moveEffectToIndex(first, 1);
        ADD_FAILURE() << "the refused move must throw";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "error: QZModuleChainMoveModule failed with -50");
    }
    // The flag belongs to the whole file. Left on, it would make the moves of later tests fail
    // too.
    refuseChainMoves = false;
    EXPECT_EQ(counting.suspends, counting.resumes);
    EXPECT_TRUE(enginetest::transportPlays(*engine));
    engine->stop();
}

TEST_F(CEngineTrackBaseTests, RenderThreadResetSkipsACycleWhileTheListIsBusy)
{
    strip->newEffectAtChainEnd(&anyEffect);
    FakeInsert& effect = insertAt(0);
    {
        // The scope counts allocations around the call, because the reset runs on the render
        // thread, where waiting for the allocator could delay a cycle.
        lwtest::AllocationScope scope;
        strip->resetEffectsOnRenderThread();
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(effect.resets, 1);

    // An edit on another thread holds the list: the render side must not wait for it.
    std::atomic<bool> held { false }, release { false };
    std::thread editor([&] {
        rurize::CAutoMutex hold(strip->insertLock());
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    {
        lwtest::AllocationScope scope;
        // The editor is released only further down, so a reset that waited for the lock would hang
        // here. It returns without touching the effects, and the count stays at 1.
        strip->resetEffectsOnRenderThread();
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(effect.resets, 1);
    release = true;
    editor.join();
    // The skipped reset is not made up for: the next call with the lock free resets once, which
    // gives 2 and not 3.
    strip->resetEffectsOnRenderThread();
    EXPECT_EQ(effect.resets, 2);
}

TEST_F(CEngineTrackBaseTests, TeardownTellsEveryEffectItsOwnerIsGone)
{
    // These references outlive the strip, so the inserts can still be asked afterwards what they
    // were told.
    std::vector<IEngineInsertRef> kept;
    {
        TestStripRef other(new TestStrip(&counting, 2));
        kept.push_back(other->newEffectAtChainEnd(&anyEffect));
        kept.push_back(other->newEffectAtChainStart(&anyEffect));
    }
    for (auto& insert : kept)
        EXPECT_EQ(dynamic_cast<FakeInsert&>(*insert).ownerGone, 1);
}

// ---- Mute and solo

class CEngineTrackSoloTests : public CEngineTrackBaseTests
{
protected:
    // The value last set or posted on the track's mix-engine mute.
    float appliedMute()
    {
        QZParameter* mute = nullptr;
        QZTrackGetMuteParameter(strip->getQZTrack(), &mute);
        // The start value of -1 is never a mute value, so it shows that nothing was set. Later
        // entries overwrite earlier ones, which leaves the last value for this track's mute.
        float value = -1.0f;
        for (const auto& [parameter, posted] : postedValues)
            if (parameter == mute)
                value = posted;
        return value;
    }
    loop::CEngineTrackMuteParameter& mute()
    {
        return dynamic_cast<loop::CEngineTrackMuteParameter&>(*strip->getParameter(2));
    }
};

TEST_F(CEngineTrackSoloTests, UserMuteUnderASoloComesBackWhenTheSoloEnds)
{
    struct Case {
        bool userMuted;
        float duringSolo, afterSolo;
    };
    // The mix engine's mute is on when the user muted the strip or another strip's solo holds it.
    // Without a user mute it therefore goes from 1 back to 0 when the solo ends; with one it stays
    // at 1.
    const Case cases[] = {
        { true, 1.0f, 1.0f },
        { false, 1.0f, 0.0f },
    };
    for (const Case& c : cases) {
        mute().setMutedBySolo(false);
        mute().setCurrentValue(0.0f);
        mute().setMutedBySolo(true); // another strip is soloed
        // The user's mute changes while the solo is already holding the strip, so it must be
        // remembered without being audible as a change.
        mute().setCurrentValue(c.userMuted ? 1.0f : 0.0f);
        EXPECT_EQ(appliedMute(), c.duringSolo) << c.userMuted;
        // The parameter reports the user's own choice, not the mute applied by the solo, so a
        // strip silenced by a solo alone still reads 0.
        EXPECT_EQ(mute().getCurrentValue(), c.userMuted ? 1.0f : 0.0f);
        EXPECT_EQ(strip->isMuted(), c.userMuted);
        mute().setMutedBySolo(false);
        EXPECT_EQ(appliedMute(), c.afterSolo) << c.userMuted;
    }
}

TEST_F(CEngineTrackSoloTests, ASoloedStripIsNeverHeldMuted)
{
    strip->getParameter(3)->setCurrentValue(1.0f);
    // The strip's own solo is already on, so the request to hold it muted must leave the applied
    // mute at 0.
    mute().setMutedBySolo(true);
    EXPECT_EQ(appliedMute(), 0.0f);
    EXPECT_EQ(mute().getCurrentValue(), 0.0f);
}

TEST_F(CEngineTrackSoloTests, PreviewSoloRequestsCountAndAnUnpairedReleaseIsIgnored)
{
    engine->changePreviewSoloCount(true);
    engine->changePreviewSoloCount(true);
    engine->changePreviewSoloCount(false);
    EXPECT_EQ(engine->getPreviewSoloCount(), 1u);
    engine->changePreviewSoloCount(false);
    EXPECT_EQ(engine->getPreviewSoloCount(), 0u);
    // A release at zero leaves the count at zero. An unsigned count that went below it would wrap
    // to a huge value and look like a solo that never ends.
    engine->changePreviewSoloCount(false); // automation changed a bus's solo without counting
    EXPECT_EQ(engine->getPreviewSoloCount(), 0u);
    // The ignored release leaves no debt behind, so the next request counts as 1.
    engine->changePreviewSoloCount(true);
    EXPECT_EQ(engine->getPreviewSoloCount(), 1u);
}

} // namespace
