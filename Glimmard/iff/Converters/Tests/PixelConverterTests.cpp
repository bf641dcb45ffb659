/*
 * Runs the 8-bit, 16-bit and float pixel converters on small buffers through their common process
 * interface. Depending on the test, the result is held against literal values, a per-pixel
 * reference written in the test, a second conversion into separate memory, or the input after a
 * trip to another matrix and back. convertRow supplies a destination prefilled with 0xA5, which
 * serves both as a guard behind the row and as a mark for bytes a converter left alone. Tests of
 * in-place work bypass it and pass one buffer as source and destination. No state is shared
 * between tests, so their order doesn't matter.
 */
#include "CJQ16BitConverters.h"
#include "CJQ2vuyConverters.h"
#include "CJQByteReorder.h"
#include "CJQColorMatrixConverter.h"
#include "CJQYCbCrConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Glimmard;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Any bytes beyond a multiple of four are dropped. Given a convertRow result, the 16 guard bytes
// come out as four extra floats at the end, so callers index only the pixels they asked for.
std::vector<float> floatsOf(const Bytes& b)
{
    std::vector<float> f(b.size() / 4);
    std::memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

Bytes bytesOf(const std::vector<float>& f)
{
    Bytes b(f.size() * 4);
    std::memcpy(b.data(), f.data(), b.size());
    return b;
}

// Converts one row of width pixels into a destination row followed by guard bytes.
Bytes convertRow(const CJQProcessor& c, int width, const Bytes& src, std::size_t dstRowBytes)
{
    // The 16 extra bytes are not part of the row length passed on, so a correct conversion leaves
    // them at 0xA5.
    Bytes dst(dstRowBytes + 16, 0xA5);
    c.process(width, 1, src.data(), std::ptrdiff_t(src.size()), dst.data(), std::ptrdiff_t(dstRowBytes));
    return dst;
}

} // namespace

TEST(PixelConverters, EdgeCasesGiveTheirValues)
{
    const std::vector<float> yWhite { 1.0f, 219.0f / 255, 128.0f / 255, 128.0f / 255 };
    struct Case {
        std::string name;
        // A factory rather than an object, because the converters differ in type and constructor
        // arguments; the loop builds each one when its turn comes.
        std::function<std::unique_ptr<CJQProcessor>()> make;
        int width;
        Bytes src;
        Bytes expected; // the whole destination row
        // When set, the source buffer is also the destination, so src and expected must have the
        // same length.
        bool inPlace = false;
    };
    // In the luma cases, 3 lies under the video floor of 16 and becomes 0 while 17 becomes 1; in
    // the other direction 230 is capped at 219 and stored as 235, and 10 becomes 26. That packed
    // pair takes its chroma from the first pixel, so the second pixel's 1 and 2 vanish. Where
    // source and target matrix are equal, the expected 0xA5 bytes say that the converter must not
    // write at all.
    const Case cases[] = {
        { "RGBA to ARGB in place", [] { return std::make_unique<CJQ_RGBAToARGB>(); }, 4,
            { 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4 },
            { 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3 }, true },
        { "2vuy pair", [] { return std::make_unique<CJQ_2vuyToYCbCr>(); }, 2, { 128, 16, 128, 235 },
            { 255, 0, 128, 128, 255, 219, 128, 128 } },
        { "2vuy luma below 16", [] { return std::make_unique<CJQ_2vuyToYCbCr>(); }, 2, { 100, 3, 150, 17 },
            { 255, 0, 100, 150, 255, 1, 100, 150 } },
        { "Y 230 clamps to 235", [] { return std::make_unique<CJQ_YCbCrTo2vuy>(); }, 2,
            { 255, 230, 90, 160, 255, 10, 1, 2 }, { 90, 235, 160, 26 } },
        { "opaque white through 601", [] { return std::make_unique<CJQ_ARGBToYCbCr>(1.8f, 1); }, 1,
            { 255, 255, 255, 255 }, { 255, 219, 128, 128 } },
        { "opaque white through 709", [] { return std::make_unique<CJQ_ARGBToYCbCr>(1.8f, 2); }, 1,
            { 255, 255, 255, 255 }, { 255, 219, 128, 128 } },
        { "black keeps its alpha", [] { return std::make_unique<CJQ_ARGBToYCbCr>(1.8f, 0); }, 1,
            { 7, 0, 0, 0 }, { 7, 0, 128, 128 } },
        { "R4fl white to 8 bits", [] { return std::make_unique<CJQ_R4flToYCbCr>(1.8f, 0); }, 1,
            bytesOf(yWhite), { 255, 219, 128, 128 } },
        { "colour matrix 1 to 1", [] { return std::make_unique<CJQ_YCbCr_ColorSpec>(1, 1); }, 1,
            { 255, 50, 60, 70 }, { 0xA5, 0xA5, 0xA5, 0xA5 } },
        { "2vuy colour matrix 2 to 2", [] { return std::make_unique<CJQ_2vuy_ColorSpec>(2, 2); }, 2,
            { 50, 60, 70, 80 }, { 0xA5, 0xA5, 0xA5, 0xA5 } },
        { "grey survives 601 to 709", [] { return std::make_unique<CJQ_YCbCr_ColorSpec>(1, 2); }, 1,
            { 9, 100, 128, 128 }, { 9, 100, 128, 128 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto converter = c.make();
        Bytes row = c.src;
        if (c.inPlace) {
            converter->process(
                c.width, 1, row.data(), std::ptrdiff_t(row.size()), row.data(), std::ptrdiff_t(row.size()));
            EXPECT_EQ(row, c.expected);
            continue;
        }
        // The length of expected sets the destination row length, so each case must list the full
        // row.
        const Bytes dst = convertRow(*converter, c.width, row, c.expected.size());
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + std::ptrdiff_t(c.expected.size())), c.expected);
        EXPECT_EQ(Bytes(dst.end() - 16, dst.end()), Bytes(16, 0xA5)) << "written past the row";
    }
}

