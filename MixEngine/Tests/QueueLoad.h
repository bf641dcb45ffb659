#pragma once
// Load on a parameter event queue hooked on a level unit: posting threads with values, ramps and
// flushes, and meter hooks added and removed in a loop, while a device renders the unit. Check()
// proves that every value was applied once, in time order, at its sample or, when it arrived
// late, at the start of the cycle that took it. A cycle that finds the graph edit lock taken (a
// meter being hooked) stays silent and applies nothing: a test drains until AllDue(), not for a
// count of cycles.

#include "AUVolumeLevel.h"
#include "MixerAPI.h"
#include "QZEventQueue.h"
#include "TestGenerator.h"

#include <AudioToolbox/AUGraph.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace queueload
{

// Notes each cycle's first sample; added to the point before the queue.
struct CycleClock : QZRenderHook {
    Float64 cycleStart = 0.0; // render thread only
    std::atomic<Float64> renderedTo { 0.0 };
    void PreRender(AudioUnitRenderActionFlags, const AudioTimeStamp* stamp, UInt32, UInt32 frames,
        AudioBufferList*) override
    {
        cycleStart = stamp->mSampleTime;
        renderedTo.store(stamp->mSampleTime + frames);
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

// The test generator → 'vol ' → the default output, initialised, not started.
struct LevelGraph {
    AUGraph graph = nullptr;
    AUNode nodes[3] {};
    AudioUnit units[3] {};
    enum { generator, level, output };

    LevelGraph()
    {
        ComponentDescription d[3] {};
        d[generator] = lwtest::generatorDescription();
        EXPECT_EQ(QZGetPrivateAudioUnitDescription('vol ', &d[level]), noErr);
        d[output]
            = { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_System, 0, 0 };
        EXPECT_EQ(NewAUGraph(&graph), noErr);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(AUGraphAddNode(graph, &d[i], &nodes[i]), noErr);
        EXPECT_EQ(AUGraphOpen(graph), noErr);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(AUGraphNodeInfo(graph, nodes[i], nullptr, &units[i]), noErr);
        const AudioStreamBasicDescription f = lwtest::canonical(48000.0, 2);
        for (int i = generator; i < output; ++i) {
            EXPECT_EQ(AudioUnitSetProperty(
                          units[i], kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f),
                noErr);
            EXPECT_EQ(AUGraphConnectNodeInput(graph, nodes[i], 0, nodes[i + 1], 0), noErr);
        }
        EXPECT_EQ(AUGraphInitialize(graph), noErr);
        lwtest::generatorOf(units[generator])->level.store(0.5f);
    }
    ~LevelGraph() { DisposeAUGraph(graph); }
    LevelGraph(const LevelGraph&) = delete;
    LevelGraph& operator=(const LevelGraph&) = delete;
};

class QueueLoad
{
public:
    static constexpr int kPosters = 8;
    static constexpr int kValues = 600;

    explicit QueueLoad(AudioUnit level)
    {
        for (int p = 0; p < kPosters; ++p) {
            mParameters.push_back(std::make_unique<LevelParameter>());
            mParameters.back()->unit = level;
            mParameters.back()->clock = &mClock;
        }
        mPoint.AttachToUnit(level);
        mPoint.AddHook(&mClock);
        mPoint.AddHook(&mQueue);
    }
    ~QueueLoad() { Stop(); }

    // Before Start: each poster stops before its value `index` until ResumePosters().
    void PauseBeforeValue(int index) { mPauseAt = index; }
    bool PostersPaused() const { return mPaused.load() == kPosters; }
    void ResumePosters() { mResume = true; }

    void Start()
    {
        for (int p = 0; p < kPosters; ++p)
            mThreads.emplace_back([this, p] { Post(p); });
        mThreads.emplace_back([this] {
            while (!mStopMeters.load()) {
                for (Meter& meter : mMeters)
                    mPoint.AddHook(&meter);
                std::this_thread::yield();
                for (Meter& meter : mMeters)
                    mPoint.RemoveHook(&meter);
            }
        });
    }
    bool PostersDone() const { return mPostersLeft.load() == 0; }
    Float64 RenderedTo() const { return mClock.renderedTo.load(); }
    // Every value posted, and a cycle rendered past the latest of their times.
    bool AllDue() const
    {
        if (!PostersDone())
            return false;
        Float64 latest = 0.0;
        for (const std::vector<Float64>& times : mPosted)
            latest = std::max(latest, times.back());
        return RenderedTo() > latest;
    }
    void Stop()
    {
        mResume = true;
        mStopMeters = true;
        for (std::thread& thread : mThreads)
            thread.join();
        mThreads.clear();
    }
    void Check() const
    {
        for (int p = 0; p < kPosters; ++p) {
            const LevelParameter& landed = *mParameters[p];
            ASSERT_EQ(landed.count, UInt32(kValues)) << p;
            for (UInt32 i = 0; i < landed.count; ++i) {
                const auto& landing = landed.landings[i];
                ASSERT_EQ(landing.value, Float32(i)) << "poster " << p << ": once each, in time order";
                const Float64 time = mPosted[p][i];
                if (time >= landing.cycleStart)
                    EXPECT_EQ(landing.sample, time) << "poster " << p << ", value " << i;
                else
                    EXPECT_EQ(landing.sample, landing.cycleStart) << "poster " << p << ", late value " << i;
            }
        }
    }

private:
    void Post(int p)
    {
        unsigned seed = 11u + p;
        Float64 last = 0.0;
        for (int i = 0; i < kValues; ++i) {
            if (i == mPauseAt) {
                mPaused.fetch_add(1);
                while (!mResume.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            seed = seed * 1103515245u + 12345u;
            const Float64 time
                = std::max(last + 1.0, std::floor(mClock.renderedTo.load() + Float64(seed % 2048) - 512));
            last = time;
            mPosted[p].push_back(time);
            mQueue.PostValue(mParameters[p].get(), time, Float32(i));
            if (i % 16 == 0)
                mQueue.PostRamp(&mRamped[p], 0.0f, time, 1.0f, time + 700);
            if (i % 50 == 0)
                mQueue.FlushRamps(&mRamped[p], time + 300);
            if (i % 8 == 0)
                std::this_thread::yield();
        }
        mPostersLeft.fetch_sub(1);
    }

    CycleClock mClock;
    QZParameterEventQueue mQueue;
    std::vector<std::unique_ptr<LevelParameter>> mParameters;
    QuietParameter mRamped[kPosters];
    std::vector<Float64> mPosted[kPosters];
    Meter mMeters[2];
    std::atomic<int> mPostersLeft { kPosters };
    int mPauseAt = -1;
    std::atomic<int> mPaused { 0 };
    std::atomic<bool> mResume { false };
    std::atomic<bool> mStopMeters { false };
    std::vector<std::thread> mThreads;
    QZRenderHookPoint mPoint; // last: detaches first
};

} // namespace queueload
