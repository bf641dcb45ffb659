/*
 * Works out which frames of a processed slice fall between the start and stop times, converts
 * those to the client's format and passes them to the callback, while the signal itself goes on
 * untouched. RenderOutputBus keeps the time stamp, and the base class then reaches ProcessBuffers,
 * which does the timing, calls Convert and delivers silence for skipped time ahead of the samples.
 * Control threads reach the render side through atomics for the times, callback, gain and running
 * state. The format and the two byte buffers are not atomic, so they are replaced together under
 * the graph edit lock.
 */
#include "AUInlineExport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr UInt32 kFloatFlag = 0x1; // kAudioFormatFlagIsFloat

// Bytes of one exported sample; 0 for depths the unit does not export.
UInt32 BytesPerSample(const AudioStreamBasicDescription& format)
{
    // Float counts at 32 bits alone: a 64-bit float format gives 0, on which Convert returns null
    // and the callback gets no samples.
    const UInt32 bits = format.mBitsPerChannel;
    if ((format.mFormatFlags & kFloatFlag) != 0)
        return bits == 32 ? 4 : 0;
    return (bits == 8 || bits == 16 || bits == 24 || bits == 32) ? bits / 8 : 0;
}

template <class Int> void StoreInteger(Byte* out, Int value)
{
    // Copied bytewise because out points into a byte buffer; the sample keeps the machine's byte
    // order.
    std::memcpy(out, &value, sizeof value);
}

} // namespace

AUInlineExport::AUInlineExport(ComponentInstance instance)
    : AUInlineEffectBase(instance)
{
    mTimeStamp.mFlags = kAudioTimeStampSampleTimeValid;
    AUElement& global = GetElement(kAudioUnitScope_Global, 0);
    global.SetParameter(kStartNowParameter, 0.0f);
    global.SetParameter(kStopNowParameter, 0.0f);
    global.SetParameter(kFinalGainParameter, 1.0f);
    // The format is still all zero here, so both buffers get one byte per frame. Convert returns
    // null for zero channels until a format is set.
    SizeExportBuffers(mExportFormat);
}

UInt32 AUInlineExport::ExportBytesPerFrame() const
{
    return mExportFormat.mBytesPerFrame;
}

void AUInlineExport::SizeExportBuffers(const AudioStreamBasicDescription& format)
{
    // A render converts at most one slice; the silence chunks come from the zero buffer.
    const UInt32 converted = std::max<UInt32>(1, format.mChannelsPerFrame) * BytesPerSample(format);
    // Takes the larger of the stated and the computed frame size, so a format with too small a
    // mBytesPerFrame cannot make Convert overrun. 16-bit stereo needs 2 * 2 = 4 bytes, even if the
    // format says 0.
    const size_t perFrame = std::max<size_t>({ format.mBytesPerFrame, converted, 1 });
    // Both vectors are allocated before the lock is taken, and the swapped-out memory is freed
    // after it is released, so the render thread does not wait for the allocator. A failed
    // allocation leaves the old format and buffers in place.
    std::vector<Byte> exportBuffer(std::max<size_t>(GetMaxFramesPerSlice(), 1) * perFrame);
    std::vector<Byte> silence(size_t(kSilenceChunkFrames) * perFrame, 0);
    AudioUnitGraphEditScope editing; // the render thread reads them while it holds this lock
    mExportFormat = format;
    mExportBuffer.swap(exportBuffer);
    mSilenceBuffer.swap(silence);
}

void AUInlineExport::ResizeAllBuffers()
{
    AUInlineEffectBase::ResizeAllBuffers();
    // The export buffer depends on the maximum slice length, so it is sized again along with the
    // unit's own buffers, for the same format.
    SizeExportBuffers(mExportFormat);
}

void AUInlineExport::SetExportFormat(const AudioStreamBasicDescription& format)
{
    SizeExportBuffers(format);
}

namespace
{
bool IsExportProperty(AudioUnitPropertyID id)
{
    // A range test works because the four ids are consecutive. The default branches in
    // GetPropertyInfo and SetProperty rely on it too, so an id added to the range needs its own
    // case there.
    return id >= kAudioUnitProperty_ExportStartTime && id <= kAudioUnitProperty_ExportFormat;
}
} // namespace

