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
        AudioBufferList* in = nullptr;
        const OSStatus status = PullInputZero(flags, timeStamp, bus, frames, in);
        if (status == noErr)
            GetOutput(0).GetBuffer().BorrowList(*in);
        return status;
    }
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    bool IsSteadyOverSilence() const override { return true; }
    // Passes sound as it is; a subclass may do more.
    bool AddSteadyGains(SteadyGains&) const override;
    AUElement* MakeElement(AudioUnitScope scope, UInt32 index) override;
    AudioUnitRenderProc FastRenderProcedure() const override;
};