TEST(PixelConverters, SixteenBitWhiteMapsToVideoWhite)
{
    struct Case {
        float gamma;
        bool use709;
    };
    // 2.2 takes no table, 1.8 the built-in one, 1.0 a table made for the call.
    for (const Case c :
        { Case { 2.2f, false }, Case { 2.2f, true }, Case { 1.8f, false }, Case { 1.0f, true } }) {
        SCOPED_TRACE(c.gamma);
        // Every 16-bit component is 65535, whichever byte comes first.
        const Bytes white(8, 0xFF);
        const CJQ_b64aToR4fl converter(c.gamma, c.use709);
        const std::vector<float> out = floatsOf(convertRow(converter, 1, white, 16));
        EXPECT_NEAR(out[0], 1.0f, 1e-6);
        // White is 1.0 before the gamma step and 1 to any power stays 1, so the same figures hold
        // for each gamma. Luma is the sum of the weights, about 219/255, and chroma is 128/255.
        EXPECT_NEAR(out[1], 0.8588f, 1e-4);
        EXPECT_NEAR(out[2], 0.5019608f, 1e-5);
        EXPECT_NEAR(out[3], 0.5019608f, 1e-5);

        // And back: white in every component.
        const CJQ_R4flTob64a back(c.gamma, c.use709);
        const Bytes b64a
            = convertRow(back, 1, bytesOf({ 1.0f, 219.0f / 255, 128.0f / 255, 128.0f / 255 }), 8);
        EXPECT_EQ(Bytes(b64a.begin(), b64a.begin() + 8), Bytes(8, 0xFF));
    }
    // Mid grey under gamma 1.0 is darkened by the table: 0.5^(1/2.2) of the way... the other way.
    const Bytes grey { 0xFF, 0xFF, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00 };
    // Index 1 is the luma. For a grey it is the component value times the sum of the weights, and
    // that sum cancels in the ratio taken below.
    const float linear = floatsOf(convertRow(CJQ_b64aToR4fl(2.2f, false), 1, grey, 16))[1];
    const float raised = floatsOf(convertRow(CJQ_b64aToR4fl(1.0f, false), 1, grey, 16))[1];
    // Gamma 1.0 means the exponent 1/2.2, so the ratio to the unraised value v is v^(1/2.2 - 1).
    // For v near 0.5 that is about 1.46: the raised grey is the brighter one.
    EXPECT_NEAR(raised / linear, std::pow(32768.0 / 65535.0, 1.0 / 2.2 - 1.0), 1e-3);
}

