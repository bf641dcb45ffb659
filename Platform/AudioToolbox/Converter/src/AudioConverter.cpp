// The converter: decode to planar working samples, map channels, resample with libsoxr, encode.

#include <AudioToolbox/AudioConverter.h>

#include "PcmCodec.h"
#include "PropertyCopy.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <type_traits>
#include <vector>

using audiotoolbox::PcmLayout;

namespace
{

constexpr UInt32 kMaxChannels = 64;
constexpr UInt32 kInitialStagingFrames = 1024;
constexpr double kMaxRateRatio = 64.0;

unsigned long soxrRecipeForQuality(UInt32 quality)
{
    if (quality >= kAudioConverterQuality_Max)
        return SOXR_VHQ;
    if (quality >= kAudioConverterQuality_Medium)
        return SOXR_HQ;
    return SOXR_LQ;
}

} // namespace

// One converter. Working samples are float, or double when a side needs more precision.
struct OpaqueAudioConverter {
    AudioStreamBasicDescription inFormat {};
    AudioStreamBasicDescription outFormat {};
    PcmLayout in;
    PcmLayout out;
    bool useDouble = false;
    bool resampling = false;

    UInt32 quality = kAudioConverterQuality_Medium;
    UInt32 primeMethod = kConverterPrimeMethod_Normal;
    SInt32 channelMap[kMaxChannels] = {};

    soxr_t soxr = nullptr;
    UInt32 delayInputFrames = 0; // the filter's delay, in input frames
    // Priming before the first output: the leading input frames asked for, and the output frames
    // they make, which are dropped. The leading frames are whole periods of the two rates where
    // they have one, so the first kept output falls exactly on the first real input frame.
    UInt32 preLeadingFrames = 0;
    UInt32 preDiscardFrames = 0;

    // Staging: decoded input not yet consumed, planar, capacity frames per channel.
    std::vector<float> stagingF;
    std::vector<double> stagingD;
    UInt32 stagingCapacity = 0;
    UInt32 stagingStart = 0;
    UInt32 stagingFrames = 0;
    // Resampled output before encoding, planar.
    std::vector<float> outputF;
    std::vector<double> outputD;
    UInt32 outputCapacity = 0;
    // Zeros for channels the map leaves silent.
    std::vector<float> zerosF;
    std::vector<double> zerosD;

    bool endOfInput = false; // the input procedure gave 0 packets
    bool flushed = false; // the resampler has given everything
    UInt32 primePadding = 0; // output frames of silence still to emit (prime method none)
    UInt32 primeDiscard = 0; // output frames of the leading input still to drop (prime method pre)

    // Room for the input procedure's buffer list: 64 buffers.
    alignas(AudioBufferList) unsigned char inputListStorage[offsetof(AudioBufferList, mBuffers)
        + kMaxChannels * sizeof(AudioBuffer)];

    AudioBufferList& inputList() { return *reinterpret_cast<AudioBufferList*>(inputListStorage); }
};

