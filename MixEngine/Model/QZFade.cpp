/*
 * Multiplies rendered audio by gain curves that start and end at given sample times. AddFade puts
 * a new fade on the pending list and posts a callback to the mixer's queue; in the cycle where the
 * fade starts, that callback moves it to the active list. PostRender applies the active fades and
 * pushes each one that has ended onto the finished list, which a later AddFade or the destructor
 * deletes. The lists share one link per fade, so a fade is in one of them at a time.
 */
#include "QZFade.h"

#include "QZError.h"
#include "QZMixer.h"
#include "StripEpoch.h"
#include "VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

constexpr Float64 kQuarterTurn = std::numbers::pi / 2.0;
// Sizes the pointer array in Apply; buffers beyond this count are left unscaled.
constexpr UInt32 kMaxFadeChannels = 64;

UInt32 ClampedFrames(Float64 frames)
{
    return UInt32(std::clamp(frames, 0.0, 4294967295.0));
}

class LinearFade : public QZFade
{
public:
    using QZFade::QZFade;

protected:
    void Seek(UInt32 position) override { mGain = position * mIncrement + mStartValue; }
    void Process(Float32** channels, UInt32 channelCount, UInt32, UInt32 frames) override
    {
        // A fade from 0 to 1 over 1000 frames, standing at 0.25, reaches 0.75 after 500 frames.
        // The running gain advances only after the loop, so every channel gets the same slope.
        const Float64 endGain = frames * mIncrement + mGain;
        for (UInt32 c = 0; c < channelCount; ++c)
            gVectorKernels->VectorLinearFade(channels[c], frames, Float32(mGain), Float32(endGain));
        mGain = endGain;
    }

private:
    Float64 mGain = mStartValue;
};

// Quarter-turn curves: one rotation a frame instead of a sine and cosine a frame.
class Curve3dBFade : public QZFade
{
public:
    // The step is the angle covered per frame: pi/2000 for a rise from 0 to 1 over 1000 frames,
    // negative for a falling fade.
    Curve3dBFade(Float64 startTime, Float64 endTime, Float64 startValue, Float64 endValue)
        : QZFade(startTime, endTime, startValue, endValue)
        , mStepSin(std::sin(mIncrement * kQuarterTurn))
        , mStepCos(std::cos(mIncrement * kQuarterTurn))
    {
        // Apply skips Seek while the position is still 0, so the starting angle must be set here.
        // A fade from 1 to 0 starts with a sine of 1, not the default 0.
        Seek(0);
    }

protected:
    void Seek(UInt32 position) override
    {
        const Float64 angle = (position * mIncrement + mStartValue) * kQuarterTurn;
        mSin = std::sin(angle);
        mCos = std::cos(angle);
    }
    void Rotate()
    {
        // Angle addition. The new cosine waits in a local because the sine below still needs the
        // old one.
        const Float64 cos = mCos * mStepCos - mStepSin * mSin;
        mSin = mStepSin * mCos + mStepCos * mSin;
        mCos = cos;
    }
    template <typename Gain> void Run(Float32** channels, UInt32 channelCount, UInt32 frames, Gain gain)
    {
        for (UInt32 i = 0; i < frames; ++i) {
            // Taken once per frame so that all channels share it, and before Rotate so that the
            // first frame gets the gain of the current position.
            const Float64 g = gain();
            for (UInt32 c = 0; c < channelCount; ++c)
                channels[c][i] = Float32(channels[c][i] * g);
            Rotate();
        }
    }

    Float64 mSin = 0.0;
    Float64 mCos = 1.0;
    Float64 mStepSin;
    Float64 mStepCos;
};

// The gain is the sine of the angle: halfway between 0 and 1 it is about 0.707.
class Plus3dBFade : public Curve3dBFade
{
public:
    using Curve3dBFade::Curve3dBFade;

protected:
    void Process(Float32** channels, UInt32 channelCount, UInt32, UInt32 frames) override
    {
        Run(channels, channelCount, frames, [this] { return mSin; });
    }
};

// The gain is one minus the cosine: halfway between 0 and 1 it is about 0.293, so a rise starts
// gently.
class Minus3dBFade : public Curve3dBFade
{
public:
    using Curve3dBFade::Curve3dBFade;

protected:
    void Process(Float32** channels, UInt32 channelCount, UInt32, UInt32 frames) override
    {
        Run(channels, channelCount, frames, [this] { return 1.0 - mCos; });
    }
};

} // namespace

