// A post-fader send heard on a private JACK server: the return track carries the sending
// track's signal times the send level, and times the fader-repeating level only in post-fader
// mode.

#include "JackCapture.h"
#include "JackServer.h"
#include "MixerAPI.h"
#include "Panner.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "QZParameter.h"
#include "QZReturnTrack.h"
#include "QZTrack.h"
#include "QZTransport.h"
#include "TestSuppliers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class SendJack : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 512); }
};

TEST_F(SendJack, TheReturnCarriesTheSendLevelAndTheFaderOnlyPostFader)
{
    if (!readyToCapture())
        GTEST_SKIP() << m_whyNot;
    QZMixer mixer;
    mixer.Initialize(0xF9);
    mixer.SetMixFormat(2, 48000.0, false);
    // Pre-level chain and level, no pan; its own output is faded out, so only the return is heard.
    QZTrack* track = mixer.CreateTrack(0x05, nullptr);
    track->SetInputFormat(2, 48000.0);
    track->SetInput(new tracktest::ConstantSupplier(0.5f), true);
    track->GetLevelParameter()->SetCurrentValue(0.0f);
    track->SetEnabled(true);
    QZReturnTrack* returnTrack = nullptr;
    ASSERT_EQ(QZMixerCreateReturnTrack(&mixer, 2, false, 0x0, nullptr, &returnTrack), 0);
    QZModule* send = nullptr;
    ASSERT_EQ(QZModuleCreatePostFaderSendModule(&mixer, false, &send), 0);
    ASSERT_EQ(QZModuleChainAddModule(track->GetPreLevelInserts(), send), 0);
    ASSERT_EQ(QZSendModuleAttachToReturnTrack(send, returnTrack), 0);
    QZParameter* level = nullptr;
    QZParameter* fader = nullptr;
    QZModule* pan = nullptr;
    ASSERT_EQ(QZSendModuleGetLevelParameter(send, &level), 0);
    ASSERT_EQ(QZSendModuleGetPreFaderLevelParameter(send, &fader), 0);
    ASSERT_EQ(QZSendModuleGetPanModule(send, &pan), 0);
    level->SetCurrentValue(0.5f);
    fader->SetCurrentValue(0.5f);
    // Hard left: the left channel carries the send whole, the right nothing.
    ASSERT_EQ(
        AudioUnitSetParameter(pan->GetUnit(), kPanParameter_X, kAudioUnitScope_Global, 0, -1.0f, 0), noErr);
    mixer.GetTransport()->Start();

    const double sendOnly = 20.0 * std::log10(0.5 * 0.5), withFader = 20.0 * std::log10(0.5 * 0.5 * 0.5);
    std::vector<double> levels = lwtest::capturedRMSDecibels();
    EXPECT_NEAR(levels[1], withFader, 0.2) << "post-fader";
    EXPECT_LT(levels[2], -90.0);
    ASSERT_EQ(QZSendModuleSetPreFaderMode(send, true), 0);
    EXPECT_NEAR(lwtest::capturedRMSDecibels()[1], sendOnly, 0.2) << "pre-fader";
    ASSERT_EQ(QZSendModuleSetPreFaderMode(send, false), 0);
    EXPECT_NEAR(lwtest::capturedRMSDecibels()[1], withFader, 0.2) << "post-fader again";

    mixer.GetTransport()->Stop();
}

} // namespace
