// The parameter queue on a level unit in a graph stepped on the null device: posters, flushes
// and meters coming and going while the device cycles run.

#include "QueueLoad.h"

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{

const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

constexpr UInt32 kFrames = 256;

} // namespace

TEST(QZEventQueueDevice, PostersAndMetersWhileTheNullDeviceCycles)
{
    ASSERT_TRUE(kUseNullDevice);
    ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
    UInt32 frames = kFrames;
    ASSERT_EQ(AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                  kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames),
        noErr);
    {
        queueload::LevelGraph g;
        queueload::QueueLoad load(g.units[queueload::LevelGraph::level]);
        ASSERT_EQ(AUGraphStart(g.graph), noErr);
        load.Start();

        // The device cycles on this thread; every cycle is either rendered whole or silent whole.
        std::vector<Float32> samples(kFrames);
        UInt32 silentCycles = 0, cycles = 0;
        bool partial = false;
        for (int drain = 64; drain > 0; drain -= load.PostersDone() ? 1 : 0, ++cycles) {
            ASSERT_EQ(AudioNullDeviceStep(kFrames, 1'000'000'000ULL + cycles * 5'333'333ULL), noErr);
            ASSERT_EQ(AudioNullDeviceCopyLastOutput(0, samples.data(), kFrames), noErr);
            const auto zeros = std::count(samples.begin(), samples.end(), 0.0f);
            if (zeros == kFrames)
                ++silentCycles;
            else if (zeros != 0)
                partial = true;
        }
        load.Stop();
        AUGraphStop(g.graph);
        EXPECT_FALSE(partial);
        EXPECT_LT(silentCycles, cycles);
        load.Check();
    }
    AudioNullDeviceSetStepping(false);
}
