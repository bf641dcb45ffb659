/*
 * Converts between 4-byte pixel pairs that share chroma and 4-byte pixels that each have their
 * own. Both directions read through a CJQSourceCopy made before the first write and handle an odd
 * last pixel separately.
 */
#include "CJQ2vuyConverters.h"

#include "CJQRows.h"

namespace Glimmard
{

namespace
{

// 235 becomes 219; without the test, 10 would wrap to 250.
std::uint8_t lumaWithoutOffset(std::uint8_t y) noexcept
{
    return y < 16 ? 0 : std::uint8_t(y - 16);
}

// Clamping first keeps the sum within 16..235; 250 + 16 would wrap to 10.
std::uint8_t videoLuma(std::uint8_t y) noexcept
{
    return std::uint8_t((y > 219 ? 219 : y) + 16);
}

} // namespace

int CJQ_2vuyToYCbCr::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    if (width <= 0)
        return 0;
    // Output is twice as wide as input, so in place the first pair's 8 bytes would overwrite the
    // second pair before it is read.
    const CJQSourceCopy source(height, src, srcRowBytes, dst);
    const std::int32_t pairs = (width + 1) / 2; // the last one may be partial
    forEachRow(
        height, source.rows(), srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
            for (std::int32_t p = 0; p < pairs; ++p, s += 4, d += 8) {
                const std::uint8_t cb = s[0], y0 = s[1], cr = s[2];
                // s[-2] is the previous pair's Cr; the first pair has none and uses its own.
                const std::uint8_t crPrev = p > 0 ? s[-2] : cr;
                d[0] = 255;
                d[1] = lumaWithoutOffset(y0);
                // With width 5 the third pair stops here, having written one pixel.
                if (2 * p + 1 == width) {
                    // An odd last pixel: its pair has no second luma and no chroma of its own to share.
                    d[2] = cb;
                    d[3] = crPrev;
                    break;
                }
                const std::uint8_t cbNext = p + 1 < pairs ? s[4] : cb;
                d[2] = cb;
                d[3] = std::uint8_t((cr + crPrev) >> 1);
                d[4] = 255;
                d[5] = lumaWithoutOffset(s[3]);
                d[6] = std::uint8_t((cb + cbNext) >> 1);
                d[7] = cr;
            }
        });
    return 0;
}

int CJQ_YCbCrTo2vuy::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    if (width <= 0)
        return 0;
    const CJQSourceCopy source(height, src, srcRowBytes, dst);
    forEachRow(
        height, source.rows(), srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
            for (std::int32_t x = 0; x < width; x += 2, s += 8, d += 4) {
                const std::uint8_t y0 = videoLuma(s[1]);
                d[0] = s[2];
                d[1] = y0;
                d[2] = s[3];
                // For an odd last pixel, s[5] would lie past the row's pixels.
                d[3] = x + 1 < width ? videoLuma(s[5]) : y0;
            }
        });
    return 0;
}

} // namespace Glimmard
