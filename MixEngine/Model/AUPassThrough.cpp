#include "AUPassThrough.h"

OSStatus AUPassThrough::RenderOutputBus(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames)
{
    if (bus != 0)
        return kAudioUnitErr_NoConnection;
    AUInputElement& input = GetInput(0);
    if (input.GetInputKind() == AUInputElement::kNoInput)
        return kAudioUnitErr_NoConnection;
    const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
    if (status != noErr)
        return status;
    AUElementBuffer& in = input.GetBuffer();
    if (in.GetState() == AUElementBuffer::kNotPrepared)
        throw OSStatus(-1);
    GetOutput(0).GetBuffer().BorrowList(in.GetBufferList());
    return noErr;
}

AUElement* AUPassThrough::MakeElement(AudioUnitScope scope, UInt32 index)
{
    if (scope == kAudioUnitScope_Output)
        return new AUOutputElement(*this, false);
    return AUBase::MakeElement(scope, index);
}
