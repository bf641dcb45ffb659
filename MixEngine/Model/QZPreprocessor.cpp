/*
 * Converts client audio in a pull model: Process asks a converter for one slice of output, and the
 * data is drawn backwards through callbacks. With an insert chain, the output converter pulls the
 * chain's tail unit, whose input unit pulls the input converter, which reads the client's bytes;
 * without a chain, one converter does the whole job. The callbacks take no arguments of their own,
 * so Process leaves the time, the input pointer and the bytes left in members for them. The
 * generator variant ends the same path at a client module instead of a client buffer. Features are
 * settled first, then formats, then quality, because each step builds on objects made by the one
 * before.
 */
#include "QZPreprocessor.h"

#include "MixerAPI.h"
#include "QZError.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZModuleChain.h"

#include <algorithm>
#include <cmath>
#include <functional>

// --- shared
// -------------------------------------------------------------------------------------------------

namespace qzpreprocess
{

// Rate and channel count come from the output side, so the input converter does the resampling and
// channel mapping, and the converter behind the chain only changes the sample layout.
AudioStreamBasicDescription BuildProcessFormat(const AudioStreamBasicDescription& mOutputFormat)
{
    AudioStreamBasicDescription processformat {};
    QZ_THROW_IF_ERROR_TEXT(
        ::QZStreamFormatBuildDescription(mOutputFormat.mChannelsPerFrame, mOutputFormat.mSampleRate,
            kQZSamplesAreFloat, false, false, 32, &processformat),
        "::QZStreamFormatBuildDescription(mOutputFormat.mChannelsPerFrame, mOutputFormat.mSampleRate, "
        "kQZSamplesAreFloat, TARGET_RT_BIG_ENDIAN, false, 8 * sizeof(Float32), &processformat)");
    return processformat;
}

void RequireFramedFormat(const AudioStreamBasicDescription& format)
{
    // Process steps in whole packets and frames: a size of 0 would divide by zero.
    QZ_REQUIRE(format.mBytesPerPacket != 0 && format.mBytesPerFrame != 0);
}

// Every required bit has to be present, not just one of them: features 0x2 against required 0x1
// gives 0 and throws, while 0x3 passes.
void CheckFeatures(UInt32 features, UInt32 required)
{
    if ((features & required) != required)
        throw QZError(paramErr, "CheckFeatures(features)", __FILE__, __LINE__);
}

std::unique_ptr<QZModuleChain> NewInsertChain(UInt32 features)
{
    // Prefer-stereo-effects is never set outside a mixer.
    return std::make_unique<QZModuleChain>((features & kQZPreprocessorFeatureTrueBypassMask) != 0,
        (features & kQZPreprocessorFeatureQZPPrivateMultiplexEffectsMask) != 0,
        (features & kQZPreprocessorFeatureQZPPrivateStereoOptMask) != 0, false);
}

UInt32 ConverterQuality(UInt32 quality)
{
    static constexpr UInt32 kQualities[]
        = { kAudioConverterQuality_Min, kAudioConverterQuality_Medium, kAudioConverterQuality_Max };
    // Checked before the table is indexed, since 3 would read past its end.
    if (quality > 2)
        throw QZError(paramErr, "false", __FILE__, __LINE__);
    return kQualities[quality];
}

} // namespace qzpreprocess

