/*
 * Pulls audio out of a mixer in two ways: on request into a client's buffers, and as the input of
 * a track in another mixer. For the first, StartProcessing builds a ProcessingFormatter, and each
 * Process call renders the last module in passes, converts them and, given a cluster map, spreads
 * the channels over interleaved client buffers through one Cluster each. For the second,
 * SlaveToTrack installs a SlavedMixerAudioSupplier, which reads from the slave's PullListener. The
 * listener keeps the last rendered slice, so that several requests for the same time cost one
 * render. StartProcessing must come before Process, and a stop or a new start discards the running
 * formatter.
 */
#include "QZMixer.h"

#include "QZError.h"
#include "QZMixerProcessing.h"
#include "QZModule.h"
#include "QZTrack.h"
#include "QZTrackList.h"
#include "QZTransport.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

constexpr UInt32 kFloatNonInterleavedFlags
    = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;

AudioStreamBasicDescription FloatNonInterleaved(UInt32 channels, Float64 rate)
{
    AudioStreamBasicDescription format {};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kFloatNonInterleavedFlags;
    // In a non-interleaved format the byte counts describe one channel's buffer, so they stay at 4
    // whatever the channel count.
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

AudioTimeStamp SampleTimeStamp(Float64 sampleTime)
{
    AudioTimeStamp stamp {};
    stamp.mSampleTime = sampleTime;
    // Only the sample time is flagged valid, so the zeroed host time and the other fields are not
    // taken as times.
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    return stamp;
}

bool IsNonInterleaved(const AudioStreamBasicDescription& format)
{
    return (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
}

// The client's sample type, interleaved with channels channels, one frame per packet.
AudioStreamBasicDescription InterleavedLike(const AudioStreamBasicDescription& client, UInt32 channels)
{
    // A non-interleaved frame size already covers one sample; an interleaved one covers all
    // channels. Interleaved stereo with 4 bytes per frame gives 2 bytes per sample, and 6 channels
    // of it make frames of 12 bytes. Zero channels give a sample size of 0 instead of a division
    // by zero.
    const UInt32 perBuffer = IsNonInterleaved(client) ? 1 : client.mChannelsPerFrame;
    const UInt32 bytesPerSample = perBuffer == 0 ? 0 : client.mBytesPerFrame / perBuffer;
    AudioStreamBasicDescription format = client;
    format.mChannelsPerFrame = channels;
    format.mFormatFlags &= ~UInt32(kAudioFormatFlagIsNonInterleaved);
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = bytesPerSample * channels;
    format.mBytesPerPacket = format.mBytesPerFrame;
    return format;
}

// The buffers a list of the format has: one per channel, or one for all.
UInt32 OutputBufferCount(const AudioStreamBasicDescription& format)
{
    return (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 ? format.mChannelsPerFrame : 1;
}

// start + count <= limit, without wrapping around.
bool RangeFits(UInt32 start, UInt32 count, UInt32 limit)
{
    // In 32 bits, a start of 0xFFFFFFFF and a count of 1 would add up to 0 and pass any limit.
    return UInt64(start) + count <= limit;
}

// Room for the largest client list on the stack: no allocation per call.
using ClientListStorage
    = std::array<UInt64, (AudioBufferListByteSize(QZMixer::ProcessingFormatter::kMaxClientBuffers) + 7) / 8>;

} // namespace

// --- QZSampleBufferList
// -------------------------------------------------------------------------------------

void QZSampleBufferList::Allocate(UInt32 channels, UInt32 frames)
{
    // Both blocks are built before either is swapped in, so a failed allocation leaves the old
    // buffers and counts intact. The header is counted in 8-byte words, rounded up: 44 bytes take
    // 6 words. It has room for at least one buffer even with no channels.
    std::vector<UInt64> header((AudioBufferListByteSize(std::max<UInt32>(channels, 1)) + 7) / 8);
    std::vector<Float32> samples(size_t(channels) * frames, 0.0f);
    mHeader.swap(header);
    mSamples.swap(samples);
    mChannels = channels;
    mFrames = frames;
    Prepare(frames);
}

// Points the list back at the object's own memory and sets the sizes for this slice, for example
// 2048 bytes per channel for 512 frames. It is needed before each use, since a render may have
// replaced the pointers and sizes. The frames must not exceed the allocated count; callers limit
// them first. The samples themselves are left untouched.
AudioBufferList& QZSampleBufferList::Prepare(UInt32 frames)
{
    AudioBufferList& list = List();
    list.mNumberBuffers = mChannels;
    for (UInt32 c = 0; c < mChannels; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mDataByteSize = frames * sizeof(Float32);
        list.mBuffers[c].mData = Channel(c);
    }
    return list;
}

// --- FormatConverterClient
// ----------------------------------------------------------------------------------

FormatConverterClient::~FormatConverterClient()
{
    if (mConverter != nullptr)
        AudioConverterDispose(mConverter);
}

// Can be called again: the old converter goes first, and the pointer is cleared so that a failing
// AudioConverterNew does not leave a disposed converter for the destructor to dispose again.
OSStatus FormatConverterClient::Initialize(
    const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& dest)
{
    if (mConverter != nullptr) {
        AudioConverterDispose(mConverter);
        mConverter = nullptr;
    }
    mSourceFormat = source;
    mDestFormat = dest;
    return AudioConverterNew(&mSourceFormat, &mDestFormat, &mConverter);
}

// The converter's request for input, passed on to FillInput of the object in refCon. Exceptions
// must not travel through the converter's C code, so each becomes a status: the error's own, a
// thrown OSStatus as it is, or -1 for anything else.
OSStatus FormatConverterClient::InputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* buffers,
    AudioStreamPacketDescription**, void* refCon)
{
    auto* self = static_cast<FormatConverterClient*>(refCon);
    try {
        // Sizes for the full request are set first; FillInput may then lower the packet count and
        // put its own memory and sizes into the buffers.
        for (UInt32 b = 0; b < buffers->mNumberBuffers; ++b)
            buffers->mBuffers[b].mDataByteSize = *ioPackets * self->mSourceFormat.mBytesPerFrame;
        self->FillInput(*ioPackets, *buffers);
        return noErr;
    } catch (const QZError& error) {
        return error.mStatus;
    } catch (OSStatus status) {
        return status;
    } catch (...) {
        return -1;
    }
}

// --- Cluster
// ------------------------------------------------------------------------------------------------

void QZMixer::ProcessingFormatter::Cluster::MapChannel(UInt32 channel, UInt32 processChannel)
{
    // The map grows to the highest channel seen, with unmapped entries between. Channels 0 and 2
    // give a map of 3 entries but a count of 2, and channel 0 given twice gives 1 entry and a
    // count of 2; Initialize refuses both. The order of the calls does not matter.
    if (channel >= mChannelMap.size()) {
        mChannelMap.resize(size_t(channel) + 1, 0);
        mMapped.resize(size_t(channel) + 1, false);
    }
    // A channel given twice leaves a hole that Initialize reports.
    if (!mMapped[channel]) {
        mMapped[channel] = true;
        mChannelMap[channel] = UInt16(processChannel);
    }
    ++mChannelCount;
}

OSStatus QZMixer::ProcessingFormatter::Cluster::Initialize(
    const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& dest)
{
    (void)source;
    // A hole in the map, or a channel given twice, leaves the count and the map unequal.
    const size_t mapped = size_t(std::count(mMapped.begin(), mMapped.end(), true));
    if (mChannelCount != mChannelMap.size() || mapped != mChannelMap.size())
        throw QZError(paramErr, "mChannelCount == mChannelMap.size()", __FILE__, __LINE__);
    // A cluster that received no channels is valid and gets no converter; Convert returns early
    // for it as well.
    if (mChannelCount == 0)
        return noErr;
    // Source and destination share the client's rate, because the formatter's converter has
    // already changed it. What is left for the cluster is the sample type and the interleaving, so
    // frames in equal frames out.
    const AudioStreamBasicDescription clusterSource = FloatNonInterleaved(mChannelCount, dest.mSampleRate);
    const AudioStreamBasicDescription clusterDest = InterleavedLike(dest, mChannelCount);
    mDestBytesPerFrame = clusterDest.mBytesPerFrame;
    return FormatConverterClient::Initialize(clusterSource, clusterDest);
}

void QZMixer::ProcessingFormatter::Cluster::Convert(UInt32 frames, AudioBuffer& client)
{
    if (mChannelCount == 0)
        return;
    // FillInput counts this down, so it must be set before the converter starts asking for input.
    mPassFrames = frames;
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = mChannelCount;
    list.mBuffers[0].mDataByteSize = frames * mDestBytesPerFrame;
    list.mBuffers[0].mData = client.mData;
    UInt32 packets = frames;
    QZ_THROW_IF_ERROR_TEXT(
        AudioConverterFillComplexBuffer(mConverter, InputProc, this, &packets, &list, nullptr),
        "::AudioConverterFillComplexBuffer(mConverter, InputProcHelper, this, &packets, &bufferlist, NULL)");
    // With equal rates the converter has to return as many frames as went in; a shorter result is
    // an error, not the end of the audio.
    const UInt32 sourceframes = frames;
    QZ_REQUIRE_STATUS(packets == sourceframes, -39);
}

void QZMixer::ProcessingFormatter::Cluster::FillInput(UInt32& ioPackets, AudioBufferList& buffers)
{
    // One pass is handed once; a second request is the end of this pass's input.
    ioPackets = std::min(ioPackets, mPassFrames);
    mPassFrames -= ioPackets;
    const UInt32 sourcebytes = ioPackets * UInt32(sizeof(Float32));
    const AudioBufferList& inFlight = mInFlightBuffers->List();
    const UInt32 count = std::min(buffers.mNumberBuffers, mChannelCount);
    for (UInt32 c = 0; c < count; ++c) {
        // Entry c of the map says which in-flight channel becomes channel c of the client's
        // interleaved frame.
        const UInt32 sourcechannel = mChannelMap[c];
        QZ_REQUIRE_STATUS(sourcechannel < inFlight.mNumberBuffers, -39);
        if (inFlight.mBuffers[sourcechannel].mDataByteSize != sourcebytes)
            throw QZError(-39, "mInFlightBuffers->mBuffers[sourcechannel].mDataByteSize == sourcebytes",
                __FILE__, __LINE__);
        // The converter gets pointers, not copies, so the in-flight buffers must keep their
        // contents until Convert returns.
        buffers.mBuffers[c].mData = inFlight.mBuffers[sourcechannel].mData;
        buffers.mBuffers[c].mDataByteSize = sourcebytes;
        buffers.mBuffers[c].mNumberChannels = 1;
    }
}

// --- ProcessingFormatter
// ------------------------------------------------------------------------------------

QZMixer::ProcessingFormatter::ProcessingFormatter(
    QZMixer* mixer, const AudioStreamBasicDescription* format, UInt32 startChannel, const UInt16* clusterMap)
    : mMixer(mixer)
    , mStartChannel(startChannel)
{
    // Without a client format the mixer's own is used, widened to all output channels. The
    // channels from startChannel on must lie inside the output: start 2 with 6 channels fits 8
    // outputs, start 3 does not.
    const UInt32 outputChannels = mixer->GetOutputChannelCount();
    AudioStreamBasicDescription dstformat = mixer->GetMixFormat();
    if (format != nullptr)
        dstformat = *format;
    else
        dstformat.mChannelsPerFrame = outputChannels;
    if (!RangeFits(startChannel, dstformat.mChannelsPerFrame, outputChannels))
        throw QZError(paramErr,
            "(startchannel + dstformat.mChannelsPerFrame) <= mixer->GetOutputChannelCount()", __FILE__,
            __LINE__);
    const UInt16* clustermap = clusterMap;
    QZ_REQUIRE((clustermap == NULL) || (dstformat.mFormatID == kAudioFormatLinearPCM));
    mDestFormat = dstformat;

    QZTransport* transport = mixer->GetTransport();
    mCurrentTime = transport->GetStartTime();
    mEndTime = transport->GetEndTime();
    // A mixer without a slice limit of its own takes over that of the module the audio is pulled
    // from.
    mPullBufferFrames = mixer->GetMaximumFramesPerSlice();
    if (mPullBufferFrames == 0)
        mPullBufferFrames = mixer->GetLastModule()->GetMaximumFramesPerSlice();

    const AudioStreamBasicDescription& mix = mixer->GetMixFormat();
    // A cluster map describes every channel of the mix, so all of them are pulled. Without a map
    // only as many are pulled as the client's format has.
    mSourceChannels = clusterMap != nullptr ? mix.mChannelsPerFrame : dstformat.mChannelsPerFrame;
    AudioStreamBasicDescription srcformat = mix;
    srcformat.mChannelsPerFrame = mSourceChannels;
    // Checked again because with a cluster map the channel count comes from the mix and not from
    // the client's format tested above.
    QZ_REQUIRE(RangeFits(startChannel, mSourceChannels, outputChannels));
    // With a cluster map the first converter stops at separate float channels in the client's
    // rate, and the clusters make the client's sample type from those. Without one it writes the
    // client's format directly.
    mProcessFormat = clusterMap != nullptr ? FloatNonInterleaved(mix.mChannelsPerFrame, dstformat.mSampleRate)
                                           : dstformat;
    AudioStreamBasicDescription processformat = mProcessFormat;
    QZ_THROW_IF_ERROR(::AudioConverterNew(&srcformat, &processformat, &mConverter));
    // A constructor that throws runs no destructor: the converter goes here.
    try {

        // At equal rates each output frame needs one input frame, so a pass can be as long as the
        // largest pull.
        if (srcformat.mSampleRate == processformat.mSampleRate) {
            mFramesPerPass = mPullBufferFrames;
        } else {
            // The subtraction below is unsigned and would wrap to a huge byte count for a smaller
            // pull size.
            if (!(mPullBufferFrames > kAlignmentFrames))
                throw QZError(paramErr, "mPullBufferFrames > ALIGNMENT_FRAMES", __FILE__, __LINE__);
            // The property call takes input bytes and returns output bytes in the same variable.
            // From 48000 to 44100 Hz, 480 input frames make about 441 output frames. Holding
            // kAlignmentFrames back keeps the estimate below what a full pull would yield.
            UInt32 bytes = (mPullBufferFrames - kAlignmentFrames) * mix.mBytesPerFrame;
            UInt32 size = sizeof(bytes);
            if (AudioConverterGetProperty(
                    mConverter, kAudioConverterPropertyCalculateOutputBufferSize, &size, &bytes)
                    == noErr
                && processformat.mBytesPerFrame != 0)
                mFramesPerPass = bytes / processformat.mBytesPerFrame;
            else
                mFramesPerPass = 400;
        }

        // Covers all output channels, not just the client's, because each render asks the last
        // module for its whole output.
        mPullBuffers.Allocate(outputChannels, mPullBufferFrames);
        // Silent slices may bypass the converter only if it holds no filter history, hence the
        // equal rates, and only if zero bytes mean silence, hence float or signed integer samples.
        // Unsigned samples have their middle elsewhere.
        mWritesSilence = clusterMap == nullptr && srcformat.mSampleRate == processformat.mSampleRate
            && dstformat.mFormatID == kAudioFormatLinearPCM
            && (dstformat.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsSignedInteger)) != 0;
        if (mWritesSilence)
            mSourceList.assign((AudioBufferListByteSize(std::max<UInt32>(mSourceChannels, 1)) + 7) / 8, 0);
        if (clusterMap != nullptr) {
            mInFlightBuffers.Allocate(mProcessFormat.mChannelsPerFrame, mFramesPerPass);
            for (UInt32 c = 0; c < mProcessFormat.mChannelsPerFrame; ++c) {
                // Each mix channel has a pair in the map: the client buffer and the channel inside
                // it. Read as signed values, 0xFFFF becomes -1 and leaves the channel out.
                const auto index = SInt16(clusterMap[2 * c]);
                const auto channel = SInt16(clusterMap[2 * c + 1]);
                if (index < 0 || channel < 0)
                    continue;
                // Buffer numbers may arrive in any order. Numbers skipped on the way get clusters
                // without channels, so that the cluster's position stays equal to the client's
                // buffer number.
                while (mClusters.size() <= size_t(index))
                    mClusters.push_back(std::make_unique<Cluster>(&mInFlightBuffers));
                mClusters[size_t(index)]->MapChannel(UInt32(channel), c);
            }
            for (auto& cluster : mClusters)
                QZ_THROW_IF_ERROR_TEXT(cluster->Initialize(mProcessFormat, mDestFormat),
                    "cluster->Initialize(processformat, dstformat)");
        }
    } catch (...) {
        AudioConverterDispose(mConverter);
        mConverter = nullptr;
        throw;
    }
}

