// Copying, cropping and scaling render buffers into one another.

#include "CBuffer.h"
#include "CException.h"
#include "CRenderBuffer.h"
#include "PixelOperations.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace rurize;

namespace
{

using Bytes = std::vector<UInt8>;

// Copies whole rows, padding included, so two results compare equal only if the bytes between rows
// agree as well.
Bytes pixelsOf(const CRenderBufferRef& buffer)
{
    const UInt8* p = buffer->getBaseAddress();
    return Bytes(p, p + std::size_t(buffer->getInfo().m_rowBytes) * std::size_t(buffer->getInfo().m_height));
}

// A '2vuy' buffer of one colour: Cb, Y', Cr per pair.
CRenderBufferRef flat2vuy(SInt32 width, SInt32 height, UInt8 cb, UInt8 y, UInt8 cr)
{
    // create() takes height before width, the reverse of this helper. A row size of 0 leaves the
    // choice to the record, so rows may be padded and must be stepped by m_rowBytes.
    CRenderBufferRef buffer = CRenderBuffer::create('2vuy', height, width, 0);
    for (SInt32 row = 0; row < height; ++row) {
        UInt8* p = buffer->getBaseAddress() + std::size_t(row) * std::size_t(buffer->getInfo().m_rowBytes);
        // Rounds an odd width up to a whole pair: 7 pixels would give 4 pairs, 16 bytes, so the
        // row must have room for the extra half pair.
        for (SInt32 pair = 0; pair < (width + 1) / 2; ++pair)
            p[4 * pair] = cb, p[4 * pair + 1] = y, p[4 * pair + 2] = cr, p[4 * pair + 3] = y;
    }
    return buffer;
}

// A buffer over storage followed by guard bytes.
struct Guarded {
    CBufferRef storage;
    CRenderBufferRef buffer;
    std::size_t size;
    static constexpr std::size_t kGuard = 256;
    Guarded(UInt32 format, SInt32 width, SInt32 height, UInt8 fill)
    {
        // The record is built first because its default row bytes decide where the pixels end and
        // the guard begins. The buffer then lies over storage 256 bytes longer than it needs, so
        // an overrun lands in the guard bytes.
        const CRenderBufferInfo info(format, height, width);
        size = std::size_t(info.m_rowBytes) * std::size_t(height);
        storage = new CBuffer(SInt32(size + kGuard), false);
        std::memset(storage->getBufferPtr(), fill, size);
        std::memset(storage->getBufferPtr() + size, 0xA5, kGuard);
        buffer = CRenderBuffer::create(info, storage);
    }
    bool guardIntact() const
    {
        const UInt8* g = storage->getBufferPtr() + size;
        return Bytes(g, g + kGuard) == Bytes(kGuard, 0xA5);
    }
};

// Returns 0 when f throws nothing. An exception of another class than CException is not caught
// here and fails the running test.
int exceptionType(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CException& e) {
        return e.getType();
    }
    return 0;
}

} // namespace

