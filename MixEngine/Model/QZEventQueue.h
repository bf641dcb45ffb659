#pragma once
// Event queues: parameter values, ramps and client callbacks carried from any client thread to
// the exact sample of a render cycle. Clients push onto an incoming stack; the render thread
// takes it whole, keeps the due order in its own lists and recycles events onto a free stack.
// The render thread never allocates, deletes or blocks.

#include "QZRenderHook.h"

#include <atomic>
#include <mutex>

// The client procedures the queues call on the render thread.
typedef Float32 (*QZParameterCustomRampUPP)(void* refCon, Float64 sampleTime);
typedef void (*QZMixerCallbackUPP)(
    void* refCon, Float64 scheduledTime, Float64 callTime, Float64 cycleStart, Float64 cycleEnd);

// What a parameter event sets: the engine's parameters implement it. Called on the render thread.
class QZScheduledParameter
{
public:
    virtual void SetValue(Float32 value, UInt32 bufferOffset) = 0;

protected:
    ~QZScheduledParameter() = default;
};

struct QZScheduledEvent {
    virtual ~QZScheduledEvent() = default;
    QZScheduledEvent* mNext = nullptr;
    Float64 mTime = 0.0;
    bool mImmediate = false; // handled as soon as the render thread takes it
};

struct QZParameterEvent : QZScheduledEvent {
    QZScheduledParameter* mParameter = nullptr;
    Float32 mValue = 0.0f; // -1.0 when the event carries no value
    QZParameterEvent* mPartner = nullptr; // a ramp's start and end point at each other
    QZParameterCustomRampUPP mRampProcedure = nullptr;
    void* mRampRefCon = nullptr;
};

struct QZCallbackEvent : QZScheduledEvent {
    QZMixerCallbackUPP mProcedure = nullptr;
    void* mRefCon = nullptr;
    bool mBeforeRender = false;
    bool mCycleEndOnePast = false; // the cycle's end as one past its last sample
};

class QZScheduledEventQueue : public QZRenderHook
{
public:
    QZScheduledEventQueue() = default;
    ~QZScheduledEventQueue() override; // deletes the free lists; subclasses recycle theirs first
    QZScheduledEventQueue(const QZScheduledEventQueue&) = delete;
    QZScheduledEventQueue& operator=(const QZScheduledEventQueue&) = delete;

    void PreRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;

    virtual QZScheduledEvent* AllocateEvent() = 0;
    virtual void HandleImmediate(QZScheduledEvent* event) = 0;
    virtual void Fire(QZScheduledEvent* event, Float64 cycleStart, UInt32 frames) = 0;
    virtual void Discard(QZScheduledEvent* event) = 0; // releases what the event holds besides itself
    // Not while the queue's module renders.
    virtual void Clear() = 0;
    // Render thread: nothing posted, pending or running.
    bool IsIdleOverSilence() const override
    {
        return mPending == nullptr && mIncoming.load(std::memory_order_relaxed) == nullptr && IsSettled();
    }
    // Sound or not, an idle queue does nothing.
    bool IsIdleOverSound() const override { return IsIdleOverSilence(); }

protected:
    virtual bool IsSettled() const { return true; }
    // Any client thread: a free event, or a new one.
    QZScheduledEvent* ObtainEvent();
    void Post(QZScheduledEvent* event);
    // Lock-free: the render thread, or a client clearing.
    void PushFree(QZScheduledEvent* event);
    // Discards each event of a list and pushes it onto the free list.
    void Recycle(QZScheduledEvent* list);
    void RecycleIncomingAndPending();

    QZScheduledEvent* mPending = nullptr; // render thread only: by time, equal times in posting order

private:
    static void Push(std::atomic<QZScheduledEvent*>& head, QZScheduledEvent* event);

    // Recycled events: the render thread (and a client clearing) push here; posting threads
    // take the whole stack at once when their own free list runs dry. Only pushes and a swap
    // touch it, so no pop can install a stale link. On cache lines of their own, since posters
    // hit these in turn.
    alignas(64) std::atomic<QZScheduledEvent*> mReturned { nullptr };
    alignas(64) std::atomic<QZScheduledEvent*> mIncoming { nullptr }; // newest first
    // Posting threads only: guards their free list.
    alignas(64) std::mutex mFreeMutex;
    QZScheduledEvent* mFree = nullptr;
};

class QZParameterEventQueue : public QZScheduledEventQueue
{
public:
    ~QZParameterEventQueue() override;

    void PreRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;
    void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;

    QZScheduledEvent* AllocateEvent() override;
    void HandleImmediate(QZScheduledEvent* event) override;
    void Fire(QZScheduledEvent* event, Float64 cycleStart, UInt32 frames) override;
    void Discard(QZScheduledEvent* event) override;
    void Clear() override;

    void PostValue(QZScheduledParameter* parameter, Float64 time, Float32 value);
    void PostRamp(QZScheduledParameter* parameter, Float32 startValue, Float64 startTime, Float32 endValue,
        Float64 endTime);
    void PostFunctionRamp(QZScheduledParameter* parameter, QZParameterCustomRampUPP procedure, void* refCon,
        Float64 startTime, Float64 endTime);
    // Drops the parameter's pending events up to the time (all of them at a time of 0 or less)
    // and all of its active ramps, as soon as the render thread sees it.
    void FlushRamps(QZScheduledParameter* parameter, Float64 time);
    void FlushAllRamps(QZScheduledParameter* parameter);

private:
    bool IsSettled() const override { return mActiveRamps == nullptr; }
    QZParameterEvent* NewEvent(QZScheduledParameter* parameter, Float64 time, Float32 value);
    void PostPair(QZParameterEvent* start, QZParameterEvent* end);
    void ApplyRamps(Float64 firstSample, UInt32 frames);
    // Removes the parameter's events, with their partners, from a list (up to a time when limited).
    void RemoveEvents(QZScheduledEvent*& list, QZScheduledParameter* parameter, bool limited, Float64 time);

    QZScheduledEvent* mActiveRamps = nullptr; // end events by end time, equal times in arrival order
};

class QZCallbackEventQueue : public QZScheduledEventQueue
{
public:
    ~QZCallbackEventQueue() override;

    void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;

    QZScheduledEvent* AllocateEvent() override;
    void HandleImmediate(QZScheduledEvent*) override { }
    void Fire(QZScheduledEvent* event, Float64 cycleStart, UInt32 frames) override;
    void Discard(QZScheduledEvent*) override { }
    void Clear() override { }

    // cycleEndOnePast: the procedure gets the cycle's end (and an after-render call time) as one past
    // the cycle's last sample instead of the last sample itself.
    void PostCallback(QZMixerCallbackUPP procedure, void* refCon, Float64 time, bool beforeRender,
        bool cycleEndOnePast = false);

private:
    QZScheduledEvent* mPostRender = nullptr; // by time
};
