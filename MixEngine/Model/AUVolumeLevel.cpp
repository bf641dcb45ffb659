/*
 * Applies a gain and a mute in place through one kernel per channel, each remembering the gain and
 * mute it last applied. ProcessInPlace reads the parameters once and hands them on; a stereo pair
 * goes through ApplyWith in one pass while both kernels agree, and Apply serves the channels
 * singly. For input that is not silent both lead to Step, which compares the target with the
 * remembered gain to choose between gliding, zeroing, scaling and leaving the samples alone.
 * AddSteadyGains reads the same memory to tell whether a slice would be plain scaling.
 */
#include "AUVolumeLevel.h"

#include "AURenderFlow.h"
#include "VectorKernels.h"

#include <algorithm>
#include <cstring>

AUVolumeLevel::AUVolumeLevel(ComponentInstance instance)
    : AUInlineEffectBase(instance)
    , mGlobal(GetElement(kAudioUnitScope_Global, 0))
{
    // The same values that DescribeParameter reports as defaults.
    mGlobal.SetParameter(kLevelParameter, 1.0f);
    mGlobal.SetParameter(kMuteParameter, 0.0f);
}

OSStatus AUVolumeLevel::ProcessInPlace(
    AudioUnitRenderActionFlags& flags, AudioBufferList& buffers, UInt32 frames)
{
    const UInt32 count = buffers.mNumberBuffers;
    // The direct path needs one kernel for each buffer and at least two buffers; mono takes the
    // base's way.
    if (count < 2 || count != GetKernelCount())
        return AUInlineEffectBase::ProcessInPlace(flags, buffers, frames);
    const Float32 level = mGlobal.GetParameter(kLevelParameter);
    // Only exactly 1 mutes; a value of 0.5 counts as unmuted.
    const bool muted = mGlobal.GetParameter(kMuteParameter) == 1.0f;
    const bool inputSilent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    // Set first and cleared by a channel that comes out with sound, so one audible channel among
    // six is enough to unflag the slice.
    flags |= kAudioUnitRenderAction_OutputIsSilence;
    // Stereo in step: both channels in one pass.
    auto* left = static_cast<AULevelKernel*>(GetKernel(0));
    auto* right = static_cast<AULevelKernel*>(GetKernel(1));
    bool pairSilent = inputSilent;
    // ApplyWith comes last in the condition because it does the work as it answers: on true both
    // channels are finished, on false nothing has changed and the loop below takes them one by
    // one.
    if (count == 2 && left && right
        && left->ApplyWith(*right, static_cast<Float32*>(buffers.mBuffers[0].mData),
            static_cast<Float32*>(buffers.mBuffers[1].mData), frames, pairSilent, level, muted)) {
        if (!pairSilent)
            flags &= ~kAudioUnitRenderAction_OutputIsSilence;
        buffers.mBuffers[0].mDataByteSize = frames * sizeof(Float32);
        buffers.mBuffers[1].mDataByteSize = frames * sizeof(Float32);
        return noErr;
    }
    for (UInt32 i = 0; i < count; ++i) {
        AudioBuffer& buffer = buffers.mBuffers[i];
        // Every kernel comes from CreateKernel, which is final.
        if (auto* kernel = static_cast<AULevelKernel*>(GetKernel(i))) {
            // A fresh copy for each channel, because Apply may set it; shared, one channel's
            // silence would make the next kernel skip its samples.
            bool silence = inputSilent;
            kernel->Apply(static_cast<Float32*>(buffer.mData), frames, silence, level, muted);
            if (!silence)
                flags &= ~kAudioUnitRenderAction_OutputIsSilence;
        }
        buffer.mDataByteSize = frames * sizeof(Float32);
    }
    return noErr;
}

bool AUVolumeLevel::AddSteadyGains(SteadyGains& gains) const
{
    if (IsBypassEffect())
        return true;
    // One kernel a channel, as ProcessInPlace takes them.
    if (GetKernelCount() != gains.channels)
        return false;
    const Float32 level = mGlobal.GetParameter(kLevelParameter);
    const bool muted = mGlobal.GetParameter(kMuteParameter) == 1.0f;
    // Checked for all channels before any gain is scaled, so a glide still due on the last channel
    // leaves gains untouched.
    for (UInt32 c = 0; c < gains.channels; ++c) {
        const auto* kernel = static_cast<const AULevelKernel*>(GetKernel(c));
        if (kernel == nullptr || !kernel->IsSteadyAt(level, muted))
            return false;
    }
    const Float32 gain = muted ? 0.0f : level;
    if (gain == 0.0f) {
        gains.silent = true;
        return true;
    }
    for (UInt32 c = 0; c < gains.channels; ++c)
        if (!gains.Scale(c, gain))
            return false;
    return true;
}

