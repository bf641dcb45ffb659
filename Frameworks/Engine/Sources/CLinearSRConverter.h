#pragma once
// loop::CLinearSRConverter: converts interleaved float audio between two sample rates by linear
// interpolation between neighbouring input frames, block by block, keeping its output position.
// It also tells a caller which input frames a range of output frames needs. Positions and indices
// are 64-bit, so a stream may run for any length. One thread at a time; no allocation.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <cstdint>

namespace loop
{

class CLinearSRConverter : public rurize::CSharedObject
{
public:
    CLinearSRConverter(double inputRate, double outputRate);
    ~CLinearSRConverter() noexcept(false) override;

    // Turns the output range [start, start + count) into the input range it needs (the frame
    // after the last one included); returns the new count (0 for an empty range).
    std::uint64_t inputRangeFor(std::uint64_t& start, std::uint64_t& count) const;
    // The input frame of the current output position.
    std::uint64_t inputPosition() const { return inputFrameOf(m_outputPosition); }
    // Input frames from inputPosition() that the next n output frames need (0 when n < 1).
    std::uint32_t inputFramesNeeded(std::int32_t n) const;
    // Converts up to outputFrames frames from input, which starts at inputPosition(); stops early
    // when the input runs out. Returns the frames made; the position advances by them.
    std::int32_t convert(std::int32_t channels, const float* input, std::int32_t inputFrames, float* output,
        std::int32_t outputFrames);

    std::uint64_t outputPosition() const { return m_outputPosition; }
    // Moves the stream to an output frame (a seek); the next input starts at inputPosition().
    void setOutputPosition(std::uint64_t frame) { m_outputPosition = frame; }

private:
    // One expression for every position-to-input mapping, so that the first frame of a call
    // never maps below inputPosition().
    double inputTimeOf(std::uint64_t outputFrame) const
    {
        return double(outputFrame) * m_inputRate / m_outputRate;
    }
    std::uint64_t inputFrameOf(std::uint64_t outputFrame) const
    {
        return std::uint64_t(inputTimeOf(outputFrame));
    }

    std::uint64_t m_outputPosition = 0;
    double m_inputRate;
    double m_outputRate;
};

using CLinearSRConverterRef = rurize::CSharedObjectRef<CLinearSRConverter>;

} // namespace loop