QZMixer::ProcessingFormatter::~ProcessingFormatter()
{
    // The clusters point to the in-flight buffers, so they go while those still exist.
    mClusters.clear();
    if (mConverter != nullptr)
        AudioConverterDispose(mConverter);
}

void QZMixer::ProcessingFormatter::SetQuality(UInt32 quality)
{
    static constexpr UInt32 kQualities[] = { 0, 64, 127 };
    // Comes before the rate comparison, so an unknown quality is refused even when there is no
    // rate conversion to apply it to. Valid values index the table: 1 sets 64.
    if (quality > 2)
        throw QZError(paramErr, "false", __FILE__, __LINE__);
    // The mixer's own format may differ only in channels: compare the rates the converter has.
    if (mMixer->GetMixFormat().mSampleRate == mProcessFormat.mSampleRate)
        return;
    const UInt32 srctype = kQualities[quality];
    QZ_THROW_IF_ERROR(::AudioConverterSetProperty(
        mConverter, kAudioConverterSampleRateConverterQuality, sizeof(srctype), &srctype));
}

// Feeds the converter from PullSamples. A render error leaves here as a status, which
// AudioConverterFillComplexBuffer returns to Process, where it becomes an exception again.
OSStatus QZMixer::ProcessingFormatter::GetSamplesHelper(AudioConverterRef, UInt32* ioPackets,
    AudioBufferList* buffers, AudioStreamPacketDescription**, void* refCon)
{
    auto* self = static_cast<ProcessingFormatter*>(refCon);
    try {
        self->PullSamples(*ioPackets, *buffers);
        return noErr;
    } catch (const QZError& error) {
        return error.mStatus;
    }
}

