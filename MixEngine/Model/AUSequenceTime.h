#pragma once
// 'sTim': forwards its input while handing upstream its own running sequence time in place of
// the host's sample time. The transport sets where the sequence time stands.

#include "AUPassThrough.h"

#include <atomic>
#include <limits>

// Any scope and element: the sample time the next slice gets, a Float64; readable, writable.
enum : AudioUnitPropertyID { kAudioUnitProperty_StartFrame = 64008 };

class AUSequenceTime : public AUPassThrough
{
public:
    using AUPassThrough::AUPassThrough;

    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable) override;
    OSStatus GetProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override;
    OSStatus RenderOutputBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
        UInt32 frames) override;

private:
    // Render thread: the start frame a control thread asked for since the last slice, if any.
    bool TakeRequestedStart(Float64& frame) noexcept;

    // The sample time the next slice gets: the render thread moves it on, control threads read it
    // and ask for a new one through the request, which the next slice takes (NaN: none asked).
    std::atomic<Float64> mStartFrame { 0.0 };
    std::atomic<Float64> mRequestedStart { std::numeric_limits<Float64>::quiet_NaN() };
    // Render thread only.
    Float64 mOffset = 0.0; // host sample time to sequence time
    bool mOffsetValid = false;
};
