/*
 * Sums the channels of one input into each channel of one output through the gain matrix in
 * mDownMixMap. RenderSlice pulls the input, then works out one output channel at a time from its
 * row of gains, while the property methods copy the whole matrix in or out. The matrix has to fit
 * both channel counts, so a change of either count rebuilds it at unity and drops gains set
 * before; a map is therefore set after the formats.
 */
#include "AUDownMixer.h"

#include "VectorKernels.h"

#include <cstring>

AUDownMixer::AUDownMixer(ComponentInstance instance)
    : AUBase(instance, 1, 1, 0)
{
    // The elements come first, as BuildMap reads the channel counts from their stream formats.
    BuildElements();
    BuildMap();
}

void AUDownMixer::BuildMap()
{
    mDownMixMap.assign(size_t(InputChannels()) * OutputChannels(), 1.0f);
}

bool AUDownMixer::AcceptsFormat(
    AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format)
{
    return format.mChannelsPerFrame != 0 && AUBase::AcceptsFormat(scope, element, format);
}

OSStatus AUDownMixer::ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
    const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat)
{
    const OSStatus status = AUBase::ApplyStreamFormat(scope, element, oldFormat, newFormat);
    // A change of sample rate alone keeps the gains. Going from 2 to 6 inputs with 2 outputs
    // replaces 4 entries by 12.
    if (status == noErr && oldFormat.mChannelsPerFrame != newFormat.mChannelsPerFrame)
        BuildMap();
    return status;
}

OSStatus AUDownMixer::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
    UInt32& outSize, Boolean& outWritable)
{
    if (id == kAudioUnitProperty_DownMixMap) {
        outSize = UInt32(mDownMixMap.size() * sizeof(Float32));
        outWritable = true;
        return noErr;
    }
    return AUBase::GetPropertyInfo(id, scope, element, outSize, outWritable);
}

OSStatus AUDownMixer::GetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    if (id == kAudioUnitProperty_DownMixMap) {
        std::memcpy(outData, mDownMixMap.data(), mDownMixMap.size() * sizeof(Float32));
        return noErr;
    }
    return AUBase::GetProperty(id, scope, element, outData);
}

OSStatus AUDownMixer::SetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    if (id == kAudioUnitProperty_DownMixMap) {
        // Only a map for the current channel counts fits: 2 inputs and 2 outputs take exactly 16
        // bytes.
        if (size != mDownMixMap.size() * sizeof(Float32))
            return paramErr;
        std::memcpy(mDownMixMap.data(), data, size);
        return noErr;
    }
    return AUBase::SetProperty(id, scope, element, data, size);
}

OSStatus AUDownMixer::RenderSlice(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    AUInputElement& input = GetInput(0);
    AUElementBuffer& outBuffer = GetOutput(0).GetBuffer();
    const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
    if (status != noErr)
        return status;
    if (input.GetBuffer().GetState() == AUElementBuffer::kNotPrepared
        || outBuffer.GetState() == AUElementBuffer::kNotPrepared)
        throw OSStatus(-1);
    AudioBufferList& out = outBuffer.GetBufferList();
    if (flags & kAudioUnitRenderAction_OutputIsSilence) {
        for (UInt32 o = 0; o < out.mNumberBuffers; ++o)
            std::memset(out.mBuffers[o].mData, 0, out.mBuffers[o].mDataByteSize);
        return noErr;
    }
    const AudioBufferList& in = input.GetBuffer().GetBufferList();
    const UInt32 inputs = InputChannels();
    const UInt32 outputs = OutputChannels();
    // The loops below index one buffer per channel and inputs × outputs gains, so all three sizes
    // must agree first.
    if (in.mNumberBuffers != inputs || out.mNumberBuffers != outputs
        || mDownMixMap.size() != size_t(inputs) * outputs)
        return kAudioUnitErr_FormatNotSupported;
    for (UInt32 o = 0; o < outputs; ++o) {
        auto* destination = static_cast<Float32*>(out.mBuffers[o].mData);
        // True until an input has been written: that one overwrites last cycle's samples and later
        // ones add to it. With gains 0, 1 and 0.5, input 0 is skipped, input 1 copied, and input 2
        // scaled and added.
        bool first = true;
        for (UInt32 i = 0; i < inputs; ++i) {
            const Float32 gain = mDownMixMap[size_t(o) * inputs + i];
            if (gain == 0.0f)
                continue;
            const auto* source = static_cast<const Float32*>(in.mBuffers[i].mData);
            if (first && gain == 1.0f)
                std::memcpy(destination, source, frames * sizeof(Float32));
            else if (first)
                VectorScaleCopy(source, destination, frames, gain);
            else if (gain == 1.0f)
                VectorMix(source, destination, frames);
            else
                VectorScaleMix(source, destination, frames, gain);
            first = false;
        }
        // A row of zero gains wrote nothing, so the old samples must be cleared here.
        if (first)
            std::memset(destination, 0, frames * sizeof(Float32));
    }
    return noErr;
}
