// Sends and return tracks through the C interface: attaching and detaching, what destruction
// leaves, enabling and disabling with fades, the fader-repeating level of post-fader sends, and
// what a send feeds its return track on the null device.

#include "MixerAPI.h"
#include "QZFade.h"
#include "QZModuleChain.h"
#include "QZParameter.h"
#include "QZReturnTrack.h"
#include "QZSendModule.h"
#include "QZSendTrack.h"
#include "TestSuppliers.h"
#include "TrackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{

using tracktest::kFrames;

// Gives the tests short ways to build a source track, a return and a send, and to run the mixer
// for a number of cycles.
class Sends : public tracktest::SteppedMixer
{
protected:
    // A stereo track of constant value with a pre-level chain and a level unit (no pan).
    QZTrack* NewSendingTrack(Float32 value)
    {
        QZTrack* track = mixer->CreateTrack(0x05, nullptr);
        track->SetInputFormat(2, 48000.0);
        track->SetInput(new tracktest::ConstantSupplier(value), true);
        track->SetEnabled(true);
        return track;
    }
    // Starts from null, so a failed creation is reported here and hands the test a null track.
    QZReturnTrack* NewReturn(UInt32 features = 0x0)
    {
        QZReturnTrack* track = nullptr;
        EXPECT_EQ(QZMixerCreateReturnTrack(mixer.get(), 2, false, features, nullptr, &track), 0);
        return track;
    }
    // Both kinds go into the chain before the track's fader. A post-fader send does not sit behind
    // the fader; it repeats the fader's level with a parameter of its own.
    QZModule* NewSend(QZTrack* from, bool postFader, bool startDisabled = false)
    {
        QZModule* send = nullptr;
        EXPECT_EQ(postFader ? QZModuleCreatePostFaderSendModule(mixer.get(), startDisabled, &send)
                            : QZModuleCreatePreFaderSendModule(mixer.get(), startDisabled, &send),
            0);
        EXPECT_EQ(QZModuleChainAddModule(from->GetPreLevelInserts(), send), 0);
        return send;
    }
    static QZReturnTrack* ReturnOf(QZModule* send)
    {
        // A marker that is neither null nor a real track: a null result then proves that the call
        // wrote it.
        QZReturnTrack* track = reinterpret_cast<QZReturnTrack*>(0x1);
        EXPECT_EQ(QZSendModuleGetReturnTrack(send, &track), 0);
        return track;
    }
    // Runs the device from start to stop and lays the cycles end to end, so an index into the
    // result is a frame counted from the start of this run.
    std::vector<Float32> Render(UInt32 cycles)
    {
        mixer->Start();
        std::vector<Float32> out(size_t(kFrames) * cycles);
        for (UInt32 i = 0; i < cycles; ++i)
            Step(out.data() + size_t(i) * kFrames);
        mixer->Stop();
        return out;
    }
};

TEST_F(Sends, AttachingToTheSameReturnChangesNothingAndAPlainTrackIsRefused)
{
    QZTrack* source = NewSendingTrack(0.5f);
    QZTrack* plain = NewSendingTrack(0.25f);
    QZReturnTrack* returnTrack = NewReturn();
    QZModule* send = NewSend(source, true);
    EXPECT_EQ(ReturnOf(send), nullptr);
    ASSERT_EQ(QZSendModuleAttachToReturnTrack(send, returnTrack), 0);
    // The repeated attach succeeds but must not add a second entry, which the count below shows.
    ASSERT_EQ(QZSendModuleAttachToReturnTrack(send, returnTrack), 0);
    EXPECT_EQ(returnTrack->GetSendList().CountTracks(), 1u);
    EXPECT_EQ(ReturnOf(send), returnTrack);
    const std::vector<Float32> attached = Render(2);
    ASSERT_GT(attached.back(), 0.5f) << "both tracks and the return";

    // Refused before anything is touched: the send stays connected and the mix sounds the same.
    EXPECT_EQ(QZSendModuleAttachToReturnTrack(send, plain), -50);
    EXPECT_EQ(ReturnOf(send), returnTrack) << "left where it was";
    EXPECT_EQ(returnTrack->GetSendList().CountTracks(), 1u);
    EXPECT_TRUE(static_cast<QZSendModule*>(send)->IsConnected());
    // Exact equality is meant: the sources are constant, so any change in the connections would
    // show in the samples.
    EXPECT_EQ(Render(2), attached);

    ASSERT_EQ(QZSendModuleDetachFromReturnTrack(send), 0);
    EXPECT_EQ(ReturnOf(send), nullptr);
    EXPECT_EQ(returnTrack->GetSendList().CountTracks(), 0u);
}

