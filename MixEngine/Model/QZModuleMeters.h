#pragma once
// The render hooks behind a module's meters and client callbacks. PostRender runs on the render
// thread: no locks, no allocation. Readers run on client threads: level records are read as
// they are (a reader may see a record being rewritten); peaks are exchanged with
// compare-and-swap, so neither side loses a larger value.

#include "QZModule.h"

#include <atomic>

class QZModule::LevelsCollector : public QZRenderHook
{
public:
    struct Record {
        std::atomic<Float64> sampleTime { 0.0 };
        std::atomic<UInt32> frames { 0 };
        std::atomic<UInt32> channels { 0 };
        std::atomic<Float32> levels[kMaxMeteredChannels] {};
    };

    void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;
    UInt32 GetPhases() const override { return kPostRenderPhase; }
    bool GetLevels(Float64 startTime, Float64 endTime, UInt32& ioCount, Float32* outLevels) const;
    void Clear();

private:
    Record mRecords[kLevelRecords];
    std::atomic<UInt32> mWritePosition { 0 };
};

class QZModule::PeakValuesCollector : public QZRenderHook
{
public:
    void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;
    UInt32 GetPhases() const override { return kPostRenderPhase; }
    // Silence raises no peak.
    bool IsIdleOverSilence() const override { return true; }
    // The peak since the previous take of that channel.
    Float32 Take(UInt32 channel);
    UInt32 ChannelCount() const { return mChannelCount.load(std::memory_order_relaxed); }
    void Clear();

private:
    std::atomic<Float32> mPeaks[kMaxMeteredChannels] {};
    std::atomic<UInt32> mChannelCount { 0 };
};

class QZModule::ModuleCallback : public QZRenderHook
{
public:
    ModuleCallback(QZModuleCallbackUPP procedure, void* refCon)
        : mProcedure(procedure)
        , mRefCon(refCon)
    {
    }
    void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;
    UInt32 GetPhases() const override { return kPostRenderPhase; }
    bool Matches(QZModuleCallbackUPP procedure, void* refCon) const
    {
        return mProcedure == procedure && mRefCon == refCon;
    }

private:
    QZModuleCallbackUPP mProcedure;
    void* mRefCon;
};
