/*
 * Reduces a peak table to the bare maximum and minimum pairs that drawing needs, keeping the order
 * of its entries.
 */
#include "CPeaksBuffer.h"

#include <algorithm>

namespace loop
{

CPeaksBuffer::CPeaksBuffer(std::uint32_t peakCount, std::uint32_t channelCount)
    : m_peakCount(peakCount)
    , m_channelCount(channelCount)
    , m_values(std::size_t(peakCount) * channelCount)
{
}

CPeaksBuffer::~CPeaksBuffer() noexcept(false) = default;

CPeaksBufferRef makePeaksBuffer(const CPrivatePeaksBuffer& table, std::int64_t interval)
{
    CPeaksBufferRef result(new CPeaksBuffer(table.getPeakCount(), table.getChannelCount()));
    const std::size_t count
        = std::min(table.entryCount(), std::size_t(table.getPeakCount()) * table.getChannelCount());
    PeakValue* out = result->values();
    for (std::size_t i = 0; i < count; ++i) {
        const PeakEntry& entry = table.entry(i);
        // One peak of another length drops the whole result, since a display at a fixed interval
        // can't place it; interval 0 skips the test.
        if (interval != 0 && entry.length != interval)
            return {};
        out[i] = { entry.maximum, entry.minimum };
    }
    return result;
}

} // namespace loop