TEST_F(Sends, DestroyingAReturnDetachesItsSendsAndDestroyingASendLeavesItsReturn)
{
    QZTrack* source = NewSendingTrack(0.5f);
    // One send of each kind, since both must lose the destroyed return.
    QZModule* sends[2] = { NewSend(source, false), NewSend(source, true) };
    QZReturnTrack* first = NewReturn();
    for (QZModule* send : sends)
        ASSERT_EQ(QZSendModuleAttachToReturnTrack(send, first), 0);
    // The sends survive their return: they can still be asked for it, answer null, and are
    // attached to another one below.
    ASSERT_EQ(QZMixerDestroyTrack(mixer.get(), first), 0);
    for (QZModule* send : sends)
        EXPECT_EQ(ReturnOf(send), nullptr);

    QZReturnTrack* second = NewReturn();
    for (QZModule* send : sends)
        ASSERT_EQ(QZSendModuleAttachToReturnTrack(send, second), 0);
    // Taken out of the chain before it is destroyed, so the chain is not left holding it.
    ASSERT_EQ(QZModuleChainRemoveModule(source->GetPreLevelInserts(), sends[0]), 0);
    ASSERT_EQ(QZModuleDestroy(sends[0]), 0);
    EXPECT_EQ(second->GetSendList().CountTracks(), 1u);
    // Checks which send remains and not just how many. The return's list holds the tracks inside
    // the sends, not the modules.
    EXPECT_EQ(second->GetSendList().GetEntry(0).track, static_cast<QZSendModule*>(sends[1])->GetSendTrack());
}