void QZMixer::ProcessingFormatter::PullSamples(UInt32& ioFrames, AudioBufferList& buffers, bool* silentSlice)
{
    if (!mPullBuffers.IsAllocated())
        throw QZError(-1, "mPullBuffers != NULL", __FILE__, __LINE__);
    UInt32 frames = std::min(ioFrames, mPullBufferFrames);
    // An end time of 0 means no end. Otherwise the slice is cut at the end: at time 900 with the
    // end at 1000, a request for 512 frames gives 100, and the next one gives 0, which the
    // converter takes as the end of its input.
    if (mEndTime != 0.0)
        frames = mCurrentTime >= mEndTime ? 0 : UInt32(std::min<Float64>(frames, mEndTime - mCurrentTime));
    ioFrames = frames;
    if (frames == 0)
        return;
    // The unit hands on its own memory, which the converter reads before anything renders again;
    // mPullBuffers is never written, so its zeros stand for a silent slice and for a channel the
    // unit did not hand out.
    AudioBufferList& pull = mPullBuffers.Prepare(frames);
    for (UInt32 c = 0; c < pull.mNumberBuffers; ++c)
        pull.mBuffers[c].mData = nullptr;
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp stamp = SampleTimeStamp(mCurrentTime);
    QZ_THROW_IF_ERROR(
        ::AudioUnitRender(mMixer->GetLastModule()->GetUnit(), &flags, &stamp, 0, frames, &pull));
    const bool silent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    // Written only when something was rendered; a request that ends with 0 frames leaves the
    // caller's value alone.
    if (silentSlice != nullptr)
        *silentSlice = silent;
    const UInt32 bytes = frames * mMixer->GetMixFormat().mBytesPerFrame;
    const UInt32 handed = std::min(buffers.mNumberBuffers, mSourceChannels);
    for (UInt32 i = 0; i < handed; ++i) {
        const AudioBuffer& rendered = pull.mBuffers[mStartChannel + i];
        // A channel shorter than the slice is replaced by zeros as a whole, so the converter does
        // not read past the unit's memory.
        Float32* channel = silent || rendered.mData == nullptr || rendered.mDataByteSize < bytes
            ? mPullBuffers.Channel(mStartChannel + i)
            : static_cast<Float32*>(rendered.mData);
        buffers.mBuffers[i].mNumberChannels = 1;
        buffers.mBuffers[i].mData = channel;
        buffers.mBuffers[i].mDataByteSize = bytes;
    }
    // Moves on only after a successful render, by the frames rendered and not by those asked for.
    // A render that throws leaves the position where it was.
    mCurrentTime += frames;
}

