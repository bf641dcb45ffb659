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

Bytes pixelsOf(const CRenderBufferRef& buffer)
{
    const UInt8* p = buffer->getBaseAddress();
    return Bytes(p, p + std::size_t(buffer->getInfo().m_rowBytes) * std::size_t(buffer->getInfo().m_height));
}

// A '2vuy' buffer of one colour: Cb, Y', Cr per pair.
CRenderBufferRef flat2vuy(SInt32 width, SInt32 height, UInt8 cb, UInt8 y, UInt8 cr)
{
    CRenderBufferRef buffer = CRenderBuffer::create('2vuy', height, width, 0);
    for (SInt32 row = 0; row < height; ++row) {
        UInt8* p = buffer->getBaseAddress() + std::size_t(row) * std::size_t(buffer->getInfo().m_rowBytes);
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
    const Case cases[] = {
        { "equal records copy byte-exact",
            [] {
                CRenderBufferRef src = flat2vuy(10, 4, 90, 100, 160);
                for (int i = 0; i < 20; ++i)
                    src->getBaseAddress()[i * 3] = UInt8(i * 11);
                CRenderBufferRef dst = flat2vuy(10, 4, 0, 0, 0);
                dst->copyFrom(src, nullptr, nullptr);
                EXPECT_EQ(pixelsOf(dst), pixelsOf(src));
                EXPECT_FALSE(dst->decompressionSequence());
            } },
        { "2vuy of another size goes through a sequence, begun once",
            [] {
                CRenderBufferRef src = flat2vuy(32, 16, 90, 120, 170);
                CRenderBufferRef dst = flat2vuy(16, 8, 128, 16, 128);
                const CRect none;
                dst->copyFrom(src, &none, nullptr);
                dst->copyFrom(src, nullptr, nullptr);
                ASSERT_TRUE(dst->decompressionSequence());
                EXPECT_EQ(dst->decompressionSequence()->beginCount(), 1u);
                const Bytes out = pixelsOf(dst);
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
                Bytes once(before.size());
                convertR408To2vuy(
                    hub->getBaseAddress(), once.data(), 12, 8, hub->getInfo().m_rowBytes, rowBytes);

                CRenderBufferRef src = CRenderBuffer::create('r408', 4, 4, 0);
                for (std::size_t i = 0; i < 16; ++i) {
                    UInt8* p = src->getBaseAddress() + (i / 4) * std::size_t(src->getInfo().m_rowBytes)
                        + 4 * (i % 4);
                    p[0] = 255, p[1] = 150, p[2] = 70, p[3] = 200;
                }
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
                const CRect margins(0, 4, 0, 0);
                dst->copyFrom(src, nullptr, &margins);
                const Bytes out = pixelsOf(dst);
                for (SInt32 y = 0; y < 8; ++y)
                    EXPECT_EQ(out[std::size_t(y * dst->getInfo().m_rowBytes + 5)], y < 4 ? 40 : 200) << y;
            } },
        { "2vuy into r4fl",
            [] {
                CRenderBufferRef src = flat2vuy(8, 4, 128, 235, 128);
                CRenderBufferRef dst = CRenderBuffer::create('r4fl', 4, 8, 0);
                dst->copyFrom(src, nullptr, nullptr);
                float pixel[4];
                std::memcpy(pixel, dst->getBaseAddress() + 16 * 5, sizeof pixel);
                EXPECT_NEAR(pixel[1], 219.0f / 255, 1e-3);
                EXPECT_NEAR(pixel[2], 128.0f / 255, 1e-3);
            } },
        { "drawScaled refuses what Quartz cannot draw",
            [] {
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
        c.check();
    }
}

// Odd left edges on either side keep each chroma byte in its own place.
TEST(RenderBufferCopying, Scale2vuyKeepsChromaInPlace)
{
    struct Case {
        SInt16 srcLeft, dstLeft;
    };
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
        Guarded dst(c.format, 7, 5, 0x11);
        c.draw(dst.buffer);
        EXPECT_TRUE(dst.guardIntact());
        EXPECT_NE(pixelsOf(dst.buffer), Bytes(dst.size, 0x11));
    }
}
