// The parameter queue on a level unit in a graph stepped on the null device: posters, flushes
// and meters coming and going while the device cycles run.

#include "QueueLoad.h"

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{

const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

constexpr UInt32 kFrames = 256;

// The graph edit lock taken on a thread of its own, as a long graph edit takes it, from the
// hold's making (once the lock is held) to its end.
class EditHold
{
public:
    EditHold()
        : mThread([this] {
            const AudioUnitGraphEditScope edit;
            mHeld = true;
            while (!mRelease.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        })
    {
        while (!mHeld.load())
            std::this_thread::yield();
    }
    ~EditHold()
    {
        mRelease = true;
        mThread.join();
    }
    EditHold(const EditHold&) = delete;
    EditHold& operator=(const EditHold&) = delete;

private:
    std::atomic<bool> mHeld { false };
    std::atomic<bool> mRelease { false };
    std::thread mThread;
};

// Steps the device on the calling thread; every cycle is either rendered whole or silent whole.
struct Cycles {
    UInt32 count = 0, silent = 0;
    bool partial = false;
    std::vector<Float32> samples = std::vector<Float32>(kFrames);

    // Whether the cycle was silent.
    bool Step()
    {
        EXPECT_EQ(AudioNullDeviceStep(kFrames, 1'000'000'000ULL + count * 5'333'333ULL), noErr);
        EXPECT_EQ(AudioNullDeviceCopyLastOutput(0, samples.data(), kFrames), noErr);
        ++count;
        const auto zeros = std::count(samples.begin(), samples.end(), 0.0f);
        if (zeros != 0 && zeros != kFrames)
            partial = true;
        silent += zeros == kFrames ? 1 : 0;
        return zeros == kFrames;
    }
};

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
        load.PauseBeforeValue(queueload::QueueLoad::kValues - 100);
        ASSERT_EQ(AUGraphStart(g.graph), noErr);
        load.Start();

        Cycles cycles;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
        while (!load.PostersPaused() && inTime())
            cycles.Step();
        EXPECT_TRUE(load.PostersPaused());
        {
            // The last values are posted, and cycles run well past the posting, while an edit holds
            // the lock: those cycles stay silent, and the values wait for the cycles after them.
            const EditHold hold;
            load.ResumePosters();
            while (!load.PostersDone() && inTime())
                cycles.Step();
            UInt32 held = 0;
            for (int i = 0; i < 64; ++i)
                held += cycles.Step() ? 1 : 0;
            EXPECT_EQ(held, 64U);
        }
        while (!load.AllDue() && inTime())
            cycles.Step();
        load.Stop();
        AUGraphStop(g.graph);
        EXPECT_FALSE(cycles.partial);
        EXPECT_LT(cycles.silent, cycles.count);
        load.Check();
    }
    AudioNullDeviceSetStepping(false);
}