namespace
{

void growVector(std::vector<float>& f, std::vector<double>& d, bool useDouble, size_t n)
{
    if (useDouble) {
        if (d.size() < n)
            d.resize(n);
    } else if (f.size() < n)
        f.resize(n);
}

void ensureStaging(OpaqueAudioConverter& c, UInt32 frames)
{
    if (frames <= c.stagingCapacity)
        return;
    // Keep the unconsumed frames.
    const UInt32 ch = c.in.channels;
    if (c.useDouble) {
        std::vector<double> next(size_t(frames) * ch);
        for (UInt32 k = 0; k < ch; ++k)
            std::copy_n(c.stagingD.data() + size_t(k) * c.stagingCapacity + c.stagingStart, c.stagingFrames,
                next.data() + size_t(k) * frames);
        c.stagingD.swap(next);
    } else {
        std::vector<float> next(size_t(frames) * ch);
        for (UInt32 k = 0; k < ch; ++k)
            std::copy_n(c.stagingF.data() + size_t(k) * c.stagingCapacity + c.stagingStart, c.stagingFrames,
                next.data() + size_t(k) * frames);
        c.stagingF.swap(next);
    }
    c.stagingCapacity = frames;
    c.stagingStart = 0;
    growVector(c.zerosF, c.zerosD, c.useDouble, frames);
}

void ensureOutput(OpaqueAudioConverter& c, UInt32 frames)
{
    if (frames <= c.outputCapacity)
        return;
    growVector(c.outputF, c.outputD, c.useDouble, size_t(frames) * c.out.channels);
    c.outputCapacity = frames;
    growVector(c.zerosF, c.zerosD, c.useDouble, frames);
}

template <class T> T* stagingChannel(OpaqueAudioConverter& c, UInt32 k)
{
    if constexpr (std::is_same_v<T, double>)
        return c.stagingD.data() + size_t(k) * c.stagingCapacity;
    else
        return c.stagingF.data() + size_t(k) * c.stagingCapacity;
}
template <class T> T* outputChannel(OpaqueAudioConverter& c, UInt32 k)
{
    if constexpr (std::is_same_v<T, double>)
        return c.outputD.data() + size_t(k) * c.outputCapacity;
    else
        return c.outputF.data() + size_t(k) * c.outputCapacity;
}
template <class T> const T* zeros(OpaqueAudioConverter& c)
{
    if constexpr (std::is_same_v<T, double>)
        return c.zerosD.data();
    else
        return c.zerosF.data();
}

void setPrePriming(OpaqueAudioConverter& c)
{
    const double inRate = c.inFormat.mSampleRate, outRate = c.outFormat.mSampleRate;
    c.preLeadingFrames = c.delayInputFrames;
    c.preDiscardFrames = static_cast<UInt32>(std::lround(c.delayInputFrames * outRate / inRate));
    constexpr double kLongestPeriod = 1 << 16; // input frames
    if (inRate != std::floor(inRate) || outRate != std::floor(outRate) || inRate > UINT32_MAX
        || outRate > UINT32_MAX)
        return;
    const auto in = std::uint64_t(inRate), out = std::uint64_t(outRate);
    const std::uint64_t g = std::gcd(in, out), inPeriod = in / g, outPeriod = out / g;
    if (double(inPeriod) > kLongestPeriod)
        return;
    const std::uint64_t periods = std::max<std::uint64_t>(1, (c.delayInputFrames + inPeriod - 1) / inPeriod);
    c.preLeadingFrames = UInt32(periods * inPeriod);
    c.preDiscardFrames = UInt32(periods * outPeriod);
}

OSStatus createResampler(OpaqueAudioConverter& c)
{
    if (c.soxr) {
        soxr_delete(c.soxr);
        c.soxr = nullptr;
    }
    if (!c.resampling)
        return noErr;
    soxr_io_spec_t io = soxr_io_spec(
        c.useDouble ? SOXR_FLOAT64_S : SOXR_FLOAT32_S, c.useDouble ? SOXR_FLOAT64_S : SOXR_FLOAT32_S);
    soxr_quality_spec_t q = soxr_quality_spec(soxrRecipeForQuality(c.quality), 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1); // never spawn threads from the render thread
    soxr_error_t err = nullptr;
    c.soxr = soxr_create(c.inFormat.mSampleRate, c.outFormat.mSampleRate, c.out.channels, &err, &io, &q, &rt);
    if (!c.soxr || err) {
        c.soxr = nullptr;
        return kAudioConverterErr_UnspecifiedError;
    }
    // The filter's delay: the least that soxr holds back once it runs steadily, read from a
    // probe fed with silence.
    c.delayInputFrames = 0;
    // The buffers first: when they cannot be had, no probe is left behind.
    constexpr size_t kProbeFrames = 1024;
    std::vector<double> inBuffer(kProbeFrames, 0.0);
    const size_t outFrames
        = size_t(std::ceil(kProbeFrames * c.outFormat.mSampleRate / c.inFormat.mSampleRate)) + 64;
    std::vector<double> outBuffer(outFrames); // large enough for either sample type
    soxr_t probe = soxr_create(c.inFormat.mSampleRate, c.outFormat.mSampleRate, 1, &err, &io, &q, &rt);
    if (probe) {
        const void* inPtrs[1] = { inBuffer.data() };
        void* outPtrs[1] = { outBuffer.data() };
        double least = -1.0;
        for (int i = 0; i < 8; ++i) {
            size_t idone = 0, odone = 0;
            soxr_process(probe, inPtrs, kProbeFrames, &idone, outPtrs, outFrames, &odone);
            const double delay = soxr_delay(probe);
            if (i >= 2 && (least < 0 || delay < least))
                least = delay;
        }
        if (least > 0)
            c.delayInputFrames
                = static_cast<UInt32>(std::ceil(least * c.inFormat.mSampleRate / c.outFormat.mSampleRate));
        soxr_delete(probe);
    }
    setPrePriming(c);
    return noErr;
}

void resetState(OpaqueAudioConverter& c)
{
    c.stagingStart = 0;
    c.stagingFrames = 0;
    c.endOfInput = false;
    c.flushed = false;
    if (c.soxr)
        soxr_clear(c.soxr);
    c.primePadding = 0;
    c.primeDiscard = c.resampling && c.primeMethod == kConverterPrimeMethod_Pre ? c.preDiscardFrames : 0;
    if (c.resampling && c.primeMethod == kConverterPrimeMethod_None)
        c.primePadding = static_cast<UInt32>(
            std::lround(double(c.delayInputFrames) * c.outFormat.mSampleRate / c.inFormat.mSampleRate));
}

bool validList(const PcmLayout& l, const AudioBufferList* list)
{
    if (!list || list->mNumberBuffers < l.bufferCount())
        return false;
    for (UInt32 b = 0; b < l.bufferCount(); ++b)
        if (!list->mBuffers[b].mData)
            return false;
    return true;
}

// Frames that every buffer of the list holds.
UInt32 framesInList(const PcmLayout& l, const AudioBufferList& list)
{
    UInt32 frames = UINT32_MAX;
    for (UInt32 b = 0; b < l.bufferCount(); ++b)
        frames = std::min(frames, list.mBuffers[b].mDataByteSize / l.bytesPerFrame);
    return frames;
}

// Asks the input procedure for up to `wanted` frames and appends them to the staging buffer.
template <class T>
OSStatus pullInput(
    OpaqueAudioConverter& c, AudioConverterComplexInputDataProc proc, void* user, UInt32 wanted)
{
    if (c.stagingFrames == 0)
        c.stagingStart = 0;
    if (c.stagingStart + c.stagingFrames + wanted > c.stagingCapacity) {
        // Move what is left to the front, then grow if still short.
        for (UInt32 k = 0; k < c.in.channels; ++k) {
            T* ch = stagingChannel<T>(c, k);
            std::memmove(ch, ch + c.stagingStart, size_t(c.stagingFrames) * sizeof(T));
        }
        c.stagingStart = 0;
        ensureStaging(c, c.stagingFrames + wanted);
    }
    AudioBufferList& list = c.inputList();
    list.mNumberBuffers = c.in.bufferCount();
    for (UInt32 b = 0; b < list.mNumberBuffers; ++b) {
        list.mBuffers[b].mNumberChannels = c.in.channelsPerBuffer();
        list.mBuffers[b].mDataByteSize = 0;
        list.mBuffers[b].mData = nullptr;
    }
    UInt32 packets = wanted;
    AudioStreamPacketDescription* descriptions = nullptr;
    OSStatus status = proc(&c, &packets, &list, &descriptions, user);
    if (status != noErr)
        return status;
    if (packets == 0) {
        c.endOfInput = true;
        return noErr;
    }
    if (!validList(c.in, &list))
        return kAudioConverterErr_InvalidInputSize;
    packets = std::min({ packets, wanted, framesInList(c.in, list) });
    if (packets == 0)
        return kAudioConverterErr_InvalidInputSize;
    T* dst[kMaxChannels];
    for (UInt32 k = 0; k < c.in.channels; ++k)
        dst[k] = stagingChannel<T>(c, k) + c.stagingStart + c.stagingFrames;
    audiotoolbox::decodePcm<T>(c.in, list, 0, packets, dst);
    c.stagingFrames += packets;
    return noErr;
}

template <class T> void mappedStaging(OpaqueAudioConverter& c, const T** channels)
{
    for (UInt32 k = 0; k < c.out.channels; ++k) {
        const SInt32 src = c.channelMap[k];
        channels[k] = src < 0 ? zeros<T>(c) : stagingChannel<T>(c, UInt32(src)) + c.stagingStart;
    }
}

UInt32 inputFramesFor(const OpaqueAudioConverter& c, UInt32 outputFrames)
{
    if (!c.resampling)
        return outputFrames;
    return static_cast<UInt32>(
        std::ceil(double(outputFrames) * c.inFormat.mSampleRate / c.outFormat.mSampleRate));
}

template <class T>
OSStatus fill(OpaqueAudioConverter& c, AudioConverterComplexInputDataProc proc, void* user, UInt32* ioFrames,
    AudioBufferList* outList)
{
    const UInt32 requested = *ioFrames;
    ensureOutput(c, requested);
    ensureStaging(c, std::max(inputFramesFor(c, requested), kInitialStagingFrames));
    UInt32 produced = 0;
    OSStatus status = noErr;
    T* outCh[kMaxChannels];
    const T* mapped[kMaxChannels];

    while (produced < requested) {
        UInt32 remaining = requested - produced;
        for (UInt32 k = 0; k < c.out.channels; ++k)
            outCh[k] = outputChannel<T>(c, k) + produced;
        if (c.primePadding > 0) {
            const UInt32 n = std::min(remaining, c.primePadding);
            for (UInt32 k = 0; k < c.out.channels; ++k)
                std::fill_n(outCh[k], n, T(0));
            c.primePadding -= n;
            produced += n;
            continue;
        }
        if (c.stagingFrames == 0 && !c.endOfInput) {
            status = pullInput<T>(c, proc, user, inputFramesFor(c, remaining));
            if (status != noErr)
                break;
            continue;
        }
        if (!c.resampling) {
            if (c.stagingFrames == 0)
                break; // end of input
            // Encoded straight from the staging: nothing else writes the output at this rate.
            const UInt32 n = std::min(remaining, c.stagingFrames);
            mappedStaging<T>(c, mapped);
            audiotoolbox::encodePcm<T>(c.out, mapped, n, *outList, produced);
            c.stagingStart += n;
            c.stagingFrames -= n;
            produced += n;
            continue;
        }
        if (c.flushed)
            break;
        size_t idone = 0, odone = 0;
        if (c.stagingFrames > 0) {
            mappedStaging<T>(c, mapped);
            soxr_process(c.soxr, static_cast<const void*>(mapped), c.stagingFrames, &idone,
                static_cast<void*>(outCh), remaining, &odone);
            c.stagingStart += UInt32(idone);
            c.stagingFrames -= UInt32(idone);
            if (idone == 0 && odone == 0)
                break; // the resampler takes nothing more now
        } else {
            // End of input: drain the filter.
            soxr_process(c.soxr, nullptr, 0, nullptr, static_cast<void*>(outCh), remaining, &odone);
            if (odone == 0)
                c.flushed = true;
        }
        if (c.primeDiscard > 0 && odone > 0) {
            // What the leading input made is the filter's warm-up, not output.
            const size_t dropped = std::min<size_t>(odone, c.primeDiscard);
            for (UInt32 k = 0; k < c.out.channels; ++k)
                std::memmove(outCh[k], outCh[k] + dropped, (odone - dropped) * sizeof(T));
            c.primeDiscard -= UInt32(dropped);
            odone -= dropped;
        }
        produced += UInt32(odone);
    }

    if (produced > 0) {
        if (c.resampling) {
            const T* encoded[kMaxChannels];
            for (UInt32 k = 0; k < c.out.channels; ++k)
                encoded[k] = outputChannel<T>(c, k);
            audiotoolbox::encodePcm<T>(c.out, encoded, produced, *outList, 0);
        }
        for (UInt32 b = 0; b < c.out.bufferCount(); ++b)
            outList->mBuffers[b].mDataByteSize = produced * c.out.bytesPerFrame;
    } else {
        for (UInt32 b = 0; b < c.out.bufferCount(); ++b)
            outList->mBuffers[b].mDataByteSize = 0;
    }
    *ioFrames = produced;
    return status;
}

template <class T>
OSStatus convertDirect(
    OpaqueAudioConverter& c, UInt32 frames, const AudioBufferList& inList, AudioBufferList& outList)
{
    UInt32 done = 0;
    const T* mapped[kMaxChannels];
    T* dst[kMaxChannels];
    while (done < frames) {
        const UInt32 n = std::min(frames - done, c.stagingCapacity);
        for (UInt32 k = 0; k < c.in.channels; ++k)
            dst[k] = stagingChannel<T>(c, k);
        audiotoolbox::decodePcm<T>(c.in, inList, done, n, dst);
        const UInt32 savedStart = c.stagingStart;
        c.stagingStart = 0;
        mappedStaging<T>(c, mapped);
        c.stagingStart = savedStart;
        audiotoolbox::encodePcm<T>(c.out, mapped, n, outList, done);
        done += n;
    }
    return noErr;
}

} // namespace