TEST_F(Sends, CallsOnOtherModulesAndMissingOutPointersAreRefused)
{
    QZTrack* source = NewSendingTrack(0.5f);
    QZModule* preFader = NewSend(source, false);
    QZModule* postFader = NewSend(source, true);
    QZModule* plain = source->GetLevelModule();
    QZParameter* parameter = nullptr;
    QZModule* module = nullptr;
    QZReturnTrack* returnTrack = nullptr;
    // Each entry takes the module to call it on, so one loop can try null, a module that is no
    // send, and a post-fader send.
    const std::vector<std::pair<const char*, std::function<OSStatus(QZModule*)>>> calls = {
        { "GetReturnTrack", [&](QZModule* m) { return QZSendModuleGetReturnTrack(m, &returnTrack); } },
        { "Enable", [&](QZModule* m) { return QZSendModuleEnable(m, 0, kQZFadeNone, 0); } },
        { "Disable", [&](QZModule* m) { return QZSendModuleDisable(m, 1000, kQZFadeLinear, 10); } },
        { "GetLevelParameter", [&](QZModule* m) { return QZSendModuleGetLevelParameter(m, &parameter); } },
        { "GetMuteParameter", [&](QZModule* m) { return QZSendModuleGetMuteParameter(m, &parameter); } },
        { "GetPanModule", [&](QZModule* m) { return QZSendModuleGetPanModule(m, &module); } },
        { "GetPreFaderLevelParameter",
            [&](QZModule* m) { return QZSendModuleGetPreFaderLevelParameter(m, &parameter); } },
        { "SetPreFaderMode", [&](QZModule* m) { return QZSendModuleSetPreFaderMode(m, true); } },
        { "Detach", [&](QZModule* m) { return QZSendModuleDetachFromReturnTrack(m); } },
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(nullptr), -50) << name;
        EXPECT_EQ(call(plain), -50) << name;
        // The post-fader send accepts all of them, though it is attached to nothing: enabling,
        // disabling and even detaching succeed without a return.
        EXPECT_EQ(call(postFader), 0) << name;
    }
    EXPECT_EQ(QZSendModuleGetLevelParameter(postFader, nullptr), -50);
    EXPECT_EQ(QZSendModuleGetReturnTrack(postFader, nullptr), -50);
    EXPECT_EQ(QZSendModuleGetPanModule(postFader, nullptr), -50);
    EXPECT_EQ(QZModuleCreatePreFaderSendModule(mixer.get(), false, nullptr), -50);
    // A linear fade needs a length. The same call with kQZFadeNone and length 0 succeeds in the
    // table above.
    EXPECT_EQ(QZSendModuleEnable(postFader, 0, kQZFadeLinear, 0), -50);

    // A pre-fader send has no fader-repeating level: nothing is reached, nothing handed out.
    parameter = reinterpret_cast<QZParameter*>(0x1);
    EXPECT_EQ(QZSendModuleGetPreFaderLevelParameter(preFader, &parameter), -50);
    // The marker set before the call must be replaced by null although the call fails, so a caller
    // that ignores the status does not keep a stale pointer.
    EXPECT_EQ(parameter, nullptr);
    parameter = reinterpret_cast<QZParameter*>(0x1);
    EXPECT_EQ(QZSendModuleGetPreFaderLevelMuteParameter(preFader, &parameter), -50);
    EXPECT_EQ(parameter, nullptr);
    EXPECT_EQ(QZSendModuleSetPreFaderMode(preFader, false), -50);

    // The send's parameters are its level unit's, then its pan unit's.
    UInt32 count = 0;
    ASSERT_EQ(QZModuleCountParameters(postFader, &count), 0);
    QZModule* pan = nullptr;
    ASSERT_EQ(QZSendModuleGetPanModule(postFader, &pan), 0);
    // The level unit brings two parameters. The pan unit's number is asked for rather than written
    // down, so the check does not depend on it.
    EXPECT_EQ(count, 2 + pan->CountParameters());

    // A send belongs in a track's chain.
    QZMixer* other = nullptr;
    ASSERT_EQ(QZMixerCreate(0x3F, &other), 0);
    QZModule* stray = nullptr;
    ASSERT_EQ(QZModuleCreatePreFaderSendModule(other, false, &stray), 0);
    QZModuleChain* master = nullptr;
    ASSERT_EQ(QZMixerGetPreLevelInserts(other, &master), 0);
    // The target is the mixer's own chain, not a track's. The refused send stays with the test,
    // which destroys it before the mixer it was created for.
    EXPECT_EQ(QZModuleChainAddModule(master, stray), -50);
    EXPECT_EQ(QZModuleDestroy(stray), 0);
    EXPECT_EQ(QZMixerDestroy(other), 0);
}

TEST_F(Sends, ADisableWithAFadeEndsTheFadeWhereTheSendStops)
{
    QZTrack* source = NewSendingTrack(0.5f);
    source->GetLevelParameter()->SetCurrentValue(0.0f); // only the pre-fader send is heard
    QZModule* send = NewSend(source, false);
    ASSERT_EQ(QZSendModuleAttachToReturnTrack(send, NewReturn()), 0);
    // The given time is where the fade ends: 480 frames up to 48000 start at 47520.
    ASSERT_EQ(QZSendModuleDisable(send, 48000.0, kQZFadeLinear, 480), 0);
    const std::vector<Float32> out = Render(96);
    // Taken long before the fade begins, as the level the later samples are measured against.
    const Float32 full = out[1000];
    // Stops the test on silence, which would otherwise end up as a divisor of zero.
    ASSERT_GT(full, 0.1f);
    EXPECT_FLOAT_EQ(out[47519], full);
    // Frame 47760 is 240 frames into the 480, so half the level is left. One frame before the end
    // it is about 1/480, or 0.002, and from 48000 on exactly zero.
    EXPECT_NEAR(out[47760] / full, 0.5f, 0.01f);
    EXPECT_LT(out[47999] / full, 0.01f);
    EXPECT_EQ(out[48000], 0.0f);
    EXPECT_EQ(out[49000], 0.0f);
}

