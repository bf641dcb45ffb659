/*
 * Holds effects to in-place work: kernels refuse a separate destination or a stride other than 1,
 * and outputs get no sample memory, so RenderOutputBus can lend them the input's buffers.
 */
#include "AUInlineEffectBase.h"

void AUInlineKernelBase::Process(
    const Float32* source, Float32* destination, UInt32 frames, UInt32 channelStride, bool& ioSilence)
{
    if (source != destination || channelStride != 1)
        throw OSStatus(kAudioUnitErr_FormatNotSupported);
    ProcessInPlace(destination, frames, ioSilence);
}

AUElement* AUInlineEffectBase::MakeElement(AudioUnitScope scope, UInt32 index)
{
    if (scope == kAudioUnitScope_Output)
        return new AUOutputElement(*this, false); // carries the input's buffers
    return AUEffectBase::MakeElement(scope, index);
}
