#pragma once
// '>exp': taps the signal passing through it and hands a converted copy to a client callback,
// frame-accurately between a start and a stop sample time; the signal passes on unchanged.
// Frames of the timeline that pass without being exported (before the first exported buffer, or
// a jump of the time stamp) are delivered as silence, so the exported stream stays aligned.
//
// Threads: the callback runs on the render thread, once or several times per render, and must
// take the data off that thread. Properties and parameters are set from control threads; the
// conversion and silence buffers are resized there, under the graph edit lock.

#include "AUInlineEffectBase.h"

#include <atomic>
#include <vector>

// The client's callback: data is valid only during the call; the result is ignored.
typedef OSStatus (*InlineExportCallback)(void* context, const void* data, UInt32 byteCount);

struct InlineExportCallbackPair {
    InlineExportCallback callback;
    void* context;
};

// Global scope, element 0; writable, not readable.
enum : AudioUnitPropertyID {
    kAudioUnitProperty_ExportStartTime = 64020, // Float64 sample time; -1 = none
    kAudioUnitProperty_ExportStopTime = 64021, // Float64 sample time; -1 = none
    kAudioUnitProperty_ExportCallback = 64022, // InlineExportCallbackPair
    kAudioUnitProperty_ExportFormat = 64023, // AudioStreamBasicDescription
};

class AUInlineExport : public AUInlineEffectBase
{
public:
    enum : AudioUnitParameterID { kStartNowParameter = 0, kStopNowParameter = 1, kFinalGainParameter = 2 };
    static constexpr UInt32 kSilenceChunkFrames = 2048;

    explicit AUInlineExport(ComponentInstance instance);

    void ResizeAllBuffers() override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override;
    OSStatus DescribeParameter(
        AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue value, UInt32 bufferOffset) override;
    OSStatus RenderOutputBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
        UInt32 frames) override;
    // Render thread.
    OSStatus ProcessBuffers(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
        AudioBufferList& output, UInt32 frames) override;

    virtual void SetExportFormat(const AudioStreamBasicDescription& format);
    bool IsExporting() const { return mExporting.load(std::memory_order_relaxed); }
    size_t GetExportBufferBytes() const { return mExportBuffer.size(); }

private:
    // Control thread: sizes both buffers for the slice and the format, which becomes the export
    // format with them.
    void SizeExportBuffers(const AudioStreamBasicDescription& format);
    // The converted bytes of frames [first, first + count) of input; null with no data.
    const void* Convert(const AudioBufferList& input, UInt32 first, UInt32 count, UInt32& outBytes);
    UInt32 ExportBytesPerFrame() const;

    std::atomic<bool> mExporting { false };
    std::vector<Byte> mExportBuffer;
    std::atomic<InlineExportCallback> mCallback { nullptr };
    std::atomic<void*> mCallbackRefCon { nullptr };
    std::atomic<Float64> mStartTime { -1.0 };
    std::atomic<Float64> mStopTime { -1.0 };
    std::atomic<Float32> mFinalGain { 1.0f };
    AudioTimeStamp mTimeStamp {};
    AudioStreamBasicDescription mExportFormat {};
    std::vector<Byte> mSilenceBuffer;
    std::atomic<Float64> mLastEnd { -1.0 };
};