// The times must differ because the increment divides by their distance. From 1 to 0 over 500
// frames it is -0.002.
QZFade::QZFade(Float64 startTime, Float64 endTime, Float64 startValue, Float64 endValue)
    : mStartTime(startTime)
    , mEndTime(endTime)
    , mStartValue(startValue)
    , mIncrement((endValue - startValue) / (endTime - startTime))
{
}

// The fade must overlap the cycle, which PostRender checks. For a cycle from 1000 to 1512 and a
// fade from 1100 to 1400, it skips 100 frames and scales the next 300.
void QZFade::Apply(AudioBufferList* buffers, UInt32 bufferCount, Float64 cycleStart, Float64 cycleEnd)
{
    Float32* channels[kMaxFadeChannels];
    const UInt32 count = std::min(bufferCount, kMaxFadeChannels);
    const AudioBuffer* entries = buffers->mBuffers;
    for (UInt32 c = 0; c < count; ++c)
        channels[c] = static_cast<Float32*>(entries[c].mData);
    Float64 start = cycleStart;
    if (mStartTime > cycleStart) {
        const UInt32 skip = ClampedFrames(mStartTime - cycleStart);
        for (UInt32 c = 0; c < count; ++c)
            channels[c] += skip;
        start = mStartTime;
    }
    const UInt32 position = ClampedFrames(start - mStartTime);
    const UInt32 frames = ClampedFrames(std::min(mEndTime, cycleEnd) - start);
    // Consecutive cycles carry on from the stored state; only a gap, such as a fade activated
    // after its start, needs a new seek.
    if (position != mPosition)
        Seek(position);
    Process(channels, count, position, frames);
    mPosition = position + frames;
}

QZFadeList::QZFadeList(QZMixer* mixer)
    : mMixer(mixer)
{
}

QZFadeList::~QZFadeList()
{
    // This must come before the deletions: the mixer's queue still holds pending fades as refCon
    // and would call back with a deleted one.
    AbandonPendingFades();
    for (std::atomic<QZFade*>* list : { &mPendingFades, &mFinishedFades })
        while (QZFade* fade = Pop(*list))
            delete fade;
    while (mActiveFades != nullptr) {
        QZFade* next = mActiveFades->mNext;
        delete mActiveFades;
        mActiveFades = next;
    }
}

void QZFadeList::SetMixer(QZMixer* mixer)
{
    // Abandoning has to happen while mMixer is still the old mixer, whose queue holds the
    // activations.
    if (mixer != mMixer)
        AbandonPendingFades();
    mMixer = mixer;
}

void QZFadeList::AbandonPendingFades()
{
    if (mMixer == nullptr || mPendingFades.load(std::memory_order_acquire) == nullptr)
        return;
    // Activations run inside render cycles, which run inside this lock.
    AudioUnitGraphEditScope edit;
    while (QZFade* fade = Pop(mPendingFades)) {
        // Clearing the owner turns the queued activation into a no-op. The fade is handed over
        // instead of deleted because the queue still points to it.
        fade->mOwner = nullptr;
        mMixer->AdoptAbandonedFade(fade);
    }
}

void QZFadeList::FadeIn(Float64 startTime, UInt32 length, UInt32 curve)
{
    AddFade(startTime, startTime + length, curve, 0.0f, 1.0f);
}

void QZFadeList::FadeOut(Float64 startTime, UInt32 length, UInt32 curve)
{
    AddFade(startTime, startTime + length, curve, 1.0f, 0.0f);
}

QZFade* QZFadeList::MakeFade(
    Float64 startTime, Float64 endTime, UInt32 curve, Float32 startValue, Float32 endValue)
{
    switch (curve) {
    case kQZFadeLinear:
        return new LinearFade(startTime, endTime, startValue, endValue);
    case kQZFadePlus3dB:
        return new Plus3dBFade(startTime, endTime, startValue, endValue);
    case kQZFadeMinus3dB:
        return new Minus3dBFade(startTime, endTime, startValue, endValue);
    default:
        throw QZError(paramErr, "! \"unrecognized fade curve\"", __FILE__, __LINE__);
    }
}

