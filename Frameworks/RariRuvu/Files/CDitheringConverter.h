#pragma once
// loop::CDitheringConverter: converts blocks of interleaved PCM from one description to another
// with the same channel count, reducing the word length of every channel with its own dither
// (CPOWrDither) between two format conversions, through 32-bit integer samples.
//
// Channel n's dither is seeded with the n-th prime from 11 on (11, 13, 17, ... 37, 41, ...), so
// every converter of a given channel count dithers alike. The dithers keep their noise-shaping
// state between calls: consecutive blocks of one stream go through one converter, in order.
// Owned by whoever makes it; one thread at a time.

#include "CBuffer.h"
#include "CPOWrDither.h"

#include <AudioToolbox/AudioConverter.h>

#include <memory>
#include <vector>

namespace loop
{

class CDitheringConverter
{
public:
    // wordLength and ditherMode as CPOWrDither::setup takes them, at the output's rate rounded to
    // an integer. Every buffer is made here, for maxFrames frames. A converter that cannot be made
    // throws type 1 with its status and "error: Could not create audio converter.".
    CDitheringConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
        UInt32 wordLength, UInt32 ditherMode, UInt32 maxFrames);
    ~CDitheringConverter();
    CDitheringConverter(const CDitheringConverter&) = delete;
    CDitheringConverter& operator=(const CDitheringConverter&) = delete;

    // frames frames of the input description into the output description. More than maxFrames:
    // CParamException "Too many frames requested."; a failed conversion: type 1 with its status
    // and "error: Could not convert buffer.". Allocates nothing.
    void convert(const void* input, void* output, UInt32 frames);

private:
    std::vector<std::unique_ptr<CPOWrDither>> m_dithers;
    AudioStreamBasicDescription m_inputFormat;
    AudioStreamBasicDescription m_outputFormat;
    AudioStreamBasicDescription m_intermediateFormat {};
    UInt32 m_maxFrames;
    rurize::CBufferRef m_intermediateBuffer;
    rurize::CBufferRef m_interleavedBuffer;
    rurize::CBufferRef m_channelBuffer;
    AudioConverterRef m_toIntermediate = nullptr;
    AudioConverterRef m_toOutput = nullptr;
};

} // namespace loop
