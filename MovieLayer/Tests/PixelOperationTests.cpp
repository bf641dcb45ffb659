// Pixel operations: the row-block conversions through the 'r408' hub and their use on whole
// render buffers.

#include "CBuffer.h"
#include "CException.h"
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

// Copies every byte of every row, so any padding at the row ends is part of the result. The vector
// owns its bytes: a snapshot taken before a conversion keeps the old content, and comparing it
// with a second call shows whether the buffer was touched.
Bytes pixelsOf(const CRenderBufferRef& buffer)
{
    const UInt8* p = buffer->getBaseAddress();
    return Bytes(p, p + std::size_t(buffer->getInfo().m_rowBytes) * std::size_t(buffer->getInfo().m_height));
}

// Fills padding as well as pixels. Because 37 is odd, the sequence modulo 256 repeats only after
// 256 bytes: seed 1 gives 1, 38, 75, and at i = 7 the sum 260 wraps to 4. For 'r4fl' the bytes are
// just arbitrary float bit patterns.
void fillPattern(const CRenderBufferRef& buffer, UInt8 seed)
{
    const std::size_t size
        = std::size_t(buffer->getInfo().m_rowBytes) * std::size_t(buffer->getInfo().m_height);
    for (std::size_t i = 0; i < size; ++i)
        buffer->getBaseAddress()[i] = UInt8(seed + 37 * i);
}