OSStatus AUInlineExport::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, UInt32& outSize, Boolean& outWritable)
{
    if (!IsExportProperty(id))
        return AUInlineEffectBase::GetPropertyInfo(id, scope, element, outSize, outWritable);
    if (scope != kAudioUnitScope_Global)
        return noErr;
    switch (id) {
    case kAudioUnitProperty_ExportCallback:
        outSize = sizeof(InlineExportCallbackPair);
        break;
    case kAudioUnitProperty_ExportFormat:
        outSize = sizeof(AudioStreamBasicDescription);
        break;
    default:
        outSize = sizeof(Float64);
        break;
    }
    outWritable = true;
    return noErr;
}

OSStatus AUInlineExport::SetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    if (!IsExportProperty(id))
        return AUInlineEffectBase::SetProperty(id, scope, element, data, size);
    if (data == nullptr)
        return kAudioUnitErr_InvalidPropertyValue;
    if (scope != kAudioUnitScope_Global)
        return noErr;
    switch (id) {
    case kAudioUnitProperty_ExportStartTime:
    case kAudioUnitProperty_ExportStopTime: {
        if (size < sizeof(Float64))
            return kAudioUnitErr_InvalidPropertyValue;
        Float64 time = 0.0;
        std::memcpy(&time, data, sizeof time);
        (id == kAudioUnitProperty_ExportStartTime ? mStartTime : mStopTime).store(time);
        return noErr;
    }
    case kAudioUnitProperty_ExportCallback: {
        if (size < sizeof(InlineExportCallbackPair))
            return kAudioUnitErr_InvalidPropertyValue;
        InlineExportCallbackPair pair {};
        std::memcpy(&pair, data, sizeof pair);
        // The pair changes together with respect to the render thread.
        AudioUnitGraphEditScope editing;
        mCallback.store(pair.callback);
        mCallbackRefCon.store(pair.context);
        return noErr;
    }
    default: {
        if (size < sizeof(AudioStreamBasicDescription))
            return kAudioUnitErr_InvalidPropertyValue;
        AudioStreamBasicDescription format {};
        std::memcpy(&format, data, sizeof format);
        SetExportFormat(format);
        return noErr;
    }
    }
}

OSStatus AUInlineExport::DescribeParameter(
    AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo)
{
    (void)scope;
    // Clearing everything first also ends the name with a zero byte, since strncpy below leaves
    // the last byte alone.
    outInfo = AudioUnitParameterInfo {};
    const char* name = nullptr;
    switch (id) {
    case kStartNowParameter:
    case kStopNowParameter:
        name = id == kStartNowParameter ? "Start Now" : "Stop Now";
        outInfo.unit = kAudioUnitParameterUnit_Boolean;
        outInfo.flags = 0x80000001;
        break;
    case kFinalGainParameter:
        name = "Final Gain";
        outInfo.unit = kAudioUnitParameterUnit_LinearGain;
        outInfo.defaultValue = 1.0f;
        outInfo.flags = 0xC0000001;
        break;
    default:
        return kAudioUnitErr_InvalidParameter;
    }
    std::strncpy(outInfo.name, name, sizeof outInfo.name - 1);
    outInfo.minValue = 0.0f;
    outInfo.maxValue = 1.0f;
    return noErr;
}

OSStatus AUInlineExport::SetParameter(
    AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue value, UInt32)
{
    switch (id) {
    case kStartNowParameter: // any value starts
        // With -1 the next processed slice counts as the first again, so its gap is measured from
        // the start time or from zero, not from the last slice.
        mLastEnd.store(-1.0);
        mExporting.store(true);
        return noErr;
    case kStopNowParameter:
        mExporting.store(false);
        return noErr;
    case kFinalGainParameter:
        mFinalGain.store(value);
        return noErr;
    default:
        return kAudioUnitErr_InvalidParameter;
    }
}

OSStatus AUInlineExport::RenderOutputBus(
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus, UInt32 frames)
{
    // ProcessBuffers is not handed the time stamp, so it is kept here before the base call that
    // leads there.
    mTimeStamp = timeStamp;
    return AUInlineEffectBase::RenderOutputBus(flags, timeStamp, bus, frames);
}

