// The 16-bit host-order converters (64ARGB ↔ R4fl) against a pixel-by-pixel reference and
// against their big-endian twins.

#include "CJQ16BitConverters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Glimmard;

namespace
{

using Bytes = std::vector<std::uint8_t>;
// Number of 0xA5 bytes kept behind each converted row; a changed one reveals a store past the
// row's end.
constexpr std::size_t kGuard = 16;

// Converts one row into a destination row followed by guard bytes.
Bytes convertRow(const CJQProcessor& c, int width, const Bytes& src, std::size_t dstRowBytes)
{
    // Row and guard get the same fill, so bytes that the converter never stores to stay
    // recognisable as 0xA5.
    Bytes dst(dstRowBytes + kGuard, 0xA5);
    EXPECT_EQ(
        c.process(width, 1, src.data(), std::ptrdiff_t(src.size()), dst.data(), std::ptrdiff_t(dstRowBytes)),
        0);
    return dst;
}

// Reads the first count words and ignores what follows, such as the guard; b must hold at least
// count × 2 bytes.
std::vector<std::uint16_t> hostWords(const Bytes& b, std::size_t count)
{
    std::vector<std::uint16_t> w(count);
    std::memcpy(w.data(), b.data(), count * 2);
    return w;
}

// A row of 64ARGB pixels that spans the range, in host order.
std::vector<std::uint16_t> testPixels(int width)
{
    // The formula wraps modulo 65536, which scatters the values: the first pixel is 40503, 16447,
    // 59881, 39733. It depends on the index alone, so every run and every width starts with the
    // same pixels.
    std::vector<std::uint16_t> w(std::size_t(width) * 4);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = std::uint16_t(40503u * (i + 1) + 977u * i * i);
    return w;
}

Bytes bytesOf(const std::vector<std::uint16_t>& w)
{
    Bytes b(w.size() * 2);
    std::memcpy(b.data(), w.data(), b.size());
    return b;
}

// Exchanges the two bytes of each 16-bit word, turning host order into the opposite order.
// Applying it twice restores the input; a last unpaired byte would stay put.
Bytes byteSwapped(const Bytes& b)
{
    Bytes s(b);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        std::swap(s[i], s[i + 1]);
    return s;
}

// One R4fl pixel from one 64ARGB pixel, in double: gamma outside 2.17..2.23 raises the
// components to gamma / 2.2, 0 leaves them.
std::vector<double> referenceR4fl(const std::uint16_t* p, double gamma, bool use709)
{
    // Works on the 0..65535 scale but takes the power on 0..1, so both ends of the range stay
    // fixed. With gamma 1.8 the exponent is 0.818 and half scale rises to about 0.567 of full
    // scale.
    auto lift = [gamma](double v) {
        if (gamma <= 0.0 || (gamma >= 2.17 && gamma <= 2.23))
            return v;
        return 65535.0 * std::pow(v / 65535.0, gamma / 2.2);
    };
    // Only the colours are lifted; alpha p[0] is merely divided by 65535. The chroma bias is
    // 128/255 with no rounding half, because the result stays a floating-point value.
    const double r = lift(p[1]) / 65535.0, g = lift(p[2]) / 65535.0, b = lift(p[3]) / 65535.0;
    if (use709)
        return { p[0] / 65535.0, 0.18258594 * r + 0.61423045 * g + 0.06200781 * b,
            -0.10064453 * r - 0.3385703 * g + 0.43921486 * b + 128.0 / 255.0,
            0.43921486 * r - 0.3989414 * g - 0.04027344 * b + 128.0 / 255.0 };
    return { p[0] / 65535.0, 0.2567891 * r + 0.5041289 * g + 0.09790625 * b,
        -0.1482227 * r - 0.2909922 * g + 0.4392148 * b + 128.0 / 255.0,
        0.4392148 * r - 0.3677891 * g - 0.07142578 * b + 128.0 / 255.0 };
}

} // namespace

TEST(PixelConvertHostOrder, VideoWhiteGivesFullScale)
{
    // Full alpha, top luma of 219 and neutral chroma, each over 255. The comparison is exact, so
    // the inverse matrix must reach 65535 in every component rather than stop a step short.
    const float white[4] = { 1.0f, 219.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f };
    Bytes src(16);
    std::memcpy(src.data(), white, 16);
    for (bool use709 : { false, true }) {
        SCOPED_TRACE(use709 ? "709" : "601");
        const Bytes dst = convertRow(CJQ_R4flTo64ARGB(0.0f, use709), 1, src, 8);
        EXPECT_EQ(hostWords(dst, 4), (std::vector<std::uint16_t> { 65535, 65535, 65535, 65535 }));
    }
}

