// The converter: decode to planar working samples, map channels, resample with libsoxr, encode.

#include <AudioToolbox/AudioConverter.h>

#include "PcmCodec.h"
#include <CoreAudio/PropertyCopy.h>

#include <soxr.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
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
// The most input frames asked for at once: a fill of a whole file then stages a piece of it at a
// time, not a second copy of all of it.
constexpr UInt32 kMostFramesPerPull = 16384;
constexpr double kMaxRateRatio = 64.0;
// Input frames the resampler is given per call, always this many while the signal lasts: its
// buffers then go round one cycle of states, which the warm-up meets in full before any signal
// comes, so that converting never grows them.
constexpr UInt32 kBlockFrames = 64;
// Frames at the lower of the two rates that the warm-up runs through: several turns of the
// slowest of the resampler's buffers.
constexpr double kWarmUpFrames = 65536;
// The longest stretch of input frames after which the two rates meet again on whole frames;
// a new signal starts at such a meeting so that its first output frame falls on its first input
// frame.
constexpr std::uint64_t kLongestPeriod = 1 << 16;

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
//
// Rate conversion runs the resampler as one endless stream, warmed up with silence when the
// converter is made: a signal starts where that silence ends, and a reset ends the signal with
// silence enough to clear the filter's memory and starts the next one after it. At the end of
// the input, silence fed after it brings out the filter's last frames. Output made before the
// signal's first frame or after its last is dropped by its position in the stream. So nothing is
// allocated after set-up, neither by a fill nor by a reset, and the stream is only built again
// when the quality changes.
struct OpaqueAudioConverter {
    AudioStreamBasicDescription inFormat {};
    AudioStreamBasicDescription outFormat {};
    PcmLayout in;
    PcmLayout out;
    bool useDouble = false;
    bool resampling = false;
    // Equal layouts at one rate with each channel in its place: the bytes are copied as they come.
    bool copies = false;
    // Interleaved float to packed integers, each channel in its place: encoded in one pass.
    bool encodesInterleaved = false;

    UInt32 quality = kAudioConverterQuality_Medium;
    UInt32 primeMethod = kConverterPrimeMethod_Normal;
    SInt32 channelMap[kMaxChannels] = {};

    soxr_t soxr = nullptr;
    double ratio = 1.0; // output frames per input frame
    // Input and output frames of the shortest stretch over which the rates meet on whole frames;
    // 0 when they have none short enough.
    std::uint64_t inPeriod = 0;
    std::uint64_t outPeriod = 0;
    UInt32 delayInputFrames = 0; // the filter's delay, in input frames
    double holdOutputFrames = 0; // the most output the resampler keeps back after a block
    // Prime method none: the silence before the signal, in input frames and in output frames. It
    // covers all that the resampler and a part block hold back, so the converter never asks for
    // input beyond what the output it gives stands for.
    UInt32 latencyInputFrames = 0;
    UInt32 latencyOutputFrames = 0;
    // Priming before the first output: the leading input frames asked for, and the output frames
    // they make, which are dropped. The leading frames are whole periods of the two rates where
    // they have one, so the first kept output falls exactly on the first real input frame.
    UInt32 preLeadingFrames = 0;
    UInt32 preDiscardFrames = 0;

    // The resampler's stream since it was made.
    std::uint64_t fedFrames = 0; // input frames given to it
    std::uint64_t madeFrames = 0; // output frames taken from it
    std::uint64_t discardUntil = 0; // output frames before this one precede the signal
    std::uint64_t signalOutput = 0; // the output frame at the signal's first input frame
    std::uint64_t endOutput = UINT64_MAX; // once the input ended: the frame after the signal's last
    // The current signal since its start.
    std::uint64_t pulledFrames = 0; // input frames the input procedure gave
    std::uint64_t deliveredFrames = 0; // output frames given to the caller, silence included

