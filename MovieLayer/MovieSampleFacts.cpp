#include "MovieSampleFacts.h"

#include <cmath>

namespace rurize
{

namespace
{
// Offsets into the first DIF block sequence of a DV frame: the marker of the header pack and
// the byte whose bit 6 says which field comes first.
constexpr std::size_t kMarkerOffset = 453;
constexpr std::size_t kFieldOrderOffset = 456;
} // namespace

SInt32 fieldDominanceOfFieldProperty(UInt8 fieldCount, UInt8 detail) noexcept
{
    if (fieldCount == 0)
        return 100;
    if (fieldCount == 1)
        return 1;
    // The four details the writers use; the rest say nothing about the order.
    switch (detail) {
    case 1:
    case 9:
        return 2;
    case 6:
    case 14:
        return 3;
    default:
        return 100;
    }
}

SInt32 fieldDominanceOfDVFrame(const UInt8* frame, std::size_t size) noexcept
{
    if (!frame || size <= kFieldOrderOffset || frame[kMarkerOffset] != 'a')
        return 100;
    // Bit 6 set: the lower field comes first, as NTSC DV is recorded.
    return (frame[kFieldOrderOffset] & 0x40) ? 3 : 2;
}

std::int64_t CDataRateTotal::bitsPerSecond(SInt32 timeScale) const noexcept
{
    if (m_duration <= 0 || timeScale <= 0)
        return 0;
    // Double precision: a float holds a multi-gigabyte total only to 7 digits.
    const double seconds = double(m_duration) / double(timeScale);
    return std::int64_t(std::llround(double(m_bytes) / seconds)) * 8;
}

} // namespace rurize
