#pragma once
// Stand-alone conversion outside any mixer. A QZPreprocessor converts a client's interleaved
// buffer from one linear-PCM format to another, optionally through an insert chain (an input
// unit fed by a converter, the chain, a converter behind it). A QZGeneratorPreprocessor renders
// a generator module, optionally through a chain, into a client format. Both render on the
// caller's thread (the graph edit lock is held for each render), one thread at a time, and work
// in slices of at most 1024 output frames without allocating per slice.

#include "QZGraphOwner.h"

#include <AudioToolbox/AudioConverter.h>
#include <AudioUnit/AudioUnit.h>

#include <memory>

class QZModule;
class QZModuleChain;

enum : UInt32 {
    kQZPreprocessorFeatureInsertsMask = 0x1,
    kQZPreprocessorFeatureTrueBypassMask = 0x2,
    kQZPreprocessorFeatureQZPPrivateStereoOptMask = 0x4,
    kQZPreprocessorFeatureQZPPrivateMultiplexEffectsMask = 0x8,
    kQZPreprocessorFeaturesAllMask = 0x3,
};

namespace qzpreprocess
{
constexpr UInt32 kSliceFrames = 1024;
// Float, native order, non-interleaved, 32 bits, at the output's channels and rate.
AudioStreamBasicDescription BuildProcessFormat(const AudioStreamBasicDescription& output);
// -50 for a format Process cannot step through (no bytes per packet or per frame).
void RequireFramedFormat(const AudioStreamBasicDescription& format);
// -50 "CheckFeatures(features)" unless every required bit is among features.
void CheckFeatures(UInt32 features, UInt32 required);
std::unique_ptr<QZModuleChain> NewInsertChain(UInt32 features);
// The converter quality for 0, 1 or 2; -50 "false" otherwise.
UInt32 ConverterQuality(UInt32 quality);
} // namespace qzpreprocess

class QZPreprocessor : public QZGraphOwner
{
public:
    QZPreprocessor();
    ~QZPreprocessor() override;

    void InitWithFeatures(UInt32 features);
    void CheckFeatures(UInt32 required) const;
    UInt32 GetFeatures() const { return mFeatures; }
    // inputChannelMap: one SInt32 per output channel, or null. May be called again: the earlier
    // converters are disposed of first.
    void SetFormats(const AudioStreamBasicDescription* inputFormat, const SInt32* inputChannelMap,
        const AudioStreamBasicDescription* outputFormat);
    void SetQuality(UInt32 quality);
    UInt32 GetExtraFrames() const;
    QZModuleChain* GetInserts() const;
    QZModule* GetInputModule() const { return mInputModule.get(); }
    // Frames of the output rate.
    UInt32 GetLatencyFrames() const { return LatencyOrTailFrames(kAudioUnitProperty_Latency); }
    UInt32 GetTailFrames() const { return LatencyOrTailFrames(kAudioUnitProperty_TailTime); }
    // Fills outputBytes of output from input; *ioInputBytes in: available, out: consumed. On an
    // error *ioInputBytes is untouched and the output partly written.
    void Process(Float64 time, const void* input, UInt32* ioInputBytes, void* output, UInt32 outputBytes);
    void Reset() override;

    AudioConverterRef GetInputConverter() const { return mInputConverter; }
    const AudioStreamBasicDescription& GetInputFormat() const { return mInputFormat; }
    const AudioStreamBasicDescription& GetOutputFormat() const { return mOutputFormat; }

private:
    static OSStatus PullFromInputHelper(AudioConverterRef converter, UInt32* ioPackets,
        AudioBufferList* buffers, AudioStreamPacketDescription** descriptions, void* refCon);
    static OSStatus PullFromChainHelper(AudioConverterRef converter, UInt32* ioPackets,
        AudioBufferList* buffers, AudioStreamPacketDescription** descriptions, void* refCon);
    static OSStatus InputRenderProc(void* refCon, AudioUnitRenderActionFlags* flags,
        const AudioTimeStamp* stamp, UInt32 bus, UInt32 frames, AudioBufferList* data);
    void SetPrimeMethod();
    void DisposeConverters();
    UInt32 LatencyOrTailFrames(UInt32 kind) const;
    bool RatesDiffer() const { return mInputFormat.mSampleRate != mOutputFormat.mSampleRate; }

    AudioStreamBasicDescription mInputFormat;
    AudioStreamBasicDescription mOutputFormat;
    AudioConverterRef mInputConverter = nullptr;
    AudioConverterRef mOutputConverter = nullptr;
    std::unique_ptr<QZModule> mInputModule;
    std::unique_ptr<QZModuleChain> mInserts;
    UInt32 mFeatures = 0;
    const Byte* mInputData = nullptr;
    UInt32 mInputBytesRemaining = 0;
    Float64 mCurrentTime = 0.0;
};

class QZGeneratorPreprocessor : public QZGraphOwner
{
public:
    QZGeneratorPreprocessor();
    ~QZGeneratorPreprocessor() override;

    // Installs the client's generator module in this owner's graph; the module stays the
    // client's, and is uninstalled when the preprocessor goes.
    void SetUp(UInt32 features, QZModule* generator);
    void SetOutputFormat(const AudioStreamBasicDescription& format);
    void CheckFeatures(UInt32 required) const;
    QZModuleChain* GetInserts() const;
    UInt32 GetLatencyFrames() const;
    UInt32 GetTailFrames() const;
    // Fills byteCount bytes at data in the output format, rendered from time on.
    void Process(Float64 time, void* data, UInt32 byteCount);
    void Reset() override;
    Float64 GetCurrentTime() const { return mCurrentTime; }
    const AudioStreamBasicDescription& GetOutputFormat() const { return mOutputFormat; }

private:
    static OSStatus PullFromChainHelper(AudioConverterRef converter, UInt32* ioPackets,
        AudioBufferList* buffers, AudioStreamPacketDescription** descriptions, void* refCon);
    UInt32 LatencyOrTailFrames(UInt32 kind) const;

    AudioStreamBasicDescription mOutputFormat;
    AudioConverterRef mOutputConverter = nullptr;
    QZModule* mGenerator = nullptr; // the client's
    std::unique_ptr<QZModuleChain> mInserts;
    UInt32 mFeatures = 0;
    Float64 mCurrentTime = 0.0;
};
