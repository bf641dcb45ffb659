// A preview at another rate than the audio server's, on a private JACK server: the device's own
// thread renders it through the output unit's rate conversion, started, stopped and started
// again, and no render allocates, frees or waits on a lock.

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/CoreAudio.h>

#include "JackServer.h"
#include "PreviewTone.h"
#include "RenderWatch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

using OutputUnitsJack = lwtest::JackServerTest;
using lwtest::RenderWatch;

TEST_F(OutputUnitsJack, APreviewAtAnotherRateRendersWithoutAllocatingOrLockingAcrossARestart)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    ComponentDescription d { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
        kAudioUnitManufacturer_System, 0, 0 };
    AudioUnit unit = nullptr;
    ASSERT_EQ(noErr, OpenAComponent(FindNextComponent(nullptr, &d), &unit));
    AudioStreamBasicDescription device {};
    UInt32 size = sizeof device;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(
            unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &device, &size));
    ASSERT_EQ(device.mSampleRate, 48000.0);
    ASSERT_EQ(noErr, feedPreview(unit));
    RenderWatch watch;
    ASSERT_EQ(noErr, AudioUnitAddRenderNotify(unit, RenderWatch::notify, &watch));
    ASSERT_EQ(noErr, AudioUnitInitialize(unit));

    // About a second each time, at 256 frames a period.
    for (std::uint64_t until : { 190u, 380u, 570u }) {
        ASSERT_EQ(noErr, AudioOutputUnitStart(unit));
        const bool rendered = watch.waitForRenders(until);
        UInt32 running = 0;
        size = sizeof running;
        AudioUnitGetProperty(
            unit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &running, &size);
        EXPECT_TRUE(rendered) << watch.renders.load() << " renders, the unit running: " << running;
        ASSERT_EQ(noErr, AudioOutputUnitStop(unit));
    }
    EXPECT_EQ(watch.allocated.load(), 0u);
    EXPECT_EQ(watch.freed.load(), 0u);
    EXPECT_EQ(watch.locked.load(), 0u);
    AudioUnitRemoveRenderNotify(unit, RenderWatch::notify, &watch);
    AudioUnitUninitialize(unit);
    CloseComponent(unit);
}

} // namespace
