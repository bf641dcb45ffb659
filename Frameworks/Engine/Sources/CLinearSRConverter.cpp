/*
 * Maps output frames to input frames by the ratio of the two rates, and mixes each output frame
 * from the input frame at or below its position and the one after it.
 */
#include "CLinearSRConverter.h"

namespace loop
{

CLinearSRConverter::CLinearSRConverter(double inputRate, double outputRate)
    : m_inputRate(inputRate)
    , m_outputRate(outputRate)
{
}

CLinearSRConverter::~CLinearSRConverter() noexcept(false) = default;

std::uint64_t CLinearSRConverter::inputRangeFor(std::uint64_t& start, std::uint64_t& count) const
{
    const std::uint64_t first = inputFrameOf(start);
    if (count == 0) { // needs nothing; start + count - 1 would wrap at 0
        start = first;
        return 0;
    }
    const std::uint64_t last = inputFrameOf(start + count - 1);
    start = first;
    // From 44100 to 48000, start 0 and count 480 end at output frame 479, which maps to input
    // frame 440, so 440 - 0 + 2 = 442 frames are needed.
    count = last - first + 2;
    return count;
}

std::uint32_t CLinearSRConverter::inputFramesNeeded(std::int32_t n) const
{
    if (n < 1)
        return 0;
    return std::uint32_t(
        inputFrameOf(m_outputPosition + std::uint64_t(std::int64_t(n)) - 1) - inputPosition() + 2);
}

std::int32_t CLinearSRConverter::convert(std::int32_t channels, const float* input, std::int32_t inputFrames,
    float* output, std::int32_t outputFrames)
{
    if (outputFrames < 1)
        return 0;
    // Taken before m_outputPosition moves, because input[0] is this frame.
    const std::uint64_t base = inputPosition();
    for (std::int32_t i = 0; i < outputFrames; ++i) {
        const double x = inputTimeOf(m_outputPosition + std::uint64_t(i));
        const auto k = std::uint64_t(x);
        const std::int64_t offset = std::int64_t(k - base);
        // Frame k + 1 is read too, so with 4 input frames offset 2 is the last usable one. The
        // position advances by the i frames made, and the next call resumes at this same output
        // frame.
        if (std::int64_t(inputFrames) <= offset + 1) {
            m_outputPosition += std::uint64_t(i);
            return i;
        }
        const float f = float(x - double(k));
        const float* frame = input + offset * channels;
        for (std::int32_t c = 0; c < channels; ++c)
            output[std::int64_t(i) * channels + c] = (1.0f - f) * frame[c] + f * frame[channels + c];
    }
    m_outputPosition += std::uint64_t(outputFrames);
    return outputFrames;
}

} // namespace loop