extern "C" {

OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
    const AudioStreamBasicDescription* inDestinationFormat, AudioConverterRef* outAudioConverter)
{
    if (!inSourceFormat || !inDestinationFormat || !outAudioConverter)
        return paramErr;
    *outAudioConverter = nullptr;
    PcmLayout in, out;
    if (!audiotoolbox::parsePcmLayout(*inSourceFormat, in)
        || !audiotoolbox::parsePcmLayout(*inDestinationFormat, out))
        return kAudioConverterErr_FormatNotSupported;
    auto* c = new (std::nothrow) OpaqueAudioConverter;
    if (!c)
        return memFullErr;
    c->inFormat = *inSourceFormat;
    c->outFormat = *inDestinationFormat;
    c->in = in;
    c->out = out;
    c->useDouble = in.needsDoublePrecision() || out.needsDoublePrecision();
    c->resampling = inSourceFormat->mSampleRate != inDestinationFormat->mSampleRate;
    // Rates come from files: refuse ratios no audio needs, before the filter is sized for them.
    const double ratio = inDestinationFormat->mSampleRate / inSourceFormat->mSampleRate;
    if (ratio > kMaxRateRatio || ratio < 1.0 / kMaxRateRatio) {
        delete c;
        return kAudioConverterErr_FormatNotSupported;
    }
    // By default channels map one to one; a mono source feeds every output channel.
    for (UInt32 k = 0; k < out.channels; ++k)
        c->channelMap[k] = in.channels == 1 ? 0 : (k < in.channels ? SInt32(k) : -1);
    try {
        ensureStaging(*c, kInitialStagingFrames);
        if (OSStatus s = createResampler(*c); s != noErr) {
            delete c;
            return s;
        }
        resetState(*c);
    } catch (const std::bad_alloc&) {
        if (c->soxr)
            soxr_delete(c->soxr);
        delete c;
        return memFullErr;
    }
    *outAudioConverter = c;
    return noErr;
}

