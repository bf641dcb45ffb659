/*
 * Pans one input bus onto one output bus by handing the sample work to a Panner picked by output
 * channel count. The parameter values live in the global element and reach the panner through
 * ParameterChanged, so a newly made panner has to be told them all again. Control calls set the
 * algorithm, placement mode and formats; RenderSlice pulls the input, then clears the output or
 * runs the panner. Both sides use the panner's mPending and mRendered flags, which decide whether
 * silence may skip the panner and whether its gains count as steady.
 */
#include "AUSurroundPanner.h"

#include <cstring>

namespace
{

struct ParameterRow {
    const char* name;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minimum;
    AudioUnitParameterValue maximum;
    AudioUnitParameterValue defaultValue;
};

// DescribeParameter indexes this table directly by parameter ID, so the rows must keep the order
// of the IDs; swapping two rows would describe one parameter with the other's name and range.
constexpr ParameterRow kParameters[kPanParameterCount] = {
    { "pan (x)", kAudioUnitParameterUnit_Pan, -1.0f, 1.0f, 0.0f },
    { "pan (y)", kAudioUnitParameterUnit_Pan, -1.0f, 1.0f, 0.0f },
    { "pan (lfe)", kAudioUnitParameterUnit_Pan, -1.0f, 1.0f, 0.0f },
    { "pan (rotation)", kAudioUnitParameterUnit_Degrees, -180.0f, 180.0f, 0.0f },
    { "pan (width)", kAudioUnitParameterUnit_Percent, 0.0f, 100.0f, 0.0f },
    { "pan (collapse)", kAudioUnitParameterUnit_Percent, 0.0f, 100.0f, 100.0f },
    { "pan (C bias)", kAudioUnitParameterUnit_Percent, -100.0f, 100.0f, 0.0f },
    { "pan (L enable)", kAudioUnitParameterUnit_Boolean, 0.0f, 1.0f, 1.0f },
    { "pan (R enable)", kAudioUnitParameterUnit_Boolean, 0.0f, 1.0f, 1.0f },
    { "pan (C enable)", kAudioUnitParameterUnit_Boolean, 0.0f, 1.0f, 1.0f },
    { "pan (Ls enable)", kAudioUnitParameterUnit_Boolean, 0.0f, 1.0f, 1.0f },
    { "pan (Rs enable)", kAudioUnitParameterUnit_Boolean, 0.0f, 1.0f, 1.0f },
};

// Every output channel count the unit takes has a panner, so a panner always exists.
std::unique_ptr<Panner> PannerFor(UInt32 outputChannels, AUSurroundPanner* owner)
{
    std::unique_ptr<Panner> panner(NewPannerForOutputChannels(outputChannels));
    if (!panner)
        throw OSStatus(kAudioUnitErr_FormatNotSupported);
    panner->mOwner = owner;
    return panner;
}

} // namespace

ComponentResult AUSurroundPannerEntry(ComponentParameters* params, Handle storage)
{
    return AUEntry<AUSurroundPanner>(params, storage);
}

// The order matters: the elements must exist before their parameters and formats are touched, the
// panner is picked from the output's channel count, and the parameters are announced last, when
// there is a panner to receive them.
AUSurroundPanner::AUSurroundPanner(ComponentInstance instance)
    : AUBase(instance, 1, 1)
{
    BuildElements();
    AUElement& global = GetElement(kAudioUnitScope_Global, 0);
    for (AudioUnitParameterID id = 0; id < kPanParameterCount; ++id)
        global.SetParameter(id, id < kPanParameter_LEnable ? 0.0f : 1.0f);
    mPanner = PannerFor(GetOutput(0).GetStreamFormat().mChannelsPerFrame, this);
    mPanner->mInputChannels = GetInput(0).GetStreamFormat().mChannelsPerFrame;
    AnnounceAllParameters();
}

AUSurroundPanner::~AUSurroundPanner() = default;

