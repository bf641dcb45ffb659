/*
 * Re-encodes pixels from one Y'CbCr matrix to the other in three layouts: 8-bit four-component,
 * 2vuy and float. Each converting process method asks matrix() for its coefficients once, and
 * returns before touching a row if there are none. Otherwise it centres chroma on zero, applies
 * the six weights and adds the centre back. The result is 0 in either case, so callers cannot tell
 * from it whether pixels were converted.
 */
#include "CJQColorMatrixConverter.h"

#include "CJQRows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Glimmard
{

namespace
{

// Values follow the member order yCb, yCr, cbCb, cbCr, crCb, crCr. The two matrices are inverses
// of each other up to rounding. Luma has an implied weight of 1, so a grey pixel passes unchanged.
constexpr CJQColorMatrixConverter::Matrix k601To709 { -0.11555, -0.207938, 1.01864, 0.114618, 0.075049,
    1.025327 };
constexpr CJQColorMatrixConverter::Matrix k709To601 { 0.099312, 0.1917, 0.989854, -0.110653, -0.072453,
    0.983398 };

} // namespace

const CJQColorMatrixConverter::Matrix* CJQColorMatrixConverter::matrix() const noexcept
{
    if (m_fromMatrix == 1 && m_toMatrix == 2)
        return &k601To709;
    if (m_fromMatrix == 2 && m_toMatrix == 1)
        return &k709To601;
    return nullptr;
}

int CJQColorMatrixConverter::process(
    std::int32_t, std::uint32_t, const void*, std::ptrdiff_t, void*, std::ptrdiff_t) const
{
    std::fprintf(stderr, "CJQColorMatrixConverter::process --  shouldn't have been here!\n");
    return 0;
}

int CJQ_YCbCr_ColorSpec::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    const Matrix* m = matrix();
    if (!m)
        return 0;
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t x = 0; x < width; ++x, s += 4, d += 4) {
            const double y = s[1], cb = s[2] - 128.0, cr = s[3] - 128.0;
            d[0] = s[0];
            // The added 0.5 turns truncation into rounding, and 128.5 also restores the chroma
            // centre. From 601 to 709, Y 100, Cb 148, Cr 128 gives 100 - 2.311 + 0.5 = 98.189 for
            // luma.
            d[1] = clampTruncate(y + m->yCb * cb + m->yCr * cr + 0.5);
            d[2] = clampTruncate(m->cbCb * cb + m->cbCr * cr + 128.5);
            d[3] = clampTruncate(m->crCb * cb + m->crCr * cr + 128.5);
        }
    });
    return 0;
}

int CJQ_2vuy_ColorSpec::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    const Matrix* m = matrix();
    if (!m || width <= 0)
        return 0;
    // Width 5 makes 3 pairs, the last of which writes only its first three bytes.
    const std::int32_t pairs = (width + 1) / 2;
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t p = 0; p < pairs; ++p, s += 4, d += 4) {
            const double cb = s[0] - 128.0, cr = s[2] - 128.0;
            // Both lumas share one chroma sample, so one shift, rounding term included, serves
            // both.
            const double shift = m->yCb * cb + m->yCr * cr + 0.5;
            const std::uint8_t y0 = s[1], y1 = s[3];
            d[0] = clampTruncate(m->cbCb * cb + m->cbCr * cr + 128.5);
            d[1] = clampTruncate(y0 + shift);
            d[2] = clampTruncate(m->crCb * cb + m->crCr * cr + 128.5);
            // The second luma of an odd last pixel's pair is not the row's.
            if (2 * p + 1 < width)
                d[3] = clampTruncate(y1 + shift);
        }
    });
    return 0;
}

int CJQ_R4fl_ColorSpec::process(std::int32_t width, std::uint32_t height, const void* src,
    std::ptrdiff_t srcRowBytes, void* dst, std::ptrdiff_t dstRowBytes) const
{
    const Matrix* m = matrix();
    if (!m)
        return 0;
    forEachRow(height, src, srcRowBytes, dst, dstRowBytes, [&](const std::uint8_t* s, std::uint8_t* d) {
        for (std::int32_t x = 0; x < width; ++x, s += 16, d += 16) {
            float in[4];
            std::memcpy(in, s, sizeof in);
            const double y = in[1], cb = in[2] - 0.5, cr = in[3] - 0.5;
            // Floats need no rounding term; alpha is copied without clamping.
            const float out[4] = { in[0], float(std::clamp(y + m->yCb * cb + m->yCr * cr, 0.0, 1.0)),
                float(std::clamp(m->cbCb * cb + m->cbCr * cr + 0.5, 0.0, 1.0)),
                float(std::clamp(m->crCb * cb + m->crCr * cr + 0.5, 0.0, 1.0)) };
            std::memcpy(d, out, sizeof out);
        }
    });
    return 0;
}

} // namespace Glimmard