namespace
{

// The format held until the client sets one. Both sides start with it, so the rates are equal and
// nonzero, and the latency and extra-frame queries can be answered before SetFormats.
AudioStreamBasicDescription CanonicalStereo()
{
    AudioStreamBasicDescription format {};
    format.mSampleRate = 44100.0;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    // Non-interleaved sizes count a single channel: 4 bytes per frame, although the format has two
    // channels.
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 32;
    return format;
}

// Hands a render's buffer list to the unit: byte sizes set, no data, so the unit's own memory
// is used.
void PrepareUnitOwnedBuffers(AudioBufferList& buffers, UInt32 frames)
{
    // The process format is non-interleaved Float32, so a buffer holds one channel: 1024 frames
    // take 4096 bytes, whatever the channel count.
    for (UInt32 b = 0; b < buffers.mNumberBuffers; ++b) {
        buffers.mBuffers[b].mDataByteSize = frames * sizeof(Float32);
        buffers.mBuffers[b].mData = nullptr;
    }
}

// Only the sample time is flagged as valid; the host time and the other fields stay zero and
// unflagged.
AudioTimeStamp SampleTimeStamp(Float64 sampleTime)
{
    AudioTimeStamp stamp {};
    stamp.mSampleTime = sampleTime;
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    return stamp;
}

UInt32 FramesOfSeconds(Float64 seconds, Float64 rate)
{
    // Rounds up, so a fraction of a frame still counts as one: 0.001 s at 44100 Hz is 44.1 and
    // gives 45.
    return UInt32(std::ceil(seconds * rate));
}

// Runs Process's loop over the output: fill is called per slice with (packets in/out, buffers)
// and returns the converter's status; text names the call for the error.
template <class Fill>
void FillInSlices(const AudioStreamBasicDescription& output, void* data, UInt32 byteCount,
    Float64& currentTime, const char* text, Fill&& fill, const std::function<bool()>* inputLeft = nullptr)
{
    auto* position = static_cast<Byte*>(data);
    UInt32 dstremaining = byteCount;
    // The slice size in bytes of interleaved output. With 4 bytes per frame it is 4096, so a
    // request for 12000 bytes runs as 4096, 4096 and 3808.
    const UInt32 chunk = output.mBytesPerFrame * qzpreprocess::kSliceFrames;
    while (dstremaining > 0) {
        // Asked before each slice, not once: output is still owed here, so having no unread input
        // bytes is an error rather than a short result.
        if (inputLeft != nullptr && !(*inputLeft)())
            throw QZError(kAudioConverterErr_InvalidInputSize, "dstremaining == 0", __FILE__, __LINE__);
        // AudioBufferList has room for one buffer inline, which is enough because the client's
        // output is interleaved.
        AudioBufferList buffers;
        buffers.mNumberBuffers = 1;
        buffers.mBuffers[0].mNumberChannels = output.mChannelsPerFrame;
        buffers.mBuffers[0].mDataByteSize = std::min(dstremaining, chunk);
        buffers.mBuffers[0].mData = position;
        // Whole packets only, so byteCount has to be a multiple of the packet size. With 4-byte
        // packets, 4098 bytes leave 2 for the last slice, which makes 0 packets and ends in an
        // error.
        UInt32 packets = buffers.mBuffers[0].mDataByteSize / output.mBytesPerPacket;
        QZ_THROW_IF_ERROR_TEXT(fill(&packets, &buffers), text);
        const UInt32 bytespulled = packets * output.mBytesPerPacket;
        // Success with no packets would leave position and dstremaining unchanged, and the loop
        // would never end.
        if (!(bytespulled > 0))
            throw QZError(kAudioConverterErr_InvalidOutputSize, "bytespulled > 0", __FILE__, __LINE__);
        // The converter rewrites mDataByteSize to what it wrote, so this compares its two accounts
        // of the slice, the packet count and the byte size, before position relies on them.
        if (!(bytespulled == buffers.mBuffers[0].mDataByteSize))
            throw QZError(kAudioConverterErr_InvalidOutputSize,
                "bytespulled == buffers.mBuffers[0].mDataByteSize", __FILE__, __LINE__);
        position += bytespulled;
        dstremaining -= std::min(dstremaining, bytespulled);
        // currentTime is the caller's member, which PullFromChainHelper reads while fill runs, so
        // it moves on only after the slice is finished. Packets are counted as frames.
        currentTime += packets;
    }
}

} // namespace

// --- QZPreprocessor
// -----------------------------------------------------------------------------------------

QZPreprocessor::QZPreprocessor()
    : mInputFormat(CanonicalStereo())
    , mOutputFormat(CanonicalStereo())
{
}

