#pragma once
// Gain fades of a track at exact sample times. A QZFadeList hangs in the render notifications of
// one of the track's units and multiplies that unit's output by every fade covering the cycle.
// Fades are made on the control thread and handed to the render thread through lock-free lists;
// the render thread never allocates or frees one.

#include "QZFeatureMasks.h"
#include "QZRenderHook.h"

#include <AudioUnit/AudioUnit.h>

#include <atomic>

class QZMixer;
class QZFadeList;

class QZFade
{
public:
    // Times are sample times of the mixer's render timeline, start before end.
    QZFade(Float64 startTime, Float64 endTime, Float64 startValue, Float64 endValue);
    virtual ~QZFade() = default;
    QZFade(const QZFade&) = delete;
    QZFade& operator=(const QZFade&) = delete;

    // Render thread: applies the fade to the part of [cycleStart, cycleEnd) it covers.
    void Apply(AudioBufferList* buffers, UInt32 bufferCount, Float64 cycleStart, Float64 cycleEnd);

    Float64 GetStartTime() const { return mStartTime; }
    Float64 GetEndTime() const { return mEndTime; }

    QZFade* mNext = nullptr;
    QZFadeList* mOwner = nullptr;

protected:
    virtual void Seek(UInt32 position) = 0;
    virtual void Process(Float32** channels, UInt32 channelCount, UInt32 position, UInt32 frames) = 0;

    Float64 mStartTime;
    Float64 mEndTime;
    Float64 mStartValue;
    Float64 mIncrement; // per frame
    UInt32 mPosition = 0; // frames processed
};

class QZFadeList : public QZRenderHook
{
public:
    explicit QZFadeList(QZMixer* mixer);
    // Deletes every fade, pending, active or finished.
    ~QZFadeList() override;

    // Control thread. Leaving a mixer abandons the pending fades to it: its callback queue still
    // holds their activations, which then find no owner.
    void SetMixer(QZMixer* mixer);
    QZMixer* GetMixer() const { return mMixer; }

    // Control thread. Curve kQZFadeNone or a zero length schedules nothing.
    void FadeIn(Float64 startTime, UInt32 length, UInt32 curve);
    void FadeOut(Float64 startTime, UInt32 length, UInt32 curve);
    void AddFade(Float64 startTime, Float64 endTime, UInt32 curve, Float32 startValue, Float32 endValue);
    static QZFade* MakeFade(
        Float64 startTime, Float64 endTime, UInt32 curve, Float32 startValue, Float32 endValue);

    // Control thread: stops the fades running now. Pending ones stay: the mixer's queue still
    // holds their activation.
    void DropActiveFades();

    // Render thread: moves a pending fade to the active ones; false when it is not pending.
    bool ActivateFade(QZFade* fade);
    void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;
    bool IsIdleOverSilence() const override
    {
        return mActiveFades == nullptr && mPendingFades.load(std::memory_order_relaxed) == nullptr;
    }
    // No fade running or to come scales nothing.
    bool IsIdleOverSound() const override { return IsIdleOverSilence(); }

private:
    static void ActivationCallback(
        void* refCon, Float64 scheduledTime, Float64 callTime, Float64 cycleStart, Float64 cycleEnd);
    static void Push(std::atomic<QZFade*>& list, QZFade* fade);
    static QZFade* Pop(std::atomic<QZFade*>& list);
    void DeleteFinished();
    void AbandonPendingFades();

    QZMixer* mMixer;
    std::atomic<QZFade*> mPendingFades { nullptr };
    std::atomic<QZFade*> mFinishedFades { nullptr };
    QZFade* mActiveFades = nullptr; // render thread only
};