bool QZMixer::ProcessingFormatter::HoldsFrames(const AudioBufferList& pass, UInt32 frames) const
{
    // Tells whether the client's memory can take the whole pass, as the silent path writes to it
    // directly. Interleaved stereo with 4 bytes per frame needs one buffer of 2048 bytes for 512
    // frames. The product is formed in 64 bits so that it cannot wrap.
    const UInt32 count = OutputBufferCount(mDestFormat);
    if (pass.mNumberBuffers < count)
        return false;
    for (UInt32 b = 0; b < count; ++b)
        if (pass.mBuffers[b].mData == nullptr
            || pass.mBuffers[b].mDataByteSize < UInt64(frames) * mDestFormat.mBytesPerFrame)
            return false;
    return true;
}

bool QZMixer::ProcessingFormatter::Process(AudioBufferList& buffer, UInt32& frames, Float64* time)
{
    QZ_REQUIRE(buffer.mNumberBuffers <= 64);
    // Without clusters the client passes one interleaved buffer or one per channel; with clusters,
    // exactly one buffer per cluster, since both are walked with the same index.
    if (mClusters.empty())
        QZ_REQUIRE((buffer.mNumberBuffers == 1) || (buffer.mNumberBuffers == mDestFormat.mChannelsPerFrame));
    else
        QZ_REQUIRE(buffer.mNumberBuffers == mClusters.size());
    if (!mInFlightBuffers.IsAllocated() && !mClusters.empty())
        throw QZError(-1, "mInFlightBuffers != NULL", __FILE__, __LINE__);

    ClientListStorage storage;
    auto& pass = *reinterpret_cast<AudioBufferList*>(storage.data());
    const UInt32 wanted = frames;
    UInt32 done = 0;
    try {
        // Past the end time the converter still holds the filter's last frames: passes go on
        // until it has given them all.
        while (done < wanted && !mDrained) {
            // A request for 1000 frames with passes of 512 runs as 512 and then 488. The asked
            // count is kept because the converter overwrites packetsthispass with what it
            // delivered.
            UInt32 packetsthispass = std::min(wanted - done, mFramesPerPass);
            const UInt32 asked = packetsthispass;
            AudioBufferList* processbuffers = &pass;
            if (mClusters.empty()) {
                pass.mNumberBuffers = buffer.mNumberBuffers;
                // Each pass writes behind the frames already done, in every buffer. In the example
                // above, the second pass starts 512 frames in.
                const UInt32 offset = done * mDestFormat.mBytesPerFrame;
                for (UInt32 b = 0; b < buffer.mNumberBuffers; ++b) {
                    const AudioBuffer& client = buffer.mBuffers[b];
                    pass.mBuffers[b].mNumberChannels = client.mNumberChannels;
                    pass.mBuffers[b].mData = static_cast<char*>(client.mData) + offset;
                    // A buffer that is already full gets size 0; the unsigned subtraction would
                    // otherwise wrap and claim a huge space.
                    pass.mBuffers[b].mDataByteSize
                        = client.mDataByteSize > offset ? client.mDataByteSize - offset : 0;
                }
            } else {
                processbuffers = &mInFlightBuffers.Prepare(packetsthispass);
            }
            // Memory too small for the pass goes to the converter, which refuses it before pulling.
            if (mWritesSilence && HoldsFrames(pass, packetsthispass)) {
                auto& source = *reinterpret_cast<AudioBufferList*>(mSourceList.data());
                source.mNumberBuffers = mSourceChannels;
                // Must start as false, since PullSamples does not write it when it returns no
                // frames.
                bool silent = false;
                PullSamples(packetsthispass, source, &silent);
                if (packetsthispass == 0) {
                    mDrained = true; // the end of the input, with nothing held back
                    break;
                }
                // A silent slice is written as zero bytes without running the converter. At equal
                // rates it carries nothing from one slice to the next, so skipping it does not
                // disturb later sound.
                if (silent) {
                    for (UInt32 b = 0; b < OutputBufferCount(mDestFormat); ++b)
                        std::memset(
                            pass.mBuffers[b].mData, 0, size_t(packetsthispass) * mDestFormat.mBytesPerFrame);
                } else {
                    // This call converts a given block in one go and works only because the frame
                    // count does not change. A slice cut by the end time is converted at its
                    // shorter length.
                    QZ_THROW_IF_ERROR(
                        ::AudioConverterConvertComplexBuffer(mConverter, packetsthispass, &source, &pass));
                }
            } else {
                QZ_THROW_IF_ERROR(::AudioConverterFillComplexBuffer(
                    mConverter, GetSamplesHelper, this, &packetsthispass, processbuffers, NULL));
                // Short only once the input has ended and the converter has given its last frame.
                if (packetsthispass < asked)
                    mDrained = true;
            }
            for (size_t i = 0; i < mClusters.size(); ++i) {
                Cluster& cluster = *mClusters[i];
                AudioBuffer client = buffer.mBuffers[i];
                // Clusters differ in channel count, so each has its own frame size: with 4 bytes
                // per frame and 512 frames done, writing goes on at byte 2048. Only the local copy
                // of the buffer is moved, so the client's pointers stay as they were.
                client.mData
                    = static_cast<char*>(client.mData) + size_t(done) * cluster.GetDestBytesPerFrame();
                cluster.Convert(packetsthispass, client);
            }
            done += packetsthispass;
        }
    } catch (const QZError&) {
        // On an error the caller learns how many frames the finished passes delivered; the time is
        // not written.
        frames = done;
        return false;
    }
    frames = done;
    // This is the position in the mixer's timeline up to which audio was pulled. With a rate
    // conversion the converter may have read ahead of the frames handed out.
    if (time != nullptr)
        *time = mCurrentTime;
    return mEndTime == 0.0 || mCurrentTime <= mEndTime;
}