// Takes things down in the reverse order of InitWithFeatures: the chain was installed behind the
// input module, so it goes before it. The catch is needed because an exception leaving a
// destructor would end the program.
QZPreprocessor::~QZPreprocessor()
{
    DisposeConverters();
    try {
        GraphUpdateScope batch(this);
        mInserts.reset();
        mInputModule.reset();
    } catch (const QZError&) {
        // Tearing down: nothing left to report to.
    }
}

void QZPreprocessor::DisposeConverters()
{
    // The pointers are cleared as well as disposed of. If SetFormats then fails to make a new
    // converter, Process finds null and refuses, and the destructor does not dispose of the same
    // converter twice.
    for (AudioConverterRef* converter : { &mInputConverter, &mOutputConverter })
        if (*converter != nullptr) {
            AudioConverterDispose(*converter);
            *converter = nullptr;
        }
}

void QZPreprocessor::InitWithFeatures(UInt32 features)
{
    // Accepts the four known bits, 0x1 to 0x8, in any mix; 0x10 is refused before mFeatures
    // changes. The two private bits are listed separately because the all-mask covers only 0x3.
    QZ_REQUIRE((features
                   & ~(kQZPreprocessorFeaturesAllMask | kQZPreprocessorFeatureQZPPrivateMultiplexEffectsMask
                       | kQZPreprocessorFeatureQZPPrivateStereoOptMask))
        == 0);
    mFeatures = features;
    // mInserts stays null from here on, and that null is what SetFormats, Process and Reset test
    // to choose the path with a single converter.
    if ((features & kQZPreprocessorFeatureInsertsMask) == 0)
        return;
    GraphUpdateScope batch(this);
    mInputModule = QZMixer::NewPrivateModule('pass');
    mInserts = qzpreprocess::NewInsertChain(features);
    // The input module has to be in the graph before the chain, which is installed behind it.
    mInputModule->Install(this, nullptr);
    mInserts->Install(this, mInputModule.get());
    // The queue sits on the tail module because that is the unit PullFromChainHelper renders.
    InstallParameterQueue(mInserts->GetTailModule());
    // Makes the input unit fetch its samples through InputRenderProc. The unit keeps this object's
    // address as refcon, so the object must stay where it is while the unit exists.
    AURenderCallbackStruct callback { InputRenderProc, this };
    QZ_THROW_IF_ERROR_TEXT(
        ::AudioUnitSetProperty(GetInputModule()->GetUnit(), kAudioUnitProperty_SetRenderCallback,
            kAudioUnitScope_Input, 0, &callback, sizeof(callback)),
        "::AudioUnitSetProperty(GetInputModule()->GetUnit(), kAudioUnitProperty_SetRenderCallback, "
        "kAudioUnitScope_Input, 0, &callback, sizeof(callback))");
}

void QZPreprocessor::CheckFeatures(UInt32 required) const
{
    qzpreprocess::CheckFeatures(mFeatures, required);
}

// Throws instead of returning null when the inserts feature was not asked for. The chain still
// belongs to the preprocessor.
QZModuleChain* QZPreprocessor::GetInserts() const
{
    CheckFeatures(kQZPreprocessorFeatureInsertsMask);
    return mInserts.get();
}

