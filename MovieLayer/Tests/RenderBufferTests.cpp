// Render buffers: the format record's defaults, storage, worlds, descriptions, images and fills.

#include "CRenderBuffer.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/VisualContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using rurize::CRect;
using rurize::CRenderBuffer;
using rurize::CRenderBufferInfo;
using rurize::CRenderBufferRef;

namespace
{

// Copies the contents out, so the result stays valid after the caller disposes of the handle.
std::vector<UInt8> bytesOf(Handle h)
{
    const auto* p = reinterpret_cast<const UInt8*>(*h);
    return std::vector<UInt8>(p, p + GetHandleSize(h));
}

} // namespace

TEST(RenderBufferInfo, DefaultsFollowFormatAndFrameSize)
{
    struct Case {
        UInt32 format;
        SInt32 height, width;
        SInt32 rowBytes;
        Float32 aspect;
        Float32 gamma;
        UInt32 matrix;
    };
    // The aspect is the frame's width over its square-pixel width: 1440/1920 = 0.75, 720/640 =
    // 1.125, 720/768 = 0.9375. Row bytes are multiples of 32 but not always the next one: 721
    // pixels of 4 bytes take 2884, and the default is 2944 rather than 2912. In these rows the RGB
    // formats get matrix 0, while the Y'CbCr ones get 1 up to 576 lines and 2 from 720.
    const Case cases[] = {
        { 32, 480, 721, 2944, 1.0f, 1.8f, 0 },
        { 'r4fl', 480, 721, 11808, 1.0f, 2.2f, 1 },
        { '2vuy', 1080, 1920, 3840, 1.0f, 2.2f, 2 },
        { '2vuy', 486, 720, 1440, 1.125f, 2.2f, 1 },
        { 32, 480, 720, 2880, 1.125f, 1.8f, 0 },
        { 'r408', 576, 720, 2880, 0.9375f, 2.2f, 1 },
        { 'v408', 720, 960, 3840, 0.75f, 1.0f, 2 },
        { 'y420', 1080, 1280, 5120, 0.6666667f, 1.0f, 2 },
        { 'b64a', 1080, 1440, 11520, 0.75f, 1.0f, 0 },
        { 'RGBA', 719, 100, 448, 1.0f, 1.0f, 0 },
    };
    for (const Case& c : cases) {
        // Zero asks for the default in row bytes, alignment, aspect and matrix; for gamma the
        // request is a negative value.
        const CRenderBufferInfo info(c.format, c.height, c.width, 0, 0, 0.0f, -1.0f, 0);
        SCOPED_TRACE(
            testing::Message() << std::hex << c.format << std::dec << " " << c.width << "x" << c.height);
        EXPECT_EQ(info.m_rowAlignment, 32);
        EXPECT_EQ(info.m_rowBytes, c.rowBytes);
        EXPECT_FLOAT_EQ(info.m_pixelAspectRatio, c.aspect);
        EXPECT_FLOAT_EQ(info.m_gamma, c.gamma);
        EXPECT_EQ(info.m_colorMatrix, c.matrix);
    }
}

TEST(RenderBufferInfo, GivenValuesAreKeptAndEqualityComparesEveryField)
{
    // 1500 is not a multiple of the given alignment of 16. Row bytes passed in are kept as they
    // are and not rounded.
    const CRenderBufferInfo given('2vuy', 486, 720, 1500, 16, 0.9f, 1.0f, 2);
    EXPECT_EQ(given.m_rowBytes, 1500);
    EXPECT_EQ(given.m_rowAlignment, 16);
    EXPECT_FLOAT_EQ(given.m_pixelAspectRatio, 0.9f);
    EXPECT_FLOAT_EQ(given.m_gamma, 1.0f);
    EXPECT_EQ(given.m_colorMatrix, 2u);

    const CRenderBufferInfo base('2vuy', 486, 720, 1500, 16, 0.9f, 1.0f, 2);
    EXPECT_EQ(base, given);
    // Each entry changes one field of base, in the order of the constructor's arguments. A field
    // added to the record needs an entry here, or equality could ignore it unnoticed.
    const CRenderBufferInfo differing[] = {
        { 32, 486, 720, 1500, 16, 0.9f, 1.0f, 2 },
        { '2vuy', 480, 720, 1500, 16, 0.9f, 1.0f, 2 },
        { '2vuy', 486, 722, 1500, 16, 0.9f, 1.0f, 2 },
        { '2vuy', 486, 720, 1504, 16, 0.9f, 1.0f, 2 },
        { '2vuy', 486, 720, 1500, 64, 0.9f, 1.0f, 2 },
        { '2vuy', 486, 720, 1500, 16, 1.0f, 1.0f, 2 },
        { '2vuy', 486, 720, 1500, 16, 0.9f, 2.2f, 2 },
        { '2vuy', 486, 720, 1500, 16, 0.9f, 1.0f, 1 },
    };
    for (const CRenderBufferInfo& other : differing)
        EXPECT_FALSE(other == base) << std::hex << other.m_pixelFormat;
}