AudioUnitRenderProc AUVolumeLevel::FastRenderProcedure() const
{
    return &FastRenderOf<AUVolumeLevel>;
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
    Apply(buffer, frames, ioSilence, mGlobal.GetParameter(kLevelParameter),
        mGlobal.GetParameter(kMuteParameter) == 1.0f);
}

// One slice's gain for the channels the three callbacks cover (each takes a first frame and a
// frame count): a glide to a new gain, or the steady gain; the state moves on.
template <class Fade, class Scale, class Zero>
void AUVolumeLevel::AULevelKernel::Step(
    UInt32 frames, bool& ioSilence, Float32 level, bool muted, Fade fade, Scale scale, Zero zero)
{
    const Float32 target = muted ? 0.0f : level;
    // With 512 frames, a level change from 1 to 0.5 glides over all 512, while a mute fades from 1
    // to 0 over 40 and zeroes the other 472. A mute in a slice of 40 frames or fewer fades over
    // the whole slice. Muting at level 0 leaves the target at 0, so nothing glides.
    if (target != mLastGain && mLastGain >= 0.0f) {
        if (muted != mLastMute && frames > kMuteRampFrames) {
            fade(0, kMuteRampFrames, mLastGain, target);
            if (target == 0.0f)
                zero(kMuteRampFrames, frames - kMuteRampFrames);
            else if (target != 1.0f)
                scale(kMuteRampFrames, frames - kMuteRampFrames, target);
        } else {
            fade(0, frames, mLastGain, target);
        }
    } else if (target == 0.0f) {
        zero(0, frames);
        // Reported only here: a slice that fades down to 0 still holds sound, so silence is
        // flagged from the following slice on.
        ioSilence = true;
    } else if (target != 1.0f) {
        scale(0, frames, target);
    }
    mLastGain = target;
    mLastMute = muted;
}

// Inline into ProcessInPlace, its one caller: a call with eight arguments costs as much as the
// checks it makes.
[[gnu::always_inline]] inline bool AUVolumeLevel::AULevelKernel::ApplyWith(AULevelKernel& other,
    Float32* buffer, Float32* otherBuffer, UInt32 frames, bool& ioSilence, Float32 level, bool muted)
{
    // One fade serves both channels, so they must start from the same gain. They differ, for
    // example, when only one kernel was reset: -1 against 1.
    if (other.mLastGain != mLastGain || other.mLastMute != mLastMute)
        return false;
    if (ioSilence) {
        // A glide over silence has arrived when sound comes back.
        mLastGain = other.mLastGain = muted ? 0.0f : level;
        mLastMute = other.mLastMute = muted;
        return true;
    }
    Step(
        frames, ioSilence, level, muted,
        [&](UInt32 at, UInt32 count, Float32 from, Float32 to) {
            VectorLinearFade2(buffer + at, otherBuffer + at, count, from, to);
        },
        [&](UInt32 at, UInt32 count, Float32 gain) {
            VectorScale2(buffer + at, otherBuffer + at, count, gain);
        },
        [&](UInt32 at, UInt32 count) {
            std::fill_n(buffer + at, count, 0.0f);
            std::fill_n(otherBuffer + at, count, 0.0f);
        });
    // Step moved on this kernel alone. Without the copy the other channel would still remember the
    // old gain and glide a second time in the next slice.
    other.mLastGain = mLastGain;
    other.mLastMute = mLastMute;
    return true;
}

void AUVolumeLevel::AULevelKernel::Apply(
    Float32* buffer, UInt32 frames, bool& ioSilence, Float32 level, bool muted)
{
    if (ioSilence) {
        // A glide over silence has arrived when sound comes back.
        mLastGain = muted ? 0.0f : level;
        mLastMute = muted;
        return;
    }
    Step(
        frames, ioSilence, level, muted,
        [&](UInt32 at, UInt32 count, Float32 from, Float32 to) {
            VectorLinearFade(buffer + at, count, from, to);
        },
        [&](UInt32 at, UInt32 count, Float32 gain) { VectorScale(buffer + at, count, gain); },
        [&](UInt32 at, UInt32 count) { std::fill_n(buffer + at, count, 0.0f); });
}
