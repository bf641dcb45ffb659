#pragma once
// The engine's panner unit ('pan*'): one input of 1, 2 or 6 channels (or any other count, copied
// through) onto one output of 1, 2 or 6 channels, under twelve global parameters and two
// engine-private properties. The gains and the per-buffer work belong to the Panner chosen by
// the output channel count; a change of either channel count makes a new one.

#include "AUBase.h"
#include "KnownZeroOutput.h"
#include "Panner.h"

#include <memory>

enum : AudioUnitPropertyID {
    kAudioUnitProperty_PanAlgorithm = 64017, // OSType: 'dflt' or 'crss'; 0 means 'dflt'
    kAudioUnitProperty_PannerUIMode = 64025 // OSType: the six-output panner's placement mode
};

class AUSurroundPanner : public AUBase
{
public:
    explicit AUSurroundPanner(ComponentInstance instance);
    ~AUSurroundPanner() override;

    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    bool AcceptsFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format) override;
    OSStatus DescribeParameter(
        AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable) override;
    OSStatus GetProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue value, UInt32 bufferOffset) override;
    OSStatus ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
        const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat) override;
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    // Render thread.
    OSStatus RenderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;

    // The current value of a global parameter. No allocation.
    AudioUnitParameterValue PanParameter(AudioUnitParameterID id);
    Panner& GetPanner() { return *mPanner; }
    // No pan change waits to be ramped in.
    bool IsSteadyOverSilence() const override { return !mPanner->mPending; }
    // Steady since a rendered buffer, the panner's steady gains.
    bool AddSteadyGains(SteadyGains& gains) const override
    {
        return mPanner->mRendered && !mPanner->mPending && gains.channels == mPanner->mInputChannels
            && mPanner->AddSteadyGains(gains);
    }

private:
    void AnnounceAllParameters();

    std::unique_ptr<Panner> mPanner;
    KnownZeroOutput mSilentOutput; // silence on a steady panner is cleared once
};

// The unit's component entry routine.
ComponentResult AUSurroundPannerEntry(ComponentParameters* params, Handle storage);