TEST(RenderBufferInfo, PixelDepths)
{
    // Numeric formats up to 32 are their own depth, and those above it are the grey variants, 32
    // more than their depth: 36 gives 4. The last entry, a code that names no format, falls back
    // to 32.
    const std::pair<UInt32, int> cases[]
        = { { 1, 1 }, { 8, 8 }, { 24, 24 }, { 32, 32 }, { 33, 1 }, { 36, 4 }, { 40, 8 }, { '24BG', 24 },
              { '2vuy', 16 }, { 'yuvs', 16 }, { 'B565', 16 }, { 'Y211', 8 }, { 'YVU9', 9 }, { 'b64a', 64 },
              { 'r4fl', 128 }, { 'r408', 32 }, { 'v408', 32 }, { 'y420', 32 }, { 'abcd', 32 } };
    for (auto [format, depth] : cases)
        EXPECT_EQ(rurize::getPixelFormatDepth(format), depth) << std::hex << format;
}

TEST(RenderBufferInfo, FloatFormatIsRegisteredWithItsRecord)
{
    // The record is built before the query and not read again; the lookup below needs 'r4fl' to be
    // registered by then.
    const CRenderBufferInfo info('r4fl', 2, 2);
    ICMPixelFormatInfo registered {};
    // ICM reads the size field to learn which version of the structure it may fill, so it has to
    // be set before the call.
    registered.size = sizeof registered;
    ASSERT_EQ(ICMGetPixelFormatInfo('r4fl', &registered), noErr);
    EXPECT_EQ(registered.formatFlags, UInt32(kICMPixelFormatHasAlphaChannel));
    EXPECT_EQ(registered.bitsPerPixel[0], 128);
    // A 16.16 fixed-point 2.2: 2 + 0x3333/65536.
    EXPECT_EQ(registered.defaultGammaLevel, 0x00023333);
}

TEST(RenderBuffer, OwnedStorageIsAlignedAndHoldsEveryRow)
{
    // Alignment applies both to the start of the storage and to the row bytes: with 4096, a row of
    // 13 pixels, 52 bytes, still takes a multiple of 4096.
    for (SInt32 alignment : { 16, 32, 64, 4096 }) {
        // An empty storage reference makes the buffer allocate its own.
        CRenderBufferRef buffer
            = CRenderBuffer::create(CRenderBufferInfo(32, 7, 13, 0, alignment), rurize::CBufferRef());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->getBaseAddress()) % alignment, 0u);
        EXPECT_EQ(buffer->getInfo().m_rowBytes % alignment, 0);
        // The last byte of the last row is writable (ASan would report it otherwise).
        buffer->getBaseAddress()[buffer->getInfo().m_rowBytes * 7 - 1] = 1;
    }
}

TEST(RenderBuffer, StorageBeyondWhatABufferHoldsIsRefusedBeforeAllocating)
{
    // 32767 × 32767 float pixels: 17 GB, whose 32-bit product wraps to half a megabyte.
    struct Case {
        UInt32 format;
        SInt32 height, width;
    };
    // The other two cases sit near other limits. The 32-bit frame needs at least 4,294,705,156
    // bytes, which fits an unsigned 32-bit product but turns negative in a signed one. The 'b64a'
    // frame needs at least 2,149,515,200, just above the largest SInt32, 2,147,483,647.
    const Case cases[] = { { 'r4fl', 32767, 32767 }, { 32, 32767, 32767 }, { 'b64a', 32767, 8200 } };
    for (const Case& c : cases)
        lwtest::expectFailure([&] { CRenderBuffer::create(c.format, c.height, c.width, 0); }, 1,
            "larger than a buffer can hold");
    // The largest frame that fits is made.
    EXPECT_TRUE(CRenderBuffer::create('2vuy', 1080, 1920, 0));
}

