#pragma once
// 'scop': a track's gate. Lets its input through or silences it, switching hard at sample times
// that control threads schedule ahead. While off it does not pull its input, so nothing upstream
// renders.
//
// Threads: any number of control threads schedule switches; the render thread applies them.
// Records move between a pending stack (control threads push, the render thread takes it whole),
// the render thread's sorted list and a free stack (the render thread pushes, control threads
// pop one at a time under a mutex, so a pop never sees a recycled head with a stale link).
// Records are allocated only on control threads, when the free stack is empty, and freed with
// the unit.

#include "AUEffectBase.h"
#include "KnownZeroOutput.h"

#include <atomic>
#include <mutex>

// Input scope, element 0: the sample time (Float64, in the render time stamps' base) at which
// to switch on or off; a negative time switches at once. Writable, not readable.
enum : AudioUnitPropertyID { kAudioUnitProperty_EnableTime = 64013, kAudioUnitProperty_DisableTime = 64014 };

class AUScoper final : public AUEffectBase
{
public:
    struct ScopeEvent {
        ScopeEvent* next;
        UInt32 enable; // 1: switch on, 0: switch off
        Float64 sampleTime;
    };

    explicit AUScoper(ComponentInstance instance);
    ~AUScoper() override;

    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override;
    OSStatus RenderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;
    AudioUnitRenderProc FastRenderProcedure() const override;

    bool IsEnabled() const { return mEnabled.load(std::memory_order_relaxed) != 0; }
    // Render thread: on, with no switch waiting.
    bool IsSteadyOverSilence() const override
    {
        return IsEnabled() && mScheduledEvents == nullptr
            && mPendingEvents.load(std::memory_order_relaxed) == nullptr;
    }
    // On, with no switch waiting, sound passes as it is.
    bool AddSteadyGains(SteadyGains& gains) const override;
    // What is upstream of an enabled scoper may let it skip the pull of a slice: the strip of a
    // track that knows the slice silent and its units settled, or that knows its units would only
    // scale the slice's sound. Render thread.
    class StripShortcut
    {
    public:
        virtual ~StripShortcut() = default;
        // Before the pull: true when the slice is silent and nothing upstream needs rendering.
        virtual bool SkipSlice(const AudioTimeStamp& timeStamp, UInt32 frames) = 0;
        // Before the pull, for a puller that mixes the slice in with gains: true when the strip's
        // units would only scale it, with the slice supplied and the gains in slice. False when the
        // strip must be walked; what was supplied is then kept for the walk.
        virtual bool SupplySteady(const AudioTimeStamp& timeStamp, UInt32 frames, SteadySlice& slice) = 0;
        // After a whole-slice pull; true when the next slice may be asked of SupplySteady.
        virtual bool SliceRendered(bool outputSilent) = 0;

        // What the next skip reads first past the shortcut itself, or null.
        const void* mReadsNext = nullptr;
    };
    // Control thread, under the graph edit lock; null removes it.
    void SetStripShortcut(StripShortcut* shortcut) { mShortcut = shortcut; }
    // Render thread, for the unit that pulls this one's output: answers a slice of a strip that
    // skipped the last one and skips this one too without the render flow, leaving the unit as
    // the flow would (its output known zero, the slice's time as its last). False when the flow
    // must run: then the strip's answer is kept for it, so the supplier is asked once.
    bool SkipPull(const AudioTimeStamp& timeStamp, UInt32 frames);
    // Render thread, for a puller that mixes the slice in with gains (the unity mixer), after
    // SkipPull: the slice of a settled strip, supplied and with the gains its units would apply,
    // without the render flow. The unit then forgets its last render time: its output holds no
    // slice, so a second pull of the same time renders. False when the flow must run: then the
    // strip's supply is kept for it.
    bool SteadyPull(const AudioTimeStamp& timeStamp, UInt32 frames, SteadySlice& slice);
    // Render thread: what SkipPull reads first, asked into the cache a few inputs ahead; a
    // skipped strip's cost is the wait for memory. The shortcut's once the unit's own is there.
    void PrefetchSkipState() const { __builtin_prefetch(&mSkipping); }
    void PrefetchShortcut() const
    {
        const auto* shortcut = reinterpret_cast<const char*>(mShortcut);
        if (mSkipping && shortcut != nullptr) {
            __builtin_prefetch(shortcut);
            __builtin_prefetch(shortcut + 64);
        }
    }
    // Once the shortcut is there: what it reads next.
    void PrefetchShortcutReads() const
    {
        if (mSkipping && mShortcut != nullptr && mShortcut->mReadsNext != nullptr)
            __builtin_prefetch(mShortcut->mReadsNext);
    }
    // Records on the free stack; only while nothing renders or schedules.
    UInt32 CountFreeEvents() const;
    UInt32 CountAllocatedEvents() const { return mAllocatedEvents.load(); }

private:
    static bool IsSwitchProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    void Schedule(bool enable, Float64 sampleTime);
    // Events a render is done with, pushed to the free stack at once: one compare-and-swap a
    // slice however many switches it applied.
    struct Retired {
        ScopeEvent* first = nullptr;
        ScopeEvent* last = nullptr;
        void Add(ScopeEvent* event)
        {
            event->next = first;
            if (!first)
                last = event;
            first = event;
        }
    };
    ScopeEvent* PopFree();
    void PushFree(Retired& retired);
    // Most renders find nothing scheduled: a plain load spares them the call and the locked
    // exchange.
    void TakePendingEvents()
    {
        if (mPendingEvents.load(std::memory_order_relaxed) != nullptr) [[unlikely]]
            TakeAllPendingEvents();
    }
    void TakeAllPendingEvents();
    // Retires the scheduled events that change nothing before endTime.
    void DropRedundantEvents(Float64 endTime, Retired& retired);
    void RecycleAllEvents();
    // input and output are the unit's elements 0, looked up once a slice.
    OSStatus RenderPiece(AUInputElement& input, AUOutputElement& output, AudioUnitRenderActionFlags& flags,
        const AudioTimeStamp& timeStamp, UInt32 offset, UInt32 frames, bool enabled);

    std::atomic<ScopeEvent*> mPendingEvents { nullptr };
    ScopeEvent* mScheduledEvents = nullptr; // render thread only
    std::atomic<ScopeEvent*> mFreeEvents { nullptr };
    std::atomic<UInt32> mEnabled { 0 };
    // Beside the switch state that SkipPull reads too: one cache line a track.
    StripShortcut* mShortcut = nullptr; // not owned
    // The last slice was a skipped strip's, of this many frames: the next may be skipped by the
    // puller. Render thread only.
    bool mSkipping = false; // only with a shortcut
    bool mSteady = false; // the shortcut may answer the next slice of sound
    UInt32 mSkippedFrames = 0;
    Float64 mDeclinedAt = -1.0; // the strip declined this slice in SkipPull
    std::atomic<UInt32> mAllocatedEvents { 0 };
    std::mutex mFreePopMutex; // control threads only
    KnownZeroOutput mSilentOutput; // a steadily disabled scoper clears its output once
};