// --- QZMixer
// ------------------------------------------------------------------------------------------------

void QZMixer::StartProcessing(
    const AudioStreamBasicDescription* format, UInt32 startChannel, const UInt16* clusterMap)
{
    // The mixer keeps one formatter: a new start replaces the running one.
    mProcessingFormatter.reset();
    // The new formatter is stored only after its quality is set. If either step throws, the mixer
    // is left without a formatter, as the old one is already gone.
    auto formatter = std::make_unique<ProcessingFormatter>(this, format, startChannel, clusterMap);
    if (!mQualityUnset)
        formatter->SetQuality(mRenderQuality);
    mProcessingFormatter = std::move(formatter);
}

void QZMixer::StartProcessingForOutputBusses(const AudioStreamBasicDescription& format)
{
    const UInt32 mixChannels = GetMixChannelCount();
    // Zero channels with a frame size would divide by zero.
    QZ_REQUIRE(format.mChannelsPerFrame != 0 || format.mBytesPerFrame == 0);
    // Starts with each channel marked as unused; the busses then enter their pairs of bus index
    // and channel in the bus. Two stereo busses starting at channels 0 and 2 give 0,0, 0,1, 1,0,
    // 1,1. Where busses overlap, the later one takes the channel.
    std::vector<UInt16> map(size_t(mixChannels) * 2, 0xFFFF);
    for (UInt32 b = 0; b < CountOutputBusses(); ++b) {
        const QZOutputBus* bus = GetIndexedOutputBus(b);
        for (UInt32 c = 0; c < bus->GetChannelCount(); ++c) {
            // Added in 64 bits so that a large start channel cannot wrap round to a valid one;
            // channels beyond the mix are left out.
            const UInt64 channel = UInt64(bus->GetStartChannel()) + c;
            if (channel < mixChannels) {
                map[2 * channel] = UInt16(b);
                map[2 * channel + 1] = UInt16(c);
            }
        }
    }
    // Only the sample type, rate and frame size matter to the clusters; each one sets its own
    // channel count.
    const AudioStreamBasicDescription dstformat = InterleavedLike(format, mixChannels);
    StartProcessing(&dstformat, 0, map.data());
}

