#pragma once
// Brings a chained supplier's samples from its own rate to the mix rate through an audio
// converter. Built, configured and destroyed on the client's thread; Supply on the render
// thread, where it allocates nothing while requests stay within the announced maximum.

#include "AUElement.h"
#include "QZAudioSupplier.h"

#include <AudioToolbox/AudioConverter.h>

class QZRateConvertingSupplier : public QZPatchingSupplier
{
public:
    static constexpr UInt32 kMaxChannels = 64;

    // Input buffers for 512 frames; no chained supplier yet.
    QZRateConvertingSupplier(Float64 inputRate, Float64 outputRate, UInt32 channels);
    ~QZRateConvertingSupplier() override;

    // Keeps the two start frames; resets the converter, then the chained supplier.
    void Reset() override;
    // 0, 1, 2 map to the converter's low, high and very high quality; anything else is -50.
    void SetQuality(UInt32 quality) override;
    // Tail from the converter's leading prime frames, latency from its trailing ones, plus the
    // chained supplier's; seconds.
    Float64 GetLatency(UInt32 kind) override;
    // Sizes the input buffers for a request of frames output frames, with headroom.
    void SetMaximumFrames(UInt32 frames) override;
    // Render thread. Never reports silence; false when the chained supplier or converter fails.
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override;

    Float64 GetInputSampleRate() const { return mInputSampleRate; }
    Float64 GetOutputSampleRate() const { return mOutputSampleRate; }
    UInt32 GetChannelCount() const { return mChannelCount; }
    // Input frames the buffers hold.
    UInt32 GetInputCapacity() const { return mBufferList.GetPreparedFrames(); }
    Float64 GetCurrentInputStartFrame() const { return mCurrentInputStartFrame; }
    Float64 GetCurrentOutputStartFrame() const { return mCurrentOutputStartFrame; }
    AudioConverterRef GetConverter() const { return mConverter; }

private:
    static OSStatus GetSamplesHelper(AudioConverterRef converter, UInt32* packets, AudioBufferList* data,
        AudioStreamPacketDescription** descriptions, void* userData);
    void AllocateBuffers(UInt32 frames);
    void PullInput(UInt32* frames, AudioBufferList* data);

    AudioConverterRef mConverter = nullptr;
    Float64 mCurrentOutputStartFrame = 0.0;
    Float64 mCurrentInputStartFrame = 0.0;
    Float64 mInputSampleRate;
    Float64 mOutputSampleRate;
    UInt32 mChannelCount;
    AUElementBuffer mBufferList;
    Float32** mBufferPointers = nullptr;
};