    // Staging: decoded input not yet consumed, planar, capacity frames per channel.
    std::vector<float> stagingF;
    std::vector<double> stagingD;
    UInt32 stagingCapacity = 0;
    UInt32 stagingStart = 0;
    UInt32 stagingFrames = 0;
    // Output the resampler made that is not delivered yet, planar, fifoCapacity frames per
    // channel: room for all that one block can release.
    std::vector<float> fifoF;
    std::vector<double> fifoD;
    UInt32 fifoCapacity = 0;
    UInt32 fifoStart = 0;
    UInt32 fifoFrames = 0;
    bool resamplerFull = false; // the last call filled the fifo: more may wait inside
    // Zeros for channels the map leaves silent, and for the silence the stream is fed.
    std::vector<float> zerosF;
    std::vector<double> zerosD;

    bool endOfInput = false; // the input procedure gave 0 packets
    bool flushed = false; // every frame of the signal has been given
    UInt32 primePadding = 0; // output frames of silence still to emit (prime method none)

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

template <class T> T* stagingChannel(OpaqueAudioConverter& c, UInt32 k)
{
    if constexpr (std::is_same_v<T, double>)
        return c.stagingD.data() + size_t(k) * c.stagingCapacity;
    else
        return c.stagingF.data() + size_t(k) * c.stagingCapacity;
}
template <class T> T* fifoChannel(OpaqueAudioConverter& c, UInt32 k)
{
    if constexpr (std::is_same_v<T, double>)
        return c.fifoD.data() + size_t(k) * c.fifoCapacity;
    else
        return c.fifoF.data() + size_t(k) * c.fifoCapacity;
}
template <class T> const T* zeros(OpaqueAudioConverter& c)
{
    if constexpr (std::is_same_v<T, double>)
        return c.zerosD.data();
    else
        return c.zerosF.data();
}

template <class T> void mappedStaging(OpaqueAudioConverter& c, const T** channels)
{
    for (UInt32 k = 0; k < c.out.channels; ++k) {
        const SInt32 src = c.channelMap[k];
        channels[k] = src < 0 ? zeros<T>(c) : stagingChannel<T>(c, UInt32(src)) + c.stagingStart;
    }
}

// Whether a conversion is a copy: the same layout on both sides, the same rate, and every output
// channel taken from the input channel in its own place.
bool copiesAsIs(const OpaqueAudioConverter& c)
{
    if (c.resampling || !(c.in == c.out))
        return false;
    for (UInt32 k = 0; k < c.out.channels; ++k)
        if (c.channelMap[k] != SInt32(k))
            return false;
    return true;
}

bool encodesInOnePass(const OpaqueAudioConverter& c)
{
    if (c.resampling || c.useDouble || !audiotoolbox::encodesInterleavedFloat(c.in, c.out))
        return false;
    for (UInt32 k = 0; k < c.out.channels; ++k)
        if (c.channelMap[k] != SInt32(k))
            return false;
    return true;
}

UInt32 inputFramesFor(const OpaqueAudioConverter& c, UInt32 outputFrames)
{
    if (!c.resampling)
        return outputFrames;
    return static_cast<UInt32>(
        std::ceil(double(outputFrames) * c.inFormat.mSampleRate / c.outFormat.mSampleRate));
}

// The output frame at the same time as input frame `frame` of the stream.
std::uint64_t outputFrameAt(const OpaqueAudioConverter& c, std::uint64_t frame)
{
    if (c.inPeriod != 0)
        return frame / c.inPeriod * c.outPeriod;
    return std::uint64_t(std::llround(double(frame) * c.ratio));
}

// Gives the resampler `frames` input frames (input null: the input ended) and takes what it
// releases into the empty fifo.
template <class T> size_t resample(OpaqueAudioConverter& c, const T* const* input, size_t frames)
{
    T* outCh[kMaxChannels];
    for (UInt32 k = 0; k < c.out.channels; ++k)
        outCh[k] = fifoChannel<T>(c, k);
    size_t odone = 0;
    // No count of the input taken is asked for: the resampler then takes all of it.
    soxr_process(c.soxr, input, frames, nullptr, static_cast<void*>(outCh), c.fifoCapacity, &odone);
    if (input)
        c.fedFrames += frames;
    c.madeFrames += odone;
    c.fifoStart = 0;
    c.fifoFrames = UInt32(odone);
    c.resamplerFull = odone == c.fifoCapacity;
    return odone;
}

// Takes what the resampler made of its input so far without giving it any.
template <class T> size_t collect(OpaqueAudioConverter& c)
{
    const T* none[kMaxChannels];
    for (UInt32 k = 0; k < c.out.channels; ++k)
        none[k] = zeros<T>(c);
    return resample<T>(c, none, 0);
}

template <class T> size_t feedSilence(OpaqueAudioConverter& c, UInt32 frames)
{
    const T* silence[kMaxChannels];
    for (UInt32 k = 0; k < c.out.channels; ++k)
        silence[k] = zeros<T>(c);
    return resample<T>(c, silence, frames);
}

// Drops the fifo's frames that come before the signal's first output frame or after its last.
void discardOutsideSignal(OpaqueAudioConverter& c)
{
    const std::uint64_t front = c.madeFrames - c.fifoFrames;
    if (c.fifoFrames != 0 && front < c.discardUntil) {
        const UInt32 n = UInt32(std::min<std::uint64_t>(c.fifoFrames, c.discardUntil - front));
        c.fifoStart += n;
        c.fifoFrames -= n;
    }
    if (c.madeFrames > c.endOutput)
        c.fifoFrames -= UInt32(std::min<std::uint64_t>(c.fifoFrames, c.madeFrames - c.endOutput));
}

// Input frames of silence that clear the filter's memory of what came before.
UInt32 historyFrames(const OpaqueAudioConverter& c)
{
    return 2 * UInt32(std::ceil(c.holdOutputFrames / c.ratio)) + kBlockFrames;
}

// Starts a new signal after at least `silenceFrames` input frames of silence: the signal's first
// frame falls on a frame where the rates meet, the silence before it is fed in whole blocks and
// the rest waits in the staging. Allocates nothing.
template <class T> void startSignal(OpaqueAudioConverter& c, std::uint64_t silenceFrames)
{
    c.stagingStart = 0;
    c.stagingFrames = 0;
    c.fifoFrames = 0;
    c.endOfInput = false;
    c.flushed = false;
    c.endOutput = UINT64_MAX;
    std::uint64_t start = c.fedFrames + silenceFrames;
    if (c.inPeriod != 0)
        start = (start + c.inPeriod - 1) / c.inPeriod * c.inPeriod;
    c.signalOutput = outputFrameAt(c, start);
    c.discardUntil = c.signalOutput + (c.primeMethod == kConverterPrimeMethod_Pre ? c.preDiscardFrames : 0);
    while (c.fedFrames + kBlockFrames <= start) {
        if (c.resamplerFull)
            collect<T>(c);
        else
            feedSilence<T>(c, kBlockFrames);
        discardOutsideSignal(c);
        assert(c.fifoFrames == 0); // nothing of the signal is made before it starts
    }
    const UInt32 lead = UInt32(start - c.fedFrames);
    for (UInt32 k = 0; k < c.in.channels; ++k)
        std::fill_n(stagingChannel<T>(c, k), lead, T(0));
    c.stagingFrames = lead;
    c.pulledFrames = 0;
    c.deliveredFrames = 0;
    c.primePadding = c.primeMethod == kConverterPrimeMethod_None ? c.latencyOutputFrames : 0;
}

void setPrePriming(OpaqueAudioConverter& c)
{
    c.preLeadingFrames = c.delayInputFrames;
    c.preDiscardFrames = static_cast<UInt32>(std::lround(c.delayInputFrames * c.ratio));
    if (c.inPeriod == 0)
        return;
    const std::uint64_t periods
        = std::max<std::uint64_t>(1, (c.delayInputFrames + c.inPeriod - 1) / c.inPeriod);
    c.preLeadingFrames = UInt32(periods * c.inPeriod);
    c.preDiscardFrames = UInt32(periods * c.outPeriod);
}

void findPeriod(OpaqueAudioConverter& c)
{
    const double inRate = c.inFormat.mSampleRate, outRate = c.outFormat.mSampleRate;
    c.inPeriod = c.outPeriod = 0;
    if (inRate != std::floor(inRate) || outRate != std::floor(outRate) || inRate > UINT32_MAX
        || outRate > UINT32_MAX)
        return;
    const auto in = std::uint64_t(inRate), out = std::uint64_t(outRate);
    const std::uint64_t g = std::gcd(in, out);
    if (in / g > kLongestPeriod)
        return;
    c.inPeriod = in / g;
    c.outPeriod = out / g;
}

// Makes the resampler and warms it up with silence: its buffers reach the sizes the block
// pattern needs, and the warm-up measures the filter's delay and the most it holds back.
template <class T> OSStatus buildResampler(OpaqueAudioConverter& c)
{
    soxr_io_spec_t io = soxr_io_spec(
        c.useDouble ? SOXR_FLOAT64_S : SOXR_FLOAT32_S, c.useDouble ? SOXR_FLOAT64_S : SOXR_FLOAT32_S);
    soxr_quality_spec_t q = soxr_quality_spec(soxrRecipeForQuality(c.quality), 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1); // never spawn threads from the render thread
    soxr_error_t err = nullptr;
    c.soxr = soxr_create(c.inFormat.mSampleRate, c.outFormat.mSampleRate, c.out.channels, &err, &io, &q, &rt);
    if (!c.soxr || err) {
        if (c.soxr)
            soxr_delete(c.soxr);
        c.soxr = nullptr;
        return kAudioConverterErr_UnspecifiedError;
    }
    c.fedFrames = c.madeFrames = 0;
    c.fifoFrames = 0;
    c.resamplerFull = false;
    growVector(c.zerosF, c.zerosD, c.useDouble, kBlockFrames);
    // Room enough at first for what a block could release; sized to what it does after.
    c.fifoCapacity = UInt32(std::ceil(kBlockFrames * c.ratio)) + 4096;
    growVector(c.fifoF, c.fifoD, c.useDouble, size_t(c.fifoCapacity) * c.out.channels);

    const std::uint64_t blocks
        = std::uint64_t(std::ceil(kWarmUpFrames * std::max(1.0, 1.0 / c.ratio) / kBlockFrames));
    double hold = 0.0, leastDelay = -1.0;
    size_t largestRelease = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        size_t released = feedSilence<T>(c, kBlockFrames), more = 0;
        while (c.resamplerFull && (more = collect<T>(c)) > 0)
            released += more;
        largestRelease = std::max(largestRelease, released);
        hold = std::max(hold, double(c.fedFrames) * c.ratio - double(c.madeFrames));
        if (b >= blocks / 2) {
            const double delay = soxr_delay(c.soxr);
            if (leastDelay < 0 || delay < leastDelay)
                leastDelay = delay;
        }
    }
    c.fifoFrames = 0;
    c.holdOutputFrames = std::ceil(hold);
    c.delayInputFrames = leastDelay > 0 ? UInt32(std::ceil(leastDelay / c.ratio)) : 0;
    UInt32 latency = kBlockFrames + UInt32(std::ceil(c.holdOutputFrames / c.ratio));
    // Never a whole number of periods: the output frames it makes are then not a whole number
    // either, and every rounding of them rounds up to the same frame.
    if (c.inPeriod != 0 && latency % c.inPeriod == 0)
        ++latency;
    c.latencyInputFrames = latency;
    c.latencyOutputFrames = UInt32(std::ceil(double(latency) * c.ratio));
    // Every block after this releases no more than the warm-up saw, with a margin.
    c.fifoCapacity = UInt32(largestRelease) + 64;
    if (c.useDouble)
        c.fifoD.assign(size_t(c.fifoCapacity) * c.out.channels, 0.0);
    else
        c.fifoF.assign(size_t(c.fifoCapacity) * c.out.channels, 0.0f);
    setPrePriming(c);
    startSignal<T>(c, historyFrames(c));
    return noErr;
}

