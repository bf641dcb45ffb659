#pragma once
// The base of the private units that process one input into one output channel by channel: one
// kernel per output channel, the bypass property (21), and the kernels kept in step with the
// output's channel count. Kernels run on the render thread; they are made and deleted on the
// configuring thread while the unit does not render.

#include "AUBase.h"

#include <atomic>
#include <memory>
#include <vector>

class AUEffectBase;

// One channel's processing state and code.
class AUKernelBase
{
public:
    explicit AUKernelBase(AUEffectBase& owner)
        : mOwner(owner)
    {
    }
    virtual ~AUKernelBase() = default;
    AUKernelBase(const AUKernelBase&) = delete;
    AUKernelBase& operator=(const AUKernelBase&) = delete;

    virtual void Reset() { }
    // Render thread. Reads and writes frames samples stepping by channelStride (1 for a
    // non-interleaved buffer). ioSilence comes in true for a silent input; a kernel that writes
    // sound clears it.
    virtual void Process(
        const Float32* source, Float32* destination, UInt32 frames, UInt32 channelStride, bool& ioSilence)
        = 0;

protected:
    AUEffectBase& mOwner;
};

class AUEffectBase : public AUBase
{
public:
    explicit AUEffectBase(ComponentInstance instance);
    ~AUEffectBase() override;

    OSStatus Initialize() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable) override;
    OSStatus GetProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override;
    OSStatus RenderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    OSStatus ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
        const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat) override;

    // A new kernel for one channel, or none.
    virtual std::unique_ptr<AUKernelBase> CreateKernel() { return nullptr; }
    // Render thread: each kernel processes its channel from input to output.
    virtual OSStatus ProcessBuffers(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
        AudioBufferList& output, UInt32 frames);

    // Deletes or appends kernels until there is one entry per output channel; -10877 without
    // an output element.
    void MatchKernelsToChannels();
    UInt32 GetNumberOfChannels();
    bool IsBypassEffect() const { return mBypass.load(std::memory_order_acquire); }
    UInt32 GetKernelCount() const { return UInt32(mKernels.size()); }
    AUKernelBase* GetKernel(UInt32 channel) const
    {
        return channel < mKernels.size() ? mKernels[channel].get() : nullptr;
    }

protected:
    // Render thread, before the kernels run: the reset that switching the bypass on left for it.
    void ApplyBypassReset()
    {
        if (mBypassResetPending.load(std::memory_order_relaxed)
            && mBypassResetPending.exchange(false, std::memory_order_acquire)) [[unlikely]]
            Reset(kAudioUnitScope_Global, 0);
    }

private:
    std::vector<std::unique_ptr<AUKernelBase>> mKernels;
    // Set on control threads while the unit renders: the reset that clears the kernels when the
    // bypass goes on is the render thread's to do, as the kernels are its state.
    std::atomic<bool> mBypass { false };
    std::atomic<bool> mBypassResetPending { false };
};