TEST_F(Sends, AnEnableWithoutAFadeIsAtOnce)
{
    QZTrack* source = NewSendingTrack(0.5f);
    source->GetLevelParameter()->SetCurrentValue(0.0f);
    // Created disabled, so the silence up to the enable time is the starting state and not the
    // work of an earlier call.
    QZModule* send = NewSend(source, false, true);
    ASSERT_EQ(QZSendModuleAttachToReturnTrack(send, NewReturn()), 0);
    ASSERT_EQ(QZSendModuleEnable(send, 1024.0, kQZFadeNone, 0), 0);
    const std::vector<Float32> out = Render(4);
    EXPECT_EQ(out[1023], 0.0f);
    EXPECT_GT(out[1024], 0.1f);
    // Equal to a sample far behind the start, so the first enabled frame already has the full
    // level and no ramp was slipped in.
    EXPECT_EQ(out[1024], out[2000]);
}

TEST_F(Sends, ASendFollowsTheChannelsOfItsTrack)
{
    // With a pan unit the track's chain runs at its input's channel count.
    QZTrack* source = mixer->CreateTrack(0x15, nullptr);
    source->SetInputFormat(2, 48000.0);
    source->SetInput(new tracktest::ConstantSupplier(0.5f), true);
    source->SetEnabled(true);
    source->GetLevelParameter()->SetCurrentValue(0.0f); // only the send is heard
    auto* send = static_cast<QZSendModule*>(NewSend(source, false));
    ASSERT_EQ(QZSendModuleAttachToReturnTrack(send, NewReturn()), 0);
    // The level before any change of format, kept for the exact comparison at the end.
    const Float32 stereo = Render(2).back();
    ASSERT_GT(stereo, 0.1f);

    // Goes to one channel and back to two, so the loop leaves the track in the format it began
    // with.
    for (UInt32 channels : { 1u, 2u }) {
        source->SetInputFormat(channels, 0.0);
        EXPECT_EQ(send->GetSendTrack()->GetInputChannelCount(), channels);
        // The send's track and the module that feeds it must both follow; a change in one alone
        // would leave their formats apart.
        EXPECT_EQ(send->GetSendTrack()->GetInputModule()->GetInputFormat().mChannelsPerFrame, channels);
        EXPECT_TRUE(send->IsConnected());
        const Float32 heard = Render(2).back();
        // Only asks that the send is heard, as the level with one channel need not match the
        // stereo one. The exact comparison waits until two channels are back.
        EXPECT_GT(heard, 0.1f) << channels << " channels";
    }
    EXPECT_EQ(Render(2).back(), stereo);
}

TEST_F(Sends, PostFaderSendsRepeatTheFaderUnlessInPreFaderMode)
{
    QZTrack* source = NewSendingTrack(0.5f);
    // Silences the direct path, so what reaches the output comes through the send.
    source->GetLevelParameter()->SetCurrentValue(0.0f);
    QZModule* send = NewSend(source, true);
    ASSERT_EQ(QZSendModuleAttachToReturnTrack(send, NewReturn()), 0);
    QZParameter* level = nullptr;
    QZParameter* fader = nullptr;
    ASSERT_EQ(QZSendModuleGetLevelParameter(send, &level), 0);
    ASSERT_EQ(QZSendModuleGetPreFaderLevelParameter(send, &fader), 0);
    // Applies in both modes and so cancels out of the ratio: 0.5 × 0.25 after the fader against
    // 0.5 before it leaves 0.25.
    level->SetCurrentValue(0.5f);
    // Set on the send's own parameter and unlike the track's fader, which stands at 0, so the
    // ratio shows that this value is the one applied.
    fader->SetCurrentValue(0.25f);
    // One run of the device, the mode switched between cycles.
    std::vector<Float32> cycle(kFrames);
    mixer->Start();
    // Two cycles for each mode, of which only the last sample of the second is read, so a level
    // still settling in the first does not count.
    Step(cycle.data());
    Step(cycle.data());
    const Float32 postFader = cycle.back();
    // Switched while the device runs, so the new mode has to take effect without a restart.
    ASSERT_EQ(QZSendModuleSetPreFaderMode(send, true), 0);
    Step(cycle.data());
    Step(cycle.data());
    const Float32 preFader = cycle.back();
    mixer->Stop();
    ASSERT_GT(preFader, 0.0f);
    EXPECT_NEAR(postFader / preFader, 0.25f, 1e-5f);
}

} // namespace
