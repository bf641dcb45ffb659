// Tracks heard on a private JACK server at 48 kHz: a mono track, a stereo track at the mix rate
// and a stereo track at 44.1 kHz on an output bus, recorded with jack_capture and measured with
// sox after level, pan, mute and solo changes.

#include "JackCapture.h"
#include "JackServer.h"
#include "Panner.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZParameter.h"
#include "QZTrack.h"
#include "QZTransport.h"
#include "TestSuppliers.h"

#include <AudioUnit/AudioUnit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

class QZTrackJack : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 512); }
};

} // namespace

TEST_F(QZTrackJack, TracksAreHeardAfterLevelPanMuteAndSolo)
{
    if (!readyToCapture())
        GTEST_SKIP() << m_whyNot;
    const struct {
        UInt32 channels;
        Float64 rate;
        bool onBus;
    } cases[] = { { 1, 48000.0, false }, { 2, 48000.0, false }, { 2, 44100.0, true } };
    const double half = 20.0 * std::log10(0.5), quarter = 20.0 * std::log10(0.25);
    for (const auto& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.channels << " channels at " << c.rate << (c.onBus ? " on a bus" : ""));
        QZMixer mixer;
        mixer.Initialize(0xF9);
        mixer.SetMixFormat(2, 48000.0, false);
        QZOutputBus* bus = c.onBus ? mixer.CreateOutputBus(0, 2) : nullptr;
        // Level, mute and pan.
        QZTrack* track = mixer.CreateTrack(0x1C, bus);
        track->SetInputFormat(c.channels, c.rate);
        if (c.channels == 1)
            track->SetOutputChannelCount(2);
        track->SetInput(new tracktest::ConstantSupplier(0.5f), true);
        // Hard left: the left channel carries the input whole, the right nothing.
        ASSERT_EQ(AudioUnitSetParameter(
                      track->GetPanModule()->GetUnit(), kPanParameter_X, kAudioUnitScope_Global, 0, -1.0f, 0),
            noErr);
        track->SetEnabled(true);
        mixer.GetTransport()->Start();

        std::vector<double> levels = lwtest::capturedRMSDecibels();
        EXPECT_NEAR(levels[1], half, 0.2);
        EXPECT_LT(levels[2], -90.0);
        track->GetLevelParameter()->SetCurrentValue(0.5f);
        EXPECT_NEAR(lwtest::capturedRMSDecibels()[1], quarter, 0.2);
        track->SetMuted(true);
        EXPECT_LT(lwtest::capturedRMSDecibels()[1], -90.0);
        track->SetMuted(false);
        QZTrack* other = mixer.CreateTrack(0x0C, nullptr);
        other->SetSoloed(true);
        EXPECT_LT(lwtest::capturedRMSDecibels()[1], -90.0) << "another track soloed";
        mixer.RemoveTrack(other);
        EXPECT_NEAR(lwtest::capturedRMSDecibels()[1], quarter, 0.2);

        mixer.GetTransport()->Stop();
    }
}
