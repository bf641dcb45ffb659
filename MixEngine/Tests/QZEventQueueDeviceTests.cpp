// The parameter queue on a level unit in a graph stepped on the null device: posters, flushes
// and meters coming and going while the device cycles run.

#include "AUVolumeLevel.h"
#include "MixerAPI.h"
#include "QZEventQueue.h"
#include "TestGenerator.h"

#include <AudioToolbox/AUGraph.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using namespace lwtest;

const bool kUseNullDevice = (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

constexpr UInt32 kFrames = 256;

// Notes each cycle's first sample for the parameters; added to the point before the queue.
struct CycleClock : QZRenderHook {
    Float64 cycleStart = 0.0;
    void PreRender(
        AudioUnitRenderActionFlags, const AudioTimeStamp* stamp, UInt32, UInt32, AudioBufferList*) override
    {
        cycleStart = stamp->mSampleTime;
    }
};

// Sets the unit's level and notes where each value landed (render thread only).
struct LevelParameter : QZScheduledParameter {
    static constexpr UInt32 kCapacity = 4096;
    struct Landing {
        Float32 value;
        Float64 sample;
        Float64 cycleStart;
    };
    AudioUnit unit = nullptr;
    const CycleClock* clock = nullptr;
    Landing landings[kCapacity] {};
    UInt32 count = 0;
    void SetValue(Float32 value, UInt32 bufferOffset) override
    {
        if (count < kCapacity)
            landings[count++] = { value, clock->cycleStart + bufferOffset, clock->cycleStart };
        AudioUnitSetParameter(unit, AUVolumeLevel::kLevelParameter, kAudioUnitScope_Global, 0,
            0.25f + std::fmod(value, 4.0f) * 0.25f, bufferOffset);
    }
};

struct QuietParameter : QZScheduledParameter {
    void SetValue(Float32, UInt32) override { }
};

struct Meter : QZRenderHook {
    std::atomic<UInt32> calls { 0 };
    void PostRender(
        AudioUnitRenderActionFlags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) override
    {
        calls.fetch_add(1, std::memory_order_relaxed);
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
        AUGraph graph = nullptr;
        AUNode nodes[3] {};
        AudioUnit units[3] {};
        ComponentDescription d[3] {};
        d[0] = generatorDescription();
        ASSERT_EQ(QZGetPrivateAudioUnitDescription('vol ', &d[1]), noErr);
        d[2]
            = { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_System, 0, 0 };
        ASSERT_EQ(NewAUGraph(&graph), noErr);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(AUGraphAddNode(graph, &d[i], &nodes[i]), noErr);
        ASSERT_EQ(AUGraphOpen(graph), noErr);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(AUGraphNodeInfo(graph, nodes[i], nullptr, &units[i]), noErr);
        const AudioStreamBasicDescription f = canonical(48000.0, 2);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(AudioUnitSetProperty(
                          units[i], kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f),
                noErr);
            ASSERT_EQ(AUGraphConnectNodeInput(graph, nodes[i], 0, nodes[i + 1], 0), noErr);
        }
        ASSERT_EQ(AUGraphInitialize(graph), noErr);
        generatorOf(units[0])->level.store(0.5f);

        constexpr int kPosters = 4;
        constexpr int kValues = 600;
        CycleClock clock;
        QZParameterEventQueue queue;
        std::vector<std::unique_ptr<LevelParameter>> parameters;
        for (int p = 0; p < kPosters; ++p) {
            parameters.push_back(std::make_unique<LevelParameter>());
            parameters.back()->unit = units[1];
            parameters.back()->clock = &clock;
        }
        QuietParameter ramped[kPosters];
        QZRenderHookPoint point;
        point.AttachToUnit(units[1]);
        point.AddHook(&clock);
        point.AddHook(&queue);
        ASSERT_EQ(AUGraphStart(graph), noErr);

        std::atomic<Float64> renderedTo { 0.0 };
        std::atomic<int> postersLeft { kPosters };
        std::vector<std::vector<Float64>> posted(kPosters);
        std::vector<std::thread> threads;
        for (int p = 0; p < kPosters; ++p) {
            threads.emplace_back([&, p] {
                unsigned seed = 11u + p;
                Float64 last = 0.0;
                for (int i = 0; i < kValues; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    const Float64 time
                        = std::max(last + 1.0, std::floor(renderedTo.load() + Float64(seed % 2048) - 512));
                    last = time;
                    posted[p].push_back(time);
                    queue.PostValue(parameters[p].get(), time, Float32(i));
                    if (i % 16 == 0)
                        queue.PostRamp(&ramped[p], 0.0f, time, 1.0f, time + 700);
                    if (i % 50 == 0)
                        queue.FlushRamps(&ramped[p], time + 300);
                    if (i % 8 == 0)
                        std::this_thread::yield();
                }
                postersLeft.fetch_sub(1);
            });
        }
        std::atomic<bool> stopMeters { false };
        Meter meters[2];
        std::thread meterThread([&] {
            while (!stopMeters.load()) {
                for (Meter& meter : meters)
                    point.AddHook(&meter);
                std::this_thread::yield();
                for (Meter& meter : meters)
                    point.RemoveHook(&meter);
            }
        });

        // The device cycles on this thread; every cycle is either rendered whole or silent whole.
        std::vector<Float32> samples(kFrames);
        UInt32 silentCycles = 0, cycles = 0;
        bool partial = false;
        for (int drain = 64; drain > 0; drain -= postersLeft.load() == 0 ? 1 : 0, ++cycles) {
            ASSERT_EQ(AudioNullDeviceStep(kFrames, 1'000'000'000ULL + cycles * 5'333'333ULL), noErr);
            renderedTo.store(Float64(cycles + 1) * kFrames);
            ASSERT_EQ(AudioNullDeviceCopyLastOutput(0, samples.data(), kFrames), noErr);
            const auto zeros = std::count(samples.begin(), samples.end(), 0.0f);
            if (zeros == kFrames)
                ++silentCycles;
            else if (zeros != 0)
                partial = true;
        }
        for (std::thread& thread : threads)
            thread.join();
        stopMeters = true;
        meterThread.join();
        AUGraphStop(graph);
        point.Detach();
        DisposeAUGraph(graph);

        EXPECT_FALSE(partial);
        EXPECT_LT(silentCycles, cycles);
        for (int p = 0; p < kPosters; ++p) {
            const LevelParameter& landed = *parameters[p];
            ASSERT_EQ(landed.count, UInt32(kValues)) << p;
            for (UInt32 i = 0; i < landed.count; ++i) {
                const auto& landing = landed.landings[i];
                ASSERT_EQ(landing.value, Float32(i)) << "poster " << p << ": once each, in time order";
                const Float64 time = posted[p][i];
                if (time >= landing.cycleStart)
                    EXPECT_EQ(landing.sample, time) << "poster " << p << ", value " << i;
                else
                    EXPECT_EQ(landing.sample, landing.cycleStart) << "poster " << p << ", late value " << i;
            }
        }
    }
    AudioNullDeviceSetStepping(false);
}