OSStatus AudioConverterDispose(AudioConverterRef c)
{
    if (!c)
        return paramErr;
    if (c->soxr)
        soxr_delete(c->soxr);
    delete c;
    return noErr;
}

OSStatus AudioConverterReset(AudioConverterRef c)
{
    if (!c)
        return paramErr;
    resetState(*c);
    return noErr;
}

OSStatus AudioConverterGetPropertyInfo(
    AudioConverterRef c, AudioConverterPropertyID id, UInt32* outSize, Boolean* outWritable)
{
    if (!c)
        return paramErr;
    UInt32 size = 0;
    Boolean writable = false;
    switch (id) {
    case kAudioConverterPropertyMinimumInputBufferSize:
    case kAudioConverterPropertyMinimumOutputBufferSize:
    case kAudioConverterPropertyMaximumInputPacketSize:
    case kAudioConverterPropertyMaximumOutputPacketSize:
    case kAudioConverterPropertyCalculateInputBufferSize:
    case kAudioConverterPropertyCalculateOutputBufferSize:
        size = sizeof(UInt32);
        break;
    case kAudioConverterSampleRateConverterQuality:
    case kAudioConverterPrimeMethod:
        size = sizeof(UInt32);
        writable = true;
        break;
    case kAudioConverterPrimeInfo:
        size = sizeof(AudioConverterPrimeInfo);
        break;
    case kAudioConverterChannelMap:
        size = c->out.channels * sizeof(SInt32);
        writable = true;
        break;
    case kAudioConverterCurrentInputStreamDescription:
    case kAudioConverterCurrentOutputStreamDescription:
        size = sizeof(AudioStreamBasicDescription);
        break;
    default:
        return kAudioConverterErr_PropertyNotSupported;
    }
    if (outSize)
        *outSize = size;
    if (outWritable)
        *outWritable = writable;
    return noErr;
}