// Rebuilds the conversion path. Both formats are checked before the old converters are disposed
// of, so a format refused here leaves the earlier setup working.
void QZPreprocessor::SetFormats(const AudioStreamBasicDescription* inputFormat, const SInt32* inchannelmap,
    const AudioStreamBasicDescription* outputFormat)
{
    QZ_REQUIRE(inputFormat != NULL);
    QZ_REQUIRE(outputFormat != NULL);
    qzpreprocess::RequireFramedFormat(*inputFormat);
    qzpreprocess::RequireFramedFormat(*outputFormat);
    DisposeConverters();
    mInputFormat = *inputFormat;
    mOutputFormat = *outputFormat;
    if (mInserts == nullptr) {
        // Without a chain one converter handles rate, channels and sample type together.
        QZ_THROW_IF_ERROR(::AudioConverterNew(&mInputFormat, &mOutputFormat, &mInputConverter));
    } else {
        // With mono 48000 Hz input and stereo 44100 Hz output, the chain runs in stereo float at
        // 44100 Hz.
        const AudioStreamBasicDescription processformat = qzpreprocess::BuildProcessFormat(mOutputFormat);
        {
            GraphUpdateScope batch(this);
            // The input unit takes and gives the same format, and the chain is reconnected after
            // that, so that it is built on the new format rather than the previous one.
            mInputModule->SetInputFormat(processformat);
            mInputModule->CopyInputFormatToOutput();
            mInserts->Reconnect(mInputModule.get());
            // The converter behind the chain may ask for a whole slice at the output rate.
            mInputModule->SetMaximumFramesPerSlice(2 * qzpreprocess::kSliceFrames);
            mInserts->SetMaximumFramesPerSlice(2 * qzpreprocess::kSliceFrames);
        }
        QZ_THROW_IF_ERROR(::AudioConverterNew(&mInputFormat, &processformat, &mInputConverter));
        QZ_THROW_IF_ERROR(::AudioConverterNew(&processformat, &mOutputFormat, &mOutputConverter));
    }
    // The map goes to the input converter because the channel count changes there. One SInt32 is
    // read per output channel, so a stereo output needs a map of two entries, 8 bytes.
    if (inchannelmap != nullptr)
        QZ_THROW_IF_ERROR(::AudioConverterSetProperty(mInputConverter, kAudioConverterChannelMap,
            mOutputFormat.mChannelsPerFrame * sizeof(SInt32), inchannelmap));
    // Comes last because the priming is a property of the converter just made; a new converter
    // does not inherit it.
    SetPrimeMethod();
}

void QZPreprocessor::SetPrimeMethod()
{
    if (!RatesDiffer() || mInputConverter == nullptr)
        return;
    // With no priming the converter takes the frames before the start as silence instead of
    // reading extra input ahead of the first output.
    const UInt32 primemethod = kConverterPrimeMethod_None;
    QZ_THROW_IF_ERROR(::AudioConverterSetProperty(
        mInputConverter, kAudioConverterPrimeMethod, sizeof(primemethod), &primemethod));
}

// Matters only to a converter that resamples; with equal rates the call returns before quality is
// looked at. The setting lives in the converter, so it has to be given again after SetFormats
// makes a new one.
void QZPreprocessor::SetQuality(UInt32 quality)
{
    if (!RatesDiffer())
        return;
    const UInt32 srctype = qzpreprocess::ConverterQuality(quality);
    QZ_REQUIRE(mInputConverter != NULL);
    QZ_THROW_IF_ERROR(::AudioConverterSetProperty(
        mInputConverter, kAudioConverterSampleRateConverterQuality, sizeof(srctype), &srctype));
    // Set again so that the priming holds whatever the quality change did inside the converter.
    SetPrimeMethod();
}

UInt32 QZPreprocessor::GetExtraFrames() const
{
    // Follows the formats last set; before SetFormats both rates are 44100, so the answer is 0.
    return RatesDiffer() ? 16 : 0;
}

// Adds the chain's seconds to the converter's and rounds once at the end. With 0.01 s in the
// chain, 48 trailing frames at 48000 Hz (0.001 s) and a 44100 Hz output, the latency is 0.011 *
// 44100 = 485.1, so 486 frames.
UInt32 QZPreprocessor::LatencyOrTailFrames(UInt32 kind) const
{
    const Float64 x = mInserts ? mInserts->GetLatencyOrTailSeconds(kind) : 0.0;
    // Equal rates need no converter query, so this path also works before SetFormats.
    if (!RatesDiffer())
        return FramesOfSeconds(x, mOutputFormat.mSampleRate);
    QZ_REQUIRE(mInputConverter != NULL);
    AudioConverterPrimeInfo primeinfo {};
    UInt32 size = sizeof(primeinfo);
    QZ_THROW_IF_ERROR(
        ::AudioConverterGetProperty(mInputConverter, kAudioConverterPrimeInfo, &size, &primeinfo));
    // The frames that precede the signal are the tail's share, those after it the latency's.
    const UInt32 frames
        = kind == kAudioUnitProperty_TailTime ? primeinfo.leadingFrames : primeinfo.trailingFrames;
    // The prime frames are counted at the input rate, hence the division by that rate before the
    // output rate is applied.
    return FramesOfSeconds(x + frames / mInputFormat.mSampleRate, mOutputFormat.mSampleRate);
}

