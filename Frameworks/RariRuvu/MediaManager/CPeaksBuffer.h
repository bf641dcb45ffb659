#pragma once
// loop::CPeaksBuffer: peaks for display: a maximum and a minimum per peak and channel, the
// value of peak p and channel c at p * channels + c.

#include "CPrivatePeaksBuffer.h"

namespace loop
{

struct PeakValue {
    float maximum = 0.0f;
    float minimum = 0.0f;
};
static_assert(sizeof(PeakValue) == 8);

class CPeaksBuffer;
using CPeaksBufferRef = rurize::CSharedObjectRef<CPeaksBuffer>;

class CPeaksBuffer : public rurize::CSharedObject
{
public:
    // All values zero.
    CPeaksBuffer(std::uint32_t peakCount, std::uint32_t channelCount);
    ~CPeaksBuffer() noexcept(false) override;

    std::uint32_t getPeakCount() const { return m_peakCount; }
    std::uint32_t getChannelCount() const { return m_channelCount; }
    const PeakValue& getPeak(std::uint32_t peak, std::uint32_t channel) const
    {
        return m_values[std::size_t(peak) * m_channelCount + channel];
    }
    void setPeak(std::uint32_t peak, std::uint32_t channel, const PeakValue& value)
    {
        m_values[std::size_t(peak) * m_channelCount + channel] = value;
    }
    const PeakValue* values() const { return m_values.data(); }
    PeakValue* values() { return m_values.data(); }

private:
    std::uint32_t m_peakCount;
    std::uint32_t m_channelCount;
    std::vector<PeakValue> m_values;
};

// The table's values for display. With interval non-zero every peak must be that long: an
// empty reference when one is not.
CPeaksBufferRef makePeaksBuffer(const CPrivatePeaksBuffer& table, std::int64_t interval);

} // namespace loop
