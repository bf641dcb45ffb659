#pragma once
// 'byth': a click-free true bypass for an insert chain. The unit in front of the effects keeps a
// copy of the unprocessed signal (capture, parameter 0); the unit behind them outputs, while
// bypassed (parameter 1), the front unit's copy instead of the processed input, crossfading over
// 100 samples at the edge's sample offset. Both otherwise hand their input's buffers on.
//
// The back unit reaches the front unit's copy through the callback property; it reads the copy
// on the render thread after the front unit rendered in the same cycle.

#include "AUInlineEffectBase.h"

// Stores the context unit's unprocessed list (its own, not a copy) into *outList.
using BypassThroughUnprocessedProcPtr = void (*)(void* context, AudioBufferList** outList);

struct BypassThroughUnprocessedCallback {
    BypassThroughUnprocessedProcPtr proc;
    void* context;
};

// Global scope: a BypassThroughUnprocessedCallback; readable and writable. A null pair
// disconnects.
enum : AudioUnitPropertyID { kAudioUnitProperty_BypassThrough_UnprocessedProc = 64018 };

void BypassThroughUnprocessedProc(void* context, AudioBufferList** outList);

class AUBypassThrough : public AUInlineEffectBase
{
public:
    enum : AudioUnitParameterID { kCaptureParameter = 0, kBypassParameter = 1 };
    static constexpr UInt32 kCrossfadeFrames = 100;

    explicit AUBypassThrough(ComponentInstance instance);
    ~AUBypassThrough() override;

    OSStatus Initialize() override;
    void ResizeAllBuffers() override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable) override;
    OSStatus GetProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override;
    OSStatus DescribeParameter(
        AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override;
    OSStatus RenderOutputBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
        UInt32 frames) override;

    AudioBufferList* GetUnprocessed() const { return mUnprocessed; }
    bool IsCapturing() const { return mCaptureState; }
    bool IsBypassed() const { return mBypassState; }
    // Neither capturing nor bypassing, nor about to: the input's buffers go on.
    bool IsSteadyOverSilence() const override;
    // Then sound passes as it is.
    bool AddSteadyGains(SteadyGains&) const override { return IsSteadyOverSilence(); }

private:
    void FreeUnprocessed();

    AudioBufferList* mUnprocessed = nullptr;
    BypassThroughUnprocessedProcPtr mUpstreamProc = nullptr;
    void* mUpstreamRefCon = nullptr;
    bool mCaptureState = false;
    bool mBypassState = false;
};
