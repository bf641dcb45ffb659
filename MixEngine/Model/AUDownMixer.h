#pragma once
// 'lrmx': maps the channels of one input onto the channels of one output through a matrix of
// gains. Every input reaches every output at unity until the engine sets a map.

#include "AUBase.h"

#include <vector>

// Any scope and element: input channels × output channels Float32 gains, output-major (entry
// o × input channels + i is the gain from input i to output o). Readable, writable.
enum : AudioUnitPropertyID { kAudioUnitProperty_DownMixMap = 64007 };

class AUDownMixer : public AUBase
{
public:
    explicit AUDownMixer(ComponentInstance instance);

    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable) override;
    OSStatus GetProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override;
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    bool AcceptsFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format) override;
    OSStatus ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
        const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat) override;
    OSStatus RenderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;

private:
    UInt32 InputChannels() { return GetInput(0).GetStreamFormat().mChannelsPerFrame; }
    UInt32 OutputChannels() { return GetOutput(0).GetStreamFormat().mChannelsPerFrame; }
    void BuildMap();

    std::vector<Float32> mDownMixMap;
};