// Each grouped converter against a pixel-by-pixel reference, for every width up to two groups and
// one: the last pixels are converted and nothing after the row is written.
TEST(PixelConverters, EveryWidthConvertsItsTailPixelByPixel)
{
    struct Case {
        std::string name;
        std::function<std::unique_ptr<CJQProcessor>()> make;
        int srcPixelBytes, dstPixelBytes;
        // The reference: one destination pixel from one source pixel.
        std::function<Bytes(const std::uint8_t*)> pixel;
        // Largest difference allowed per byte. The matrix cases get 1 because single and double
        // precision can fall on either side of a whole number before truncation; reordering and
        // scaling must match exactly.
        int tolerance;
    };
    // Follows the converter's arithmetic in double, including truncation after clamping and the
    // rounding half on chroma only.
    auto argbToYCbCr601 = [](const std::uint8_t* p) {
        const double r = p[1], g = p[2], b = p[3];
        auto c = [](double v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        return Bytes { p[0], c(0.2567891 * r + 0.5041289 * g + 0.09790625 * b),
            c(-0.1482227 * r - 0.2909922 * g + 0.4392148 * b + 128.5),
            c(0.4392148 * r - 0.3677891 * g - 0.07142578 * b + 128.5) };
    };
    // Indexes the source as A, Y, Cb, Cr and returns A, R, G, B; integers are promoted, so chroma
    // under 128 correctly turns negative.
    auto yCbCrToARGB709 = [](const std::uint8_t* p) {
        const double y = 1.164383 * p[1], cb = p[2] - 128.0, cr = p[3] - 128.0;
        auto c = [](double v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        return Bytes { p[0], c(y + 1.7927423 * cr), c(y - 0.21325 * cb - 0.53291 * cr), c(y + 2.1124 * cb) };
    };
    const Case cases[] = {
        { "ARGB to RGBA", [] { return std::make_unique<CJQ_ARGBToRGBA>(); }, 4, 4,
            [](const std::uint8_t* p) {
                return Bytes { p[1], p[2], p[3], p[0] };
            },
            0 },
        { "RGBA to ARGB", [] { return std::make_unique<CJQ_RGBAToARGB>(); }, 4, 4,
            [](const std::uint8_t* p) {
                return Bytes { p[3], p[0], p[1], p[2] };
            },
            0 },
        { "ARGB to YCbCr", [] { return std::make_unique<CJQ_ARGBToYCbCr>(1.8f, 1); }, 4, 4, argbToYCbCr601,
            1 },
        { "YCbCr to ARGB", [] { return std::make_unique<CJQ_YCbCrToARGB>(1.8f, 2); }, 4, 4, yCbCrToARGB709,
            1 },
        { "YCbCr to R4fl", [] { return std::make_unique<CJQ_YCbCrToR4fl>(1.8f, 0); }, 4, 16,
            [](const std::uint8_t* p) {
                const float k = 0.0039215684f; // 1/255 in single precision
                // Multiplies in single precision by the same constant as the converter. The
                // comparison is per byte with tolerance 0, and even neighbouring floats may differ
                // widely in one byte.
                return bytesOf({ p[0] * k, p[1] * k, p[2] * k, p[3] * k });
            },
            0 },
    };
    for (const Case& c : cases) {
        for (int width = 1; width <= 9; ++width) {
            SCOPED_TRACE(c.name + ", width " + std::to_string(width));
            // The step 37 is odd, so values repeat only after 256 bytes. The longest source here
            // has 36, all different, which makes a swapped or shifted component visible.
            Bytes src(std::size_t(width * c.srcPixelBytes));
            for (std::size_t i = 0; i < src.size(); ++i)
                src[i] = std::uint8_t(37 * i + 11);
            const Bytes dst = convertRow(*c.make(), width, src, std::size_t(width * c.dstPixelBytes));
            for (int x = 0; x < width; ++x) {
                const Bytes want = c.pixel(src.data() + x * c.srcPixelBytes);
                for (int i = 0; i < c.dstPixelBytes; ++i)
                    EXPECT_NEAR(dst[std::size_t(x * c.dstPixelBytes + i)], want[std::size_t(i)], c.tolerance)
                        << "pixel " << x << " byte " << i;
            }
            EXPECT_EQ(Bytes(dst.end() - 16, dst.end()), Bytes(16, 0xA5)) << "written past the row";
        }
    }
}

TEST(PixelConverters, TwoVuyTailsFollowThePairRules)
{
    for (int width = 1; width <= 9; ++width) {
        SCOPED_TRACE(width);
        // Rounds up, so an odd width still gets a full last pair: width 5 needs 3 pairs, or 12
        // bytes.
        const int pairs = (width + 1) / 2;
        Bytes yuv(std::size_t(4 * width));
        for (std::size_t i = 0; i < yuv.size(); ++i)
            yuv[i] = std::uint8_t(29 * i + 3);

        // YCbCr → 2vuy: one whole pair per two pixels, an odd last pixel filling its pair alone.
        const Bytes packed = convertRow(CJQ_YCbCrTo2vuy(), width, yuv, std::size_t(4 * pairs));
        for (int p = 0; p < pairs; ++p) {
            // Two YCbCr pixels take 8 bytes, so p0[1] and p0[5] are the pair's two lumas. With
            // width 3 the second pair has no second pixel, and its own luma is used twice.
            const std::uint8_t* p0 = &yuv[std::size_t(8 * p)];
            const std::uint8_t y1 = 2 * p + 1 < width ? p0[5] : p0[1];
            // Capping at 219 before adding 16 keeps the result within 16..235; this also means the
            // subtraction of 16 further down can't go below zero.
            auto video = [](std::uint8_t y) { return std::uint8_t(std::min(int(y), 219) + 16); };
            EXPECT_EQ(Bytes(packed.begin() + 4 * p, packed.begin() + 4 * p + 4),
                (Bytes { p0[2], video(p0[1]), p0[3], video(y1) }))
                << "pair " << p;
        }
        EXPECT_EQ(Bytes(packed.end() - 16, packed.end()), Bytes(16, 0xA5));

        // 2vuy → YCbCr: chroma shared with the neighbouring pairs.
        const Bytes unpacked = convertRow(CJQ_2vuyToYCbCr(), width, packed, std::size_t(4 * width));
        for (int x = 0; x < width; ++x) {
            const int p = x / 2;
            const std::uint8_t* q = &packed[std::size_t(4 * p)];
            // The first pair has no predecessor and uses its own Cr, so the average leaves it
            // unchanged. The last pair does the same with Cb, which also keeps the reference from
            // picking up the guard bytes.
            const std::uint8_t crPrev = p > 0 ? q[-2] : q[2];
            const std::uint8_t cbNext = 4 * (p + 1) < 4 * pairs ? q[4] : q[0];
            // An even pixel keeps its pair's Cb and averages Cr with the pair before; an odd one
            // keeps Cr and averages Cb with the pair after, rounding down. A lone last pixel takes
            // the previous Cr unaveraged. For width 3 the pairs are 61 48 90 164 and 37 24 66 24,
            // giving 255 32 61 90, then 255 148 49 90, then 255 8 37 90.
            Bytes want;
            if (x % 2 == 0 && x + 1 == width)
                want = { 255, std::uint8_t(q[1] - 16), q[0], crPrev };
            else if (x % 2 == 0)
                want = { 255, std::uint8_t(q[1] - 16), q[0], std::uint8_t((q[2] + crPrev) >> 1) };
            else
                want = { 255, std::uint8_t(q[3] - 16), std::uint8_t((q[0] + cbNext) >> 1), q[2] };
            EXPECT_EQ(Bytes(unpacked.begin() + 4 * x, unpacked.begin() + 4 * x + 4), want) << "pixel " << x;
        }
        EXPECT_EQ(Bytes(unpacked.end() - 16, unpacked.end()), Bytes(16, 0xA5));
    }
}

TEST(PixelConverters, TwoVuyConvertersWorkInPlace)
{
    const int width = 6, height = 3, rowBytes = 4 * width; // room for the YCbCr rows
    Bytes block(std::size_t(rowBytes * height));
    // Values stay within 16..235, so no luma falls below the video floor.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(16 + (53 * i) % 220);

    Bytes apart(block.size());
    CJQ_2vuyToYCbCr().process(width, height, block.data(), rowBytes, apart.data(), rowBytes);
    Bytes inPlace = block;
    // Pixels grow from 2 to 4 bytes, so a plain forward pass over shared memory would overwrite
    // pairs not yet read.
    CJQ_2vuyToYCbCr().process(width, height, inPlace.data(), rowBytes, inPlace.data(), rowBytes);
    EXPECT_EQ(inPlace, apart);

    Bytes packedApart(block.size());
    CJQ_YCbCrTo2vuy().process(width, height, apart.data(), rowBytes, packedApart.data(), rowBytes);
    CJQ_YCbCrTo2vuy().process(width, height, inPlace.data(), rowBytes, inPlace.data(), rowBytes);
    // Only the first 12 of each 24 bytes are compared: behind them the shared buffer may still
    // hold YCbCr data, while the separate one was zero-filled.
    for (int y = 0; y < height; ++y) { // the 2vuy rows fill half of each row
        const auto row = std::ptrdiff_t(y * rowBytes);
        EXPECT_EQ(Bytes(inPlace.begin() + row, inPlace.begin() + row + 2 * width),
            Bytes(packedApart.begin() + row, packedApart.begin() + row + 2 * width))
            << "row " << y;
    }
}

TEST(PixelConverters, ColourMatricesRoundTrip)
{
    // 601 → 709 → 601 on each layout comes back within two levels.
    Bytes ycbcr;
    // Two lumas with five values each of Cb and Cr, 40 to 216 in steps of 44, make 50 pixels, the
    // neutral 128 included.
    for (int y = 73; y <= 146; y += 73)
        for (int cb = 40; cb <= 216; cb += 44)
            for (int cr = 40; cr <= 216; cr += 44)
                ycbcr.insert(ycbcr.end(), { 255, std::uint8_t(y), std::uint8_t(cb), std::uint8_t(cr) });
    const int width = int(ycbcr.size() / 4);
    Bytes there = ycbcr;
    // A pitch of 0 is enough because a single row never needs the step to the next.
    CJQ_YCbCr_ColorSpec(1, 2).process(width, 1, there.data(), 0, there.data(), 0);
    // Without this check, a converter that did nothing would pass the round trip.
    EXPECT_NE(there, ycbcr);
    CJQ_YCbCr_ColorSpec(2, 1).process(width, 1, there.data(), 0, there.data(), 0);
    for (std::size_t i = 0; i < ycbcr.size(); ++i)
        EXPECT_NEAR(there[i], ycbcr[i], 2) << "byte " << i;

    Bytes packed(ycbcr.size());
    // Gives bytes from 40 to 209, away from both ends of the range.
    for (std::size_t i = 0; i < packed.size(); ++i)
        packed[i] = std::uint8_t(40 + (61 * i) % 170);
    Bytes packedThere = packed;
    CJQ_2vuy_ColorSpec(1, 2).process(width, 1, packedThere.data(), 0, packedThere.data(), 0);
    CJQ_2vuy_ColorSpec(2, 1).process(width, 1, packedThere.data(), 0, packedThere.data(), 0);
    for (std::size_t i = 0; i < packed.size(); ++i)
        EXPECT_NEAR(packedThere[i], packed[i], 2) << "byte " << i;

    std::vector<float> r4fl(ycbcr.size());
    // The same pixels as floats, so the tolerance of 2/255 below equals the two levels allowed for
    // bytes.
    for (std::size_t i = 0; i < r4fl.size(); ++i)
        r4fl[i] = ycbcr[i] / 255.0f;
    Bytes r4flThere = bytesOf(r4fl);
    CJQ_R4fl_ColorSpec(1, 2).process(width, 1, r4flThere.data(), 0, r4flThere.data(), 0);
    CJQ_R4fl_ColorSpec(2, 1).process(width, 1, r4flThere.data(), 0, r4flThere.data(), 0);
    const std::vector<float> back = floatsOf(r4flThere);
    for (std::size_t i = 0; i < r4fl.size(); ++i)
        EXPECT_NEAR(back[i], r4fl[i], 2.0 / 255) << "component " << i;
}
