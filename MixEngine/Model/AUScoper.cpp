#include "AUScoper.h"

#include "AURenderFlow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

AUScoper::AUScoper(ComponentInstance instance)
    : AUEffectBase(instance)
{
}

AUScoper::~AUScoper()
{
    RecycleAllEvents();
    ScopeEvent* event = mFreeEvents.exchange(nullptr);
    while (event) {
        ScopeEvent* next = event->next;
        delete event;
        event = next;
    }
}

UInt32 AUScoper::CountFreeEvents() const
{
    UInt32 count = 0;
    for (ScopeEvent* event = mFreeEvents.load(); event; event = event->next)
        ++count;
    return count;
}

bool AUScoper::IsSwitchProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    return (id == kAudioUnitProperty_EnableTime || id == kAudioUnitProperty_DisableTime)
        && scope == kAudioUnitScope_Input && element == 0;
}

OSStatus AUScoper::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    UInt32& outSize, Boolean& outWritable)
{
    if (IsSwitchProperty(id, scope, element)) {
        outSize = sizeof(Float64);
        outWritable = true;
        return noErr;
    }
    return AUEffectBase::GetPropertyInfo(id, scope, element, outSize, outWritable);
}

OSStatus AUScoper::SetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    if (!IsSwitchProperty(id, scope, element))
        return AUEffectBase::SetProperty(id, scope, element, data, size);
    if (size < sizeof(Float64))
        return kAudioUnitErr_InvalidPropertyValue;
    Float64 sampleTime;
    std::memcpy(&sampleTime, data, sizeof sampleTime);
    // A NaN time would sit at the head of the schedule for ever and hold back every later switch.
    if (std::isnan(sampleTime))
        return kAudioUnitErr_InvalidPropertyValue;
    const bool enable = id == kAudioUnitProperty_EnableTime;
    if (sampleTime < 0.0)
        mEnabled.store(enable ? 1 : 0, std::memory_order_relaxed);
    else
        Schedule(enable, sampleTime);
    return noErr;
}

void AUScoper::Schedule(bool enable, Float64 sampleTime)
{
    ScopeEvent* event = PopFree();
    if (!event) {
        event = new ScopeEvent;
        mAllocatedEvents.fetch_add(1);
    }
    event->enable = enable ? 1 : 0;
    event->sampleTime = sampleTime;
    ScopeEvent* head = mPendingEvents.load(std::memory_order_relaxed);
    do
        event->next = head;
    while (!mPendingEvents.compare_exchange_weak(
        head, event, std::memory_order_release, std::memory_order_relaxed));
}

AUScoper::ScopeEvent* AUScoper::PopFree()
{
    // One popper at a time: the render thread only pushes, so the head read here cannot be
    // popped and pushed back underneath us with another next link.
    std::lock_guard lock(mFreePopMutex);
    ScopeEvent* head = mFreeEvents.load(std::memory_order_acquire);
    while (head && !mFreeEvents.compare_exchange_weak(head, head->next, std::memory_order_acquire))
        ;
    return head;
}

void AUScoper::PushFree(Retired& retired)
{
    if (!retired.first)
        return;
    ScopeEvent* head = mFreeEvents.load(std::memory_order_relaxed);
    do
        retired.last->next = head;
    while (!mFreeEvents.compare_exchange_weak(
        head, retired.first, std::memory_order_release, std::memory_order_relaxed));
    retired = {};
}

void AUScoper::TakeAllPendingEvents()
{
    ScopeEvent* pending = mPendingEvents.exchange(nullptr, std::memory_order_acquire);
    // The stack holds the newest first: reverse it into submission order.
    ScopeEvent* ordered = nullptr;
    while (pending) {
        ScopeEvent* next = pending->next;
        pending->next = ordered;
        ordered = pending;
        pending = next;
    }
    ScopeEvent* inserted = nullptr;
    while (ordered) {
        ScopeEvent* event = ordered;
        ordered = ordered->next;
        // Switches mostly come in time order: search on from the last one placed.
        ScopeEvent** place
            = inserted && inserted->sampleTime <= event->sampleTime ? &inserted->next : &mScheduledEvents;
        while (*place && (*place)->sampleTime <= event->sampleTime)
            place = &(*place)->next;
        event->next = *place;
        *place = event;
        inserted = event;
    }
}

