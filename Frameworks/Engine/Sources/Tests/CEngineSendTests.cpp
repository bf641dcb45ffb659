// Sends and send buses on the null device: the send's parameter table, its values and
// destination across rebuilds, the send bus's enabling, width, panner mode and settings across
// its output bus's changes, the engine's bookkeeping of send buses, and the insert chain that
// effects and sends share on a track.

#include "EngineTestSupport.h"

#include "AUEffectBase.h"
#include "CEngineEffect.h"
#include "CEngineOutputBus.h"
#include "CEngineSend.h"
#include "CEngineSendBus.h"
#include "CEngineTrack.h"
#include "CEngineTrackMuteParameter.h"
#include "CException.h"
#include "EngineDecibels.h"
#include "RawStripValues.h"

#include <AudioUnit/AudioUnit.h>
#include <TestGenerator.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Every pre-fader mode the send modules are given, and every attach to a return track.
static std::vector<bool> preFaderModes;
// Tests zero this after their setup, because making a send may attach it to a return track as
// well.
static int returnAttaches = 0;
// Set by a test to make the mix engine refuse to move modules within a chain.
static bool refuseChainMoves = false;

extern "C" OSStatus __real_QZSendModuleSetPreFaderMode(QZModule* module, Boolean preFader);
// Hooked in by the linker's wrap option. The mode is noted before forwarding, so the list shows
// what was asked even if the module refuses it.
extern "C" OSStatus __wrap_QZSendModuleSetPreFaderMode(QZModule* module, Boolean preFader)
{
    preFaderModes.push_back(preFader);
    return __real_QZSendModuleSetPreFaderMode(module, preFader);
}

extern "C" OSStatus __real_QZSendModuleAttachToReturnTrack(QZModule* module, QZTrack* track);
// Counts attach calls with any track, null included, then passes them on, so the real routing
// still takes place.
extern "C" OSStatus __wrap_QZSendModuleAttachToReturnTrack(QZModule* module, QZTrack* track)
{
    ++returnAttaches;
    return __real_QZSendModuleAttachToReturnTrack(module, track);
}

extern "C" OSStatus __real_QZModuleChainMoveModule(QZModuleChain* chain, QZModule* module, UInt32 index);
// When refusing, it returns an error without calling the mix engine, so the chain keeps its order
// and the caller sees a plain failed move.
extern "C" OSStatus __wrap_QZModuleChainMoveModule(QZModuleChain* chain, QZModule* module, UInt32 index)
{
    return refuseChainMoves ? -50 : __real_QZModuleChainMoveModule(chain, module, index);
}

namespace
{

using loop::CEngine;
using loop::CEngineSend;
using loop::CEngineSendBus;
using loop::CEngineTrack;
using loop::IEngineInsertRef;
using loop::IEngineSendRef;
using loop::IEngineTrackBaseRef;

// Adds nothing to its base class but the constructors. The tests that use it check chain order and
// transport, not sound.
class PlainEffect : public AUEffectBase
{
public:
    using AUEffectBase::AUEffectBase;
};

ComponentDescription plainEffect()
{
    // Both statics are initialised on the first call, so the component is registered once per
    // process however many tests ask for it. The description comes first because the registration
    // reads it.
    static const ComponentDescription description { kAudioUnitType_Effect, 'plfx', lwtest::kTestManufacturer,
        0, 0 };
    static const bool registered
        = RegisterComponentWithNames(&description, AUEntry<PlainEffect>, "Plain", "Passes audio through")
        != nullptr;
    (void)registered;
    // Returned by value, so callers pass the address of their own copy, which they keep for as
    // long as they make effects from it.
    return description;
}

// Returns an empty string when nothing is thrown. Other standard exceptions come back with the
// prefix "other: ", so a comparison shows their text and still cannot pass for the expected
// message.
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const rurize::CException& error) {
        return error.getMessage();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return {};
}

class CEngineSendTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void SetUp() override
    {
        // Resets the globals shared between tests. This happens after the fixture's engine is
        // built, so nothing done during its construction is counted.
        preFaderModes.clear();
        returnAttaches = 0;
        refuseChainMoves = false;
    }
    void TearDown() override
    {
        // The track and the send bus go before the output bus they were made on, and the engine
        // follows them.
        track.reset();
        sendBus.reset();
        bus.reset();
        engine.reset();
        loop::CEngineOutputBus::freeOutputChannelLayouts();
    }
    // Fills all three members, the send bus included, so tests that need just the send bus call it
    // and ignore the result. The returned reference borrows the track member.
    CEngineTrack& newTrack()
    {
        bus = engine->getMainOutputBus();
        track = engine->newTrack({}, 2, bus);
        sendBus = engine->newSendBus(2, bus);
        return dynamic_cast<CEngineTrack&>(*track);
    }
    // The tests pass temporary references here, so the result stays valid only because the track's
    // chain keeps the send alive. It must not be used after the send is deleted.
    CEngineSend& sendOf(const IEngineSendRef& send) { return dynamic_cast<CEngineSend&>(*send); }

    loop::CEngineRef engine { new CEngine() };
    IEngineTrackBaseRef bus;
    IEngineTrackBaseRef sendBus;
    IEngineTrackBaseRef track;
};

TEST_F(CEngineSendTests, SendParametersFollowTheirTable)
{
    CEngineTrack& strip = newTrack();
    CEngineSend& send = sendOf(strip.newSendAtChainEnd(sendBus));
    // The count is not a bound for the index: index 14 is answered although the count is 14, and
    // index 15 is not. A loop from 0 up to the count would miss the last one.
    EXPECT_EQ(send.countParameters(), 14u);
    struct Case {
        int index;
        bool present;
    } const cases[] = { { 0, true }, { 4, true }, { 14, true }, { 15, false }, { -1, false } };
    for (const Case& c : cases)
        EXPECT_EQ(bool(send.getParameter(c.index)), c.present) << c.index;

    loop::IEngineParameterRef toggle = send.getParameter(4);
    EXPECT_EQ(toggle.get(), send.getParameter(4).get());
    toggle->setCurrentValue(0.0f); // already off: the module is still told
    toggle->setCurrentValue(1.0f);
    // The parameter is the inverse of the module's flag: 0 passes true for pre-fader and 1 passes
    // false. Two entries also show that making the send did not set the mode.
    EXPECT_EQ(preFaderModes, (std::vector<bool> { true, false }));
    EXPECT_FLOAT_EQ(toggle->getCurrentValue(), 1.0f);
}

TEST_F(CEngineSendTests, SendValuesAndDestinationSurviveARebuild)
{
    CEngineTrack& strip = newTrack();
    CEngineSend& send = sendOf(strip.newSendAtChainEnd(sendBus));
    send.getParameter(0)->setCurrentValue(-6.0f);
    send.getParameter(4)->setCurrentValue(1.0f);
    // Detaching takes the module away, and with it the parameters: the lookup is empty until the
    // inserts are attached again. The values must therefore be kept by the send itself.
    strip.detachInserts();
    EXPECT_FALSE(send.getParameter(0));
    strip.attachInserts();
    EXPECT_NEAR(send.getParameter(0)->getCurrentValue(), -6.0f, 1e-3);
    EXPECT_FLOAT_EQ(send.getParameter(4)->getCurrentValue(), 1.0f);
    QZReturnTrack* returnTrack = nullptr;
    // The module is asked for again after the rebuild, as a pointer from before the detach could
    // be stale.
    ASSERT_EQ(QZSendModuleGetReturnTrack(send.getModule(), &returnTrack), 0);
    EXPECT_EQ(
        reinterpret_cast<QZTrack*>(returnTrack), dynamic_cast<CEngineSendBus&>(*sendBus).getReturnTrack());
}

