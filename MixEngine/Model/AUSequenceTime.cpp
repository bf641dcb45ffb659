#include "AUSequenceTime.h"

OSStatus AUSequenceTime::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    AUPassThrough::Reset(scope, element);
    mOffsetValid = false;
    mStartFrame = 0.0;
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
        *static_cast<Float64*>(outData) = mStartFrame;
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
        mStartFrame = *static_cast<const Float64*>(data);
        return noErr;
    }
    return AUPassThrough::SetProperty(id, scope, element, data, size);
}

OSStatus AUSequenceTime::RenderOutputBus(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames)
{
    if (bus != 0)
        return kAudioUnitErr_NoConnection;
    if (GetInput(0).GetInputKind() == AUInputElement::kNoInput)
        return kAudioUnitErr_NoConnection;
    AudioTimeStamp sequenceTime = timeStamp;
    const Float64 hostTime = timeStamp.mSampleTime;
    if (!mOffsetValid) {
        mOffset = mStartFrame - hostTime;
        mOffsetValid = true;
    }
    // The start frame was set, or the host's time jumped.
    if (hostTime + mOffset != mStartFrame)
        mOffset = mStartFrame - hostTime;
    sequenceTime.mSampleTime = hostTime + mOffset;
    mStartFrame = sequenceTime.mSampleTime + frames;
    return AUPassThrough::RenderOutputBus(flags, sequenceTime, 0, frames);
}