AudioUnitParameterValue AUSurroundPanner::PanParameter(AudioUnitParameterID id)
{
    return GetElement(kAudioUnitScope_Global, 0).GetParameter(id);
}

// Replays the stored values into the current panner, which a new panner needs because it saw none
// of the earlier SetParameter calls.
void AUSurroundPanner::AnnounceAllParameters()
{
    for (AudioUnitParameterID id = 0; id < kPanParameterCount; ++id)
        mPanner->ParameterChanged(id, PanParameter(id));
}

// The scope and element matter only to the base call; a reset of any scope resets the whole
// panner. With mRendered false, AddSteadyGains answers false until a slice has gone through
// Process again.
OSStatus AUSurroundPanner::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    mSilentOutput.Forget();
    mPanner->mRendered = false;
    mPanner->mPending = false;
    mPanner->Reset();
    return AUBase::Reset(scope, element);
}

bool AUSurroundPanner::AcceptsFormat(
    AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format)
{
    if (!AUBase::AcceptsFormat(scope, element, format))
        return false;
    // Input counts are limited by the base's check alone, while the other scopes are held to 1, 2
    // or 6: a 4-channel output is refused here, before a panner is sought for it.
    if (scope == kAudioUnitScope_Input)
        return true;
    const UInt32 channels = format.mChannelsPerFrame;
    return channels == 1 || channels == 2 || channels == 6;
}

OSStatus AUSurroundPanner::DescribeParameter(
    AudioUnitScope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo)
{
    if (id >= kPanParameterCount)
        return kAudioUnitErr_InvalidParameter;
    const ParameterRow& row = kParameters[id];
    // Clearing first leaves a terminating zero after the copy of at most sizeof name - 1
    // characters, and zeros in the fields not set below.
    outInfo = {};
    std::strncpy(outInfo.name, row.name, sizeof outInfo.name - 1);
    outInfo.unit = row.unit;
    outInfo.minValue = row.minimum;
    outInfo.maxValue = row.maximum;
    outInfo.defaultValue = row.defaultValue;
    outInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    return noErr;
}

OSStatus AUSurroundPanner::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, UInt32& outSize, Boolean& outWritable)
{
    if (id == kAudioUnitProperty_PanAlgorithm || id == kAudioUnitProperty_PannerUIMode) {
        outSize = sizeof(OSType);
        outWritable = true;
        return noErr;
    }
    return AUBase::GetPropertyInfo(id, scope, element, outSize, outWritable);
}

OSStatus AUSurroundPanner::GetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    OSType code;
    if (id == kAudioUnitProperty_PanAlgorithm)
        code = mPanner->mAlgorithm;
    else if (id == kAudioUnitProperty_PannerUIMode)
        code = mPanner->GetUIMode();
    else
        return AUBase::GetProperty(id, scope, element, outData);
    // The size is not passed in, so the caller must provide room for one OSType; copying bytes
    // asks no alignment of outData.
    std::memcpy(outData, &code, sizeof code);
    return noErr;
}

OSStatus AUSurroundPanner::SetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    if (id != kAudioUnitProperty_PanAlgorithm && id != kAudioUnitProperty_PannerUIMode)
        return AUBase::SetProperty(id, scope, element, data, size);
    OSType code;
    // A larger size is accepted and the excess ignored; a smaller one is refused before data is
    // read.
    if (size < sizeof code)
        return paramErr;
    std::memcpy(&code, data, sizeof code);
    if (id == kAudioUnitProperty_PannerUIMode) {
        if (code != mPanner->GetUIMode())
            mPanner->SetUIMode(code);
        return noErr;
    }
    // Mapped before the comparison, so that setting 0 on a panner already at the default algorithm
    // changes nothing and causes no reset.
    if (code == 0)
        code = kPanAlgorithm_Default;
    if (code != mPanner->mAlgorithm) {
        if (!mPanner->SupportsAlgorithm(code))
            return paramErr;
        // Reached only for a supported code: a refused one leaves the algorithm and the running
        // state as they were.
        Reset(kAudioUnitScope_Global, 0);
        mPanner->mAlgorithm = code;
    }
    return noErr;
}