TEST_F(CEngineSendTests, DestinationChangesOnlyWhenItDiffers)
{
    CEngineTrack& strip = newTrack();
    CEngineSend& send = sendOf(strip.newSendAtChainEnd(sendBus));
    // Drops the attaches made while creating the send, so the check below sees those of
    // setDestination alone.
    returnAttaches = 0;
    send.setDestination(loop::IEngineSendBusRef(dynamic_cast<loop::IEngineSendBus*>(sendBus.get())));
    EXPECT_EQ(returnAttaches, 0);
    // An empty reference is a real change of destination: the module must end up with no return
    // track.
    send.setDestination({});
    QZReturnTrack* returnTrack = nullptr;
    ASSERT_EQ(QZSendModuleGetReturnTrack(send.getModule(), &returnTrack), 0);
    EXPECT_EQ(returnTrack, nullptr);
}

TEST_F(CEngineSendTests, SendBusKeepsItsWidthAndFollowsItsBusesPair)
{
    newTrack();
    auto& returns = dynamic_cast<CEngineSendBus&>(*sendBus);
    EXPECT_EQ(messageOf([&] { returns.setNumChannels(6); }), "CEngineSendBus::setNumChannels unimplemented.");
    EXPECT_EQ(returns.getOutputBus(), bus);
    EXPECT_TRUE(returns.getReturnTrack());
}

TEST_F(CEngineSendTests, SendBusOnAnUnconnectedBusIgnoresEnable)
{
    newTrack();
    IEngineTrackBaseRef stranded = engine->newOutputBus(2);
    auto& outputBus = dynamic_cast<loop::CEngineOutputBus&>(*stranded);
    // A bus without output channels stands in for missing hardware; the ASSERT makes sure that the
    // state was reached before the send bus is made on it.
    outputBus.disconnectOutputChannels();
    ASSERT_FALSE(outputBus.isConnected());
    IEngineTrackBaseRef quiet = engine->newSendBus(2, stranded);
    auto& returns = dynamic_cast<CEngineSendBus&>(*quiet);
    EXPECT_TRUE(returns.isDisabledToOutputBus());
    // Both ways of enabling are tried, since each must respect the missing connection on its own.
    returns.enable(true, 0.0);
    returns.enableIfConnected(true);
    EXPECT_FALSE(returns.isEnabled());
    engine->deleteSendBus(quiet);
    // What remains is the fixture's own send bus, so the extra one has left the engine's list.
    EXPECT_TRUE(engine->getSendBuses().size() == 1);
}