OSStatus AudioConverterGetProperty(
    AudioConverterRef c, AudioConverterPropertyID id, UInt32* ioSize, void* outData)
{
    if (!c || !ioSize || !outData)
        return paramErr;
    UInt32 size = 0;
    if (OSStatus s = AudioConverterGetPropertyInfo(c, id, &size, nullptr); s != noErr)
        return s;
    // Checked first: the size calculations read their argument from the caller's buffer.
    if (*ioSize < size)
        return kAudioConverterErr_BadPropertySizeError;
    auto copyOut = [&](const auto& value) {
        return copyPropertyOut(value, ioSize, outData, kAudioConverterErr_BadPropertySizeError);
    };
    switch (id) {
    case kAudioConverterPropertyMinimumInputBufferSize:
    case kAudioConverterPropertyMaximumInputPacketSize:
        return copyOut(c->in.bytesPerFrame);
    case kAudioConverterPropertyMinimumOutputBufferSize:
    case kAudioConverterPropertyMaximumOutputPacketSize:
        return copyOut(c->out.bytesPerFrame);
    case kAudioConverterPropertyCalculateInputBufferSize: {
        UInt32 bytes;
        std::memcpy(&bytes, outData, sizeof bytes);
        const uint64_t frames = inputFramesFor(*c, bytes / c->out.bytesPerFrame);
        return copyOut(static_cast<UInt32>(std::min<uint64_t>(frames * c->in.bytesPerFrame, UINT32_MAX)));
    }
    case kAudioConverterPropertyCalculateOutputBufferSize: {
        UInt32 bytes;
        std::memcpy(&bytes, outData, sizeof bytes);
        const UInt32 inFrames = bytes / c->in.bytesPerFrame;
        const uint64_t frames = c->resampling ? static_cast<uint64_t>(std::floor(
                                    double(inFrames) * c->outFormat.mSampleRate / c->inFormat.mSampleRate))
                                              : inFrames;
        return copyOut(static_cast<UInt32>(std::min<uint64_t>(frames * c->out.bytesPerFrame, UINT32_MAX)));
    }
    case kAudioConverterSampleRateConverterQuality:
        return copyOut(c->quality);
    case kAudioConverterPrimeMethod:
        return copyOut(c->primeMethod);
    case kAudioConverterPrimeInfo: {
        AudioConverterPrimeInfo info {};
        if (c->resampling && c->primeMethod == kConverterPrimeMethod_Pre) {
            info.leadingFrames = c->preLeadingFrames;
            info.trailingFrames = c->delayInputFrames;
        } else if (c->resampling && c->primeMethod == kConverterPrimeMethod_Normal)
            info.leadingFrames = info.trailingFrames = c->delayInputFrames;
        else if (c->resampling)
            info.trailingFrames = c->delayInputFrames;
        return copyOut(info);
    }
    case kAudioConverterChannelMap:
        return copyPropertyArrayOut(c->channelMap, c->out.channels, ioSize, outData);
    case kAudioConverterCurrentInputStreamDescription:
        return copyOut(c->inFormat);
    case kAudioConverterCurrentOutputStreamDescription:
        return copyOut(c->outFormat);
    default:
        return kAudioConverterErr_PropertyNotSupported;
    }
}

