#pragma once
// 'vol ': a gain and a mute with short ramps, in place. A gain change glides over one whole
// slice; muting or unmuting glides over the first 40 samples; the first slice after a reset
// applies the gain at once.

#include "AUInlineEffectBase.h"

class AUVolumeLevel final : public AUInlineEffectBase
{
public:
    // Global element 0.
    enum : AudioUnitParameterID { kLevelParameter = 0, kMuteParameter = 1 };
    // Samples over which a mute or unmute glides.
    static constexpr UInt32 kMuteRampFrames = 40;

    class AULevelKernel final : public AUInlineKernelBase
    {
    public:
        // The global element outlives the kernels: it is looked up once, not every slice.
        explicit AULevelKernel(AUEffectBase& owner)
            : AUInlineKernelBase(owner)
            , mGlobal(owner.GetElement(kAudioUnitScope_Global, 0))
        {
        }
        void Reset() override { mLastGain = -1.0f; }
        void ProcessInPlace(Float32* buffer, UInt32 frames, bool& ioSilence) override;
        // The same with the parameters read by the caller.
        void Apply(Float32* buffer, UInt32 frames, bool& ioSilence, Float32 level, bool muted);
        // Apply for this channel and other's at once, when both are at the same gain and mute;
        // false, changing nothing, when they are not.
        bool ApplyWith(AULevelKernel& other, Float32* buffer, Float32* otherBuffer, UInt32 frames,
            bool& ioSilence, Float32 level, bool muted);
        // A slice at this level and mute would apply them as they are, without a glide, and
        // change nothing in the kernel.
        bool IsSteadyAt(Float32 level, bool muted) const
        {
            return mLastGain == (muted ? 0.0f : level) && mLastMute == muted;
        }

    private:
        template <class Fade, class Scale, class Zero>
        void Step(
            UInt32 frames, bool& ioSilence, Float32 level, bool muted, Fade fade, Scale scale, Zero zero);

        AUElement& mGlobal;
        Float32 mLastGain = -1.0f; // negative: no slice since construction or reset
        bool mLastMute = false;
    };

    explicit AUVolumeLevel(ComponentInstance instance);

    OSStatus DescribeParameter(
        AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override;
    std::unique_ptr<AUKernelBase> CreateKernel() final { return std::make_unique<AULevelKernel>(*this); }
    // One buffer per channel: the parameters are read once for all of them and each kernel is
    // called directly; other layouts take the base's way.
    OSStatus ProcessInPlace(
        AudioUnitRenderActionFlags& flags, AudioBufferList& buffers, UInt32 frames) override;
    AudioUnitRenderProc FastRenderProcedure() const override;
    // A glide over silence arrives within the slice.
    bool IsSteadyOverSilence() const override { return true; }
    // Without a glide to come, sound is scaled by the level (or silenced by the mute or a level
    // of 0, the slice flagged silent).
    bool AddSteadyGains(SteadyGains& gains) const override;

private:
    AUElement& mGlobal;
};