// Feeds the input converter straight from the client's buffer without copying, so that buffer has
// to stay valid until Process returns. Returning 0 packets with noErr tells the converter that the
// input has ended.
OSStatus QZPreprocessor::PullFromInputHelper(AudioConverterRef, UInt32* ioPackets, AudioBufferList* buffers,
    AudioStreamPacketDescription**, void* refCon)
{
    auto* self = static_cast<QZPreprocessor*>(refCon);
    const UInt32 bytesPerPacket = self->mInputFormat.mBytesPerPacket;
    // Whole packets only: a partial packet at the end of the input stays unconsumed.
    UInt32 bytes = std::min<UInt64>(UInt64(*ioPackets) * bytesPerPacket, self->mInputBytesRemaining);
    // With 10 bytes left, 4-byte packets and 4 packets asked for, bytes goes from 10 to 8: two
    // packets are handed over and 2 bytes remain.
    bytes -= bytes % bytesPerPacket;
    buffers->mNumberBuffers = 1;
    buffers->mBuffers[0].mNumberChannels = self->mInputFormat.mChannelsPerFrame;
    buffers->mBuffers[0].mDataByteSize = bytes;
    // AudioBuffer has no const data pointer, so the cast is needed; the converter only reads its
    // input.
    buffers->mBuffers[0].mData = const_cast<Byte*>(self->mInputData);
    self->mInputData += bytes;
    self->mInputBytesRemaining -= bytes;
    *ioPackets = bytes / bytesPerPacket;
    return noErr;
}

// The link between the graph and the input converter: called when the input unit needs samples, it
// fills the unit's buffers in the process format.
OSStatus QZPreprocessor::InputRenderProc(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
    UInt32, UInt32 frames, AudioBufferList* data)
{
    auto* self = static_cast<QZPreprocessor*>(refCon);
    UInt32 packets = frames;
    const OSStatus status = ::AudioConverterFillComplexBuffer(
        self->mInputConverter, PullFromInputHelper, self, &packets, data, nullptr);
    // One packet is one Float32 in each buffer, so packets is also the index of the first missing
    // sample: if 300 of 512 frames arrive, samples 300 to 511 are zeroed and the chain still gets
    // a full buffer.
    if (status == noErr && packets < frames) // the input ran out: the rest is silence
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            std::fill(static_cast<Float32*>(data->mBuffers[b].mData) + packets,
                static_cast<Float32*>(data->mBuffers[b].mData) + frames, 0.0f);
    // A failure is returned as a status because the caller is the unit, not C++ code that could
    // catch an exception.
    return status;
}

// Gives the output converter its input by rendering the chain's tail, which pulls the modules
// before it back to InputRenderProc. The packet count is left as asked, since a successful render
// fills the whole request.
OSStatus QZPreprocessor::PullFromChainHelper(AudioConverterRef, UInt32* ioPackets, AudioBufferList* buffers,
    AudioStreamPacketDescription**, void* refCon)
{
    auto* self = static_cast<QZPreprocessor*>(refCon);
    PrepareUnitOwnedBuffers(*buffers, *ioPackets);
    AudioUnitRenderActionFlags flags = 0;
    // Stamps the render with the time of the current slice, so the graph follows the timeline the
    // client passed to Process.
    const AudioTimeStamp stamp = SampleTimeStamp(self->mCurrentTime);
    return ::AudioUnitRender(
        self->mInserts->GetTailModule()->GetUnit(), &flags, &stamp, 0, *ioPackets, buffers);
}

