#include "AUVolumeLevel.h"

#include "VectorKernels.h"

#include <algorithm>
#include <cstring>

AUVolumeLevel::AUVolumeLevel(ComponentInstance instance)
    : AUInlineEffectBase(instance)
{
    AUElement& global = GetElement(kAudioUnitScope_Global, 0);
    global.SetParameter(kLevelParameter, 1.0f);
    global.SetParameter(kMuteParameter, 0.0f);
}

OSStatus AUVolumeLevel::DescribeParameter(
    AudioUnitScope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo)
{
    const char* name;
    switch (id) {
    case kLevelParameter:
        name = "level";
        outInfo.unit = kAudioUnitParameterUnit_LinearGain;
        outInfo.minValue = 0.0f;
        outInfo.maxValue = 4.0f;
        outInfo.defaultValue = 1.0f;
        break;
    case kMuteParameter:
        name = "mute";
        outInfo.unit = kAudioUnitParameterUnit_Boolean;
        outInfo.minValue = 0.0f;
        outInfo.maxValue = 1.0f;
        outInfo.defaultValue = 0.0f;
        break;
    default:
        return kAudioUnitErr_InvalidParameter;
    }
    std::strncpy(outInfo.name, name, sizeof outInfo.name);
    outInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    return noErr;
}

void AUVolumeLevel::AULevelKernel::ProcessInPlace(Float32* buffer, UInt32 frames, bool& ioSilence)
{
    if (ioSilence)
        return;
    const Float32 level = mGlobal.GetParameter(kLevelParameter);
    const bool muted = mGlobal.GetParameter(kMuteParameter) == 1.0f;
    const Float32 target = muted ? 0.0f : level;
    if (target != mLastGain && mLastGain >= 0.0f) {
        if (muted != mLastMute && frames > kMuteRampFrames) {
            VectorLinearFade(buffer, kMuteRampFrames, mLastGain, target);
            Float32* rest = buffer + kMuteRampFrames;
            const UInt32 restFrames = frames - kMuteRampFrames;
            if (target == 0.0f)
                std::fill_n(rest, restFrames, 0.0f);
            else if (target != 1.0f)
                VectorScale(rest, restFrames, target);
        } else {
            VectorLinearFade(buffer, frames, mLastGain, target);
        }
    } else if (target == 0.0f) {
        std::fill_n(buffer, frames, 0.0f);
        ioSilence = true;
    } else if (target != 1.0f) {
        VectorScale(buffer, frames, target);
    }
    mLastGain = target;
    mLastMute = muted;
}
