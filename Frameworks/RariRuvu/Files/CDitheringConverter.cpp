/*
 * Takes PCM to its output format in three stages: conversion to interleaved 32-bit integers,
 * dithering of one channel at a time, and conversion to the output description. The constructor
 * makes both audio converters, a dither for each output channel and the scratch buffers, which
 * convert then reuses. The last stage writes straight into the caller's buffer.
 */
#include "CDitheringConverter.h"

#include "AudioFileUtilities.h"
#include "CException.h"

#include "MixerAPI.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace loop
{

namespace
{

// Tries each number above prime in turn, dividing by 2 and up while the divisor's square does not
// exceed it, so the result is strictly greater: 13 passes over 14, 15 and 16 and gives 17.
UInt32 nextPrime(UInt32 prime)
{
    for (;;) {
        ++prime;
        bool divisible = false;
        for (UInt32 d = 2; d * d <= prime && !divisible; ++d)
            divisible = prime % d == 0;
        if (!divisible)
            return prime;
    }
}

} // namespace

CDitheringConverter::CDitheringConverter(const AudioStreamBasicDescription& input,
    const AudioStreamBasicDescription& output, UInt32 wordLength, UInt32 ditherMode, UInt32 maxFrames)
    : m_inputFormat(input)
    , m_outputFormat(output)
    , m_maxFrames(maxFrames)
{
    const SInt32 outputRate = SInt32(std::lrint(output.mSampleRate));
    UInt32 seed = 11;
    for (UInt32 n = 0; n < output.mChannelsPerFrame; ++n) {
        auto dither = std::make_unique<CPOWrDither>(seed);
        dither->setup(
            wordLength, ditherMode, outputRate); // a refused set-up leaves the dither at its defaults
        m_dithers.push_back(std::move(dither));
        seed = nextPrime(seed);
    }

    QZStreamFormatBuildDescription(input.mChannelsPerFrame, input.mSampleRate, kQZSamplesAreSignedInteger,
        std::endian::native == std::endian::big, true, 32, &m_intermediateFormat);
    // Multiplied in 64 bits so that the size can be checked before it is narrowed: at two channels
    // (8 bytes a frame) 268435455 frames fit, while 268435456 make 2147483648 bytes and are
    // refused.
    const SInt64 blockBytes = SInt64(maxFrames) * m_intermediateFormat.mBytesPerFrame;
    if (blockBytes > INT32_MAX)
        rurize::CParamException("Too many frames requested.").raise();
    m_intermediateBuffer = new rurize::CBuffer(SInt32(blockBytes), true);
    m_interleavedBuffer = new rurize::CBuffer(SInt32(blockBytes), true);
    m_channelBuffer = new rurize::CBuffer(SInt32(SInt64(maxFrames) * 4), true);

    OSStatus status = AudioConverterNew(&m_inputFormat, &m_intermediateFormat, &m_toIntermediate);
    if (status == noErr)
        status = AudioConverterNew(&m_intermediateFormat, &m_outputFormat, &m_toOutput);
    if (status != noErr) {
        // The destructor does not run for a constructor that throws, so the first converter has to
        // be disposed of here; the second was not made on this path.
        if (m_toIntermediate)
            AudioConverterDispose(m_toIntermediate);
        raiseStatus(status, "Could not create audio converter.");
    }
}

CDitheringConverter::~CDitheringConverter()
{
    AudioConverterDispose(m_toOutput);
    AudioConverterDispose(m_toIntermediate);
}

void CDitheringConverter::convert(const void* input, void* output, UInt32 frames)
{
    if (frames > m_maxFrames)
        rurize::CParamException("Too many frames requested.").raise();
    const UInt32 channels = m_intermediateFormat.mChannelsPerFrame;
    UInt32 intermediateBytes = frames * m_intermediateFormat.mBytesPerFrame;
    OSStatus status = AudioConverterConvertBuffer(m_toIntermediate, frames * m_inputFormat.mBytesPerFrame,
        input, &intermediateBytes, m_intermediateBuffer->getBufferPtr());
    if (status != noErr)
        raiseStatus(status, "Could not convert buffer.");

    const UInt8* intermediate = m_intermediateBuffer->getBufferPtr();
    UInt8* interleaved = m_interleavedBuffer->getBufferPtr();
    auto* channel = reinterpret_cast<SInt32*>(m_channelBuffer->getBufferPtr());
    const std::size_t frameBytes = std::size_t(channels) * 4;
    // The dither gets each channel as one contiguous run, processed in place and then interleaved
    // again. Channel c of frame f lies at byte f * frameBytes + c * 4: with two channels, channel
    // 1 of frame 3 is at byte 28.
    for (UInt32 c = 0; c < channels && c < m_dithers.size(); ++c) {
        for (UInt32 f = 0; f < frames; ++f)
            std::memcpy(&channel[f], intermediate + f * frameBytes + c * 4, 4);
        m_dithers[c]->process(channel, reinterpret_cast<UInt32*>(channel), SInt32(frames));
        for (UInt32 f = 0; f < frames; ++f)
            std::memcpy(interleaved + f * frameBytes + c * 4, &channel[f], 4);
    }

    UInt32 outputBytes = frames * m_outputFormat.mBytesPerFrame;
    status = AudioConverterConvertBuffer(
        m_toOutput, frames * m_intermediateFormat.mBytesPerFrame, interleaved, &outputBytes, output);
    if (status != noErr)
        raiseStatus(status, "Could not convert buffer.");
}

} // namespace loop