void QZFadeList::AddFade(
    Float64 startTime, Float64 endTime, UInt32 curve, Float32 startValue, Float32 endValue)
{
    const stripepoch::ChangeScope change;
    if (curve == kQZFadeNone || startTime == endTime)
        return;
    QZFade* fade = MakeFade(startTime, endTime, curve, startValue, endValue);
    QZ_REQUIRE_STATUS(fade != NULL, paramErr);
    QZ_REQUIRE(mMixer != NULL);
    // Finished fades are freed here, on the control thread, because the render thread only sets
    // them aside.
    DeleteFinished();
    fade->mOwner = this;
    // The owner and the pending entry must be in place before the post, since the callback may run
    // right after it.
    Push(mPendingFades, fade);
    // Rounding down keeps a fractional start in its own cycle: 1511.5 would come after the last
    // sample, 1511, of a cycle that the fade still overlaps.
    mMixer->GetCallbackQueue().PostCallback(ActivationCallback, fade, std::floor(startTime), true);
}

void QZFadeList::DropActiveFades()
{
    // Render cycles run inside this lock, so the active list is ours while we hold it.
    AudioUnitGraphEditScope edit;
    const stripepoch::ChangeScope change;
    while (QZFade* fade = mActiveFades) {
        // The next link is read before Push overwrites it.
        mActiveFades = fade->mNext;
        Push(mFinishedFades, fade);
    }
}

void QZFadeList::DeleteFinished()
{
    while (QZFade* fade = Pop(mFinishedFades))
        delete fade;
}

void QZFadeList::Push(std::atomic<QZFade*>& list, QZFade* fade)
{
    QZFade* head = list.load(std::memory_order_acquire);
    do
        fade->mNext = head;
    while (!list.compare_exchange_weak(head, fade, std::memory_order_acq_rel, std::memory_order_acquire));
}

QZFade* QZFadeList::Pop(std::atomic<QZFade*>& list)
{
    // Only one thread pops each list (the control thread the finished one, the destructor both).
    QZFade* head = list.load(std::memory_order_acquire);
    while (head != nullptr
        && !list.compare_exchange_weak(
            head, head->mNext, std::memory_order_acq_rel, std::memory_order_acquire)) { }
    return head;
}

void QZFadeList::ActivationCallback(void* refCon, Float64, Float64, Float64, Float64)
{
    // An abandoned fade has no owner; one that is no longer pending stays where it is.
    auto* fade = static_cast<QZFade*>(refCon);
    if (fade->mOwner != nullptr)
        fade->mOwner->ActivateFade(fade);
}

bool QZFadeList::ActivateFade(QZFade* fade)
{
    // The control thread only ever pushes onto the head, so a fade below it can be unlinked
    // from its predecessor without a race.
    QZFade* head = mPendingFades.load(std::memory_order_acquire);
    bool removed = false;
    if (head == fade) {
        removed = mPendingFades.compare_exchange_strong(
            head, fade->mNext, std::memory_order_acq_rel, std::memory_order_acquire);
    }
    // If a newer fade was pushed in the meantime, the failed exchange has loaded it into head, and
    // the walk finds the wanted fade below it.
    if (!removed) {
        for (QZFade* previous = head; previous != nullptr; previous = previous->mNext) {
            if (previous->mNext == fade) {
                previous->mNext = fade->mNext;
                removed = true;
                break;
            }
        }
    }
    if (!removed)
        return false;
    // The link is reused for the active list, so this may only follow the unlinking above.
    fade->mNext = mActiveFades;
    mActiveFades = fade;
    return true;
}

void QZFadeList::PostRender(AudioUnitRenderActionFlags, const AudioTimeStamp* timeStamp, UInt32,
    UInt32 frames, AudioBufferList* buffers)
{
    const Float64 cycleStart = timeStamp->mSampleTime;
    const Float64 cycleEnd = cycleStart + frames;
    QZFade** link = &mActiveFades;
    while (QZFade* fade = *link) {
        if (std::min(cycleEnd, fade->GetEndTime()) > std::max(cycleStart, fade->GetStartTime()))
            fade->Apply(buffers, buffers->mNumberBuffers, cycleStart, cycleEnd);
        // The end is exclusive: a fade ending at 1512 is finished by the cycle from 1000 to 1512.
        // It leaves no gain behind, so later samples pass unscaled.
        if (cycleEnd >= fade->GetEndTime()) {
            *link = fade->mNext;
            Push(mFinishedFades, fade);
        } else {
            link = &fade->mNext;
        }
    }
}
