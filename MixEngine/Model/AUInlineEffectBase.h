#pragma once
// The base of the effect units that process their input's buffers in place and hand the same
// pointers on, so that no sample is copied between units. Kernels work on non-interleaved
// buffers only.

#include "AUEffectBase.h"

class AUInlineKernelBase : public AUKernelBase
{
public:
    using AUKernelBase::AUKernelBase;
    // Throws -10868 unless source is destination and the stride is 1.
    void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 channelStride,
        bool& ioSilence) override;
    // Render thread: frames samples of one channel, changed where they lie.
    virtual void ProcessInPlace(Float32* buffer, UInt32 frames, bool& ioSilence) = 0;
};

class AUInlineEffectBase : public AUEffectBase
{
public:
    using AUEffectBase::AUEffectBase;

    // Renders every time it is asked: in-place units keep no output of their own to reuse.
    // Inline, for FastRenderOf.
    OSStatus RenderOutputBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
        UInt32 frames) override
    {
        AudioBufferList* in = nullptr;
        OSStatus status = PullInputZero(flags, timeStamp, bus, frames, in);
        if (status != noErr)
            return status;
        ApplyBypassReset();
        if (!IsBypassEffect())
            status = ProcessInPlace(flags, *in, frames);
        GetOutput(0).GetBuffer().BorrowList(*in);
        return status;
    }
    AUElement* MakeElement(AudioUnitScope scope, UInt32 index) override;
    virtual OSStatus ProcessInPlace(
        AudioUnitRenderActionFlags& flags, AudioBufferList& buffers, UInt32 frames)
    {
        return ProcessBuffers(flags, buffers, buffers, frames);
    }
};
