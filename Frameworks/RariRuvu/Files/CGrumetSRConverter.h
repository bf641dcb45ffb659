#pragma once
// loop::CGrumetSRConverter: converts a stream of interleaved PCM to another sample rate by
// linear interpolation between neighbouring input frames, one block at a time. It carries its
// read position and the block's last input frame (the history frame) to the next block: when
// upsampling, blocks join without a seam; when downsampling or at equal rates, every block after
// the first spreads over one input interval more than it holds, starting at the history frame.
//
// The caller chooses the block sizes: the output frame count is what the input block is to
// become. A block of 0 input or 0 output frames writes nothing and changes nothing. Reads never
// leave the buffers given: a position that rounding carried before input frame 0 reads the
// history frame, one past the end the last input frame.
//
// One converter per stream, one sample width per converter. Allocates nothing; no locks.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreAudio/CoreAudioTypes.h>

namespace loop
{

class CGrumetSRConverter : public rurize::CSharedObject
{
public:
    // Of the input format only the rate, the float flag and the channel count are used.
    CGrumetSRConverter(const AudioStreamBasicDescription& inputFormat, double outputRate);
    ~CGrumetSRConverter() noexcept(false) override;

    // convertFloat for float input formats, else convert16, with the format's channel count.
    void convert(const void* input, UInt32 inputFrames, void* output, UInt32 outputFrames);
    // Channel counts 1 and 2 only; any other writes nothing.
    virtual void convertFloat(
        const float* input, UInt32 inputFrames, float* output, UInt32 outputFrames, int channels);
    virtual void convert16(
        const SInt16* input, UInt32 inputFrames, SInt16* output, UInt32 outputFrames, int channels);
    // Channel channel (0 or 1) of interleaved buffers of channelCount samples a frame; the other
    // output channels are not touched. Channels 0 and 1 keep their own positions. A channel out of
    // range writes nothing. Results are rounded to nearest, ties to even.
    virtual void convertChannel16(const SInt16* input, UInt32 inputFrames, SInt16* output,
        UInt32 outputFrames, int channel, UInt32 channelCount);

private:
    template <class Sample>
    void convertBlock(const Sample* input, UInt32 inputFrames, Sample* output, UInt32 outputFrames,
        UInt32 stride, UInt32 firstChannel, UInt32 channels, UInt32 state, Sample* history);

    AudioStreamBasicDescription m_inputFormat;
    double m_outputRate;
    // The last input frame of the previous block, by sample width; per channel.
    float m_historyFloat[2] = {};
    SInt16 m_history16[2] = {};
    // Per channel for convertChannel16; the interleaved kernels use the first.
    UInt32 m_primed[2] = {};
    double m_position[2] = {};
};

using CGrumetSRConverterRef = rurize::CSharedObjectRef<CGrumetSRConverter>;

} // namespace loop