inline void AUScoper::DropRedundantEvents(Float64 endTime, Retired& retired)
{
    while (mScheduledEvents && mScheduledEvents->sampleTime < endTime
        && mScheduledEvents->enable == mEnabled.load(std::memory_order_relaxed)) {
        ScopeEvent* event = mScheduledEvents;
        mScheduledEvents = event->next;
        retired.Add(event);
    }
}

void AUScoper::RecycleAllEvents()
{
    TakePendingEvents();
    Retired retired;
    while (mScheduledEvents) {
        ScopeEvent* event = mScheduledEvents;
        mScheduledEvents = event->next;
        retired.Add(event);
    }
    PushFree(retired);
}

OSStatus AUScoper::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    RecycleAllEvents();
    mSkipping = false;
    mSteady = false;
    return AUEffectBase::Reset(scope, element);
}

// Inline at its four calls: a piece costs little besides its copies.
[[gnu::always_inline]] inline OSStatus AUScoper::RenderPiece(AUInputElement& input, AUOutputElement& output,
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 offset, UInt32 frames,
    bool enabled)
{
    if (frames == 0)
        return noErr;
    AudioBufferList& outList = output.GetBuffer().GetPreparedList();
    const AudioBufferList* inList = nullptr;
    bool inputSilent = true;
    if (enabled) {
        // A piece at the slice's start goes up with the caller's time stamp as it is.
        AudioTimeStamp pieceTime;
        const AudioTimeStamp* pulledTime = &timeStamp;
        if (offset != 0) {
            pieceTime = timeStamp;
            pieceTime.mSampleTime += offset;
            pieceTime.mFlags = kAudioTimeStampSampleTimeValid;
            pulledTime = &pieceTime;
        }
        // The caller's flags carry the silence bit set above: a source that only ever sets it
        // would look silent.
        AudioUnitRenderActionFlags pulled = flags & ~kAudioUnitRenderAction_OutputIsSilence;
        const OSStatus status = input.FetchInput(pulled, *pulledTime, 0, frames);
        if (status != noErr)
            return status;
        inList = &input.GetBuffer().GetPreparedList();
        inputSilent = (pulled & kAudioUnitRenderAction_OutputIsSilence) != 0;
        if (!inputSilent)
            flags &= ~kAudioUnitRenderAction_OutputIsSilence;
    }
    for (UInt32 b = 0; b < outList.mNumberBuffers; ++b) {
        auto* destination = static_cast<Float32*>(outList.mBuffers[b].mData) + offset;
        if (inputSilent || b >= inList->mNumberBuffers)
            std::memset(destination, 0, frames * sizeof(Float32));
        else
            std::memcpy(destination, inList->mBuffers[b].mData, frames * sizeof(Float32));
    }
    return noErr;
}

bool AUScoper::SkipPull(const AudioTimeStamp& timeStamp, UInt32 frames)
{
    // Whatever the render flow would do besides asking the strip: notifications are observable,
    // a switch or a parameter event takes the flow, and a repeated time renders nothing.
    if (!mSkipping || mShortcut == nullptr || frames != mSkippedFrames || !IsSteadyOverSilence()
        || HasRenderNotifications() || timeStamp.mSampleTime == GetLastRenderSampleTime()
        || !GetScheduledParameterEvents().empty() || frames > GetMaxFramesPerSlice())
        return false;
    if (!mShortcut->SkipSlice(timeStamp, frames)) {
        mSkipping = false;
        mDeclinedAt = timeStamp.mSampleTime;
        return false;
    }
    NoteRendered(timeStamp.mSampleTime);
    return true;
}

bool AUScoper::SteadyPull(const AudioTimeStamp& timeStamp, UInt32 frames, SteadySlice& slice)
{
    // As SkipPull: whatever the flow would do besides asking the strip takes the flow; a slice
    // the strip already supplied for SkipPull goes to the flow as well.
    if (!mSteady || mShortcut == nullptr || mDeclinedAt == timeStamp.mSampleTime || !IsSteadyOverSilence()
        || HasRenderNotifications() || timeStamp.mSampleTime == GetLastRenderSampleTime()
        || !GetScheduledParameterEvents().empty() || frames > GetMaxFramesPerSlice())
        return false;
    if (!mShortcut->SupplySteady(timeStamp, frames, slice)) {
        mSteady = false;
        mDeclinedAt = timeStamp.mSampleTime;
        return false;
    }
    ForgetLastRender();
    return true;
}

