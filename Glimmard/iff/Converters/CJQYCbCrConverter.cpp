/*
 * Converts rows of four-component pixels between 8-bit ARGB, 8-bit YCbCr and float YCbCr. The two
 * colour conversions ask use709() once per call and apply that one coefficient set to the whole
 * block; the two float conversions only rescale and ignore the matrix setting. Row stepping is
 * left to forEachRow, and narrowing to bytes goes through clampTruncate, which cuts the fraction
 * off, so any rounding must already be in the value passed to it.
 */
#include "CJQYCbCrConverter.h"

#include "CJQRows.h"

#include <cstdio>
#include <cstring>

namespace Glimmard
{

namespace
{

struct Coefficients {
    float y[3], cb[3], cr[3];
};

// The luma weights sum to about 0.8588, so white gives 255 × 0.8588 = 219.0 and black 0. Each
// chroma row sums to nearly zero, so a grey leaves only the bias that process adds.
constexpr Coefficients kToYCbCr601 { { 0.2567891f, 0.5041289f, 0.09790625f },
    { -0.1482227f, -0.2909922f, 0.4392148f }, { 0.4392148f, -0.3677891f, -0.07142578f } };
constexpr Coefficients kToYCbCr709 { { 0.18258594f, 0.61423045f, 0.06200781f },
    { -0.10064453f, -0.3385703f, 0.43921486f }, { 0.43921486f, -0.3989414f, -0.04027344f } };

// R from cr, G from cb and cr, B from cb.
struct Inverse {
    float rCr, gCb, gCr, bCb;
};
constexpr Inverse kToRGB601 { 1.596027f, -0.3917617f, -0.8129688f, 2.01723f };
constexpr Inverse kToRGB709 { 1.7927423f, -0.21325f, -0.53291f, 2.1124f };

} // namespace

int CJQYCbCrConverter::process(
    std::int32_t, std::uint32_t, const void*, std::ptrdiff_t, void*, std::ptrdiff_t) const
{
    std::fprintf(stderr, "CJQYCbCrConverter::process Shouldn't have come to this method!\n");
    return 0;
}

int CJQ_ARGBToYCbCr::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    const Coefficients& k = use709() ? kToYCbCr709 : kToYCbCr601;
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t x = 0; x < width; ++x, s += 4, d += 4) {
            // All four components are read before the first store, which lets s and d be the same
            // pixel.
            const std::uint8_t a = s[0];
            const float r = s[1], g = s[2], b = s[3];
            d[0] = a;
            d[1] = clampTruncate(k.y[0] * r + k.y[1] * g + k.y[2] * b);
            // 128 centres the chroma and the extra 0.5 makes the truncation round: a grey gives
            // about 128.5, stored as 128, where a sum slightly under 128 would drop to 127.
            d[2] = clampTruncate(k.cb[0] * r + k.cb[1] * g + k.cb[2] * b + 128.5f);
            d[3] = clampTruncate(k.cr[0] * r + k.cr[1] * g + k.cr[2] * b + 128.5f);
        }
    });
    return 0;
}

int CJQ_YCbCrToARGB::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    const Inverse& k = use709() ? kToRGB709 : kToRGB601;
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t x = 0; x < width; ++x, s += 4, d += 4) {
            const std::uint8_t a = s[0];
            // Black is Y 0 here, so nothing is subtracted before scaling. With neutral chroma, Y
            // 100 becomes 116.4 and is stored as 116 in all three colours.
            const float y = 1.164383f * float(s[1]), cb = float(s[2]) - 128.0f, cr = float(s[3]) - 128.0f;
            d[0] = a;
            d[1] = clampTruncate(y + k.rCr * cr);
            d[2] = clampTruncate(y + k.gCb * cb + k.gCr * cr);
            d[3] = clampTruncate(y + k.bCb * cb);
        }
    });
    return 0;
}

int CJQ_YCbCrToR4fl::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t i = 0; i < 4 * width; ++i) {
            // Component i lands at bytes 4i to 4i+3, so with shared memory the first store would
            // already destroy source bytes 1 to 3.
            const float v = float(s[i]) * 0.0039215684f;
            std::memcpy(d + 4 * i, &v, sizeof v);
        }
    });
    return 0;
}

int CJQ_R4flToYCbCr::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
        // Forward in place is safe: byte i is written after float i (bytes 4i..4i+3) was read.
        for (std::int32_t i = 0; i < 4 * width; ++i) {
            float v;
            std::memcpy(&v, s + 4 * i, sizeof v);
            d[i] = clampTruncate(v * 255.0f + 0.5f);
        }
    });
    return 0;
}

} // namespace Glimmard
