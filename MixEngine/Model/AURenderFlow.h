#pragma once
// The render flow of the private units around their RenderOutputBus, for the files that make a
// unit class's own fast-dispatch render procedure (AUBase::FastRenderOf) and for AUBase itself.

#include "AUBase.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

// Inline in the render flow: modules hook most units, twice a slice.
[[gnu::always_inline]] inline void AUBase::CallRenderNotifications(AudioUnitRenderActionFlags flags,
    const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames, AudioBufferList& data)
{
    for (size_t i = mRenderNotifications.size(); i-- > 0;) {
        const RenderNotification& n = mRenderNotifications[i];
        AudioUnitRenderActionFlags notified = flags;
        const OSStatus status = n.procedure(n.refCon, &notified, &timeStamp, bus, frames, &data);
        (void)status;
    }
}

// Inline in both dispatchers: a chain of units pays the flow once per unit and slice.
template <class Unit>
[[gnu::always_inline]] inline OSStatus AUBase::RenderWithNotifications(AudioUnitRenderActionFlags& flags,
    const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames, AudioBufferList& data)
{
    if (frames > mMaxFramesPerSlice) [[unlikely]]
        return kAudioUnitErr_TooManyFramesToProcess;
    AUOutputElement& output = GetOutput(bus);
    mScheduledEvents.clear(); // keeps its room: no allocation
    if (!mRenderNotifications.empty())
        CallRenderNotifications(flags | kAudioUnitRenderAction_PreRender, timeStamp, bus, frames, data);

    AUElementBuffer& buffer = output.GetBuffer();
    const bool callerGaveMemory = data.mNumberBuffers > 0 && data.mBuffers[0].mData != nullptr;
    if (callerGaveMemory && mScopes[kAudioUnitScope_Output].GetElementCount() < 2) {
        if (buffer.GetCapacity() < data.mNumberBuffers)
            return -1;
        AudioBufferList& own = buffer.GetBufferList();
        own.mNumberBuffers = data.mNumberBuffers;
        CopyBufferEntries(own.mBuffers, data.mBuffers, data.mNumberBuffers);
        buffer.SetState(AUElementBuffer::kBorrowed);
    } else if (output.OwnsSampleMemory()) {
        buffer.PrepareOwnBuffers(output.GetStreamFormat(), frames);
    } else {
        // An output that hands on its input's buffers gets them during the render; a list filled
        // in here would only be overwritten. Until then it holds nothing, so a render that hands
        // nothing on fails.
        buffer.SetState(AUElementBuffer::kNotPrepared);
    }

    OSStatus status;
    if constexpr (std::is_same_v<Unit, AUBase>)
        status = RenderOutputBus(flags, timeStamp, bus, frames);
    else // the class's own, called directly
        status = static_cast<Unit*>(this)->Unit::RenderOutputBus(flags, timeStamp, bus, frames);
    if (status == noErr) {
        if (buffer.GetState() == AUElementBuffer::kNotPrepared)
            status = -1;
        else {
            const AudioBufferList& own = buffer.GetBufferList();
            const UInt32 count = std::min(data.mNumberBuffers, own.mNumberBuffers);
            if (!callerGaveMemory) {
                CopyBufferEntries(data.mBuffers, own.mBuffers, count);
            } else {
                for (UInt32 i = 0; i < count; ++i) {
                    AudioBuffer& theirs = data.mBuffers[i];
                    const AudioBuffer& ours = own.mBuffers[i];
                    if (theirs.mData != ours.mData)
                        // Never more than the caller's buffer holds.
                        std::memmove(
                            theirs.mData, ours.mData, std::min(ours.mDataByteSize, theirs.mDataByteSize));
                }
                buffer.SetState(AUElementBuffer::kNotPrepared);
            }
        }
    }
    if (!mRenderNotifications.empty())
        CallRenderNotifications(flags | kAudioUnitRenderAction_PostRender, timeStamp, bus, frames, data);
    return status;
}

template <class Unit>
[[gnu::always_inline]] inline OSStatus AUBase::RenderRecordingError(AudioUnitRenderActionFlags& flags,
    const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames, AudioBufferList& data)
{
    OSStatus status;
    try {
        status = RenderWithNotifications<Unit>(flags, timeStamp, bus, frames, data);
    } catch (OSStatus thrown) {
        status = thrown;
    }
    if (status != noErr && mLastRenderError == noErr) [[unlikely]] {
        mLastRenderError = status;
        NotifyPropertyListeners(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0);
    }
    return status;
}

template <class Unit>
OSStatus AUBase::FastRenderOf(void* unit, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
    UInt32 bus, UInt32 frames, AudioBufferList* data)
{
    if (!unit || !timeStamp || !data)
        return paramErr;
    AudioUnitRenderActionFlags none = 0;
    try {
        return static_cast<Unit*>(static_cast<AUBase*>(unit))
            ->template RenderRecordingError<Unit>(flags ? *flags : none, *timeStamp, bus, frames, *data);
    } catch (...) {
        return StatusOfCurrentException();
    }
}