bool AUScoper::AddSteadyGains(SteadyGains& gains) const
{
    auto& self = const_cast<AUScoper&>(*this);
    return IsSteadyOverSilence() && self.GetInput(0).GetStreamFormat().mChannelsPerFrame == gains.channels
        && self.GetOutput(0).GetStreamFormat().mChannelsPerFrame == gains.channels;
}

AudioUnitRenderProc AUScoper::FastRenderProcedure() const
{
    return &FastRenderOf<AUScoper>;
}

OSStatus AUScoper::RenderSlice(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    AUInputElement& input = GetInput(0);
    if (input.GetInputKind() == AUInputElement::kNoInput)
        return kAudioUnitErr_NoConnection;
    AUOutputElement& output = GetOutput(0);
    if (input.GetStreamFormat().mChannelsPerFrame != output.GetStreamFormat().mChannelsPerFrame)
        return kAudioUnitErr_FormatNotSupported;

    ApplyBypassReset();
    TakePendingEvents();
    // Whatever way the render leaves, the events it applied go back to the free stack.
    struct PushAtExit {
        AUScoper& unit;
        Retired retired;
        ~PushAtExit() { unit.PushFree(retired); }
    } done { *this, {} };
    const Float64 start = timeStamp.mSampleTime;
    const Float64 end = start + frames;
    while (mScheduledEvents && mScheduledEvents->sampleTime <= start) {
        ScopeEvent* event = mScheduledEvents;
        mEnabled.store(event->enable, std::memory_order_relaxed);
        mScheduledEvents = event->next;
        done.retired.Add(event);
    }
    DropRedundantEvents(end, done.retired);

    // The strip answered for this slice already in SkipPull: it is not asked twice.
    const bool declined = mDeclinedAt == start;
    mDeclinedAt = -1.0;
    mSkipping = false;
    mSteady = false;
    if (!mScheduledEvents || mScheduledEvents->sampleTime >= end) {
        if (IsEnabled() && (mShortcut == nullptr || declined || !mShortcut->SkipSlice(timeStamp, frames))) {
            const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
            if (status != noErr)
                return status;
            output.GetBuffer().BorrowList(input.GetBuffer().GetPreparedList());
            if (mShortcut != nullptr)
                mSteady = mShortcut->SliceRendered((flags & kAudioUnitRenderAction_OutputIsSilence) != 0);
            return noErr;
        }
        // Off, or a skipped strip: silence in the output's own memory.
        flags |= kAudioUnitRenderAction_OutputIsSilence;
        AUElementBuffer& out = output.GetBuffer();
        if (out.GetState() == AUElementBuffer::kNotPrepared)
            throw OSStatus(-1);
        mSilentOutput.Clear(out);
        mSkipping = IsEnabled();
        mSkippedFrames = frames;
        return noErr;
    }

    mSilentOutput.Forget(); // the pieces write the output's own memory
    flags |= kAudioUnitRenderAction_OutputIsSilence;
    UInt32 offset = 0;
    while (mScheduledEvents && mScheduledEvents->sampleTime < end) {
        ScopeEvent* event = mScheduledEvents;
        const Float64 distance = std::clamp(event->sampleTime - start, 0.0, 4294967295.0);
        const UInt32 n = UInt32(distance) - offset;
        const OSStatus status = RenderPiece(input, output, flags, timeStamp, offset, n, IsEnabled());
        if (status != noErr)
            return status;
        offset += n;
        mEnabled.store(event->enable, std::memory_order_relaxed);
        mScheduledEvents = event->next;
        done.retired.Add(event);
        DropRedundantEvents(end, done.retired);
    }
    if (offset < frames)
        return RenderPiece(input, output, flags, timeStamp, offset, frames - offset, IsEnabled());
    return noErr;
}