TEST_F(CEngineSendTests, EffectsAndSendsShareOneChainOrder)
{
    CEngineTrack& strip = newTrack();
    const ComponentDescription effect = plainEffect();
    // The chain is now e1, s, e2: three inserts, of which two are effects and one is a send.
    IEngineInsertRef e1 = strip.newEffectAtChainEnd(&effect);
    IEngineSendRef s = strip.newSendAtChainEnd(sendBus);
    IEngineInsertRef e2 = strip.newEffectAtChainEnd(&effect);
    // The same send seen as an insert, which the calls that work on the shared order need.
    const IEngineInsertRef sInsert(s.get());

    // Insert indexes count effects and sends together. Index 2 gives e1, s, e3, e2, so e3 is the
    // third insert but the second effect, index 1 in the effect numbering.
    IEngineInsertRef e3 = strip.newEffectAtInsertIndex(&effect, 2);
    EXPECT_EQ(strip.getInsert(2), e3);
    EXPECT_EQ(strip.getEffect(1), e3);
    EXPECT_NO_THROW(strip.checkEffectChainIntegrity());
    strip.deleteEffect(e3);

    // The order becomes s, e1, e2. The send is still send 0, as its own numbering ignores the
    // effects.
    strip.moveInsertToInsertIndex(sInsert, 0);
    EXPECT_EQ(strip.getInsert(0), sInsert);
    EXPECT_EQ(strip.getInsert(1), e1);
    EXPECT_EQ(strip.getInsert(2), e2);
    EXPECT_EQ(strip.getSend(0), s);
    EXPECT_NO_THROW(strip.checkEffectChainIntegrity());

    // The order becomes e2, s, e1, so the effects have swapped places across the send.
    strip.moveInsertToInsertIndex(e2, 0);
    EXPECT_EQ(strip.getEffect(0), e2);
    EXPECT_NO_THROW(strip.checkEffectChainIntegrity());

    // Past the end: empty, or refused, and nothing changed.
    EXPECT_FALSE(strip.newEffectAtInsertIndex(&effect, 4));
    EXPECT_FALSE(strip.newSendAtInsertIndex(sendBus, 4));
    EXPECT_FALSE(strip.getSend(1));
    EXPECT_EQ(messageOf([&] { strip.moveInsertToInsertIndex(e1, 3); }),
        "IEngineTrack::moveInsertToInsertIndex index 3 is past the end of the chain (3 inserts)");
    EXPECT_EQ(strip.getNumInserts(), 3u);
    EXPECT_NO_THROW(strip.checkEffectChainIntegrity());

    // Calls that take an index among effects or sends alone are refused, because such an index is
    // ambiguous in a mixed chain. The lambdas capture by reference and run in the loop below,
    // while the locals still exist.
    struct Refusal {
        std::function<void()> call;
        const char* message;
    } const refusals[] = {
        { [&] { strip.newEffectAtIndex(&effect, 0); },
            "CEngineTrack::newEffectAtIndex not recommended. Use newEffectAtInsertIndex instead." },
        { [&] { strip.moveEffectToIndex(e1, 0); },
            "CEngineTrack::moveEffectToIndex not recommended. Use moveInsertToIndex instead." },
        { [&] { strip.moveSendToIndex(s, 1); },
            "CEngineTrack::moveSendToIndex not recommended. Use moveInsertToIndex instead." },
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(messageOf(r.call), r.message);
    // The counts are checked once more after the refusals: three inserts, two effects and one
    // send, as before.
    EXPECT_EQ(strip.getNumInserts(), 3u);
    EXPECT_EQ(strip.getNumEffects(), 2u);
    EXPECT_EQ(strip.getNumSends(), 1u);
}

TEST_F(CEngineSendTests, FailedMoveStillResumesAPlayingTransport)
{
    CEngineTrack& strip = newTrack();
    const ComponentDescription effect = plainEffect();
    IEngineInsertRef e1 = strip.newEffectAtChainEnd(&effect);
    strip.newSendAtChainEnd(sendBus);
    engine->start();
    // An ASSERT, because the check after the failed move means nothing unless the transport was
    // running before it.
    ASSERT_TRUE(enginetest::transportPlays(*engine));
    refuseChainMoves = true;
    // The hook's error becomes an exception. The move must restart the transport on that path too,
    // or a failed drag would leave playback stopped.
    EXPECT_THROW(strip.moveInsertToInsertIndex(e1, 1), rurize::CException);
    refuseChainMoves = false;
    EXPECT_TRUE(enginetest::transportPlays(*engine));
    engine->stop();
}

TEST_F(CEngineSendTests, SendOnATrackWithoutHardwareEnablesIt)
{
    newTrack();
    IEngineTrackBaseRef stranded = engine->newOutputBus(2);
    dynamic_cast<loop::CEngineOutputBus&>(*stranded).disconnectOutputChannels();
    ASSERT_FALSE(dynamic_cast<loop::CEngineOutputBus&>(*stranded).isConnected());
    IEngineTrackBaseRef quietTrack = engine->newTrack({}, 2, stranded);
    auto& strip = dynamic_cast<CEngineTrack&>(*quietTrack);
    // Without connected hardware, a request to enable the track is ignored; this sets the starting
    // point for the send below.
    strip.enable(true, 0.0);
    EXPECT_FALSE(strip.isEnabled());
    // The send leads to a bus on the connected main output, which gives the track somewhere to
    // play. It must become enabled without a further call to enable.
    strip.newSendAtChainEnd(sendBus);
    EXPECT_TRUE(strip.isEnabled());
    engine->deleteTrack(quietTrack);
}

TEST_F(CEngineSendTests, SoloedSendBusMutesTheTracks)
{
    newTrack();
    // Index 3 is the solo switch of the send bus, and index 2, read below, is the track's mute.
    sendBus->getParameter(3)->setCurrentValue(1.0f);
    auto* mute = dynamic_cast<loop::CEngineTrackMuteParameter*>(track->getParameter(2).get());
    ASSERT_TRUE(mute);
    // This asks for the mute caused by another strip's solo; it must go away again when the solo
    // is switched off.
    EXPECT_TRUE(mute->isMutedBySolo());
    sendBus->getParameter(3)->setCurrentValue(0.0f);
    EXPECT_FALSE(mute->isMutedBySolo());
}

// The return track pans onto its output bus's mixer only where a panner exists for that width:
// on a four- or eight-channel bus it is made without one, as the engine's tracks are.
TEST_F(CEngineSendTests, SendBusIsMadeOnBusesOfEveryWidth)
{
    struct Case {
        UInt32 busChannels;
        std::int32_t sendChannels;
    } const cases[] = { { 2, 2 }, { 2, 6 }, { 4, 6 }, { 4, 2 }, { 6, 6 }, { 8, 6 }, { 8, 2 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.sendChannels << " channels on a " << c.busChannels << "-channel bus");
        // A new engine per case, since the mix width is set for the whole engine and has to match
        // the bus being tested.
        loop::CEngineRef fresh { new CEngine() };
        fresh->setMixChannelCount(c.busChannels);
        QZOutputBus* range = nullptr;
        ASSERT_EQ(QZMixerCreateOutputBus(fresh->getMixer(), 0, c.busChannels, &range), 0);
        IEngineTrackBaseRef outputBus(new loop::CEngineOutputBus(fresh.get(), 0, c.busChannels, range));
        IEngineTrackBaseRef made;
        // An empty message means nothing was thrown; on failure the exception's text appears in
        // the report next to the widths.
        EXPECT_EQ(messageOf([&] { made = fresh->newSendBus(c.sendChannels, outputBus); }), "");
        ASSERT_TRUE(made);
        EXPECT_TRUE(dynamic_cast<CEngineSendBus&>(*made).getReturnTrack());
        fresh->deleteSendBus(made);
    }
}

// After its send bus's output bus is resized or deleted, or the device changes rate, a send still
// feeds its send bus's return track, and the engine runs at the new rate. Where the return track
// stays on its bus, it keeps its level and mute, and the bus's parameters reach it.
TEST_F(CEngineSendTests, SendBusFollowsItsOutputBusThroughEveryChange)
{
    // Each case pairs a change with the rate expected afterwards and whether the return track
    // remains on its bus. After a deletion the level and mute checks are skipped, while the send's
    // destination is still checked.
    struct Case {
        const char* what;
        std::function<void(CEngine&, const IEngineTrackBaseRef&)> change;
        Float64 rate;
        bool staysOnItsBus;
    } const cases[] = {
        { "nothing", [](CEngine&, const IEngineTrackBaseRef&) {}, 44100.0, true },
        { "a resize to one channel", [](CEngine&, const IEngineTrackBaseRef& b) { b->setNumChannels(1); },
            44100.0, true },
        { "a resize to eight channels", [](CEngine&, const IEngineTrackBaseRef& b) { b->setNumChannels(8); },
            44100.0, true },
        { "a deletion of its bus", [](CEngine& e, const IEngineTrackBaseRef& b) { e.deleteOutputBus(b); },
            44100.0, false },
        { "a rate change",
            [](CEngine& e, const IEngineTrackBaseRef&) {
                const AudioObjectPropertyAddress rate { kAudioDevicePropertyNominalSampleRate,
                    kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
                const Float64 hz = 48000.0;
                // The device is switched first and the engine told afterwards, so both agree on
                // the new rate.
                AudioObjectSetPropertyData(AudioNullDeviceID(), &rate, 0, nullptr, sizeof hz, &hz);
                e.setSystemSampleRate(hz);
            },
            48000.0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the rate change of an earlier case before the new engine is built.
        enginetest::useNullDeviceAt44100();
        loop::CEngineRef fresh { new CEngine() };
        IEngineTrackBaseRef main = fresh->getMainOutputBus();
        // The strip sits on this disconnected bus and the send bus on a third one, so changing the
        // target does not touch the strip's own bus.
        IEngineTrackBaseRef stranded = fresh->newOutputBus(2);
        dynamic_cast<loop::CEngineOutputBus&>(*stranded).disconnectOutputChannels();
        IEngineTrackBaseRef target = fresh->newOutputBus(2);
        IEngineTrackBaseRef strip = fresh->newTrack({}, 2, stranded);
        IEngineTrackBaseRef returns = fresh->newSendBus(2, target);
        auto& engineTrack = dynamic_cast<CEngineTrack&>(*strip);
        IEngineSendRef send = engineTrack.newSendAtChainEnd(returns);
        auto& sendBus = dynamic_cast<CEngineSendBus&>(*returns);
        returns->getParameter(0)->setCurrentValue(-9.0f);
        returns->getParameter(2)->setCurrentValue(1.0f);
        // The raw level is read before the change, as the reference for the check that the setting
        // survives.
        const Float32 level = enginetest::rawLevelOf(sendBus.getReturnTrack());

        c.change(*fresh, target);
        ASSERT_TRUE(sendBus.getReturnTrack());
        QZReturnTrack* fed = nullptr;
        ASSERT_EQ(QZSendModuleGetReturnTrack(sendOf(send).getModule(), &fed), 0);
        EXPECT_EQ(reinterpret_cast<QZTrack*>(fed), sendBus.getReturnTrack());
        EXPECT_EQ(fresh->getEngineSampleRate(), c.rate);
        if (c.staysOnItsBus) {
            // Fetched after the change, since the return track may have been rebuilt at another
            // address.
            QZTrack* const own = sendBus.getReturnTrack();
            EXPECT_EQ(enginetest::rawLevelOf(own), level);
            EXPECT_EQ(enginetest::rawSwitchOf(QZTrackGetMuteParameter, own), 1.0f);
            // Setting a new level proves that the parameter reaches the current return track: -20
            // dB must show as 0.1 in linear terms.
            returns->getParameter(0)->setCurrentValue(-20.0f);
            EXPECT_NEAR(enginetest::rawLevelOf(own), loop::DBToLinear(-20.0f), 1e-6f);
        }

        // The send is deleted before the send bus it feeds, and the track last.
        engineTrack.deleteSend(send);
        fresh->deleteSendBus(returns);
        fresh->deleteTrack(strip);
    }
    // The suite chooses the device once, so it must be back at 44100 Hz for the tests that follow.
    enginetest::useNullDeviceAt44100();
}

// On a six-channel bus the stereo mode names the pair the bus starts on; elsewhere it stays.
TEST_F(CEngineSendTests, StereoPannerModeOfASendBusNamesItsBusPair)
{
    // firstChannel counts from zero: a start of 2 on a six-channel bus means channels 3 and 4,
    // shown as '34st'. A mode other than the stereo one, or a two-channel bus, leaves the code as
    // it was set.
    struct Case {
        std::uint32_t busChannels, firstChannel, mode, shown;
    } const cases[] = {
        { 6, 0, '2chn', '12st' },
        { 6, 2, '2chn', '34st' },
        { 6, 4, '2chn', '56st' },
        { 6, 2, 'Lmno', 'Lmno' },
        { 2, 0, '2chn', '2chn' },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.busChannels << " channels from " << c.firstChannel);
        loop::CEngineRef fresh { new CEngine() };
        // The mix and the range stay six channels wide in all cases, so the bus width and first
        // channel passed to the bus are what varies.
        fresh->setMixChannelCount(6);
        QZOutputBus* range = nullptr;
        ASSERT_EQ(QZMixerCreateOutputBus(fresh->getMixer(), 0, 6, &range), 0);
        IEngineTrackBaseRef outputBus(
            new loop::CEngineOutputBus(fresh.get(), c.firstChannel, c.busChannels, range));
        IEngineTrackBaseRef returns = fresh->newSendBus(2, outputBus);
        returns->setPannerUIMode(c.mode);
        EXPECT_EQ(returns->getPannerUIMode(), c.shown);
        fresh->deleteSendBus(returns);
    }
}

} // namespace