OSStatus AUSurroundPanner::SetParameter(AudioUnitParameterID id, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffset)
{
    const OSStatus status = AUBase::SetParameter(id, scope, element, value, bufferOffset);
    // The value is read back from the element, so the panner hears what was stored and not merely
    // what was asked for.
    if (status == noErr && scope == kAudioUnitScope_Global)
        mPanner->ParameterChanged(id, GetElement(scope, element).GetParameter(id));
    return status;
}

OSStatus AUSurroundPanner::ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
    const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat)
{
    const OSStatus status = AUBase::ApplyStreamFormat(scope, element, oldFormat, newFormat);
    // A change that keeps the channel count, such as a new sample rate, keeps the panner and its
    // state.
    if (status != noErr || oldFormat.mChannelsPerFrame == newFormat.mChannelsPerFrame)
        return status;
    OSType algorithm = mPanner->mAlgorithm;
    if (algorithm == 0)
        algorithm = kPanAlgorithm_Default;
    mPanner.reset();
    mPanner = PannerFor(GetOutput(0).GetStreamFormat().mChannelsPerFrame, this);
    // The algorithm is carried over from the old panner when the new one supports it; otherwise
    // the new panner stays at its own.
    if (algorithm != mPanner->mAlgorithm && mPanner->SupportsAlgorithm(algorithm)) {
        Reset(kAudioUnitScope_Global, 0);
        mPanner->mAlgorithm = algorithm;
    }
    mPanner->mInputChannels = GetInput(0).GetStreamFormat().mChannelsPerFrame;
    AUElement& global = GetElement(kAudioUnitScope_Global, 0);
    // A new channel count, on input or output, turns the speaker enables back to 1, while the
    // other parameters keep their values. The announcement must follow, so that the new panner
    // gets both.
    for (AudioUnitParameterID id = kPanParameter_LEnable; id <= kPanParameter_RsEnable; ++id)
        global.SetParameter(id, 1.0f);
    AnnounceAllParameters();
    return noErr;
}

OSStatus AUSurroundPanner::RenderSlice(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames)
{
    AUInputElement& input = GetInput(0);
    AUOutputElement& output = GetOutput(0);
    const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
    if (status != noErr)
        return status;
    AUElementBuffer& outputBuffer = output.GetBuffer();
    if (outputBuffer.GetState() == AUElementBuffer::kNotPrepared)
        return -1;
    AudioBufferList& outputs = outputBuffer.GetBufferList();
    const bool silent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    // With no pan change waiting, silence in is silence out, and the input buffer need not be
    // looked at.
    if (silent && !mPanner->mPending) {
        mSilentOutput.Clear(outputBuffer);
        return noErr;
    }
    // Process is about to write sound into the output, so it can no longer count as already
    // cleared.
    mSilentOutput.Forget();
    AUElementBuffer& inputBuffer = input.GetBuffer();
    if (inputBuffer.GetState() == AUElementBuffer::kNotPrepared)
        return -1;
    AudioBufferList& inputs = inputBuffer.GetBufferList();
    // Process is told mInputChannels, so there must be exactly one buffer for each channel:
    // interleaved stereo, 1 buffer against 2 channels, is refused.
    if (inputs.mNumberBuffers != mPanner->mInputChannels)
        return kAudioUnitErr_FormatNotSupported;
    // A pan change runs its ramp over silence as well, so that sound comes back at the new
    // position; the silent input is made to hold what its flag says.
    if (silent)
        for (UInt32 b = 0; b < inputs.mNumberBuffers; ++b)
            std::memset(inputs.mBuffers[b].mData, 0, inputs.mBuffers[b].mDataByteSize);
    mPanner->Process(
        inputs, mPanner->mInputChannels, outputs, output.GetStreamFormat().mChannelsPerFrame, frames);
    mPanner->mRendered = true;
    return noErr;
}
