#pragma once
// Facts read from a movie's samples without the movie: the field order a description or a DV
// frame's header records and the data rate of a run of samples.

#include <CoreFoundation/MacTypes.h>

#include <cstddef>
#include <cstdint>

namespace rurize
{

// Field dominance everywhere: 1 progressive, 2 upper field first, 3 lower field first, 100 not
// known.

// The field dominance of a 'fiel' property (field count, detail): a count of 1 is progressive;
// details 1 and 9 put the upper field first, 6 and 14 the lower; anything else is not known.
SInt32 fieldDominanceOfFieldProperty(UInt8 fieldCount, UInt8 detail) noexcept;

// The field dominance a DV frame's header gives (2 or 3), or 100 when the frame is too short to
// hold the header bytes or does not carry the marker.
SInt32 fieldDominanceOfDVFrame(const UInt8* frame, std::size_t size) noexcept;

// Adds samples and answers the rate in bits per second. The byte total is 64-bit: 500 frames of
// uncompressed HD or UHD video overflow 32 bits.
class CDataRateTotal
{
public:
    void add(std::uint64_t bytes, std::int64_t duration) noexcept
    {
        m_bytes += bytes;
        m_duration += duration;
    }
    // 0 when no time has passed or the scale is not positive.
    std::int64_t bitsPerSecond(SInt32 timeScale) const noexcept;

private:
    std::uint64_t m_bytes = 0;
    std::int64_t m_duration = 0;
};

} // namespace rurize
