/*
 * Replaces the host's sample time with a running sequence time before passing a slice upstream.
 * Control calls leave a start frame in mRequestedStart, where NaN means no request; the next
 * render takes it over into mStartFrame, which then advances by the length of each slice.
 */
#include "AUSequenceTime.h"

#include <cmath>

OSStatus AUSequenceTime::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    AUPassThrough::Reset(scope, element);
    // Asks for frame 0 like any other start, so the next slice begins there and GetProperty
    // reports it at once.
    mRequestedStart.store(0.0, std::memory_order_relaxed);
    return noErr;
}

OSStatus AUSequenceTime::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, UInt32& outSize, Boolean& outWritable)
{
    if (id == kAudioUnitProperty_StartFrame) {
        outSize = sizeof(Float64);
        outWritable = true;
        return noErr;
    }
    return AUPassThrough::GetPropertyInfo(id, scope, element, outSize, outWritable);
}

OSStatus AUSequenceTime::GetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    if (id == kAudioUnitProperty_StartFrame) {
        // A start asked for and not yet taken is where the next slice stands.
        const Float64 requested = mRequestedStart.load(std::memory_order_acquire);
        *static_cast<Float64*>(outData)
            = std::isnan(requested) ? mStartFrame.load(std::memory_order_relaxed) : requested;
        return noErr;
    }
    return AUPassThrough::GetProperty(id, scope, element, outData);
}

OSStatus AUSequenceTime::SetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    if (id == kAudioUnitProperty_StartFrame) {
        if (size < sizeof(Float64))
            return kAudioUnitErr_InvalidPropertyValue;
        const Float64 frame = *static_cast<const Float64*>(data);
        // NaN would read as no request and be lost.
        if (std::isnan(frame))
            return kAudioUnitErr_InvalidPropertyValue;
        mRequestedStart.store(frame, std::memory_order_relaxed);
        return noErr;
    }
    return AUPassThrough::SetProperty(id, scope, element, data, size);
}

OSStatus AUSequenceTime::RenderOutputBus(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames)
{
    if (bus != 0)
        return kAudioUnitErr_NoConnection;
    // Checked before the request is taken, so a render without an input does not use up a waiting
    // start.
    if (GetInput(0).GetInputKind() == AUInputElement::kNoInput)
        return kAudioUnitErr_NoConnection;
    AudioTimeStamp sequenceTime = timeStamp;
    const Float64 hostTime = timeStamp.mSampleTime;
    Float64 startFrame = mStartFrame.load(std::memory_order_relaxed);
    if (TakeRequestedStart(startFrame))
        mOffsetValid = false;
    // With start 0 at host time 48000 the offset is -48000, and 512 frames move the start to 512.
    // Host time 48512 then gives 512 and fits. A jump to 60000 gives 12000, so the offset becomes
    // -59488 and the sequence still continues at 512.
    if (!mOffsetValid) {
        mOffset = startFrame - hostTime;
        mOffsetValid = true;
    }
    // The start frame was set, or the host's time jumped.
    if (hostTime + mOffset != startFrame)
        mOffset = startFrame - hostTime;
    sequenceTime.mSampleTime = hostTime + mOffset;
    // Every call advances the start, so a second pull of the same host time counts as the next
    // slice.
    mStartFrame.store(sequenceTime.mSampleTime + frames, std::memory_order_relaxed);
    return AUPassThrough::RenderOutputBus(flags, sequenceTime, 0, frames);
}

bool AUSequenceTime::TakeRequestedStart(Float64& frame) noexcept
{
    const Float64 requested = mRequestedStart.load(std::memory_order_relaxed);
    if (std::isnan(requested))
        return false;
    // Where the slice stands is stored before the request goes, so that a reader never finds the
    // start from before it. A newer request keeps waiting for the next slice.
    mStartFrame.store(requested, std::memory_order_relaxed);
    // The exchange clears the request only if it still holds the value taken. Its release pairs
    // with the acquire in GetProperty: whoever reads NaN also sees the start stored above.
    Float64 expected = requested;
    mRequestedStart.compare_exchange_strong(expected, std::numeric_limits<Float64>::quiet_NaN(),
        std::memory_order_release, std::memory_order_relaxed);
    frame = requested;
    return true;
}