TEST(RenderBuffer, CallersStorageIsUsedInPlaceAndMustCoverTheFrame)
{
    // 64 bytes by 4 rows is exactly what the frame needs. One byte less, as in the second buffer
    // below, must be refused.
    rurize::CBufferRef storage(new rurize::CBuffer(64 * 4, true));
    CRenderBufferRef buffer = CRenderBuffer::create(CRenderBufferInfo(32, 4, 16, 64), storage);
    EXPECT_EQ(buffer->getBaseAddress(), storage->getBufferPtr());
    rurize::CBufferRef small(new rurize::CBuffer(64 * 4 - 1, true));
    lwtest::expectFailure(
        [&] { CRenderBuffer::create(CRenderBufferInfo(32, 4, 16, 64), small); }, 1, "too small");
}

TEST(RenderBuffer, WorldIsKeptWhileTheRecordMatches)
{
    CRenderBufferRef buffer = CRenderBuffer::create(32, 8, 8, 0);
    GWorldPtr first = buffer->getGWorld(nullptr, nullptr, 0, false);
    EXPECT_EQ(buffer->getGWorld(nullptr, nullptr, 0, false), first);
    PixMapHandle pm = GetGWorldPixMap(first);
    // The world has no pixels of its own: it draws straight into the buffer's storage, with the
    // buffer's row bytes.
    EXPECT_EQ((*pm)->baseAddr, reinterpret_cast<Ptr>(buffer->getBaseAddress()));
    EXPECT_EQ(GetPixRowBytes(pm), buffer->getInfo().m_rowBytes);

    struct Case {
        const char* change;
        CRenderBufferInfo info;
        bool replaced;
        bool newWorld;
    };
    const CRenderBufferInfo current = buffer->getInfo();
    // The cases build on one another: each record is set over the one before it, so their order
    // matters. A change of gamma replaces the record but keeps the world, while a change of row
    // bytes, format or frame size needs a new one. Every record here has to fit the storage made
    // for the first 8 × 8 frame.
    const Case cases[] = {
        { "equal record", current, false, false },
        { "other gamma", CRenderBufferInfo(32, 8, 8, current.m_rowBytes, 32, 1.0f, 2.2f, 0), true, false },
        { "other row bytes", CRenderBufferInfo(32, 8, 8, 32, 32, 1.0f, 2.2f, 0), true, true },
        { "other format", CRenderBufferInfo('r408', 8, 8, 32, 32, 1.0f, 2.2f, 0), true, true },
        { "smaller frame", CRenderBufferInfo('r408', 4, 4, 16, 32, 1.0f, 2.2f, 0), true, true },
    };
    GWorldPtr world = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // setInfo reports whether the record was replaced; an equal record returns false. The
        // world is asked for afterwards, because getGWorld is what hands out one matching the new
        // record.
        EXPECT_EQ(buffer->setInfo(c.info), c.replaced);
        GWorldPtr now = buffer->getGWorld(nullptr, nullptr, 0, false);
        // A new world over a freed one may reuse its address: compare what it describes.
        EXPECT_EQ(GetPixRowBytes(GetGWorldPixMap(now)), c.info.m_rowBytes);
        EXPECT_EQ((*GetGWorldPixMap(now))->pixelFormat, c.info.m_pixelFormat);
        if (!c.newWorld) {
            EXPECT_EQ(now, world);
        }
        world = now;
    }
    // A record that needs more bytes than the storage holds is refused and changes nothing.
    lwtest::expectFailure([&] { buffer->setInfo(CRenderBufferInfo(32, 800, 800, 0)); }, 1, "needs");
    // The format is still that of the last case, not the 32 of the refused record.
    EXPECT_EQ(buffer->getInfo().m_pixelFormat, UInt32('r408'));
}

