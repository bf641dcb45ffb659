/*
 * Runs one kernel per output channel over the input, or passes the input's list on while bypassed.
 * RenderSlice pulls the input, carries out a reset that SetProperty left pending, and then takes
 * one of the two ways. Control threads and the render thread share the bypass through two atomics.
 * Initialize and channel-count changes both go through MatchKernelsToChannels, on whose count
 * ProcessBuffers relies.
 */
#include "AUEffectBase.h"

// No kernels are made yet: CreateKernel is virtual, and a call from this constructor would reach
// the base version, which returns none.
AUEffectBase::AUEffectBase(ComponentInstance instance)
    : AUBase(instance, 1, 1, 0)
{
}

AUEffectBase::~AUEffectBase() = default;

OSStatus AUEffectBase::Initialize()
{
    MatchKernelsToChannels();
    return noErr;
}

// Every kernel is reset whatever the scope and element. Entries can be null, since CreateKernel
// may return none.
OSStatus AUEffectBase::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    AUBase::Reset(scope, element);
    for (auto& kernel : mKernels)
        if (kernel)
            kernel->Reset();
    return noErr;
}

OSStatus AUEffectBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    UInt32& outSize, Boolean& outWritable)
{
    if (id == kAudioUnitProperty_BypassEffect && scope == kAudioUnitScope_Global) {
        outSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
    }
    return AUBase::GetPropertyInfo(id, scope, element, outSize, outWritable);
}

OSStatus AUEffectBase::GetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    if (id == kAudioUnitProperty_BypassEffect && scope == kAudioUnitScope_Global) {
        *static_cast<UInt32*>(outData) = IsBypassEffect() ? 1 : 0;
        return noErr;
    }
    return AUBase::GetProperty(id, scope, element, outData);
}

OSStatus AUEffectBase::SetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    if (id == kAudioUnitProperty_BypassEffect && scope == kAudioUnitScope_Global) {
        if (size < sizeof(UInt32))
            return kAudioUnitErr_InvalidPropertyValue;
        const bool bypass = *static_cast<const UInt32*>(data) != 0;
        // Switching on clears the kernels' state, so that switching off later starts clean: the
        // render thread does it before they next run.
        if (bypass && !IsBypassEffect())
            mBypassResetPending.store(true, std::memory_order_relaxed);
        // Stored after the pending flag and with release order, so a thread that reads the bypass
        // as on can also see the reset that goes with it.
        mBypass.store(bypass, std::memory_order_release);
        return noErr;
    }
    return AUBase::SetProperty(id, scope, element, data, size);
}

OSStatus AUEffectBase::RenderSlice(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    AUInputElement& input = GetInput(0);
    if (input.GetInputKind() == AUInputElement::kNoInput)
        return kAudioUnitErr_NoConnection;
    AUOutputElement& output = GetOutput(0);
    const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
    if (status != noErr)
        return status;
    AudioBufferList& in = input.GetBuffer().GetPreparedList();
    AUElementBuffer& out = output.GetBuffer();
    // Ahead of the bypass test, so the kernels are cleared even in a slice in which they do not
    // run.
    ApplyBypassReset();
    if (IsBypassEffect()) {
        out.BorrowList(in);
        return noErr;
    }
    return ProcessBuffers(flags, in, out.GetPreparedList(), frames);
}

OSStatus AUEffectBase::ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
    const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat)
{
    const OSStatus status = AUBase::ApplyStreamFormat(scope, element, oldFormat, newFormat);
    // Kernels, and with them their state, live on when the channel count stays the same.
    if (status == noErr && oldFormat.mChannelsPerFrame != newFormat.mChannelsPerFrame)
        MatchKernelsToChannels();
    return status;
}

OSStatus AUEffectBase::ProcessBuffers(
    AudioUnitRenderActionFlags& flags, const AudioBufferList& input, AudioBufferList& output, UInt32 frames)
{
    // The incoming flag is saved before it is set again below: the output counts as silent until a
    // kernel reports sound. If one of two kernels clears its silence, the flag goes for the whole
    // output.
    const bool inputSilent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    flags |= kAudioUnitRenderAction_OutputIsSilence;
    if (input.mNumberBuffers != output.mNumberBuffers || input.mNumberBuffers == 0)
        return kAudioUnitErr_FormatNotSupported;
    const UInt32 kernelCount = UInt32(mKernels.size());
    auto run = [&](AUKernelBase& kernel, const Float32* source, Float32* destination, UInt32 stride) {
        // A fresh copy for each kernel, so that one channel's sound does not change what the next
        // is told about its input.
        bool silence = inputSilent;
        kernel.Process(source, destination, frames, stride, silence);
        if (!silence)
            flags &= ~kAudioUnitRenderAction_OutputIsSilence;
    };
    // A single buffer holds all channels interleaved. In stereo, kernel 0 steps through samples 0,
    // 2, 4 and kernel 1 through 1, 3, 5; mono is the same with a stride of 1.
    if (input.mNumberBuffers == 1) {
        const UInt32 channels = input.mBuffers[0].mNumberChannels;
        if (channels != output.mBuffers[0].mNumberChannels || channels != kernelCount)
            return kAudioUnitErr_FormatNotSupported;
        const auto* source = static_cast<const Float32*>(input.mBuffers[0].mData);
        auto* destination = static_cast<Float32*>(output.mBuffers[0].mData);
        for (UInt32 i = 0; i < kernelCount; ++i)
            if (mKernels[i])
                run(*mKernels[i], source + i, destination + i, channels);
        output.mBuffers[0].mDataByteSize = kernelCount * frames * sizeof(Float32);
        return noErr;
    }
    if (input.mNumberBuffers != kernelCount)
        return kAudioUnitErr_FormatNotSupported;
    for (UInt32 i = 0; i < kernelCount; ++i) {
        if (mKernels[i])
            run(*mKernels[i], static_cast<const Float32*>(input.mBuffers[i].mData),
                static_cast<Float32*>(output.mBuffers[i].mData), 1);
        output.mBuffers[i].mDataByteSize = frames * sizeof(Float32);
    }
    return noErr;
}

// Works at the end of the list only, so the remaining channels keep their kernels and state: from
// 2 to 6 channels appends four, and back to 2 deletes those four. A null kernel is stored too,
// which keeps the entry count equal to the channel count.
void AUEffectBase::MatchKernelsToChannels()
{
    const UInt32 channels = GetNumberOfChannels();
    while (mKernels.size() > channels)
        mKernels.pop_back();
    while (mKernels.size() < channels)
        mKernels.push_back(CreateKernel());
}

UInt32 AUEffectBase::GetNumberOfChannels()
{
    return GetOutput(0).GetStreamFormat().mChannelsPerFrame;
}
