/*
 * Moves the alpha byte of 4-byte pixels from one end to the other, both directions sharing one
 * template.
 */
#include "CJQByteReorder.h"

#include "CJQRows.h"

namespace Glimmard
{

namespace
{

// Moves byte `from` of each 4-byte pixel to position `to`, the others keeping their order.
template <int From, int To>
void rotate(std::int32_t width, std::uint32_t height, const void* src, std::ptrdiff_t srcRowBytes, void* dst,
    std::ptrdiff_t dstRowBytes)
{
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [width](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t x = 0; x < width; ++x, s += 4, d += 4) {
            // The whole pixel is read before any byte is written; in place, d[0] = s[1] would
            // otherwise destroy the byte that d[3] still needs.
            const std::uint8_t p[4] = { s[0], s[1], s[2], s[3] };
            // Decided at compile time: bytes 1 2 3 4 become 2 3 4 1 here, and 4 1 2 3 in the other
            // branch.
            if constexpr (From == 0) {
                d[0] = p[1], d[1] = p[2], d[2] = p[3], d[3] = p[0];
            } else {
                d[0] = p[3], d[1] = p[0], d[2] = p[1], d[3] = p[2];
            }
        }
    });
}

} // namespace

int CJQ_ARGBToRGBA::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    rotate<0, 3>(width, height, src, srcRowBytes, dst, dstRowBytes);
    return 0;
}

int CJQ_RGBAToARGB::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    rotate<3, 0>(width, height, src, srcRowBytes, dst, dstRowBytes);
    return 0;
}

} // namespace Glimmard