TEST(RenderBuffer, ImageDescriptionCarriesColourRowBytesAndGamma)
{
    struct Case {
        UInt32 format;
        SInt32 height, width;
        std::vector<UInt8> colr; // empty: none
        Fixed gamma; // 0: none
        SInt32 vendor;
    };
    // After 'nclc' come three big-endian 16-bit codes for primaries, transfer and matrix: 1, 1, 1
    // for the 1080-line frame and 6, 1, 6 for the 486-line ones. The gammas are 16.16 fixed point:
    // 0x000238E4 is about 2.2222 and 0x00023333 is 2.2. The ARGB description carries neither
    // colour nor gamma.
    const Case cases[] = {
        { '2vuy', 1080, 1920, { 'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1 }, 0x000238E4, 0 },
        { '2vuy', 486, 720, { 'n', 'c', 'l', 'c', 0, 6, 0, 1, 0, 6 }, 0x00023333, 0 },
        { 'r4fl', 486, 720, { 'n', 'c', 'l', 'c', 0, 6, 0, 1, 0, 6 }, 0x00023333, SInt32('ZarB') },
        { 32, 480, 640, {}, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        CRenderBufferRef buffer = CRenderBuffer::create(c.format, c.height, c.width, 0);
        // The description belongs to the caller, who disposes of it at the end of the loop.
        ImageDescriptionHandle desc = buffer->makeImageDescription();
        ASSERT_TRUE(desc);
        EXPECT_EQ((*desc)->cType, c.format);
        EXPECT_EQ((*desc)->width, c.width);
        EXPECT_EQ((*desc)->height, c.height);
        EXPECT_EQ((*desc)->vendor, c.vendor);

        Handle ext = nullptr;
        // When the extension is missing no handle comes back, so there is nothing to dispose of on
        // this path.
        if (c.colr.empty()) {
            EXPECT_EQ(GetImageDescriptionExtension(desc, &ext, 'colr', 1), codecExtensionNotFoundErr);
        } else {
            ASSERT_EQ(GetImageDescriptionExtension(desc, &ext, 'colr', 1), noErr);
            EXPECT_EQ(bytesOf(ext), c.colr);
            DisposeHandle(ext);
        }
        ASSERT_EQ(GetImageDescriptionExtension(desc, &ext, 'rowb', 1), noErr);
        // Row bytes are stored as a big-endian 32-bit number: 3840 becomes 0, 0, 15, 0.
        const UInt32 rb = UInt32(buffer->getInfo().m_rowBytes);
        EXPECT_EQ(bytesOf(ext),
            (std::vector<UInt8> { UInt8(rb >> 24), UInt8(rb >> 16), UInt8(rb >> 8), UInt8(rb) }));
        // Each successful lookup returns a handle of its own, which has to be disposed of before
        // ext is used again.
        DisposeHandle(ext);

        Fixed gamma = 0;
        const OSStatus status = ICMImageDescriptionGetProperty(desc, kQTPropertyClass_ImageDescription,
            kICMImageDescriptionPropertyID_GammaLevel, sizeof gamma, &gamma, nullptr);
        if (c.gamma != 0) {
            EXPECT_EQ(status, noErr);
            EXPECT_EQ(gamma, c.gamma);
            // Stored as its own big-endian extension.
            ASSERT_EQ(GetImageDescriptionExtension(desc, &ext, 'gama', 1), noErr);
            const UInt32 g = UInt32(c.gamma);
            EXPECT_EQ(bytesOf(ext),
                (std::vector<UInt8> { UInt8(g >> 24), UInt8(g >> 16), UInt8(g >> 8), UInt8(g) }));
            DisposeHandle(ext);
        } else {
            // Without the extension the property call has to fail; the record's own default gamma
            // must not show through.
            EXPECT_NE(status, noErr);
        }
        DisposeHandle(reinterpret_cast<Handle>(desc));
    }
}

TEST(RenderBuffer, ImagesDescribeTheirPixels)
{
    struct Case {
        UInt32 format;
        bool opaque;
        size_t bitsPerComponent, bitsPerPixel;
        CGBitmapInfo info;
        size_t skipped; // bytes of the pixels before the provider's first
    };
    // A float pixel starts with its alpha, but its image is described with alpha last. The
    // provider therefore begins 4 bytes in, so that the three colour floats come first; the other
    // formats start at the first byte.
    const Case cases[] = {
        { 32, true, 8, 32, kCGImageAlphaNoneSkipFirst, 0 },
        { 32, false, 8, 32, kCGImageAlphaFirst, 0 },
        { 'r408', true, 8, 32, kCGImageAlphaNoneSkipFirst, 0 },
        { 'r4fl', true, 32, 128,
            kCGBitmapFloatComponents | kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipLast, 4 },
        { 'r4fl', false, 32, 128,
            kCGBitmapFloatComponents | kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedLast, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " opaque " << c.opaque);
        CRenderBufferRef buffer = CRenderBuffer::create(c.format, 3, 5, 0);
        buffer->fillRect(nullptr, 0.25f, 0.5f, 0.75f);
        CGImageRef image = buffer->makeCGImage(true, c.opaque);
        ASSERT_TRUE(image);
        EXPECT_EQ(CGImageGetWidth(image), 5u);
        EXPECT_EQ(CGImageGetHeight(image), 3u);
        EXPECT_EQ(CGImageGetBitsPerComponent(image), c.bitsPerComponent);
        EXPECT_EQ(CGImageGetBitsPerPixel(image), c.bitsPerPixel);
        EXPECT_EQ(CGImageGetBitmapInfo(image), c.info);
        EXPECT_EQ(CGImageGetBytesPerRow(image), size_t(buffer->getInfo().m_rowBytes));
        // The provider ends exactly at the end of the pixels: a copy of it reads no further.
        const size_t pixels = size_t(buffer->getInfo().m_rowBytes) * 3;
        // CGDataProviderCopyData returns an owned object, which the CFScoped wrapper releases.
        CFScoped<CFDataRef> data(CGDataProviderCopyData(CGImageGetDataProvider(image)));
        EXPECT_EQ(size_t(CFDataGetLength(data.get())), pixels - c.skipped);
        EXPECT_EQ(std::memcmp(
                      CFDataGetBytePtr(data.get()), buffer->getBaseAddress() + c.skipped, pixels - c.skipped),
            0);
        // The image keeps the pixels alive after the buffer's last reference.
        buffer = nullptr;
        CFScoped<CFDataRef> again(CGDataProviderCopyData(CGImageGetDataProvider(image)));
        EXPECT_EQ(CFDataGetLength(again.get()), CFDataGetLength(data.get()));
        CGImageRelease(image);
    }
    lwtest::expectFailure([] { CRenderBuffer::create('2vuy', 2, 2, 0)->makeCGImage(false, true); }, 8,
        "Illegal pixel type for CRenderBuffer::makeCGImage");
}

TEST(RenderBuffer, FillsMatchTheMatrixFormulas)
{
    // Expected values computed in Python from Kr, Kb of each matrix: Y = Kr R + Kg G + Kb B,
    // Cb = (B − Y) / (2 (1 − Kb)), Cr = (R − Y) / (2 (1 − Kr)); 8-bit codes Y·219 (+16 for
    // '2vuy'), C·224 + 128, rounded half up.
    struct Case {
        UInt32 matrix;
        float r, g, b;
        UInt8 cbYCrY[4];
        UInt8 aYCbCr[4];
        float floats[3];
    };
    // Red with matrix 1 shows the sums: Kr = 0.299 gives Y = 0.299, which is 65.48 in 219 steps,
    // so 65 in 'r408' and 81 in '2vuy' with its offset of 16. Cb is −0.299/1.772 · 224 + 128 =
    // 90.2, so 90, and Cr is 0.5 · 224 + 128 = 240. The floats are the unrounded codes over 255:
    // 65.48/255 = 0.2568, 90.2/255 = 0.3537 and 240/255 = 0.9412.
    const Case cases[] = {
        { 1, 1, 0, 0, { 90, 81, 240, 81 }, { 255, 65, 90, 240 },
            { 0.25678823529f, 0.35373788342f, 0.94117647059f } },
        { 1, 0, 1, 0, { 54, 145, 34, 145 }, { 255, 129, 54, 34 },
            { 0.50412941176f, 0.21096799894f, 0.13417247070f } },
        { 1, 0, 0, 1, { 240, 41, 110, 41 }, { 255, 25, 240, 110 },
            { 0.09790588235f, 0.94117647059f, 0.43053341165f } },
        { 1, 0.5f, 0.25f, 0.75f, { 175, 100, 147, 100 }, { 255, 84, 175, 147 },
            { 0.32785588235f, 0.68451290223f, 0.57605101955f } },
        { 1, 1, 1, 1, { 128, 235, 128, 235 }, { 255, 219, 128, 128 },
            { 0.85882352941f, 0.50196078431f, 0.50196078431f } },
        { 2, 1, 0, 0, { 102, 63, 240, 63 }, { 255, 47, 102, 240 },
            { 0.18258588235f, 0.40131705193f, 0.94117647059f } },
        { 2, 0, 1, 0, { 42, 173, 26, 173 }, { 255, 157, 42, 26 },
            { 0.61423058824f, 0.16338883042f, 0.10301862172f } },
        { 2, 0, 0, 1, { 240, 32, 118, 32 }, { 255, 16, 240, 118 },
            { 0.06200705882f, 0.94117647059f, 0.46168726063f } },
        { 2, 0.5f, 0.25f, 0.75f, { 178, 90, 151, 90 }, { 255, 74, 178, 151 },
            { 0.29135588235f, 0.69640769436f, 0.59162794404f } },
        { 2, 0, 0, 0, { 128, 16, 128, 16 }, { 255, 0, 128, 128 }, { 0.0f, 0.50196078431f, 0.50196078431f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "matrix " << c.matrix << " " << c.r << "," << c.g << "," << c.b);
        CRenderBufferRef yuv
            = CRenderBuffer::create(CRenderBufferInfo('2vuy', 2, 4, 0, 0, 0, -1, c.matrix), {});
        yuv->fillRect(nullptr, c.r, c.g, c.b);
        // Looks at the second pair of the first row, so a fill that stops after one pair fails.
        EXPECT_EQ(std::memcmp(yuv->getBaseAddress() + 4, c.cbYCrY, 4), 0);

        CRenderBufferRef r408
            = CRenderBuffer::create(CRenderBufferInfo('r408', 2, 4, 0, 0, 0, -1, c.matrix), {});
        r408->fillRect(nullptr, c.r, c.g, c.b);
        // The last pixel of the second row, which shows that the fill gets to the far corner.
        EXPECT_EQ(std::memcmp(r408->getBaseAddress() + r408->getInfo().m_rowBytes + 12, c.aYCbCr, 4), 0);

        CRenderBufferRef r4fl
            = CRenderBuffer::create(CRenderBufferInfo('r4fl', 2, 4, 0, 0, 0, -1, c.matrix), {});
        r4fl->fillRect(nullptr, c.r, c.g, c.b);
        float pixel[4];
        std::memcpy(pixel, r4fl->getBaseAddress() + 16, sizeof pixel);
        // The fill makes every float pixel opaque: alpha comes first and is exactly 1.
        EXPECT_EQ(pixel[0], 1.0f);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(pixel[i + 1], c.floats[i], 1e-6);

        // ARGB ignores the matrix and truncates.
        CRenderBufferRef argb = CRenderBuffer::create(CRenderBufferInfo(32, 2, 4, 0, 0, 0, -1, c.matrix), {});
        argb->fillRect(nullptr, c.r, c.g, c.b);
        // Truncation shows at the half and quarter values: 0.5 gives 127, 0.25 gives 63 and 0.75
        // gives 191.
        const UInt8 expected[4]
            = { 255, UInt8(int(c.r * 255)), UInt8(int(c.g * 255)), UInt8(int(c.b * 255)) };
        EXPECT_EQ(std::memcmp(argb->getBaseAddress() + 8, expected, 4), 0);
    }
}

TEST(RenderBuffer, FillCoversOnlyTheRectangle)
{
    struct Case {
        UInt32 format;
        CRect rect;
        int bytesPerPixel;
    };
    // Rectangles are left, top, right, bottom, with right and bottom excluded: the first covers
    // columns 1 to 3 of rows 1 and 2.
    const Case cases[] = {
        { '2vuy', CRect(1, 1, 4, 3), 2 }, // odd left: the row starts on a Cr byte
        { '2vuy', CRect(2, 0, 6, 1), 2 },
        { 32, CRect(3, 2, 5, 4), 4 },
        { 'r4fl', CRect(0, 1, 2, 2), 16 },
        { 32, CRect(-3, -3, 2, 2), 4 }, // clipped to the buffer
        { 32, CRect(4, 4, 100, 100), 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.rect.left() << ","
                                        << c.rect.top() << "," << c.rect.right() << "," << c.rect.bottom());
        CRenderBufferRef buffer = CRenderBuffer::create(c.format, 6, 6, 0);
        const SInt32 rowBytes = buffer->getInfo().m_rowBytes;
        // Marks every byte so that untouched pixels can be told apart. White does not produce 0xEE
        // in any byte of these formats, so a filled pixel cannot pass for an untouched one.
        std::memset(buffer->getBaseAddress(), 0xEE, size_t(rowBytes) * 6);
        buffer->fillRect(&c.rect, 1, 1, 1);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool inside
                    = x >= c.rect.left() && x < c.rect.right() && y >= c.rect.top() && y < c.rect.bottom();
                const UInt8* pixel = buffer->getBaseAddress() + y * rowBytes + x * c.bytesPerPixel;
                // A pixel counts as untouched when all its bytes still hold the mark. For '2vuy'
                // that includes its chroma byte, so a fill spilling into the other half of a split
                // pair is caught.
                bool untouched = true;
                for (int i = 0; i < c.bytesPerPixel; ++i)
                    untouched = untouched && pixel[i] == 0xEE;
                EXPECT_EQ(untouched, !inside) << x << "," << y;
            }
    }
    // Formats without a pattern are left as they were.
    for (UInt32 format : { UInt32('b64a'), UInt32('RGBA'), UInt32('v408') }) {
        CRenderBufferRef buffer = CRenderBuffer::create(format, 2, 2, 0);
        const size_t size = size_t(buffer->getInfo().m_rowBytes) * 2;
        std::memset(buffer->getBaseAddress(), 0x5A, size);
        buffer->fillRect(nullptr, 1, 0, 0);
        // The whole storage is compared, padding included. Such a format is passed over silently,
        // without an exception.
        EXPECT_EQ(std::vector<UInt8>(buffer->getBaseAddress(), buffer->getBaseAddress() + size),
            std::vector<UInt8>(size, 0x5A));
    }
}

TEST(RenderBuffer, YCbCrFillDecodesBackToItsColour)
{
    lwtest::ScratchDir scratch;
    struct Case {
        UInt32 matrix;
        const char* ffmpegMatrix;
        float r, g, b;
    };
    // The matrix number in the record and the name given to ffmpeg must stand for the same
    // coefficients, or the decoded colour would drift.
    const Case cases[] = {
        { 1, "bt601", 0.8f, 0.3f, 0.1f },
        { 1, "bt601", 0.2f, 0.6f, 0.9f },
        { 2, "bt709", 0.8f, 0.3f, 0.1f },
        { 2, "bt709", 0.5f, 0.5f, 0.5f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ffmpegMatrix);
        // Row bytes of 32 are exactly 16 pixels of 2 bytes, so the storage can be written out as
        // one raw frame of 32 · 16 bytes.
        CRenderBufferRef buffer
            = CRenderBuffer::create(CRenderBufferInfo('2vuy', 16, 16, 32, 0, 0, -1, c.matrix), {});
        buffer->fillRect(nullptr, c.r, c.g, c.b);
        const std::string raw = (scratch / "fill.uyvy").string();
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(buffer->getBaseAddress()), 32 * 16);
        // The input is read as video range, luma 16 to 235, and expanded to 0 to 255, so the
        // result compares directly with the colour times 255.
        const std::string rgb
            = lwtest::commandOutput("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s 16x16 -i '" + raw
                + "' -vf scale=in_color_matrix=" + c.ffmpegMatrix
                + ":in_range=tv:out_range=pc -sws_flags accurate_rnd+full_chroma_int -f rawvideo -pix_fmt "
                  "rgb24 -");
        ASSERT_EQ(rgb.size(), 16u * 16 * 3);
        const float want[3] = { c.r * 255, c.g * 255, c.b * 255 };
        // Samples pixel (8, 8), at byte offset (8 · 16 + 8) · 3 = 408. The cast to UInt8 matters
        // where char is signed: 204 would otherwise read as −52. The tolerance of 2 covers
        // rounding to 8 bits and back.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(UInt8(rgb[size_t(8 * 16 + 8) * 3 + i]), want[i], 2.0) << "component " << i;
    }
}

TEST(RenderBuffer, CopiesIntoAPortThroughCopyBitsOrDecompression)
{
    struct Case {
        UInt32 format;
        UInt32 matrix;
    };
    const Case cases[] = { { 32, 0 }, { '2vuy', 1 }, { '2vuy', 2 }, { 'r408', 1 }, { 'r4fl', 2 } };
    const float r = 0.8f, g = 0.4f, b = 0.2f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " matrix " << c.matrix);
        CRenderBufferRef source
            = CRenderBuffer::create(CRenderBufferInfo(c.format, 4, 6, 0, 0, 0, -1, c.matrix), {});
        source->fillRect(nullptr, r, g, b);
        CRenderBufferRef port = CRenderBuffer::create(32, 8, 12, 0);
        // Starts from black, so a pixel the copy misses reads 0 where 204, 102 and 51 are
        // expected.
        std::memset(port->getBaseAddress(), 0, size_t(port->getInfo().m_rowBytes) * 8);
        GWorldPtr portWorld = port->getGWorld(nullptr, nullptr, 0, false);
        CGrafPtr before = nullptr;
        // Remembers the current port: copyToPort has to leave it as it was, because QuickDraw's
        // port is global state that later drawing depends on.
        GetGWorld(&before, nullptr);

        // The whole source, doubled, fills the port.
        const Rect dst { 0, 0, 8, 12 };
        source->copyToPort(portWorld, srcCopy, nullptr, &dst, nullptr);
        CGrafPtr after = nullptr;
        GetGWorld(&after, nullptr);
        EXPECT_EQ(after, before);
        // No state flags may remain, so pixels locked for the copy have been unlocked again.
        EXPECT_EQ(GetPixelsState(GetGWorldPixMap(portWorld)), GWorldFlags(0));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                const UInt8* p = port->getBaseAddress() + y * port->getInfo().m_rowBytes + x * 4;
                // Byte 0 is alpha and is not compared; the colours start at byte 1.
                EXPECT_NEAR(p[1], r * 255, 2) << x << "," << y;
                EXPECT_NEAR(p[2], g * 255, 2) << x << "," << y;
                EXPECT_NEAR(p[3], b * 255, 2) << x << "," << y;
            }
    }
}