void QZMixer::StopProcessing()
{
    mProcessingFormatter.reset();
}

bool QZMixer::Process(AudioBufferList& buffers, UInt32& frames, Float64* time)
{
    QZ_REQUIRE(mProcessingFormatter != NULL);
    return mProcessingFormatter->Process(buffers, frames, time);
}

const AudioStreamBasicDescription& QZMixer::GetProcessingFormat() const
{
    QZ_REQUIRE(mProcessingFormatter != NULL);
    return mProcessingFormatter->GetDestFormat();
}

void QZMixer::SlaveToTrack(QZTrack* masterTrack, UInt32 startChannel, UInt32 channelCount, Float64 offset)
{
    const UInt32 outputchannels = GetOutputChannelCount();
    const UInt32 startchannel = startChannel;
    const UInt32 numchannels = channelCount;
    if (numchannels != 0) {
        if (!RangeFits(startchannel, numchannels, outputchannels))
            throw QZError(paramErr, "(startchannel + numchannels) <= outputchannels", __FILE__, __LINE__);
    } else if (!(UInt64(startchannel) + 1 < outputchannels)) {
        throw QZError(paramErr, "startchannel < (outputchannels - 1)", __FILE__, __LINE__);
    }
    const UInt32 count = numchannels != 0 ? numchannels : outputchannels - startchannel;
    // The supplier fails each request while the slave has no listener, so the listener has to
    // exist before the track gets its input. It is made once and shared by further tracks slaved
    // to this mixer.
    if (!mPullListener)
        mPullListener = std::make_unique<PullListener>(this);
    masterTrack->SetInput(new SlavedMixerAudioSupplier(this, startChannel, offset), true);
    masterTrack->SetInputFormat(count, GetMixFormat().mSampleRate);
    // The slave follows the master's render quality only if one was set there; otherwise it keeps
    // its own.
    QZMixer* master = masterTrack->GetMixer();
    if (master != nullptr && master->IsRenderQualitySet())
        SetRenderQuality(master->GetRenderQuality());
}

