#pragma once
// 'pass': forwards its input unchanged; the output carries the input's buffers.

#include "AUBase.h"

class AUPassThrough : public AUBase
{
public:
    explicit AUPassThrough(ComponentInstance instance)
        : AUBase(instance, 1, 1, 0)
    {
    }

    // Inline, for FastRenderOf.
    OSStatus RenderOutputBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
        UInt32 frames) override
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
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    AUElement* MakeElement(AudioUnitScope scope, UInt32 index) override;
    AudioUnitRenderProc FastRenderProcedure() const override;
};