OSStatus AudioConverterSetProperty(
    AudioConverterRef c, AudioConverterPropertyID id, UInt32 size, const void* data)
{
    if (!c || !data)
        return paramErr;
    switch (id) {
    case kAudioConverterSampleRateConverterQuality: {
        if (size != sizeof(UInt32))
            return kAudioConverterErr_BadPropertySizeError;
        UInt32 q;
        std::memcpy(&q, data, sizeof q);
        if (q > kAudioConverterQuality_Max)
            return paramErr;
        const bool changes = soxrRecipeForQuality(q) != soxrRecipeForQuality(c->quality);
        c->quality = q;
        if (changes && c->resampling) {
            if (OSStatus s = createResampler(*c); s != noErr)
                return s;
            resetState(*c);
        }
        return noErr;
    }
    case kAudioConverterPrimeMethod: {
        if (size != sizeof(UInt32))
            return kAudioConverterErr_BadPropertySizeError;
        UInt32 m;
        std::memcpy(&m, data, sizeof m);
        if (m > kConverterPrimeMethod_None)
            return paramErr;
        c->primeMethod = m;
        resetState(*c);
        return noErr;
    }
    case kAudioConverterChannelMap: {
        if (size != c->out.channels * sizeof(SInt32))
            return kAudioConverterErr_BadPropertySizeError;
        SInt32 map[kMaxChannels];
        std::memcpy(map, data, size);
        for (UInt32 k = 0; k < c->out.channels; ++k)
            if (map[k] < -1 || map[k] >= SInt32(c->in.channels))
                return paramErr;
        std::memcpy(c->channelMap, map, size);
        return noErr;
    }
    case kAudioConverterPropertyMinimumInputBufferSize:
    case kAudioConverterPropertyMinimumOutputBufferSize:
    case kAudioConverterPropertyMaximumInputPacketSize:
    case kAudioConverterPropertyMaximumOutputPacketSize:
    case kAudioConverterPropertyCalculateInputBufferSize:
    case kAudioConverterPropertyCalculateOutputBufferSize:
    case kAudioConverterPrimeInfo:
    case kAudioConverterCurrentInputStreamDescription:
    case kAudioConverterCurrentOutputStreamDescription:
        return kAudioConverterErr_OperationNotSupported;
    default:
        return kAudioConverterErr_PropertyNotSupported;
    }
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef c, AudioConverterComplexInputDataProc proc,
    void* user, UInt32* ioPackets, AudioBufferList* outList,
    AudioStreamPacketDescription* /*outPacketDescription*/)
{
    if (!c || !proc || !ioPackets || !outList)
        return paramErr;
    if (!validList(c->out, outList))
        return kAudioConverterErr_InvalidOutputSize;
    // Never write past the caller's buffers.
    if (framesInList(c->out, *outList) < *ioPackets)
        return kAudioConverterErr_InvalidOutputSize;
    if (*ioPackets == 0)
        return noErr;
    try {
        return c->useDouble ? fill<double>(*c, proc, user, ioPackets, outList)
                            : fill<float>(*c, proc, user, ioPackets, outList);
    } catch (const std::bad_alloc&) {
        *ioPackets = 0;
        return memFullErr;
    }
}

