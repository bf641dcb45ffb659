// Copying, cropping and scaling one render buffer into another.

#include "CRenderBuffer.h"
#include "PixelOperations.h"

#include "CException.h"

#include <CoreGraphics/CoreGraphics.h>
#include <CoreGraphics/ImageResampler.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace rurize
{

namespace
{

bool isEmptyMargin(const CRect* margins)
{
    return !margins || margins->isEmpty();
}

CRect rectInside(const CRenderBufferInfo& info, const CRect* margins)
{
    if (!margins)
        return CRect(SInt16(info.m_width), SInt16(info.m_height));
    return CRect(margins->left(), margins->top(), SInt16(info.m_width - margins->right()),
        SInt16(info.m_height - margins->bottom()));
}

CGRect quartzRect(const CRect& r, SInt32 bufferHeight)
{
    return CGRectMake(r.left(), bufferHeight - r.bottom(), r.width(), r.height());
}

// A temporary 'r408' buffer holding the '2vuy' pixels of buffer.
CRenderBufferRef r408Of(CRenderBuffer& buffer)
{
    const CRenderBufferInfo& info = buffer.getInfo();
    CRenderBufferRef hub = CRenderBuffer::create('r408', info.m_height, info.m_width, 0);
    convert2vuyToR408(buffer.getBaseAddress(), hub->getBaseAddress(), info.m_width, info.m_height,
        info.m_rowBytes, hub->getInfo().m_rowBytes);
    return hub;
}

} // namespace

void CRenderBuffer::copyFrom(const CRenderBufferRef& source, const CRect* srcMargins, const CRect* dstMargins)
{
    const CRenderBufferInfo& from = source->getInfo();
    const bool noMargins = isEmptyMargin(srcMargins) && isEmptyMargin(dstMargins);
    if (noMargins && from == m_info) {
        std::memcpy(
            m_baseAddress, source->getBaseAddress(), size_t(m_info.m_rowBytes) * size_t(m_info.m_height));
        return;
    }
    const CRect srcRect = rectInside(from, isEmptyMargin(srcMargins) ? nullptr : srcMargins);
    const CRect dstRect = rectInside(m_info, isEmptyMargin(dstMargins) ? nullptr : dstMargins);
    const UInt32 to = m_info.m_pixelFormat, fromFormat = from.m_pixelFormat;

    if ((to == 'r408' && fromFormat == 'r408') || (to == 'r4fl' && fromFormat == 'r4fl')) {
        drawScaled(source, &srcRect, &dstRect, true, true);
    } else if (to == 'r408' && fromFormat == '2vuy') {
        CRenderBufferRef hub = r408Of(*source);
        drawScaled(hub, &srcRect, &dstRect, true, true);
    } else if (to == '2vuy' && fromFormat == 'r408') {
        // The pixels outside the destination rectangle go through one round of conversion.
        CRenderBufferRef hub = r408Of(*this);
        hub->drawScaled(source, &srcRect, &dstRect, true, true);
        convertR408To2vuy(hub->getBaseAddress(), m_baseAddress, m_info.m_width, m_info.m_height,
            hub->getInfo().m_rowBytes, m_info.m_rowBytes);
    } else if (to == 'r4fl' && fromFormat == '2vuy') {
        CRenderBufferRef hub = r408Of(*source);
        CRenderBufferRef floats = CRenderBuffer::create('r4fl', from.m_height, from.m_width, 0);
        convertR408ToR4fl(hub->getBaseAddress(), floats->getBaseAddress(), from.m_width, from.m_height,
            hub->getInfo().m_rowBytes, floats->getInfo().m_rowBytes);
        drawScaled(floats, &srcRect, &dstRect, true, true);
    } else if (to == '2vuy' && fromFormat == '2vuy' && !noMargins) {
        CRenderBufferRef sourceHub = r408Of(*source);
        CRenderBufferRef hub = r408Of(*this);
        hub->drawScaled(sourceHub, &srcRect, &dstRect, true, true);
        // Only the destination's rows, from the row start to its right edge, go back.
        const SInt32 top = std::clamp<SInt32>(dstRect.top(), 0, m_info.m_height);
        const SInt32 bottom = std::clamp<SInt32>(dstRect.bottom(), top, m_info.m_height);
        const SInt32 right = std::clamp<SInt32>(dstRect.right(), 0, m_info.m_width);
        convertR408To2vuy(hub->getBaseAddress() + size_t(top) * size_t(hub->getInfo().m_rowBytes),
            m_baseAddress + size_t(top) * size_t(m_info.m_rowBytes), right, bottom - top,
            hub->getInfo().m_rowBytes, m_info.m_rowBytes);
    } else {
        if (!m_decompressionSequence) {
            m_decompressionSequence = new CDecompressionSequence();
            m_decompressionSequence->setAccuracy(codecMaxQuality);
        }
        const Rect qdSrc = srcRect.toQDRect(), qdDst = dstRect.toQDRect();
        MatrixRecord matrix;
        RectMatrix(&matrix, &qdSrc, &qdDst);
        CDecompressionSequenceRef sequence = m_decompressionSequence;
        sequence->decompress(
            from, source->getBaseAddress(), getGWorld(nullptr, nullptr, 0, false), qdSrc, &matrix, nullptr);
    }
}

void CRenderBuffer::drawScaled(
    const CRenderBufferRef& source, const CRect* srcRect, const CRect* dstRect, bool antialias, bool opaque)
{
    const CRenderBufferInfo& from = source->getInfo();
    size_t bitsPerComponent = 8, byteOffset = 0;
    CGBitmapInfo bitmapInfo = kCGImageAlphaPremultipliedFirst;
    switch (m_info.m_pixelFormat) {
    case 'r408':
    case k32ARGBPixelFormat:
        break;
    case 'r4fl':
        if (!opaque)
            CException(
                8, "Can't do scaling of non opaque R4FL because Quartz2D only suppoerts RGBA not ARGB\n")
                .raise();
        bitsPerComponent = 32;
        byteOffset = 4;
        bitmapInfo = kCGBitmapFloatComponents | kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedLast;
        break;
    default:
        CException(1, "Can't use CoreGraphics to render this image - invalid pixel type\n").raise();
    }
    if (from.m_pixelFormat != m_info.m_pixelFormat)
        CException(1, "Can't use CoreGraphics to render this image - invalid pixel type\n").raise();

    CRect wholeSource, wholeDestination;
    from.getBounds(wholeSource);
    m_info.getBounds(wholeDestination);
    const CRect& src = srcRect ? *srcRect : wholeSource;
    const CRect& dst = dstRect ? *dstRect : wholeDestination;

    CCGColorSpaceRef space = from.createColorSpace();
    CGContextRef context = CGBitmapContextCreate(m_baseAddress + byteOffset, size_t(m_info.m_width),
        size_t(m_info.m_height), bitsPerComponent, size_t(m_info.m_rowBytes), space->get(), bitmapInfo);
    if (!context)
        raiseNullPointer("currentContext");
    CGContextSetShouldAntialias(context, antialias);
    CGContextSetAllowsAntialiasing(context, antialias);
    CGImageRef image = nullptr;
    try {
        image = source->makeCGImage(antialias, opaque);
    } catch (...) {
        CGContextRelease(context);
        throw;
    }
    const CGRect quartzSrc = quartzRect(src, from.m_height), quartzDst = quartzRect(dst, m_info.m_height);
    const CGFloat imageWidth = CGFloat(CGImageGetWidth(image)),
                  imageHeight = CGFloat(CGImageGetHeight(image));
    CGRect drawn;
    if (CGRectEqualToRect(quartzSrc, quartzDst)) {
        drawn = CGRectMake(0, 0, imageWidth, imageHeight);
    } else {
        const CGFloat sx = CGRectGetWidth(quartzDst) / CGRectGetWidth(quartzSrc);
        const CGFloat sy = CGRectGetHeight(quartzDst) / CGRectGetHeight(quartzSrc);
        drawn = CGRectMake(CGRectGetMinX(quartzDst) - CGRectGetMinX(quartzSrc) * sx,
            CGRectGetMinY(quartzDst) - CGRectGetMinY(quartzSrc) * sy, imageWidth * sx, imageHeight * sy);
    }
    CGContextClipToRect(context, quartzDst);
    CGContextDrawImage(context, drawn, image);
    CGContextRelease(context);
    CGImageRelease(image);
}

void CRenderBuffer::scale2vuy(const CRenderBufferRef& source, const CRect* srcRect, const CRect* dstRect)
{
    const CRenderBufferInfo& from = source->getInfo();
    if (m_info.m_pixelFormat != '2vuy' || from.m_pixelFormat != '2vuy')
        return;
    CRect wholeSource, wholeDestination;
    from.getBounds(wholeSource);
    m_info.getBounds(wholeDestination);
    const CRect& src = srcRect ? *srcRect : wholeSource;
    const CRect& dst = dstRect ? *dstRect : wholeDestination;
    // Rectangles are kept inside their buffers: nothing is read or written past either.
    const int srcLeft = std::clamp<int>(src.left(), 0, from.m_width),
              srcTop = std::clamp<int>(src.top(), 0, from.m_height);
    const int srcWidth = std::clamp<int>(src.right(), srcLeft, from.m_width) - srcLeft;
    const int srcHeight = std::clamp<int>(src.bottom(), srcTop, from.m_height) - srcTop;
    const int dstLeft = std::clamp<int>(dst.left(), 0, m_info.m_width),
              dstTop = std::clamp<int>(dst.top(), 0, m_info.m_height);
    const int dstWidth = std::clamp<int>(dst.right(), dstLeft, m_info.m_width) - dstLeft;
    const int dstHeight = std::clamp<int>(dst.bottom(), dstTop, m_info.m_height) - dstTop;
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    const float sx = float(dst.width()) / float(src.width()), sy = float(dst.height()) / float(src.height());

    // Chroma is scaled at its own resolution: a plane of one sample per pair, whose sample k
    // stands for the plane's pixels 2k and 2k + 1. Only every second destination pixel takes a
    // chroma sample, so the destination planes hold one per two pixels too: column j is the
    // destination pixel 2j, whose centre lies at (2j + 0.5) / sx plane pixels, that is half-plane
    // sample position j / sx + 0.25 / sx (origin 0.25 at the same scale).
    const int srcPairs = (srcWidth + 1) / 2, dstPairs = (dstWidth + 1) / 2;
    std::vector<UInt8> plane(size_t(srcWidth) * size_t(srcHeight));
    std::vector<UInt8> luma(size_t(dstWidth) * size_t(dstHeight));
    std::vector<UInt8> cb(size_t(dstPairs) * size_t(dstHeight)), cr(cb.size());
    auto warp = [&](int width, int outWidth, double originX, std::vector<UInt8>& out, UInt8 background) {
        const lwimage::PlaneLayout from { plane.data(), size_t(width), size_t(srcHeight), size_t(width) };
        const lwimage::PlaneLayout to { out.data(), size_t(outWidth), size_t(dstHeight), size_t(outWidth) };
        lwimage::resample(
            from, to, 1, { sx, sy, originX, 0.0 }, { 0, 0, outWidth, dstHeight }, true, &background);
    };
    const UInt8* srcBase = source->getBaseAddress();
    const int lastPair = (from.m_width - 1) / 2;
    auto rowOf = [&](int y) { return srcBase + size_t(srcTop + y) * size_t(from.m_rowBytes); };

    for (int y = 0; y < srcHeight; ++y) {
        const UInt8* row = rowOf(y) + 2 * srcLeft + 1;
        UInt8* out = &plane[size_t(y) * size_t(srcWidth)];
        for (int x = 0; x < srcWidth; ++x)
            out[x] = row[2 * x];
    }
    warp(srcWidth, dstWidth, 0.0, luma, 16);

    // An odd left edge takes Cb from the following pair and Cr from the pair that holds it.
    const int cbFirstPair = (srcLeft + 1) / 2, crFirstPair = srcLeft / 2;
    auto chromaPlane = [&](int firstPair, int offset) {
        for (int y = 0; y < srcHeight; ++y) {
            const UInt8* row = rowOf(y) + offset;
            UInt8* out = &plane[size_t(y) * size_t(srcPairs)];
            // Pairs past the row's last repeat it.
            const int inside = std::clamp(lastPair - firstPair + 1, 0, srcPairs);
            for (int k = 0; k < inside; ++k)
                out[k] = row[4 * (firstPair + k)];
            for (int k = inside; k < srcPairs; ++k)
                out[k] = row[4 * lastPair];
        }
    };
    chromaPlane(cbFirstPair, 0);
    warp(srcPairs, dstPairs, 0.25, cb, 128);
    if (srcWidth == 1)
        std::fill(plane.begin(), plane.end(), UInt8(128));
    else
        chromaPlane(crFirstPair, 2);
    warp(srcPairs, dstPairs, 0.25, cr, 128);

    // Groups of two pixels from the left edge: Cb, Y', Cr, Y' from an even edge; from an odd one
    // the group starts at a Cr byte (Cr, Y', Cb of the next pair, Y'). A single last pixel gets
    // its Y' and the first chroma byte of its group.
    for (int y = 0; y < dstHeight; ++y) {
        UInt8* row = m_baseAddress + size_t(dstTop + y) * size_t(m_info.m_rowBytes);
        const UInt8* lumaRow = &luma[size_t(y) * size_t(dstWidth)];
        const UInt8* cbRow = &cb[size_t(y) * size_t(dstPairs)];
        const UInt8* crRow = &cr[size_t(y) * size_t(dstPairs)];
        // From an odd edge the groups start half a pair in, with the chroma planes swapped.
        const bool even = dstLeft % 2 == 0;
        UInt8* group = row + 4 * (dstLeft / 2) + (even ? 0 : 2);
        const UInt8* first = even ? cbRow : crRow;
        const UInt8* third = even ? crRow : cbRow;
        const int whole = dstWidth / 2;
        for (int j = 0; j < whole; ++j, group += 4) {
            group[0] = first[j];
            group[1] = lumaRow[2 * j];
            group[2] = third[j];
            group[3] = lumaRow[2 * j + 1];
        }
        if (dstWidth % 2) {
            group[0] = first[whole];
            group[1] = lumaRow[2 * whole];
        }
    }
}

} // namespace rurize