TEST(RenderBufferInfo, RectanglesColourSpacesAndVisualContextAttributes)
{
    const CRect wide(-30000, 0, 30000, 10);
    // The difference of 60000 does not fit SInt16 and comes out as 60000 − 65536 = −5536.
    EXPECT_EQ(wide.width(), SInt16(60000)); // truncated to 16 bits
    EXPECT_EQ(CRect(4, 3).right(), 4);
    EXPECT_EQ(CRect(4, 3).bottom(), 3);
    EXPECT_TRUE(CRect().isEmpty());
    // isEmpty is not a test of area: a rectangle of no width but a height of 1 does not count as
    // empty.
    EXPECT_FALSE(CRect(0, 0, 0, 1).isEmpty());
    EXPECT_NE(CRect(1, 2, 3, 4), CRect(1, 2, 3, 5));
    const Rect qd = CRect(1, 2, 3, 4).toQDRect();
    EXPECT_EQ(qd.top, 2);
    EXPECT_EQ(qd.left, 1);
    EXPECT_EQ(CRect(qd), CRect(1, 2, 3, 4));

    struct SpaceCase {
        UInt32 format;
        Float32 gamma;
        bool deviceRGB;
    };
    // For ARGB a gamma near 1.8 selects device RGB: 1.76 is still close enough, 1.85 is not. NaN
    // compares false with everything and must end up with the other refusals. 'r408' and 'r4fl'
    // get device RGB at 2.2 as well, where '2vuy' does not.
    const SpaceCase spaces[]
        = { { 32, 1.8f, true }, { 32, 1.76f, true }, { 32, 1.85f, false }, { 32, 2.2f, false },
              { 32, NAN, false }, { 'r408', 2.2f, true }, { 'r4fl', 2.2f, true }, { '2vuy', 2.2f, false } };
    for (const SpaceCase& c : spaces) {
        rurize::CCGColorSpaceRef space
            = CRenderBufferInfo(c.format, 2, 2, 0, 0, 0, c.gamma, 0).createColorSpace();
        CFScoped<CFStringRef> name(CGColorSpaceCopyName(space->get()));
        // A missing name is how the test recognises the device space; the other spaces have one.
        EXPECT_EQ(name.get() == nullptr, c.deviceRGB) << std::hex << c.format << " gamma " << c.gamma;
    }

    struct AttributeCase {
        CRenderBufferInfo info;
        bool hasGamma;
        CFStringRef matrix;
    };
    // 'RGBA' gets no gamma entry although its record holds a default of 1.0, and no matrix entry
    // either.
    const AttributeCase attributes[] = {
        { CRenderBufferInfo('2vuy', 1080, 1920), true, kCVImageBufferYCbCrMatrix_ITU_R_709_2 },
        { CRenderBufferInfo('r408', 486, 720), true, kCVImageBufferYCbCrMatrix_ITU_R_601_4 },
        { CRenderBufferInfo('RGBA', 10, 10), false, nullptr },
    };
    for (const AttributeCase& c : attributes) {
        CFScoped<CFDictionaryRef> outer(c.info.createVisualContextAttributes());
        // The inner dictionary is borrowed from the outer one, so it is not released here and is
        // valid only while outer lives.
        auto inner = static_cast<CFDictionaryRef>(
            CFDictionaryGetValue(outer.get(), kQTVisualContextPixelBufferAttributesKey));
        ASSERT_TRUE(inner);
        auto intOf = [&](CFStringRef key) {
            SInt32 v = -1;
            CFNumberGetValue(
                static_cast<CFNumberRef>(CFDictionaryGetValue(inner, key)), kCFNumberSInt32Type, &v);
            return v;
        };
        EXPECT_EQ(UInt32(intOf(kCVPixelBufferPixelFormatTypeKey)), c.info.m_pixelFormat);
        EXPECT_EQ(intOf(kCVPixelBufferWidthKey), c.info.m_width);
        EXPECT_EQ(intOf(kCVPixelBufferHeightKey), c.info.m_height);
        EXPECT_EQ(intOf(kCVPixelBufferBytesPerRowAlignmentKey), 32);
        EXPECT_EQ(CFDictionaryContainsKey(inner, kCVImageBufferGammaLevelKey), c.hasGamma);
        // A missing key yields null, which is what the table expects for 'RGBA'. The others
        // compare by pointer, so the dictionary must hold the CoreVideo constant itself.
        EXPECT_EQ(CFDictionaryGetValue(inner, kCVImageBufferYCbCrMatrixKey), c.matrix);
    }
}