void QZPreprocessor::Process(
    Float64 time, const void* input, UInt32* ioInputBytes, void* output, UInt32 outputBytes)
{
    // Without converters nothing has set the formats: there is nothing to step through.
    QZ_REQUIRE(mInputConverter != NULL);
    // Renders start on whole frames: a time of 100.7 becomes 100.
    mCurrentTime = std::floor(time);
    mInputData = static_cast<const Byte*>(input);
    // Counts down as PullFromInputHelper hands out bytes, and what is left is subtracted at the
    // end: 4096 bytes given with 96 unread reports 4000 consumed.
    mInputBytesRemaining = *ioInputBytes;
    // Built once, outside the loop, and captures only this, so testing it per slice allocates
    // nothing.
    const std::function<bool()> inputLeft = [this] { return mInputBytesRemaining > 0; };
    if (mInserts == nullptr)
        FillInSlices(
            mOutputFormat, output, outputBytes, mCurrentTime,
            "::AudioConverterFillComplexBuffer(mInputConverter, PullFromInputHelper, this, &packets, "
            "&buffers, NULL)",
            [this](UInt32* packets, AudioBufferList* buffers) {
                return ::AudioConverterFillComplexBuffer(
                    mInputConverter, PullFromInputHelper, this, packets, buffers, nullptr);
            },
            &inputLeft);
    else
        FillInSlices(
            mOutputFormat, output, outputBytes, mCurrentTime,
            "::AudioConverterFillComplexBuffer(mOutputConverter, PullFromChainHelper, this, &packets, "
            "&buffers, NULL)",
            [this](UInt32* packets, AudioBufferList* buffers) {
                return ::AudioConverterFillComplexBuffer(
                    mOutputConverter, PullFromChainHelper, this, packets, buffers, nullptr);
            },
            &inputLeft);
    *ioInputBytes -= mInputBytesRemaining;
}

// Clears the history held in the converters and modules, so that the next Process does not carry
// over the tail of an earlier signal. The null tests allow a reset before any format is set.
void QZPreprocessor::Reset()
{
    QZGraphOwner::Reset();
    if (mInputConverter != nullptr)
        QZ_THROW_IF_ERROR(::AudioConverterReset(mInputConverter));
    if (mInserts) {
        mInserts->Reset();
        mInputModule->Reset();
        if (mOutputConverter != nullptr)
            QZ_THROW_IF_ERROR(::AudioConverterReset(mOutputConverter));
    }
}

// --- QZGeneratorPreprocessor
// --------------------------------------------------------------------------------

QZGeneratorPreprocessor::QZGeneratorPreprocessor()
    : mOutputFormat(CanonicalStereo())
{
}

// The generator belongs to the client, so it is uninstalled and not deleted, after the chain that
// hangs behind it. It has to outlive this object, because it is still asked here whether it is
// installed.
QZGeneratorPreprocessor::~QZGeneratorPreprocessor()
{
    if (mOutputConverter != nullptr)
        AudioConverterDispose(mOutputConverter);
    try {
        GraphUpdateScope batch(this);
        mInserts.reset();
        if (mGenerator != nullptr && mGenerator->IsInstalled())
            mGenerator->Uninstall();
    } catch (const QZError&) {
        // Tearing down: nothing left to report to.
    }
}

void QZGeneratorPreprocessor::SetUp(UInt32 features, QZModule* generator)
{
    QZ_REQUIRE(generator != NULL);
    GraphUpdateScope batch(this);
    // mGenerator is recorded only after the install succeeds, so the destructor does not try to
    // uninstall a module that never got in.
    generator->Install(this, nullptr);
    mGenerator = generator;
    mFeatures = features;
    // Without inserts the generator itself is the source that PullFromChainHelper renders.
    if ((features & kQZPreprocessorFeatureInsertsMask) == 0)
        return;
    mInserts = qzpreprocess::NewInsertChain(features);
    mInserts->Install(this, mGenerator);
    InstallParameterQueue(mInserts->GetTailModule());
}

