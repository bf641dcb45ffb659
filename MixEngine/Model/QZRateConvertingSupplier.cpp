/*
 * Lets a consumer pull audio at one rate from a chained supplier that runs at another. Supply asks
 * the converter for output frames; the converter calls back through GetSamplesHelper to PullInput,
 * which has the chained supplier fill this object's own buffers. Two running positions, one per
 * rate, tie the calls together, so consecutive requests continue without a seam. SetMaximumFrames
 * is meant to come before rendering, so that the buffers are already large enough and nothing has
 * to be allocated during a pull.
 */
#include "QZRateConvertingSupplier.h"

#include "MixerAPI.h"
#include "QZError.h"

#include <AudioUnit/AudioUnit.h>

#include <algorithm>
#include <cmath>
#include <new>

// Deletes the chained supplier only if ownership was handed over; otherwise it remains the
// caller's.
QZPatchingSupplier::~QZPatchingSupplier()
{
    if (mOwnsChainedSupplier)
        delete mChainedSupplier;
}

void QZPatchingSupplier::SetChainedSupplier(QZAudioSupplier* supplier, bool owns)
{
    // A supplier attached late still learns the frame maximum announced earlier, and does so
    // before it can be asked for samples. Zero means that nothing has been announced yet.
    if (supplier != nullptr && mChainedMaxFrames != 0)
        supplier->SetMaximumFrames(mChainedMaxFrames);
    mChainedSupplier = supplier;
    mOwnsChainedSupplier = owns;
}

namespace
{

// Used for both sides of the converter, so the two formats differ in rate alone. Sizes are per
// channel because the layout is non-interleaved.
AudioStreamBasicDescription FloatFormat(Float64 rate, UInt32 channels)
{
    AudioStreamBasicDescription format {};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags
        = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = sizeof(Float32);
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = sizeof(Float32);
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 8 * sizeof(Float32);
    return format;
}

} // namespace

QZRateConvertingSupplier::QZRateConvertingSupplier(Float64 inputRate, Float64 outputRate, UInt32 channels)
    : mInputSampleRate(inputRate)
    , mOutputSampleRate(outputRate)
    , mChannelCount(channels)
{
    // The upper limit matches the buffer list that Supply lays out on the stack.
    QZ_REQUIRE(channels > 0 && channels <= kMaxChannels);
    AllocateBuffers(512);
    const AudioStreamBasicDescription srcformat = FloatFormat(inputRate, channels);
    const AudioStreamBasicDescription dstformat = FloatFormat(outputRate, channels);
    const OSStatus status = ::AudioConverterNew(&srcformat, &dstformat, &mConverter);
    if (status != noErr) {
        // The destructor does not run when a constructor throws, so the raw pointer array has to
        // be freed here.
        delete[] mBufferPointers;
        throw QZError(status, "::AudioConverterNew(&srcformat, &dstformat, &mConverter)", __FILE__, __LINE__);
    }
}

QZRateConvertingSupplier::~QZRateConvertingSupplier()
{
    if (mConverter != nullptr)
        ::AudioConverterDispose(mConverter);
    delete[] mBufferPointers;
}

// Sizes the input buffers and rebuilds mBufferPointers, which point into mBufferList and therefore
// have to be renewed whenever the buffers change.
void QZRateConvertingSupplier::AllocateBuffers(UInt32 frames)
{
    AudioStreamBasicDescription informat {};
    QZ_THROW_IF_ERROR_TEXT(::QZStreamFormatBuildDescription(mChannelCount, mInputSampleRate,
                               kQZSamplesAreFloat, false, false, 8 * sizeof(Float32), &informat),
        "::QZStreamFormatBuildDescription(mChannelCount, mInputSampleRate, kQZSamplesAreFloat, "
        "TARGET_RT_BIG_ENDIAN, false, 8 * sizeof(Float32), &informat)");
    mBufferList.Reserve(informat, frames);
    AudioBufferList& list = mBufferList.PrepareOwnBuffers(informat, frames);
    // The new array is made before the old one is freed, so a failed allocation leaves
    // mBufferPointers still valid to delete.
    auto* pointers = new Float32*[mChannelCount];
    const AudioBuffer* prepared = list.mBuffers;
    for (UInt32 i = 0; i < mChannelCount; ++i)
        pointers[i] = static_cast<Float32*>(prepared[i].mData);
    delete[] mBufferPointers;
    mBufferPointers = pointers;
}