// --- PullListener
// -------------------------------------------------------------------------------------------

QZMixer::PullListener::PullListener(QZMixer* mixer)
    : mMixer(mixer)
    , mPullFromUnit(mixer->GetLastModule()->GetUnit())
{
    QZ_THROW_IF_ERROR(::AudioUnitAddPropertyListener(
        mPullFromUnit, kAudioUnitProperty_MaximumFramesPerSlice, PropertyListenerHelper, this));
    const OSStatus status = ::AudioUnitAddPropertyListener(
        mPullFromUnit, kAudioUnitProperty_StreamFormat, PropertyListenerHelper, this);
    // No destructor runs for an object whose constructor throws. The listeners already added are
    // removed by hand, or the unit would keep calling a dead object.
    if (status != noErr) {
        AudioUnitRemovePropertyListener(
            mPullFromUnit, kAudioUnitProperty_MaximumFramesPerSlice, PropertyListenerHelper);
        throw QZError(status,
            "::AudioUnitAddPropertyListener(mPullFromUnit, kAudioUnitProperty_StreamFormat, "
            "PropertyListenerHelper, "
            "this)",
            __FILE__, __LINE__);
    }
    try {
        // The listeners report only later changes, so the first allocation is made here.
        Update();
    } catch (...) {
        AudioUnitRemovePropertyListener(
            mPullFromUnit, kAudioUnitProperty_MaximumFramesPerSlice, PropertyListenerHelper);
        AudioUnitRemovePropertyListener(
            mPullFromUnit, kAudioUnitProperty_StreamFormat, PropertyListenerHelper);
        throw;
    }
}

QZMixer::PullListener::~PullListener()
{
    AudioUnitRemovePropertyListener(
        mPullFromUnit, kAudioUnitProperty_MaximumFramesPerSlice, PropertyListenerHelper);
    AudioUnitRemovePropertyListener(mPullFromUnit, kAudioUnitProperty_StreamFormat, PropertyListenerHelper);
}

void QZMixer::PullListener::Update()
{
    AudioStreamBasicDescription format {};
    UInt32 size = sizeof(format);
    QZ_THROW_IF_ERROR(::AudioUnitGetProperty(
        mPullFromUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size));
    UInt32 maxFrames = 0;
    size = sizeof(maxFrames);
    QZ_THROW_IF_ERROR(::AudioUnitGetProperty(mPullFromUnit, kAudioUnitProperty_MaximumFramesPerSlice,
        kAudioUnitScope_Global, 0, &maxFrames, &size));
    // Notifications that change neither the channel count nor the slice size end here, without
    // taking the edit lock or losing the slice held.
    if (mBuffers.IsAllocated() && mBuffers.Channels() == format.mChannelsPerFrame
        && mBuffers.CapacityFrames() == maxFrames)
        return;
    // The master's render thread reads these buffers while it holds the edit lock.
    AudioUnitGraphEditScope editing;
    mBuffers.Allocate(format.mChannelsPerFrame, maxFrames);
    mZeroFrames = maxFrames; // allocated as zeros
    // Forgets the last pull, so that a time rendered before the change is rendered again into the
    // new memory.
    mLastPulledTime = -1.0;
}

void QZMixer::PullListener::PropertyListenerHelper(
    void* refCon, AudioUnit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement)
{
    auto* self = static_cast<PullListener*>(refCon);
    // A stream format change counts only on the output scope, because the buffers mirror the
    // unit's output and not its inputs.
    if (property == kAudioUnitProperty_MaximumFramesPerSlice
        || (property == kAudioUnitProperty_StreamFormat && scope == kAudioUnitScope_Output)) {
        try {
            self->Update();
        } catch (...) {
            // A listener has no one to report to; the next change tries again.
        }
    }
}

