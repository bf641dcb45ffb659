#include "AUInlineEffectBase.h"

void AUInlineKernelBase::Process(
    const Float32* source, Float32* destination, UInt32 frames, UInt32 channelStride, bool& ioSilence)
{
    if (source != destination || channelStride != 1)
        throw OSStatus(kAudioUnitErr_FormatNotSupported);
    ProcessInPlace(destination, frames, ioSilence);
}

OSStatus AUInlineEffectBase::RenderOutputBus(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames)
{
    if (bus != 0)
        return kAudioUnitErr_NoConnection;
    AUInputElement& input = GetInput(0);
    if (input.GetInputKind() == AUInputElement::kNoInput)
        return kAudioUnitErr_NoConnection;
    OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
    if (status != noErr)
        return status;
    AUElementBuffer& in = input.GetBuffer();
    if (in.GetState() == AUElementBuffer::kNotPrepared)
        throw OSStatus(-1);
    if (!IsBypassEffect())
        status = ProcessInPlace(flags, in.GetBufferList(), frames);
    GetOutput(0).GetBuffer().BorrowList(in.GetBufferList());
    return status;
}

AUElement* AUInlineEffectBase::MakeElement(AudioUnitScope scope, UInt32 index)
{
    if (scope == kAudioUnitScope_Output)
        return new AUOutputElement(*this, false); // carries the input's buffers
    return AUEffectBase::MakeElement(scope, index);
}