const void* AUInlineExport::Convert(
    const AudioBufferList& input, UInt32 first, UInt32 count, UInt32& outBytes)
{
    outBytes = 0;
    const UInt32 bytesPerSample = BytesPerSample(mExportFormat);
    const UInt32 channels = mExportFormat.mChannelsPerFrame;
    if (bytesPerSample == 0 || channels == 0 || count == 0)
        return nullptr;
    // One buffer is read as interleaved with its channel count as stride; mono falls under this
    // with stride 1. Several buffers hold one channel each.
    const bool interleaved = input.mNumberBuffers == 1;
    const UInt32 stride = interleaved ? std::max<UInt32>(input.mBuffers[0].mNumberChannels, 1) : 1;
    const UInt32 sourceChannels = interleaved ? stride : input.mNumberBuffers;
    const bool isFloat = (mExportFormat.mFormatFlags & kFloatFlag) != 0;
    const size_t bytes = size_t(count) * channels * bytesPerSample;
    // An interleaved stereo float input is already what the callback wants.
    if (isFloat && interleaved && stride == 2 && channels == 2) {
        outBytes = UInt32(bytes);
        return static_cast<const Float32*>(input.mBuffers[0].mData) + size_t(first) * 2;
    }
    // A slice longer than the buffer was sized for yields no data; growing it here would allocate
    // on the render thread.
    if (bytes > mExportBuffer.size())
        return nullptr;
    // For 16 bits and gain 1 the scale is 32767, so 0.5 becomes 16383.5 and rounds to 16384. The
    // gain acts after the sample is limited to -1..1, so a gain of 2 can still pass full scale;
    // the second clamp then holds the value within -32768..32767 before the cast.
    const Float64 scale = (std::ldexp(1.0, int(bytesPerSample * 8 - 1)) - 1.0) * mFinalGain.load();
    const Float64 largest = std::ldexp(1.0, int(bytesPerSample * 8 - 1));
    Byte* out = mExportBuffer.data();
    for (UInt32 k = 0; k < channels; ++k) {
        // Mono repeats on every exported channel; channels the input lacks are silent.
        const Float32* source = nullptr;
        // Stereo exported as mono takes channel 0 alone. Stereo exported to four channels leaves 2
        // and 3 at UINT32_MAX, which keeps source null and writes zeros.
        const UInt32 c = k < sourceChannels ? k : (sourceChannels == 1 ? 0 : UINT32_MAX);
        if (c != UINT32_MAX) {
            const AudioBuffer& buffer = input.mBuffers[interleaved ? 0 : c];
            source
                = static_cast<const Float32*>(buffer.mData) + (interleaved ? c : 0) + size_t(first) * stride;
        }
        for (UInt32 i = 0; i < count; ++i) {
            const Float32 sample = source != nullptr ? source[size_t(i) * stride] : 0.0f;
            // Output is always interleaved: in 16-bit stereo, frame 3 of channel 1 lies at (3 * 2
            // + 1) * 2 = byte 14.
            Byte* at = out + (size_t(i) * channels + k) * bytesPerSample;
            if (isFloat) {
                std::memcpy(at, &sample, sizeof sample);
                continue;
            }
            const Float64 limited = std::clamp(Float64(sample), -1.0, 1.0);
            const Float64 value = std::clamp(std::round(limited * scale), -largest, largest - 1.0);
            switch (bytesPerSample) {
            case 1:
                StoreInteger(at, SInt8(value));
                break;
            case 2:
                StoreInteger(at, SInt16(value));
                break;
            case 3: {
                // 24-bit samples are packed into three bytes, highest first, unlike the other
                // depths.
                const auto v = UInt32(SInt32(value));
                at[0] = Byte(v >> 16);
                at[1] = Byte(v >> 8);
                at[2] = Byte(v);
                break;
            }
            default:
                StoreInteger(at, SInt32(value));
                break;
            }
        }
    }
    outBytes = UInt32(bytes);
    return out;
}