// Makes the slave's audio for the given time available in the buffers. The first request for a
// time renders; further ones for the same time, such as from a second track reading other
// channels, reuse the result. Requests above the allocated slice size fail without rendering.
bool QZMixer::PullListener::PullAt(Float64 time, UInt32 frames, bool* isSilence)
{
    if (!mBuffers.IsAllocated() || frames > mBuffers.CapacityFrames())
        return false;
    if (time != mLastPulledTime) {
        // The unit hands on its own memory: sound is copied out of it once, and silence is
        // written only where the buffers may hold anything else.
        AudioBufferList& list = mBuffers.Prepare(frames);
        for (UInt32 c = 0; c < list.mNumberBuffers; ++c)
            list.mBuffers[c].mData = nullptr;
        AudioUnitRenderActionFlags flags = 0;
        const AudioTimeStamp stamp = SampleTimeStamp(time);
        const OSStatus status = ::AudioUnitRender(mPullFromUnit, &flags, &stamp, 0, frames, &list);
        if (status == noErr) {
            ++mRenderCount;
            mLastWasSilent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
            // Stored only after success, so a failed render is tried again at the next request for
            // that time.
            mLastPulledTime = time;
            if (!mLastWasSilent)
                CopyRendered(list, frames);
            else if (frames > mZeroFrames)
                ClearBuffers(frames);
        }
        // The list still points to the unit's memory or to null; this turns it back to the
        // object's own buffers, after a failed render too.
        mBuffers.Prepare(frames);
        if (status != noErr)
            return false;
    }
    // Only ever set to true, so the caller has to start with false.
    if (mLastWasSilent && isSilence != nullptr)
        *isSilence = true;
    return true;
}

void QZMixer::PullListener::CopyRendered(const AudioBufferList& rendered, UInt32 frames)
{
    const size_t bytes = size_t(frames) * sizeof(Float32);
    for (UInt32 c = 0; c < mBuffers.Channels(); ++c) {
        const AudioBuffer& from = rendered.mBuffers[c];
        // A channel the unit did not hand out, or handed out too short, becomes silence instead of
        // keeping the previous slice.
        if (from.mData != nullptr && from.mDataByteSize >= bytes)
            std::memcpy(mBuffers.Channel(c), from.mData, bytes);
        else
            std::memset(mBuffers.Channel(c), 0, bytes);
    }
    mZeroFrames = 0;
}

void QZMixer::PullListener::ClearBuffers(UInt32 frames)
{
    for (UInt32 c = 0; c < mBuffers.Channels(); ++c)
        std::memset(mBuffers.Channel(c), 0, size_t(frames) * sizeof(Float32));
    // PullAt calls this only for more frames than are already zero, so the count does not shrink
    // here.
    mZeroFrames = frames;
}

// --- SlavedMixerAudioSupplier
// -------------------------------------------------------------------------------

void SlavedMixerAudioSupplier::Reset()
{
    mSlave->Reset();
}

void SlavedMixerAudioSupplier::SetQuality(UInt32 quality)
{
    mSlave->SetRenderQuality(quality);
}

Float64 SlavedMixerAudioSupplier::GetLatency(UInt32 kind)
{
    // The slave counts in frames while the result is in seconds: 480 frames at 48000 Hz give 0.01.
    // The tail time is returned for its own property and the latency for any other kind; a rate of
    // 0 gives 0.
    const Float64 rate = mSlave->GetMixFormat().mSampleRate;
    const Float64 frames = kind == kAudioUnitProperty_TailTime ? mSlave->GetTailTime() : mSlave->GetLatency();
    return rate > 0.0 ? frames / rate : 0.0;
}

void SlavedMixerAudioSupplier::SetMaximumFrames(UInt32 frames)
{
    mSlave->SetMaximumFramesPerSlice(frames);
}

bool SlavedMixerAudioSupplier::Supply(
    Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence)
{
    return SupplyInto(startFrame, channels, frames, buffers, isSilence, false);
}

// For callers whose buffers already hold zeros: a silent slice is then reported without writing
// anything. Buffers with other contents must go through Supply.
bool SlavedMixerAudioSupplier::SupplyOverZeros(
    Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence)
{
    return SupplyInto(startFrame, channels, frames, buffers, isSilence, true);
}

bool SlavedMixerAudioSupplier::SupplyInto(
    Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence, bool overZeros)
{
    QZMixer::PullListener* listener = mSlave->GetPullListener();
    if (listener == nullptr)
        return false;
    bool silent = false;
    // The offset shifts the master's time to the slave's: with an offset of 200, master frame 1000
    // is slave frame 800.
    if (!listener->PullAt(startFrame - mTimeOffset, frames, &silent))
        return false;
    // Passed on only when true, so sound leaves the caller's flag as it was.
    if (silent)
        *isSilence = true;
    if (silent && overZeros)
        return true;
    QZSampleBufferList& pulled = listener->Buffers();
    // The slave's format may have shrunk since the track was made: copy what exists, zero the rest.
    // Silence is written, not read.
    for (UInt32 i = 0; i < channels; ++i) {
        // Each supplier reads its own window of the slave's channels: with start channel 2, track
        // channels 0 and 1 come from 2 and 3. The 64-bit sum keeps a large start from wrapping
        // into the valid range.
        const UInt64 source = UInt64(mStartChannel) + i;
        if (!silent && source < pulled.Channels())
            std::memcpy(buffers[i], pulled.Channel(UInt32(source)), size_t(frames) * sizeof(Float32));
        else
            std::memset(buffers[i], 0, size_t(frames) * sizeof(Float32));
    }
    return true;
}