TEST(RenderBufferCopying, CopyFromTakesThePathOfItsFormats)
{
    struct Case {
        std::string name;
        std::function<void()> check;
    };
    // The third argument of copyFrom gives insets from the destination's edges, not a rectangle;
    // the second does the same for the source, and null means no insets.
    const Case cases[] = {
        { "equal records copy byte-exact",
            [] {
                CRenderBufferRef src = flat2vuy(10, 4, 90, 100, 160);
                // Offsets run from 0 to 57, past the 20 pixel bytes of the first row, so the copy
                // is not checked on a uniform picture alone.
                for (int i = 0; i < 20; ++i)
                    src->getBaseAddress()[i * 3] = UInt8(i * 11);
                CRenderBufferRef dst = flat2vuy(10, 4, 0, 0, 0);
                dst->copyFrom(src, nullptr, nullptr);
                EXPECT_EQ(pixelsOf(dst), pixelsOf(src));
                // No sequence may exist afterwards: equal records take the direct copy, without
                // the decompression path.
                EXPECT_FALSE(dst->decompressionSequence());
            } },
        { "2vuy of another size goes through a sequence, begun once",
            [] {
                CRenderBufferRef src = flat2vuy(32, 16, 90, 120, 170);
                CRenderBufferRef dst = flat2vuy(16, 8, 128, 16, 128);
                // An all-zero margin rectangle and a null one have to mean the same. If they did
                // not, the second copy would begin another sequence and the count below would be
                // 2.
                const CRect none;
                dst->copyFrom(src, &none, nullptr);
                dst->copyFrom(src, nullptr, nullptr);
                ASSERT_TRUE(dst->decompressionSequence());
                EXPECT_EQ(dst->decompressionSequence()->beginCount(), 1u);
                const Bytes out = pixelsOf(dst);
                // Steps through the storage pair by pair without skipping padding, which works
                // because 16 pixels of two bytes fill a 32-byte row. The tolerance of 2 leaves
                // room for rounding in the conversions.
                for (std::size_t i = 0; i < out.size(); i += 4) {
                    EXPECT_NEAR(out[i], 90, 2) << i;
                    EXPECT_NEAR(out[i + 1], 120, 2) << i;
                    EXPECT_NEAR(out[i + 2], 170, 2) << i;
                }
                // A source of another size begins a new one.
                dst->copyFrom(flat2vuy(64, 32, 90, 120, 170), nullptr, nullptr);
                EXPECT_EQ(dst->decompressionSequence()->beginCount(), 2u);
            } },
        { "r408 into a 2vuy margin keeps the outside",
            [] {
                CRenderBufferRef dst = CRenderBuffer::create('2vuy', 8, 12, 0);
                // Here x counts bytes, 24 for 12 pixels. Odd bytes are luma and rise by column
                // from 68 to 244; even bytes are chroma and rise by row from 100 to 128, so a
                // shifted row or column shows up.
                for (SInt32 y = 0; y < 8; ++y)
                    for (SInt32 x = 0; x < 24; ++x)
                        dst->getBaseAddress()[y * dst->getInfo().m_rowBytes + x]
                            = UInt8(x % 2 ? 60 + 8 * x : 100 + y * 4);
                const Bytes before = pixelsOf(dst);
                // One round of conversion is what the outside may change by.
                CRenderBufferRef hub = CRenderBuffer::create('r408', 8, 12, 0);
                const SInt32 rowBytes = dst->getInfo().m_rowBytes;
                convert2vuyToR408(
                    dst->getBaseAddress(), hub->getBaseAddress(), 12, 8, rowBytes, hub->getInfo().m_rowBytes);
                // Sized and strided like the destination, so one offset addresses the same pixel
                // in both arrays when they are compared below.
                Bytes once(before.size());
                convertR408To2vuy(
                    hub->getBaseAddress(), once.data(), 12, 8, hub->getInfo().m_rowBytes, rowBytes);

                CRenderBufferRef src = CRenderBuffer::create('r408', 4, 4, 0);
                for (std::size_t i = 0; i < 16; ++i) {
                    UInt8* p = src->getBaseAddress() + (i / 4) * std::size_t(src->getInfo().m_rowBytes)
                        + 4 * (i % 4);
                    // The order is alpha, Y', Cb, Cr. Luma in 'r408' has no offset of 16, so 150
                    // here must arrive as 166 in '2vuy'.
                    p[0] = 255, p[1] = 150, p[2] = 70, p[3] = 200;
                }
                // Left 4, top 2, right 4, bottom 2 of a 12 × 8 frame leave a 4 × 4 rectangle at
                // (4, 2). That is the source's own size, so nothing is scaled and the luma inside
                // can be compared exactly.
                const CRect margins(4, 2, 4, 2);
                dst->copyFrom(src, nullptr, &margins);
                const Bytes after = pixelsOf(dst);
                for (SInt32 y = 0; y < 8; ++y)
                    for (SInt32 x = 0; x < 12; ++x) {
                        const bool inside = x >= 4 && x < 8 && y >= 2 && y < 6;
                        const std::size_t at = std::size_t(y * rowBytes + 2 * x);
                        if (inside) {
                            EXPECT_EQ(after[at + 1], 150 + 16) << x << "," << y;
                        } else {
                            EXPECT_NEAR(after[at + 1], once[at + 1], 1) << x << "," << y;
                            EXPECT_NEAR(after[at], once[at], 1) << x << "," << y;
                        }
                    }
            } },
        { "2vuy with margins into 2vuy touches only the rectangle's rows",
            [] {
                CRenderBufferRef src = flat2vuy(8, 8, 60, 200, 190);
                CRenderBufferRef dst = flat2vuy(8, 8, 128, 40, 128);
                // A top inset of 4 squeezes the 8 source rows into rows 4 to 7; rows 0 to 3 must
                // keep their luma of 40.
                const CRect margins(0, 4, 0, 0);
                dst->copyFrom(src, nullptr, &margins);
                const Bytes out = pixelsOf(dst);
                // Byte 5 of a row is the luma of pixel 2: two bytes a pixel, chroma first.
                for (SInt32 y = 0; y < 8; ++y)
                    EXPECT_EQ(out[std::size_t(y * dst->getInfo().m_rowBytes + 5)], y < 4 ? 40 : 200) << y;
            } },
        { "2vuy into r4fl",
            [] {
                CRenderBufferRef src = flat2vuy(8, 4, 128, 235, 128);
                CRenderBufferRef dst = CRenderBuffer::create('r4fl', 4, 8, 0);
                dst->copyFrom(src, nullptr, nullptr);
                float pixel[4];
                // Pixel 5 of the first row, at 16 bytes a pixel. Luma 235 loses its offset of 16
                // and becomes 219/255, about 0.859, while chroma keeps its code: 128/255.
                std::memcpy(pixel, dst->getBaseAddress() + 16 * 5, sizeof pixel);
                EXPECT_NEAR(pixel[1], 219.0f / 255, 1e-3);
                EXPECT_NEAR(pixel[2], 128.0f / 255, 1e-3);
            } },
        { "drawScaled refuses what Quartz cannot draw",
            [] {
                // Float buffers are refused with type 8 when the last flag is false; with both
                // flags true, SmallerDestinationIsNeverWrittenPast draws them. Mixed formats and
                // '2vuy' are refused with type 1 even then.
                CRenderBufferRef floats = CRenderBuffer::create('r4fl', 4, 4, 0);
                EXPECT_EQ(
                    exceptionType([&] { floats->drawScaled(floats, nullptr, nullptr, true, false); }), 8);
                CRenderBufferRef argb = CRenderBuffer::create(32, 4, 4, 0);
                CRenderBufferRef r408 = CRenderBuffer::create('r408', 4, 4, 0);
                EXPECT_EQ(exceptionType([&] { argb->drawScaled(r408, nullptr, nullptr, true, true); }), 1);
                CRenderBufferRef packed = CRenderBuffer::create('2vuy', 4, 4, 0);
                EXPECT_EQ(
                    exceptionType([&] { packed->drawScaled(packed, nullptr, nullptr, true, true); }), 1);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT returns from its own lambda only, so the remaining cases still run.
        c.check();
    }
}

// Odd left edges on either side keep each chroma byte in its own place.
TEST(RenderBufferCopying, Scale2vuyKeepsChromaInPlace)
{
    struct Case {
        SInt16 srcLeft, dstLeft;
    };
    // The destination is 9 pixels wide, so one of its ends always splits a chroma pair. With { 3,
    // 5 }, source columns 3 to 18 go to columns 5 to 13: column 5 must receive Cr 200 and column 6
    // Cb 70. Taking chroma by its position in the rectangle instead of the row would swap the two.
    for (const Case c : { Case { 0, 0 }, Case { 1, 0 }, Case { 0, 3 }, Case { 3, 5 } }) {
        SCOPED_TRACE(testing::Message() << c.srcLeft << " to " << c.dstLeft);
        CRenderBufferRef src = flat2vuy(24, 8, 70, 150, 200);
        CRenderBufferRef dst = flat2vuy(24, 8, 1, 2, 3);
        const CRect srcRect(c.srcLeft, 0, SInt16(c.srcLeft + 16), 8);
        const CRect dstRect(c.dstLeft, 2, SInt16(c.dstLeft + 9), 6);
        dst->scale2vuy(src, &srcRect, &dstRect);
        const Bytes out = pixelsOf(dst);
        for (SInt32 y = 0; y < 8; ++y)
            for (SInt32 x = 0; x < 24; ++x) {
                const std::size_t at = std::size_t(y * dst->getInfo().m_rowBytes + 2 * x);
                const bool inside = y >= 2 && y < 6 && x >= c.dstLeft && x < c.dstLeft + 9;
                // Luma belongs to a single pixel, so it is checked outside the rectangle too,
                // where it must still be 2.
                EXPECT_EQ(out[at + 1], inside ? 150 : 2) << x << "," << y;
                // The chroma byte of a pixel: Cb for even, Cr for odd.
                const UInt8 chroma = out[at];
                if (inside) {
                    EXPECT_EQ(chroma, x % 2 ? 200 : 70) << x << "," << y;
                }
            }
    }
}

TEST(RenderBufferCopying, SmallerDestinationIsNeverWrittenPast)
{
    struct Case {
        std::string name;
        UInt32 format;
        std::function<void(const CRenderBufferRef& dst)> draw;
    };
    // Sticks out on all four sides of the 7 × 5 destination, so the drawing code has to clip at
    // negative coordinates as well as at the far edges. The lambdas hold it by reference, so it
    // must outlive the loop below.
    const CRect beyond(-3, -3, 40, 40);
    const Case cases[] = {
        { "drawScaled r408", 'r408',
            [&](const CRenderBufferRef& dst) {
                CRenderBufferRef src = CRenderBuffer::create('r408', 20, 20, 0);
                std::memset(src->getBaseAddress(), 0x40, pixelsOf(src).size());
                dst->drawScaled(src, nullptr, &beyond, true, true);
            } },
        { "drawScaled r4fl", 'r4fl',
            [&](const CRenderBufferRef& dst) {
                CRenderBufferRef src = CRenderBuffer::create('r4fl', 20, 20, 0);
                std::memset(src->getBaseAddress(), 0, pixelsOf(src).size());
                dst->drawScaled(src, nullptr, &beyond, true, true);
            } },
        { "scale2vuy", '2vuy',
            [&](const CRenderBufferRef& dst) {
                dst->scale2vuy(flat2vuy(20, 20, 1, 2, 3), nullptr, &beyond);
            } },
        { "copyFrom 2vuy through r408", '2vuy',
            [&](const CRenderBufferRef& dst) {
                const CRect margins(1, 1, 1, 1);
                dst->copyFrom(flat2vuy(20, 20, 1, 2, 3), &margins, nullptr);
            } },
        { "copyFrom through a sequence", 32,
            [&](const CRenderBufferRef& dst) {
                dst->copyFrom(flat2vuy(20, 20, 1, 2, 3), nullptr, nullptr);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd width of 7 makes a '2vuy' row end in half a pair, where writing whole pairs
        // would go one pixel too far.
        Guarded dst(c.format, 7, 5, 0x11);
        c.draw(dst.buffer);
        EXPECT_TRUE(dst.guardIntact());
        // Without this check a call that draws nothing would pass, since it leaves the guard alone
        // too.
        EXPECT_NE(pixelsOf(dst.buffer), Bytes(dst.size, 0x11));
    }
}

namespace
{

// A 1920 × 1080 ARGB frame: colour bars over a smooth gradient, or a one-pixel grid.
Bytes testFrame(bool grid)
{
    const int width = 1920, height = 1080;
    const UInt8 bars[8][3] = { { 235, 235, 235 }, { 235, 235, 16 }, { 16, 235, 235 }, { 16, 235, 16 },
        { 235, 16, 235 }, { 235, 16, 16 }, { 16, 16, 235 }, { 16, 16, 16 } };
    Bytes argb(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            UInt8* p = &argb[(std::size_t(y) * width + std::size_t(x)) * 4];
            p[0] = 255;
            if (grid) {
                // Dark only where both coordinates are odd, one pixel in four, which gives a mean
                // level of (3 · 235 + 16) / 4 = 180.25.
                p[1] = p[2] = p[3] = (x % 2 == 0 || y % 2 == 0) ? 235 : 16;
            } else if (y < height / 2) {
                // Each bar is 240 pixels wide: x = 239 gives index 0, x = 240 gives 1 and x = 1919
                // gives 7.
                const UInt8* c = bars[x * 8 / width];
                p[1] = c[0], p[2] = c[1], p[3] = c[2];
            } else {
                // Integer division keeps the three ramps inside 16 to 235: red runs from 16 to
                // 234, green from 235 down to 17, and blue ends at 219.
                p[1] = UInt8(16 + 219 * x / width);
                p[2] = UInt8(235 - 219 * (y - height / 2) / (height / 2));
                p[3] = UInt8(40 + 180 * (x + y) / (width + height));
            }
        }
    return argb;
}

// Leaves out bytes whose index is a multiple of skipEvery: 4 drops the alpha of ARGB, 0 keeps
// every byte. Identical input returns 99, since the mean squared error of 0 would otherwise be a
// divisor.
double psnr(const Bytes& a, const Bytes& b, std::size_t skipEvery)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (skipEvery && i % skipEvery == 0)
            continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++n;
    }
    return sum == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Skips bytes the same way as psnr; testing skipEvery first also avoids a remainder by zero.
double mean(const Bytes& a, std::size_t skipEvery)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!skipEvery || i % skipEvery)
            sum += a[i], ++n;
    return sum / double(n);
}

// Drops the row padding so that the result has the layout of ffmpeg's raw output, which has none.
Bytes packed(const CRenderBufferRef& buffer, int pixelBytes)
{
    const CRenderBufferInfo& info = buffer->getInfo();
    Bytes out;
    for (SInt32 y = 0; y < info.m_height; ++y) {
        const UInt8* row = buffer->getBaseAddress() + std::size_t(y) * std::size_t(info.m_rowBytes);
        out.insert(out.end(), row, row + info.m_width * pixelBytes);
    }
    return out;
}

} // namespace

// drawScaled (ARGB) and scale2vuy ('2vuy') of full-HD frames against ffmpeg's bilinear scale.
TEST(RenderBufferScaling, AgreesWithFfmpegBilinear)
{
    lwtest::ScratchDir scratch;
    struct Size {
        SInt32 width, height;
    };
    for (bool grid : { false, true }) {
        const Bytes argb = testFrame(grid);
        // The row bytes are given explicitly to rule out padding. The single memcpy here and the
        // raw file written below both depend on that.
        CRenderBufferRef argbSource = CRenderBuffer::create(32, 1080, 1920, 1920 * 4);
        std::memcpy(argbSource->getBaseAddress(), argb.data(), argb.size());
        CRenderBufferRef hub = CRenderBuffer::create('r408', 1080, 1920, 1920 * 4);
        CRenderBufferRef uyvySource = CRenderBuffer::create('2vuy', 1080, 1920, 1920 * 2);
        // The '2vuy' source is made from the same ARGB frame by way of 'r408', so both scalers
        // work on one picture.
        convertARGBToR408(argb.data(), hub->getBaseAddress(), 1920, 1080, 1920 * 4, 1920 * 4, 2);
        convertR408To2vuy(
            hub->getBaseAddress(), uyvySource->getBaseAddress(), 1920, 1080, 1920 * 4, 1920 * 2);
        const std::string argbPath = (scratch / "frame.argb").string(),
                          uyvyPath = (scratch / "frame.uyvy").string();
        // The stream is a temporary, closed at the end of the statement, so the data is in the
        // file before ffmpeg opens it.
        std::ofstream(argbPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(argb.data()), std::streamsize(argb.size()));
        std::ofstream(uyvyPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(uyvySource->getBaseAddress()), 1920 * 2 * 1080);

        // The first size halves both directions exactly; the second has uneven ratios, 2.67 across
        // and 2.22 down.
        for (const Size size : { Size { 960, 540 }, Size { 720, 486 } }) {
            SCOPED_TRACE(
                testing::Message() << (grid ? "grid " : "bars ") << size.width << "x" << size.height);
            // Ends right after "-pix_fmt " because each command appends its own output format.
            const std::string scale = " -vf scale=" + std::to_string(size.width) + ":"
                + std::to_string(size.height) + ":flags=bilinear -f rawvideo -pix_fmt ";
            CRenderBufferRef argbOut = CRenderBuffer::create(32, size.height, size.width, size.width * 4);
            argbOut->drawScaled(argbSource, nullptr, nullptr, true, true);
            const Bytes ours = packed(argbOut, 4);
            const std::string theirs
                = lwtest::commandOutput("ffmpeg -v error -f rawvideo -pix_fmt argb -s 1920x1080 -i '"
                    + argbPath + "'" + scale + "argb -");
            // Stops here on output of another length, for example from a failed ffmpeg run: psnr
            // compares just the shorter length and would hide the difference.
            ASSERT_EQ(theirs.size(), ours.size());
            const Bytes theirBytes(theirs.begin(), theirs.end());

            CRenderBufferRef uyvyOut = CRenderBuffer::create('2vuy', size.height, size.width, size.width * 2);
            uyvyOut->scale2vuy(uyvySource, nullptr, nullptr);
            const Bytes ourUyvy = packed(uyvyOut, 2);
            const std::string theirUyvy
                = lwtest::commandOutput("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s "
                                        "1920x1080 -i '"
                    + uyvyPath + "'" + scale + "uyvy422 -");
            ASSERT_EQ(theirUyvy.size(), ourUyvy.size());
            const Bytes theirUyvyBytes(theirUyvy.begin(), theirUyvy.end());

            if (grid) {
                // A pattern finer than the destination's pixels keeps its mean level.
                EXPECT_NEAR(mean(ours, 4), mean(theirBytes, 4), 2.0);
                // Luma sits at odd bytes and chroma at even ones. They are averaged apart so that
                // an error in one cannot be offset by the other.
                Bytes ourLuma, theirLuma, ourChroma, theirChroma;
                for (std::size_t i = 0; i < ourUyvy.size(); ++i) {
                    (i % 2 ? ourLuma : ourChroma).push_back(ourUyvy[i]);
                    (i % 2 ? theirLuma : theirChroma).push_back(theirUyvyBytes[i]);
                }
                EXPECT_NEAR(mean(ourLuma, 0), mean(theirLuma, 0), 2.0);
                EXPECT_NEAR(mean(ourChroma, 0), mean(theirChroma, 0), 2.0);
            } else {
                const double argbPsnr = psnr(ours, theirBytes, 4),
                             uyvyPsnr = psnr(ourUyvy, theirUyvyBytes, 0);
                // 30 dB allows a mean squared error of about 65, roughly 8 levels per byte.
                EXPECT_GE(argbPsnr, 30.0);
                EXPECT_GE(uyvyPsnr, 30.0);
                const std::string key = std::to_string(size.width) + "x" + std::to_string(size.height);
                // The size is part of the key because a later property of the same name would
                // replace the earlier one.
                RecordProperty("drawScaled_psnr_" + key, std::to_string(argbPsnr));
                RecordProperty("scale2vuy_psnr_" + key, std::to_string(uyvyPsnr));
            }
        }
    }
}