TEST(PixelConvertHostOrder, SixtyFourARGBToR4flFollowsTheReferenceAtEveryWidth)
{
    struct Case {
        float gamma;
        bool use709;
    };
    // 0.0 is what the callers construct (no table); 1.8 the built-in table; 2.4 a table of its own.
    const Case cases[]
        = { { 0.0f, false }, { 1.8f, false }, { 2.4f, false }, { 2.2f, true }, { 2.4f, true } };
    for (const Case& c : cases) {
        // Widths 1 to 9 fall on, just below and just above multiples of two, four and eight, where
        // a converter working in groups would have to treat leftover pixels separately.
        for (int width = 1; width <= 9; ++width) {
            SCOPED_TRACE("gamma " + std::to_string(c.gamma) + (c.use709 ? " 709" : " 601") + ", width "
                + std::to_string(width));
            const std::vector<std::uint16_t> pixels = testPixels(width);
            // A source pixel takes 8 bytes and an R4fl pixel 16, hence the destination row of
            // width × 16 bytes.
            const Bytes dst = convertRow(
                CJQ_64ARGBToR4fl(c.gamma, c.use709), width, bytesOf(pixels), std::size_t(width) * 16);
            for (int x = 0; x < width; ++x) {
                const std::vector<double> want
                    = referenceR4fl(&pixels[std::size_t(x) * 4], c.gamma, c.use709);
                float got[4];
                std::memcpy(got, dst.data() + x * 16, 16);
                // The tolerance is a little more than one 16-bit step, 1/65535 or about 1.5e-5,
                // leaving room for single-precision arithmetic and table lookups.
                for (int i = 0; i < 4; ++i)
                    EXPECT_NEAR(got[i], want[std::size_t(i)], 2e-5) << "pixel " << x << " value " << i;
            }
            EXPECT_EQ(Bytes(dst.end() - kGuard, dst.end()), Bytes(kGuard, 0xA5)) << "written past the row";
        }
    }
}

TEST(PixelConvertHostOrder, HostOrderAndBigEndianAgree)
{
    for (float gamma : { 0.0f, 1.8f, 2.4f }) {
        for (int width = 1; width <= 9; ++width) {
            SCOPED_TRACE("gamma " + std::to_string(gamma) + ", width " + std::to_string(width));
            const Bytes host = bytesOf(testPixels(width));
            const std::size_t floatRow = std::size_t(width) * 16, wordRow = std::size_t(width) * 8;
            // Both converters get the same pixels, the second one with the bytes of each word
            // swapped. On a little-endian machine that is the big-endian layout the second
            // converter reads.
            const Bytes fromHost = convertRow(CJQ_64ARGBToR4fl(gamma, false), width, host, floatRow);
            const Bytes fromBig
                = convertRow(CJQ_b64aToR4fl(gamma, false), width, byteSwapped(host), floatRow);
            // Compares bytes, not near values: the two paths must produce identical floats, and
            // the guards must match too.
            EXPECT_EQ(fromHost, fromBig);

            // Drops the guard, since convertRow passes the whole size of its source as the row's
            // byte count.
            const Bytes r4fl(fromHost.begin(), fromHost.begin() + std::ptrdiff_t(floatRow));
            const Bytes toHost = convertRow(CJQ_R4flTo64ARGB(gamma, false), width, r4fl, wordRow);
            const Bytes toBig = convertRow(CJQ_R4flTob64a(gamma, false), width, r4fl, wordRow);
            // Only the converted words are compared; swapping the big-endian result brings it back
            // to host order.
            EXPECT_EQ(Bytes(toHost.begin(), toHost.begin() + std::ptrdiff_t(wordRow)),
                byteSwapped(Bytes(toBig.begin(), toBig.begin() + std::ptrdiff_t(wordRow))));
            EXPECT_EQ(Bytes(toHost.end() - kGuard, toHost.end()), Bytes(kGuard, 0xA5))
                << "written past the row";
        }
    }
}

TEST(PixelConvertHostOrder, RowsKeepTheirPitches)
{
    // Two rows with padding on both sides: each row starts its pitch after the previous one.
    const int width = 3;
    // For three pixels the pitches are 32 and 80 bytes against 24 and 48 bytes of pixels. A
    // converter that took the rows as packed would read row two from byte 24, inside the zero
    // padding.
    const std::size_t srcPitch = width * 8 + 8, dstPitch = width * 16 + 32;
    Bytes src(srcPitch * 2, 0);
    const Bytes row = bytesOf(testPixels(width));
    std::memcpy(src.data(), row.data(), row.size());
    std::memcpy(src.data() + srcPitch, row.data(), row.size());
    Bytes dst(dstPitch * 2, 0xA5);
    CJQ_64ARGBToR4fl(0.0f, false)
        .process(width, 2, src.data(), std::ptrdiff_t(srcPitch), dst.data(), std::ptrdiff_t(dstPitch));
    // Equal source rows must give equal output at bytes 0 and 80.
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + width * 16),
        Bytes(dst.begin() + std::ptrdiff_t(dstPitch), dst.begin() + std::ptrdiff_t(dstPitch) + width * 16));
    // Bytes 48 to 79, between the first row's pixels and the second row, must keep their fill.
    EXPECT_EQ(Bytes(dst.begin() + width * 16, dst.begin() + std::ptrdiff_t(dstPitch)), Bytes(32, 0xA5));
}