OSStatus createResampler(OpaqueAudioConverter& c)
{
    if (c.soxr) {
        soxr_delete(c.soxr);
        c.soxr = nullptr;
    }
    if (!c.resampling)
        return noErr;
    return c.useDouble ? buildResampler<double>(c) : buildResampler<float>(c);
}

// Control or render thread: ends the current signal. Allocates nothing once the converter is made.
OSStatus resetState(OpaqueAudioConverter& c)
{
    c.endOfInput = false;
    c.flushed = false;
    c.primePadding = 0;
    if (!c.resampling) {
        c.stagingStart = 0;
        c.stagingFrames = 0;
        return noErr;
    }
    if (!c.soxr)
        return createResampler(c);
    if (c.useDouble)
        startSignal<double>(c, historyFrames(c));
    else
        startSignal<float>(c, historyFrames(c));
    return noErr;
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

// Asks the input procedure for up to `wanted` frames, which it leaves in the input list: `got`
// frames, 0 at the end of the input.
OSStatus askInput(
    OpaqueAudioConverter& c, AudioConverterComplexInputDataProc proc, void* user, UInt32 wanted, UInt32& got)
{
    got = 0;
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
    got = std::min({ packets, wanted, framesInList(c.in, list) });
    return got == 0 ? OSStatus(kAudioConverterErr_InvalidInputSize) : OSStatus(noErr);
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
    UInt32 got = 0;
    if (OSStatus status = askInput(c, proc, user, wanted, got); status != noErr || got == 0)
        return status;
    T* dst[kMaxChannels];
    for (UInt32 k = 0; k < c.in.channels; ++k)
        dst[k] = stagingChannel<T>(c, k) + c.stagingStart + c.stagingFrames;
    audiotoolbox::decodePcm<T>(c.in, c.inputList(), 0, got, dst);
    c.stagingFrames += got;
    c.pulledFrames += got;
    return noErr;
}

// Equal formats: the input's bytes go straight to the output, nothing decoded or encoded.
OSStatus fillCopied(OpaqueAudioConverter& c, AudioConverterComplexInputDataProc proc, void* user,
    UInt32* ioFrames, AudioBufferList* outList)
{
    const UInt32 requested = *ioFrames;
    const UInt32 bytesPerFrame = c.out.bytesPerFrame;
    UInt32 produced = 0;
    OSStatus status = noErr;
    while (produced < requested && !c.endOfInput) {
        UInt32 got = 0;
        status = askInput(c, proc, user, requested - produced, got);
        if (status != noErr || got == 0)
            break;
        const AudioBufferList& in = c.inputList();
        for (UInt32 b = 0; b < c.out.bufferCount(); ++b)
            std::memmove(
                static_cast<unsigned char*>(outList->mBuffers[b].mData) + size_t(produced) * bytesPerFrame,
                in.mBuffers[b].mData, size_t(got) * bytesPerFrame);
        produced += got;
    }
    for (UInt32 b = 0; b < c.out.bufferCount(); ++b)
        outList->mBuffers[b].mDataByteSize = produced * bytesPerFrame;
    *ioFrames = produced;
    return status;
}

// Input frames to ask for next while `remaining` output frames are wanted: no more than the
// output delivered so far and wanted now stands for, with what the resampler and a part block
// hold back (prime method none puts silence in their place), and no more than the caller was
// told a request of this size takes.
UInt32 resampledInputRequest(const OpaqueAudioConverter& c, UInt32 remaining)
{
    double credit = 0.0;
    if (c.primeMethod == kConverterPrimeMethod_None)
        credit = c.latencyOutputFrames;
    else if (c.primeMethod == kConverterPrimeMethod_Pre)
        credit = -double(c.preDiscardFrames);
    const double target = double(c.deliveredFrames) + remaining - credit + double(kBlockFrames - 1) * c.ratio
        + c.holdOutputFrames;
    const double need = std::ceil(target / c.ratio) - double(c.pulledFrames);
    const UInt32 most = std::max(std::min(inputFramesFor(c, remaining), kMostFramesPerPull), kBlockFrames);
    return need < 1.0 ? 1u : UInt32(std::min(need, double(most)));
}

template <class T>
OSStatus fillResampled(OpaqueAudioConverter& c, AudioConverterComplexInputDataProc proc, void* user,
    UInt32* ioFrames, AudioBufferList* outList)
{
    const UInt32 requested = *ioFrames;
    UInt32 produced = 0;
    OSStatus status = noErr;
    const T* channels[kMaxChannels];
    while (produced < requested) {
        const UInt32 remaining = requested - produced;
        if (c.primePadding > 0) {
            const UInt32 n = std::min(remaining, c.primePadding);
            for (UInt32 k = 0; k < c.out.channels; ++k)
                channels[k] = nullptr; // silence
            audiotoolbox::encodePcm<T>(c.out, channels, n, *outList, produced);
            c.primePadding -= n;
            c.deliveredFrames += n;
            produced += n;
            continue;
        }
        discardOutsideSignal(c);
        if (c.fifoFrames > 0) {
            const UInt32 n = std::min(remaining, c.fifoFrames);
            for (UInt32 k = 0; k < c.out.channels; ++k)
                channels[k] = fifoChannel<T>(c, k) + c.fifoStart;
            audiotoolbox::encodePcm<T>(c.out, channels, n, *outList, produced);
            c.fifoStart += n;
            c.fifoFrames -= n;
            c.deliveredFrames += n;
            produced += n;
            continue;
        }
        if (c.flushed)
            break;
        if (c.resamplerFull) {
            collect<T>(c);
            continue;
        }
        if (c.stagingFrames >= kBlockFrames) {
            mappedStaging<T>(c, channels);
            resample<T>(c, channels, kBlockFrames);
            c.stagingStart += kBlockFrames;
            c.stagingFrames -= kBlockFrames;
            continue;
        }
        if (!c.endOfInput) {
            status = pullInput<T>(c, proc, user, resampledInputRequest(c, remaining));
            if (status != noErr)
                break;
            continue;
        }
        // The input ended: silence after it, in whole blocks, brings out the filter's last frames,
        // as many as the input stands for.
        if (c.endOutput == UINT64_MAX)
            c.endOutput = c.signalOutput + std::uint64_t(std::llround(double(c.pulledFrames) * c.ratio));
        if (c.madeFrames >= c.endOutput) {
            c.flushed = true;
            break;
        }
        if (c.stagingFrames == 0) {
            feedSilence<T>(c, kBlockFrames);
            continue;
        }
        if (c.stagingStart + kBlockFrames > c.stagingCapacity) {
            for (UInt32 k = 0; k < c.in.channels; ++k) {
                T* ch = stagingChannel<T>(c, k);
                std::memmove(ch, ch + c.stagingStart, size_t(c.stagingFrames) * sizeof(T));
            }
            c.stagingStart = 0;
        }
        for (UInt32 k = 0; k < c.in.channels; ++k)
            std::fill_n(stagingChannel<T>(c, k) + c.stagingStart + c.stagingFrames,
                kBlockFrames - c.stagingFrames, T(0));
        c.stagingFrames = kBlockFrames;
    }
    for (UInt32 b = 0; b < c.out.bufferCount(); ++b)
        outList->mBuffers[b].mDataByteSize = produced * c.out.bytesPerFrame;
    *ioFrames = produced;
    return status;
}

template <class T>
OSStatus fill(OpaqueAudioConverter& c, AudioConverterComplexInputDataProc proc, void* user, UInt32* ioFrames,
    AudioBufferList* outList)
{
    const UInt32 requested = *ioFrames;
    if (c.copies)
        return fillCopied(c, proc, user, ioFrames, outList);
    // Sized here, at the largest request: later fills of that size allocate nothing.
    ensureStaging(c,
        std::max(std::min(inputFramesFor(c, requested), kMostFramesPerPull) + 2 * kBlockFrames,
            kInitialStagingFrames));
    if (c.resampling)
        return fillResampled<T>(c, proc, user, ioFrames, outList);
    UInt32 produced = 0;
    OSStatus status = noErr;
    const T* mapped[kMaxChannels];
    while (produced < requested) {
        const UInt32 remaining = requested - produced;
        if (c.stagingFrames == 0 && !c.endOfInput) {
            status = pullInput<T>(c, proc, user, std::min(remaining, kMostFramesPerPull));
            if (status != noErr)
                break;
            continue;
        }
        if (c.stagingFrames == 0)
            break; // end of input
        // Encoded straight from the staging.
        const UInt32 n = std::min(remaining, c.stagingFrames);
        mappedStaging<T>(c, mapped);
        audiotoolbox::encodePcm<T>(c.out, mapped, n, *outList, produced);
        c.stagingStart += n;
        c.stagingFrames -= n;
        produced += n;
    }
    for (UInt32 b = 0; b < c.out.bufferCount(); ++b)
        outList->mBuffers[b].mDataByteSize = produced * c.out.bytesPerFrame;
    *ioFrames = produced;
    return status;
}

template <class T>
OSStatus convertDirect(
    OpaqueAudioConverter& c, UInt32 frames, const AudioBufferList& inList, AudioBufferList& outList)
{
    if (c.copies) {
        for (UInt32 b = 0; b < c.out.bufferCount(); ++b)
            std::memmove(
                outList.mBuffers[b].mData, inList.mBuffers[b].mData, size_t(frames) * c.out.bytesPerFrame);
        return noErr;
    }
    if (c.encodesInterleaved) {
        audiotoolbox::encodeInterleavedFloat(
            c.out, inList.mBuffers[0].mData, frames, outList.mBuffers[0].mData);
        return noErr;
    }
    const T* mapped[kMaxChannels];
    if constexpr (std::is_same_v<T, float>) {
        // Planar native float is what the staging would hold: encoded from the input itself,
        // with no copy into the staging first.
        if (c.in.isFloat && c.in.bits == 32 && !c.in.bigEndian && c.in.bytesPerFrame == 4) {
            for (UInt32 k = 0; k < c.out.channels; ++k) {
                const SInt32 src = c.channelMap[k];
                mapped[k] = src < 0 ? nullptr : static_cast<const float*>(inList.mBuffers[src].mData);
            }
            audiotoolbox::encodePcm<T>(c.out, mapped, frames, outList, 0);
            return noErr;
        }
    }
    UInt32 done = 0;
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
    c->ratio = inDestinationFormat->mSampleRate / inSourceFormat->mSampleRate;
    // Rates come from files: refuse ratios no audio needs, before the filter is sized for them.
    const double ratio = inDestinationFormat->mSampleRate / inSourceFormat->mSampleRate;
    if (ratio > kMaxRateRatio || ratio < 1.0 / kMaxRateRatio) {
        delete c;
        return kAudioConverterErr_FormatNotSupported;
    }
    // By default channels map one to one; a mono source feeds every output channel.
    for (UInt32 k = 0; k < out.channels; ++k)
        c->channelMap[k] = in.channels == 1 ? 0 : (k < in.channels ? SInt32(k) : -1);
    c->copies = copiesAsIs(*c);
    c->encodesInterleaved = encodesInOnePass(*c);
    findPeriod(*c);
    try {
        ensureStaging(*c, kInitialStagingFrames);
        if (OSStatus s = resetState(*c); s != noErr) {
            delete c;
            return s;
        }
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
    try {
        return resetState(*c);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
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
            info.trailingFrames = c->latencyInputFrames; // the silence the output starts with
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
            try {
                return createResampler(*c);
            } catch (const std::bad_alloc&) {
                return memFullErr;
            }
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
        try {
            return resetState(*c);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        }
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
        c->copies = copiesAsIs(*c);
        c->encodesInterleaved = encodesInOnePass(*c);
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