// A smooth ARGB field: each component a slow ramp across the frame, opaque.
Bytes argbGradient(int width, int height)
{
    Bytes argb(std::size_t(4 * width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            UInt8* p = &argb[std::size_t(4 * (y * width + x))];
            p[0] = 255;
            // Multiplying before dividing keeps the integer ramp smooth. At width 256 red goes
            // from 20 at x = 0 to 20 + 215 = 235 at x = 255, at most one level per pixel; max(1,
            // ...) avoids a division by zero in a frame one pixel wide.
            p[1] = UInt8(20 + 215 * x / std::max(1, width - 1));
            p[2] = UInt8(230 - 200 * y / std::max(1, height - 1));
            p[3] = UInt8(60 + 120 * (x + y) / std::max(1, width + height - 2));
        }
    return argb;
}

// Flat fields of a few colours side by side, each 8 pixels wide.
Bytes argbFields(int width, int height)
{
    const UInt8 colours[][3] = { { 235, 30, 30 }, { 30, 200, 60 }, { 40, 60, 220 }, { 128, 128, 128 },
        { 250, 250, 250 }, { 16, 16, 16 }, { 200, 180, 40 }, { 60, 200, 210 } };
    Bytes argb(std::size_t(4 * width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            UInt8* p = &argb[std::size_t(4 * (y * width + x))];
            // Eight fields of 8 pixels span 64 pixels and then repeat: x = 70 gives 70 / 8 = 8,
            // and 8 % 8 = 0 is the first colour again. A frame of at most 8 pixels across holds
            // the first colour alone.
            const UInt8* c = colours[(x / 8) % 8];
            p[0] = 255, p[1] = c[0], p[2] = c[1], p[3] = c[2];
        }
    return argb;
}

// Compares only the length both vectors share, so a caller that cares about the sizes has to check
// them itself. With skipEvery at 0 all bytes of that length count, alpha included.
int maxDifference(const Bytes& a, const Bytes& b, std::size_t skipEvery = 0)
{
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (!skipEvery || i % skipEvery)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

} // namespace

TEST(PixelOperations, RenderBufferConversionsFollowTheirFormats)
{
    struct Case {
        std::string name;
        std::function<void()> check;
    };
    const Case cases[] = {
        { "r4fl to 2vuy is not direct",
            [] {
                // create takes height before width, while the row-block functions take width
                // first; the square 4 by 4 frames here hide the difference, the frames further
                // down do not.
                CRenderBufferRef src = CRenderBuffer::create('r4fl', 4, 4, 0);
                CRenderBufferRef dst = CRenderBuffer::create('2vuy', 4, 4, 0);
                fillPattern(src, 1);
                fillPattern(dst, 2);
                const Bytes before = pixelsOf(dst);
                // Both formats convert to and from 'r408', but this call does not chain the two
                // steps: it returns 0 and must leave the destination as it was.
                EXPECT_EQ(convertRenderBuffer(src, dst, 1), 0);
                EXPECT_EQ(pixelsOf(dst), before);
            } },
        { "in place from 32 to 2vuy is refused, 32 to 32 does nothing",
            [] {
                CRenderBufferRef buffer = CRenderBuffer::create(32, 4, 4, 0);
                fillPattern(buffer, 3);
                const Bytes before = pixelsOf(buffer);
                EXPECT_EQ(convertRenderBufferInPlace(buffer, '2vuy', 1), 0);
                EXPECT_EQ(convertRenderBufferInPlace(buffer, 32, 1), 1);
                EXPECT_EQ(pixelsOf(buffer), before);
                EXPECT_EQ(buffer->getInfo().m_pixelFormat, 32u);
            } },
        { "ARGB buffer to r408 relabels by frame height",
            [] {
                // The two heights lie on either side of the switch: 719 rows must come out with
                // matrix 1, 720 with matrix 2.
                for (SInt32 height : { 719, 720 }) {
                    CRenderBufferRef buffer = CRenderBuffer::create(32, height, 8, 64);
                    convertARGBBufferToR408(buffer, 1);
                    EXPECT_EQ(buffer->getInfo().m_pixelFormat, UInt32('r408'));
                    EXPECT_EQ(buffer->getInfo().m_rowBytes, 64);
                    EXPECT_EQ(buffer->getInfo().m_colorMatrix, height >= 720 ? 2u : 1u);
                }
            } },
        { "in place 32 to r408 and back",
            [] {
                CRenderBufferRef buffer = CRenderBuffer::create(32, 2, 4, 0);
                const Bytes argb = argbFields(4, 2);
                std::memcpy(buffer->getBaseAddress(), argb.data(), argb.size());
                EXPECT_EQ(convertRenderBufferInPlace(buffer, 'r408', 2), 1);
                EXPECT_EQ(buffer->getInfo().m_pixelFormat, UInt32('r408'));
                EXPECT_EQ(convertRenderBufferInPlace(buffer, 32, 2), 1);
                EXPECT_LE(maxDifference(pixelsOf(buffer), argb), 3);
            } },
        { "colour matrix of an ARGB buffer stays",
            [] {
                CRenderBufferRef buffer = CRenderBuffer::create(32, 4, 4, 0);
                fillPattern(buffer, 4);
                const Bytes before = pixelsOf(buffer);
                EXPECT_EQ(changeColorMatrix(buffer, 2), 0);
                EXPECT_EQ(buffer->getInfo().m_colorMatrix, 0u);
                EXPECT_EQ(pixelsOf(buffer), before);
            } },
        { "r408 from matrix 0 to 1 only records it",
            [] {
                CRenderBufferRef buffer = CRenderBuffer::create('r408', 4, 4, 0);
                buffer->setColorMatrix(0);
                fillPattern(buffer, 5);
                const Bytes before = pixelsOf(buffer);
                // Returns 0, as for the ARGB buffer above, but here the new matrix is stored, so a
                // 0 alone does not say whether the label changed.
                EXPECT_EQ(changeColorMatrix(buffer, 1), 0);
                EXPECT_EQ(buffer->getInfo().m_colorMatrix, 1u);
                EXPECT_EQ(pixelsOf(buffer), before);
            } },
        { "empty reference throws",
            [] {
                EXPECT_THROW(convertRenderBuffer(CRenderBufferRef(), CRenderBuffer::create(32, 2, 2, 0), 1),
                    CException);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// Into a smaller destination only the common area is converted: the bytes after the
// destination's pixels stay as they were.
TEST(PixelOperations, SmallerDestinationIsNeverWrittenPast)
{
    struct Case {
        UInt32 srcFormat, dstFormat;
        SInt32 srcWidth, srcHeight, dstWidth, dstHeight;
    };
    // Some rows shrink both dimensions, others only the width. The first puts a 16 by 8 frame into
    // 5 by 3, so only 5 pixels of 3 rows may be written.
    const Case cases[] = {
        { 32, 'r408', 16, 8, 5, 3 }, { 'r408', 32, 16, 8, 7, 8 }, { 'r408', '2vuy', 16, 8, 6, 2 },
        { '2vuy', 'r408', 16, 8, 3, 8 }, { 'r408', 'r4fl', 9, 5, 4, 4 }, { 'r4fl', 'r408', 9, 5, 2, 5 },
        { 'r408', '2vuy', 4, 2, 16, 8 }, // a larger destination keeps what lies outside the source
    };
    const std::size_t guard = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.srcFormat << " to " << c.dstFormat);
        CRenderBufferRef src = CRenderBuffer::create(c.srcFormat, c.srcHeight, c.srcWidth, 0);
        fillPattern(src, 9);
        const CRenderBufferInfo info(c.dstFormat, c.dstHeight, c.dstWidth);
        const std::size_t size = std::size_t(info.m_rowBytes) * std::size_t(info.m_height);
        CBufferRef storage(new CBuffer(SInt32(size + guard), false));
        // Pixels and guard get the same filler. A changed guard byte shows a write past the end,
        // and an unchanged row start shows a row that was never converted.
        std::memset(storage->getBufferPtr(), 0xA5, size + guard);
        CRenderBufferRef dst = CRenderBuffer::create(info, storage);

        EXPECT_EQ(convertRenderBuffer(src, dst, 1), 1);
        const UInt8* end = storage->getBufferPtr() + size;
        EXPECT_EQ(Bytes(end, end + guard), Bytes(guard, 0xA5));
        // The common area's last row was converted.
        const SInt32 rows = std::min(c.srcHeight, c.dstHeight);
        // For 16 by 8 into 5 by 3 this is row 2, starting at 2 * m_rowBytes. When the destination
        // is larger, 4 by 2 into 16 by 8, it is row 1, the last one the source reaches.
        const UInt8* lastRow = storage->getBufferPtr() + std::size_t(info.m_rowBytes) * std::size_t(rows - 1);
        // Passes once one of the four bytes differs from the filler, so it proves the row was
        // reached, not that its values are right.
        EXPECT_NE(Bytes(lastRow, lastRow + 4), Bytes(4, 0xA5));
    }
}

// Each direct pair round-trips from the Y'CbCr side within one code value; from ARGB within 3,
// as the Y'CbCr side truncates.
TEST(PixelOperations, DirectPairsRoundTrip)
{
    const int width = 256, height = 16;
    const Bytes argb = argbGradient(width, height);
    Bytes r408(argb.size());
    // The Y'CbCr start is made from real colours. Arbitrary codes could stand for colours outside
    // the RGB range, which would be clamped in ARGB and not come back.
    convertARGBToR408(argb.data(), r408.data(), width, height, 4 * width, 4 * width, 1);

    struct Case {
        std::string name;
        std::function<Bytes(const Bytes&)> roundTrip;
        const Bytes* start;
        int tolerance;
    };
    const Case cases[] = {
        { "r408 through r4fl",
            [&](const Bytes& in) {
                // One float per 8-bit component, four per pixel, hence 16 * width bytes a row on
                // the float side. Tolerance 0 demands that every code survives exactly.
                std::vector<float> f(in.size());
                Bytes out(in.size());
                convertR408ToR4fl(in.data(), f.data(), width, height, 4 * width, 16 * width);
                convertR4flToR408(f.data(), out.data(), width, height, 16 * width, 4 * width);
                return out;
            },
            &r408, 0 },
        { "r408 through ARGB, 601",
            [&](const Bytes& in) {
                Bytes mid(in.size()), out(in.size());
                convertR408ToARGB(in.data(), mid.data(), width, height, 4 * width, 4 * width, 1);
                convertARGBToR408(mid.data(), out.data(), width, height, 4 * width, 4 * width, 1);
                return out;
            },
            &r408, 1 },
        { "r408 through 2vuy",
            [&](const Bytes& in) {
                // Two bytes per pixel, half of 'r408', because two neighbours share one Cb and one
                // Cr. Only a smooth ramp, where neighbours are nearly equal, can come back within
                // 1 after that.
                Bytes mid(in.size() / 2), out(in.size());
                convertR408To2vuy(in.data(), mid.data(), width, height, 4 * width, 2 * width);
                convert2vuyToR408(mid.data(), out.data(), width, height, 2 * width, 4 * width);
                return out;
            },
            &r408, 1 },
        { "ARGB through r408, 709",
            [&](const Bytes& in) {
                Bytes mid(in.size()), out(in.size());
                convertARGBToR408(in.data(), mid.data(), width, height, 4 * width, 4 * width, 2);
                convertR408ToARGB(mid.data(), out.data(), width, height, 4 * width, 4 * width, 2);
                return out;
            },
            &argb, 3 },
        { "ARGB through RGBA in place",
            [&](const Bytes& in) {
                Bytes out = in;
                convertARGBToRGBAInPlace(out.data(), width, height, 4 * width);
                // Alpha moves from byte 0 to byte 3. Two functions that did nothing would pass the
                // round trip, but here they would leave blue 60 where 255 is expected.
                EXPECT_EQ(out[3], in[0]);
                convertRGBAToARGBInPlace(out.data(), width, height, 4 * width);
                return out;
            },
            &argb, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(maxDifference(c.roundTrip(*c.start), *c.start), c.tolerance);
    }

    // b64a through r4fl: 16-bit white and a grey come back (gamma 2.2 takes no table).
    const UInt8 b64a[16]
        = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00 };
    float r4fl[8];
    UInt8 back[16];
    convertB64aToR4fl(b64a, r4fl, 2, 1, 16, 32, 0, 2.2);
    convertR4flToB64a(r4fl, back, 2, 1, 32, 16, 0, 2.2);
    // Joins the bytes high one first: 0x80, 0x00 is 32768. The margin of 64 is about 0.1 % of the
    // 16-bit range.
    for (int i = 0; i < 16; i += 2)
        EXPECT_NEAR((back[i] << 8) | back[i + 1], (b64a[i] << 8) | b64a[i + 1], 64) << "component " << i / 2;
}

// '2vuy' ↔ ARGB through the hub agrees with ffmpeg's conversion of the same frame.
TEST(PixelOperations, TwoVuyAndARGBAgreeWithFfmpeg)
{
    lwtest::ScratchDir scratch;
    const int width = 256, height = 16;
    struct Case {
        std::string name;
        Bytes argb;
        UInt32 matrix;
        // Has to name the same matrix as the number in front of it, 1 with bt601 and 2 with bt709,
        // or the two sides would convert by different formulas.
        const char* ffmpegMatrix;
    };
    const Case cases[] = {
        { "fields, 601", argbFields(width, height), 1, "bt601" },
        { "fields, 709", argbFields(width, height), 2, "bt709" },
        { "gradient, 601", argbGradient(width, height), 1, "bt601" },
        { "gradient, 709", argbGradient(width, height), 2, "bt709" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ours: ARGB → r408 → 2vuy, then 2vuy → r408 → ARGB.
        Bytes r408(c.argb.size()), uyvy(c.argb.size() / 2), argbBack(c.argb.size());
        convertARGBToR408(c.argb.data(), r408.data(), width, height, 4 * width, 4 * width, c.matrix);
        convertR408To2vuy(r408.data(), uyvy.data(), width, height, 4 * width, 2 * width);
        // Overwrites r408 with what came back out of '2vuy', so argbBack carries the loss from
        // shared chroma, as ffmpeg's picture from the same packed bytes does.
        convert2vuyToR408(uyvy.data(), r408.data(), width, height, 2 * width, 4 * width);
        convertR408ToARGB(r408.data(), argbBack.data(), width, height, 4 * width, 4 * width, c.matrix);

        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string argbPath = (scratch / "in.argb").string(),
                          uyvyPath = (scratch / "in.uyvy").string();
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before ffmpeg opens it.
        std::ofstream(argbPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.argb.data()), std::streamsize(c.argb.size()));
        std::ofstream(uyvyPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(uyvy.data()), std::streamsize(uyvy.size()));
        const std::string common = " -sws_flags bilinear+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt ";
        const std::string theirUyvy = lwtest::commandOutput("ffmpeg -v error -f rawvideo -pix_fmt argb -s "
            + size + " -i '" + argbPath + "' -vf scale=out_color_matrix=" + c.ffmpegMatrix + ":out_range=tv"
            + common + "uyvy422 -");
        const std::string theirArgb = lwtest::commandOutput("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s "
            + size + " -i '" + uyvyPath + "' -vf scale=in_color_matrix=" + c.ffmpegMatrix + ":in_range=tv"
            + common + "argb -");
        // The loops below index ffmpeg's bytes with offsets from our frame, so a short or empty
        // output must end the test here. One frame is 256 * 16 * 2 = 8192 packed bytes and 16384
        // as ARGB.
        ASSERT_EQ(theirUyvy.size(), uyvy.size());
        ASSERT_EQ(theirArgb.size(), argbBack.size());
        // Compare the pixels away from the field edges, where chroma filters differ by design.
        const Bytes theirs(theirArgb.begin(), theirArgb.end()),
            theirsPacked(theirUyvy.begin(), theirUyvy.end());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (x % 8 == 0 || x % 8 == 7)
                    continue;
                const std::size_t argbAt = std::size_t(4 * (y * width + x));
                // Blue takes Cb twice over, so the truncated chroma mean of a pair (half a code
                // below ffmpeg's rounded one) may cost it one level more.
                for (int i = 1; i < 4; ++i)
                    EXPECT_NEAR(argbBack[argbAt + i], theirs[argbAt + i], i == 3 ? 3 : 2)
                        << x << "," << y << " component " << i;
                // Each pixel has one chroma byte and one luma byte here: in the first row x = 10
                // starts at byte 20 with Cb, x = 11 at byte 22 with Cr. Checking two bytes per
                // pixel thus covers both chroma parts.
                const std::size_t uyvyAt = std::size_t(2 * (y * width + x));
                for (int i = 0; i < 2; ++i)
                    EXPECT_NEAR(uyvy[uyvyAt + i], theirsPacked[uyvyAt + i], 2)
                        << x << "," << y << " byte " << i;
            }
    }
}

TEST(PixelOperations, ColourMatrixRoundTripsBetween601And709)
{
    const int width = 256, height = 16;
    const Bytes argb = argbGradient(width, height);
    for (UInt32 format : { UInt32('2vuy'), UInt32('r408'), UInt32('r4fl') }) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        CRenderBufferRef buffer
            = CRenderBuffer::create(CRenderBufferInfo(format, height, width, 0, 0, 0, -1, 1), {});
        CRenderBufferRef hub
            = CRenderBuffer::create(CRenderBufferInfo('r408', height, width, 0, 0, 0, -1, 1), {});
        convertARGBToR408(
            argb.data(), hub->getBaseAddress(), width, height, 4 * width, hub->getInfo().m_rowBytes, 1);
        // Here the hub and the tested buffer share one format, so the bytes are copied as they
        // are. That needs identical layouts, which the two equal infos give.
        if (format == 'r408')
            std::memcpy(buffer->getBaseAddress(), hub->getBaseAddress(), pixelsOf(hub).size());
        else
            ASSERT_EQ(convertRenderBuffer(hub, buffer, 1), 1);
        const Bytes before = pixelsOf(buffer);
        changeColorMatrix(buffer, 2);
        EXPECT_EQ(buffer->getInfo().m_colorMatrix, 2u);
        // Without this check a changeColorMatrix that only relabelled the buffer would pass: two
        // relabellings leave the pixels alone, and the difference at the end would be 0.
        EXPECT_NE(pixelsOf(buffer), before);
        changeColorMatrix(buffer, 1);
        EXPECT_EQ(buffer->getInfo().m_colorMatrix, 1u);
        // Back in 'r408' to compare code values.
        CRenderBufferRef after
            = CRenderBuffer::create(CRenderBufferInfo('r408', height, width, 0, 0, 0, -1, 1), {});
        CRenderBufferRef original
            = CRenderBuffer::create(CRenderBufferInfo('r408', height, width, 0, 0, 0, -1, 1), {});
        if (format == 'r408') {
            std::memcpy(after->getBaseAddress(), buffer->getBaseAddress(), before.size());
            std::memcpy(original->getBaseAddress(), before.data(), before.size());
        } else {
            // Order matters: the changed pixels are converted first, then the buffer is
            // overwritten with the saved ones and converted again. Both results take the same path
            // to 'r408', so a loss on that path does not show up as a matrix error.
            convertRenderBuffer(buffer, after, 1);
            std::memcpy(buffer->getBaseAddress(), before.data(), before.size());
            convertRenderBuffer(buffer, original, 1);
        }
        EXPECT_LE(maxDifference(pixelsOf(after), pixelsOf(original)), 2);
    }
}