// Works out how much input the converter needs for this many output frames. The property uses one
// variable both ways: output bytes go in, input bytes come out. Sizes are per channel, so 512
// frames go in as 2048 bytes.
void QZRateConvertingSupplier::SetMaximumFrames(UInt32 frames)
{
    UInt32 bytes = frames * UInt32(sizeof(Float32));
    UInt32 size = sizeof(bytes);
    QZ_THROW_IF_ERROR_TEXT(::AudioConverterGetProperty(
                               mConverter, kAudioConverterPropertyCalculateInputBufferSize, &size, &bytes),
        "::AudioConverterGetProperty(mConverter, kAudioConverterPropertyCalculateInputBufferSize, &size, "
        "&bytes)");
    const UInt32 needed = bytes / UInt32(sizeof(Float32));
    // Buffers only grow; a smaller maximum keeps what is there.
    if (needed <= GetInputCapacity())
        return;
    // Rounds to a multiple of 64 with at least 64 frames to spare: 1000 gives 1127, which is cut
    // to 1088.
    AllocateBuffers((needed + 127) & ~UInt32(63));
    if (needed > mChainedMaxFrames) {
        // The chained supplier is told the count at the input rate, since that is what PullInput
        // will ask of it.
        if (mChainedSupplier != nullptr)
            mChainedSupplier->SetMaximumFrames(needed);
        mChainedMaxFrames = needed;
    }
}

// Drops the samples the converter holds back for its filter, then resets upstream, so nothing from
// before the reset is heard after it.
void QZRateConvertingSupplier::Reset()
{
    QZ_THROW_IF_ERROR(::AudioConverterReset(mConverter));
    if (mChainedSupplier != nullptr)
        mChainedSupplier->Reset();
}

void QZRateConvertingSupplier::SetQuality(UInt32 quality)
{
    static constexpr UInt32 kQualities[]
        = { kAudioConverterQuality_Min, kAudioConverterQuality_Medium, kAudioConverterQuality_Max };
    // Checked first, so an invalid quality reaches neither the table, the converter nor the
    // chained supplier.
    if (quality > 2)
        throw QZError(paramErr, "false", __FILE__, __LINE__);
    const UInt32 srctype = kQualities[quality];
    QZ_THROW_IF_ERROR_TEXT(::AudioConverterSetProperty(mConverter, kAudioConverterSampleRateConverterQuality,
                               sizeof(srctype), &srctype),
        "::AudioConverterSetProperty(mConverter, kAudioConverterSampleRateConverterQuality, sizeof(srctype), "
        "&srctype)");
    if (mChainedSupplier != nullptr)
        mChainedSupplier->SetQuality(quality);
}

// Adds this converter's share to that of the suppliers behind it. Seconds are used because each
// stage may run at its own rate: 48 frames at 48000 Hz and 0.002 s upstream make 0.003 s. Other
// kinds are only passed on.
Float64 QZRateConvertingSupplier::GetLatency(UInt32 kind)
{
    Float64 seconds = 0.0;
    if (kind == kAudioUnitProperty_Latency || kind == kAudioUnitProperty_TailTime) {
        AudioConverterPrimeInfo primeinfo {};
        UInt32 size = sizeof(primeinfo);
        QZ_THROW_IF_ERROR_TEXT(
            ::AudioConverterGetProperty(mConverter, kAudioConverterPrimeInfo, &size, &primeinfo),
            "::AudioConverterGetProperty(mConverter, kAudioConverterPrimeInfo, &size, &primeinfo)");
        // Kept as the engine has always reported them: the tail from the leading frames.
        const UInt32 frames
            = kind == kAudioUnitProperty_TailTime ? primeinfo.leadingFrames : primeinfo.trailingFrames;
        seconds = frames / mInputSampleRate;
    }
    if (mChainedSupplier != nullptr)
        seconds += mChainedSupplier->GetLatency(kind);
    return seconds;
}

