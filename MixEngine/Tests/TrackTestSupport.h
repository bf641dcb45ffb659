#pragma once
// Shared by the mixer, track and fade tests: the text of a thrown QZError, and a 2-channel 48 kHz
// mixer on the null device, stepped by the test one 512-frame cycle at a time.

#include "QZError.h"
#include "QZMixer.h"
#include "QZTrack.h"

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tracktest
{

inline const bool kUseNullDevice = (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);
constexpr UInt32 kFrames = 512;

// The text of the QZError a call throws; "" when it throws nothing.
template <typename Call> std::string ErrorText(Call call, SInt32 expectedStatus = -50)
{
    try {
        call();
    } catch (const QZError& error) {
        EXPECT_EQ(error.mStatus, expectedStatus) << error.mExpression;
        return error.mExpression;
    }
    return "";
}

class SteppedMixer : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kUseNullDevice);
        ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
        UInt32 frames = kFrames;
        ASSERT_EQ(AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                      kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames),
            noErr);
        mixer = std::make_unique<QZMixer>();
        mixer->Initialize(0);
        mixer->SetMixFormat(2, 48000.0, false);
        cycle = 0;
    }
    void TearDown() override
    {
        mixer.reset();
        QZTrack::PurgeTrackPool();
        AudioNullDeviceSetStepping(false);
    }

    // One device cycle; its channel 0 goes to out (kFrames samples).
    void Step(Float32* out)
    {
        EXPECT_EQ(AudioNullDeviceStep(kFrames, 1'000'000'000ULL + cycle++ * 10'000'000ULL), noErr);
        EXPECT_EQ(AudioNullDeviceCopyLastOutput(0, out, kFrames), noErr);
    }

    std::unique_ptr<QZMixer> mixer;
    UInt32 cycle = 0;
};

} // namespace tracktest