void QZGeneratorPreprocessor::SetOutputFormat(const AudioStreamBasicDescription& format)
{
    // SetUp has to come first, since the format is applied to the generator.
    QZ_REQUIRE(mGenerator != NULL);
    qzpreprocess::RequireFramedFormat(format);
    const AudioStreamBasicDescription processformat = qzpreprocess::BuildProcessFormat(format);
    mOutputFormat = format;
    {
        GraphUpdateScope batch(this);
        // The generator renders at the client's own rate and channel count, so the converter
        // behind it has only the sample layout to change.
        mGenerator->SetOutputFormat(processformat);
        mGenerator->SetMaximumFramesPerSlice(2 * qzpreprocess::kSliceFrames);
        if (mInserts) {
            mInserts->Reconnect(mGenerator);
            mInserts->SetMaximumFramesPerSlice(2 * qzpreprocess::kSliceFrames);
        }
    }
    if (mOutputConverter != nullptr) {
        AudioConverterDispose(mOutputConverter);
        // Cleared before the new converter is made: if that fails, Process refuses to run instead
        // of using the disposed one.
        mOutputConverter = nullptr;
    }
    QZ_THROW_IF_ERROR(::AudioConverterNew(&processformat, &mOutputFormat, &mOutputConverter));
}

void QZGeneratorPreprocessor::CheckFeatures(UInt32 required) const
{
    qzpreprocess::CheckFeatures(mFeatures, required);
}

QZModuleChain* QZGeneratorPreprocessor::GetInserts() const
{
    CheckFeatures(kQZPreprocessorFeatureInsertsMask);
    return mInserts.get();
}

// Counts the chain alone, as there is no resampling here: 0.25 s at 44100 Hz gives 11025 frames,
// and no chain gives 0. What the generator itself may add is not included.
UInt32 QZGeneratorPreprocessor::LatencyOrTailFrames(UInt32 kind) const
{
    return mInserts ? FramesOfSeconds(mInserts->GetLatencyOrTailSeconds(kind), mOutputFormat.mSampleRate) : 0;
}

UInt32 QZGeneratorPreprocessor::GetLatencyFrames() const
{
    return LatencyOrTailFrames(kAudioUnitProperty_Latency);
}

UInt32 QZGeneratorPreprocessor::GetTailFrames() const
{
    return LatencyOrTailFrames(kAudioUnitProperty_TailTime);
}

OSStatus QZGeneratorPreprocessor::PullFromChainHelper(AudioConverterRef, UInt32* ioPackets,
    AudioBufferList* buffers, AudioStreamPacketDescription**, void* refCon)
{
    auto* self = static_cast<QZGeneratorPreprocessor*>(refCon);
    PrepareUnitOwnedBuffers(*buffers, *ioPackets);
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp stamp = SampleTimeStamp(self->mCurrentTime);
    // Picks the last module of the path, which is the generator when there is no chain.
    QZModule* source = self->mInserts ? self->mInserts->GetTailModule() : self->mGenerator;
    return ::AudioUnitRender(source->GetUnit(), &flags, &stamp, 0, *ioPackets, buffers);
}

void QZGeneratorPreprocessor::Process(Float64 time, void* data, UInt32 byteCount)
{
    // Set before the early return, so even a call for 0 bytes moves the time that GetCurrentTime
    // reports, and such a call needs no converter.
    mCurrentTime = std::floor(time);
    if (byteCount == 0)
        return;
    // No converter: no format was set that Process can step through.
    QZ_REQUIRE(mOutputConverter != NULL);
    // No test for remaining input is passed, because a generator has no client buffer that could
    // run out.
    FillInSlices(mOutputFormat, data, byteCount, mCurrentTime,
        "::AudioConverterFillComplexBuffer(mOutputConverter, PullFromChainHelper, this, &packets, &buffers, "
        "NULL)",
        [this](UInt32* packets, AudioBufferList* buffers) {
            return ::AudioConverterFillComplexBuffer(
                mOutputConverter, PullFromChainHelper, this, packets, buffers, nullptr);
        });
}

// Each part is tested for null, so a reset is allowed before SetUp and before SetOutputFormat.
void QZGeneratorPreprocessor::Reset()
{
    QZGraphOwner::Reset();
    if (mGenerator != nullptr)
        mGenerator->Reset();
    if (mInserts)
        mInserts->Reset();
    if (mOutputConverter != nullptr)
        QZ_THROW_IF_ERROR(::AudioConverterReset(mOutputConverter));
}