OSStatus AUInlineExport::ProcessBuffers(
    AudioUnitRenderActionFlags&, const AudioBufferList& input, AudioBufferList& output, UInt32 frames)
{
    const Float64 T = mTimeStamp.mSampleTime;
    const Float64 F = frames;
    const Float64 start = mStartTime.load();
    const Float64 stop = mStopTime.load();

    // Counts the frames missed before this slice. With start 1000 and a first slice at 1512 it is
    // 512; with no start time it is T itself. Later, a slice at 2048 after an end at 1536 also
    // gives 512, and a jump backwards gives none.
    Float64 gap = 0.0;
    const Float64 lastEnd = mLastEnd.load();
    if (lastEnd == -1.0)
        gap = T <= 0.0 ? 0.0 : (start != -1.0 ? T - start : T);
    else if (T > lastEnd)
        gap = T - lastEnd;
    // Stored before the early returns, so slices that pass without export still move the timeline
    // on and do not turn into silence later.
    mLastEnd.store(T + F);

    // passThrough walks both lists with one index, so their counts must agree.
    if (input.mNumberBuffers == 0 || input.mNumberBuffers != output.mNumberBuffers)
        return kAudioUnitErr_FormatNotSupported;

    auto passThrough = [&] {
        // In-place rendering passes the same list twice, so the pointers match and nothing is
        // copied.
        for (UInt32 b = 0; b < output.mNumberBuffers; ++b)
            if (output.mBuffers[b].mData != input.mBuffers[b].mData && output.mBuffers[b].mData != nullptr)
                std::memcpy(output.mBuffers[b].mData, input.mBuffers[b].mData,
                    std::min(input.mBuffers[b].mDataByteSize, output.mBuffers[b].mDataByteSize));
        return noErr;
    };

    const InlineExportCallback callback = mCallback.load();
    void* const context = mCallbackRefCon.load();
    if (callback == nullptr)
        return passThrough();
    if (start != -1.0 && stop != -1.0) {
        if ((mTimeStamp.mFlags & kAudioTimeStampSampleTimeValid) == 0)
            return passThrough();
        // A window that ends before it begins exports nothing.
        if (stop > 0.0 && stop < start)
            return passThrough();
    }

    UInt32 s = 0;
    // A stop that was reached ends delivery for good: a later buffer does not start again.
    const bool stopped = stop != -1.0 && T >= stop;
    if (!mExporting.load() && !stopped && (start == -1.0 || T + F > start)) {
        // Skips the frames ahead of the start: with T 512, 512 frames and start 700, s is 188. A
        // start already passed leaves s at 0.
        if (start != -1.0 && start >= T && start < T + F)
            s = UInt32(std::lround(start - T));
        mExporting.store(true);
    }
    if (!mExporting.load())
        return passThrough();

    UInt32 a = 0;
    bool endsHere = false;
    if (stop != -1.0 && T + F > stop) {
        // Drops the frames past the stop: with T 1024, 512 frames and stop 1200, a is 336 and 176
        // frames remain. Capping at F - s keeps the unsigned n from wrapping when the stop lies
        // before the slice or before s.
        a = UInt32(std::min<Float64>(std::max<Float64>(std::round(T + F - stop), 0.0), F - s));
        endsHere = true;
    }
    const UInt32 n = frames - s - a;
    // Narrows the end stored above to the last exported frame, 1200 in that example.
    mLastEnd.store(T + s + n);

    UInt32 dataBytes = 0;
    const void* data = Convert(input, s, n, dataBytes);

    const UInt32 bytesPerFrame = ExportBytesPerFrame();
    // Guards the division; without a frame size no silence can be measured out.
    if (bytesPerFrame != 0) {
        const auto silenceFrames
            = UInt32(std::min<size_t>(kSilenceChunkFrames, mSilenceBuffer.size() / bytesPerFrame));
        while (gap > 0.0 && silenceFrames > 0) {
            const auto chunk = UInt32(std::min<Float64>(gap, silenceFrames));
            // A remainder below one frame truncates to 0 and would otherwise loop forever. A gap
            // of 5000 goes out as 2048, 2048 and 904.
            if (chunk == 0)
                break;
            callback(context, mSilenceBuffer.data(), chunk * bytesPerFrame);
            gap -= chunk;
        }
    }
    if (data != nullptr)
        callback(context, data, dataBytes);
    // Cleared only after the last samples are delivered; from then on the stopped test keeps later
    // slices from starting again by themselves.
    if (endsHere)
        mExporting.store(false);
    return passThrough();
}