OSStatus AudioConverterConvertComplexBuffer(
    AudioConverterRef c, UInt32 frames, const AudioBufferList* inList, AudioBufferList* outList)
{
    if (!c || !inList || !outList)
        return paramErr;
    if (c->resampling)
        return kAudioConverterErr_OperationNotSupported;
    if (!validList(c->in, inList) || framesInList(c->in, *inList) < frames)
        return kAudioConverterErr_InvalidInputSize;
    if (!validList(c->out, outList) || framesInList(c->out, *outList) < frames)
        return kAudioConverterErr_InvalidOutputSize;
    return c->useDouble ? convertDirect<double>(*c, frames, *inList, *outList)
                        : convertDirect<float>(*c, frames, *inList, *outList);
}

OSStatus AudioConverterConvertBuffer(
    AudioConverterRef c, UInt32 inSize, const void* inData, UInt32* ioOutSize, void* outData)
{
    if (!c || !inData || !ioOutSize || !outData)
        return paramErr;
    if (c->resampling)
        return kAudioConverterErr_OperationNotSupported;
    if (c->in.bufferCount() != 1 || c->out.bufferCount() != 1)
        return kAudioConverterErr_FormatNotSupported;
    if (inSize % c->in.bytesPerFrame != 0)
        return kAudioConverterErr_InvalidInputSize;
    const UInt32 frames = inSize / c->in.bytesPerFrame;
    if (uint64_t(frames) * c->out.bytesPerFrame > *ioOutSize)
        return kAudioConverterErr_InvalidOutputSize;
    AudioBufferList inList { 1, { { c->in.channels, inSize, const_cast<void*>(inData) } } };
    AudioBufferList outList { 1, { { c->out.channels, frames * c->out.bytesPerFrame, outData } } };
    *ioOutSize = frames * c->out.bytesPerFrame;
    return c->useDouble ? convertDirect<double>(*c, frames, inList, outList)
                        : convertDirect<float>(*c, frames, inList, outList);
}

} // extern "C"
