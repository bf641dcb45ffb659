#include "CGrumetSRConverter.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace loop
{

CGrumetSRConverter::CGrumetSRConverter(const AudioStreamBasicDescription& inputFormat, double outputRate)
    : m_inputFormat(inputFormat)
    , m_outputRate(outputRate)
{
}

CGrumetSRConverter::~CGrumetSRConverter() noexcept(false) = default;

void CGrumetSRConverter::convert(const void* input, UInt32 inputFrames, void* output, UInt32 outputFrames)
{
    const int channels = int(m_inputFormat.mChannelsPerFrame);
    if (m_inputFormat.mFormatFlags & kAudioFormatFlagIsFloat)
        convertFloat(static_cast<const float*>(input), inputFrames, static_cast<float*>(output), outputFrames,
            channels);
    else
        convert16(static_cast<const SInt16*>(input), inputFrames, static_cast<SInt16*>(output), outputFrames,
            channels);
}

void CGrumetSRConverter::convertFloat(
    const float* input, UInt32 inputFrames, float* output, UInt32 outputFrames, int channels)
{
    if (channels == 1 || channels == 2)
        convertBlock(input, inputFrames, output, outputFrames, UInt32(channels), 0, UInt32(channels), 0,
            m_historyFloat);
}

void CGrumetSRConverter::convert16(
    const SInt16* input, UInt32 inputFrames, SInt16* output, UInt32 outputFrames, int channels)
{
    if (channels == 1 || channels == 2)
        convertBlock(
            input, inputFrames, output, outputFrames, UInt32(channels), 0, UInt32(channels), 0, m_history16);
}

void CGrumetSRConverter::convertChannel16(const SInt16* input, UInt32 inputFrames, SInt16* output,
    UInt32 outputFrames, int channel, UInt32 channelCount)
{
    if (channel < 0 || channel > 1 || UInt32(channel) >= channelCount)
        return;
    convertBlock(input, inputFrames, output, outputFrames, channelCount, UInt32(channel), 1, UInt32(channel),
        m_history16 + channel);
}

// Positions count in input frames from input frame 0 of the block; frame -1 is the history frame.
// Before the first block of a downsampling stream nothing is primed, and the block starts at
// frame 0 without a history frame.
template <class Sample>
void CGrumetSRConverter::convertBlock(const Sample* input, UInt32 inputFrames, Sample* output,
    UInt32 outputFrames, UInt32 stride, UInt32 firstChannel, UInt32 channels, UInt32 state, Sample* history)
{
    if (inputFrames == 0 || outputFrames == 0)
        return;
    const bool upsampling = m_outputRate > m_inputFormat.mSampleRate;
    if (upsampling)
        m_primed[state] = 1;
    const UInt32 primed = m_primed[state];
    const double step = double(inputFrames + primed - (upsampling ? 1 : 0)) / double(outputFrames);
    const std::int64_t lastFrame = std::int64_t(inputFrames) - 1;

    // Rounding in the carried position may reach just before the history frame or just past the
    // last input frame: those reads take the frame at the edge.
    auto sampleAt = [&](std::int64_t frame, UInt32 c) -> double {
        if (frame < 0)
            return history[c];
        if (frame > lastFrame)
            frame = lastFrame;
        return input[std::size_t(frame) * stride + firstChannel + c];
    };

    double x = m_position[state] - primed;
    for (UInt32 n = 0; n < outputFrames; ++n) {
        const double whole = std::floor(x);
        const double t = x - whole;
        const auto frame = static_cast<std::int64_t>(whole);
        for (UInt32 c = 0; c < channels; ++c) {
            const double value = sampleAt(frame, c) * (1.0 - t) + sampleAt(frame + 1, c) * t;
            Sample& out = output[std::size_t(n) * stride + firstChannel + c];
            if constexpr (std::is_floating_point_v<Sample>)
                out = static_cast<Sample>(value);
            else
                out = static_cast<Sample>(std::nearbyint(value)); // a mean of two samples stays in range
        }
        x += step;
    }

    for (UInt32 c = 0; c < channels; ++c)
        history[c] = input[std::size_t(lastFrame) * stride + firstChannel + c];
    m_primed[state] = 1;
    m_position[state] = x - double(inputFrames) + (upsampling ? 1.0 : 0.0);
}

} // namespace loop