bool QZRateConvertingSupplier::Supply(
    Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* /*isSilence*/)
{
    try {
        // Only a jump recomputes the input position. From 44100 to 48000 Hz, output frame 1000
        // maps to 918.75 and so to 918. In continuous play the position follows the frames really
        // pulled, as recomputing it would repeat or skip some.
        if (startFrame != mCurrentOutputStartFrame) {
            mCurrentOutputStartFrame = startFrame;
            mCurrentInputStartFrame = std::floor(startFrame * mInputSampleRate / mOutputSampleRate);
        }
        QZ_REQUIRE(channels <= 64);
        // The output list lives on the stack: room for 64 buffers.
        struct {
            // AudioBufferList declares one buffer; the further entries lie in the array right
            // behind it.
            AudioBufferList list;
            AudioBuffer more[kMaxChannels - 1];
        } bufferlist;
        bufferlist.list.mNumberBuffers = channels;
        AudioBuffer* entries = bufferlist.list.mBuffers;
        for (UInt32 i = 0; i < channels; ++i) {
            AudioBuffer& buffer = entries[i];
            buffer.mNumberChannels = 1;
            buffer.mDataByteSize = frames * UInt32(sizeof(Float32));
            // The converter writes directly into the caller's buffers.
            buffer.mData = buffers[i];
        }
        QZ_THROW_IF_ERROR_TEXT(::AudioConverterFillComplexBuffer(
                                   mConverter, GetSamplesHelper, this, &frames, &bufferlist.list, NULL),
            "::AudioConverterFillComplexBuffer(mConverter, GetSamplesHelper, this, &frames, "
            "&bufferlist.list, NULL)");
        // The converter has replaced frames with the count it delivered, so the position advances
        // by that. The next call counts as continuous only if it starts exactly there.
        mCurrentOutputStartFrame += frames;
        return true;
    } catch (const QZError&) {
        // Errors end here as false, because the caller renders and expects no exception. The
        // output position has not advanced.
        return false;
    }
}

// The converter calls this from C code, through which no exception may pass, so the failures
// caught here become status codes. Supply gets them back as the result of the fill.
OSStatus QZRateConvertingSupplier::GetSamplesHelper(AudioConverterRef /*converter*/, UInt32* packets,
    AudioBufferList* data, AudioStreamPacketDescription** /*descriptions*/, void* userData)
{
    try {
        static_cast<QZRateConvertingSupplier*>(userData)->PullInput(packets, data);
        return noErr;
    } catch (const QZError& error) {
        return error.mStatus;
    } catch (OSStatus status) {
        // Growing the input buffers on the render thread: nothing may leave it.
        return status;
    } catch (const std::bad_alloc&) {
        return -108;
    }
}

void QZRateConvertingSupplier::PullInput(UInt32* frames, AudioBufferList* data)
{
    const UInt32 n = *frames;
    // Beyond the announced maximum: grows here, on the render thread.
    if (n > GetInputCapacity())
        AllocateBuffers(n);
    // With nothing chained the pull fails, and Supply returns false.
    QZ_REQUIRE(mChainedSupplier != NULL);
    // The flag has to be passed but is not used: the converter is given the samples either way.
    bool issilence = false;
    if (!mChainedSupplier->Supply(mCurrentInputStartFrame, mChannelCount, n, mBufferPointers, &issilence))
        throw QZError(paramErr,
            "mChainedSupplier->Supply(mCurrentInputStartFrame, mChannelCount, frames, "
            "mBufferPointers, issilence)",
            __FILE__, __LINE__);
    const AudioBufferList& own = mBufferList.GetBufferList();
    const AudioBuffer* from = own.mBuffers;
    AudioBuffer* to = data->mBuffers;
    // Only buffer descriptions are copied, not samples, and no more than both lists have room for.
    const UInt32 count = std::min(data->mNumberBuffers, own.mNumberBuffers);
    for (UInt32 i = 0; i < count; ++i) {
        to[i] = from[i];
        // The buffers may be larger than the request, so the size is cut to what was supplied: 700
        // frames are 2800 bytes even with room for 1088.
        if (i < mChannelCount)
            to[i].mDataByteSize = n * UInt32(sizeof(Float32));
    }
    // Moves on by the frames pulled, so a second pull within the same Supply continues where this
    // one stopped.
    mCurrentInputStartFrame += n;
}
