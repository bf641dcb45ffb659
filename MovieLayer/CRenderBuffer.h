#pragma once
// rurize::CRenderBuffer: one video frame or still image in memory, with the record that says how
// to read it. Hands its pixels to QuickDraw as an offscreen world, to the codecs as an image
// description and to Quartz as an image. One thread at a time; no locks.

#include "CBuffer.h"
#include "CDecompressionSequence.h"
#include "CRect.h"
#include "CRenderBufferInfo.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreGraphics/CGImage.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/QuickDraw.h>

namespace rurize
{

class CRenderBuffer;
using CRenderBufferRef = CSharedObjectRef<CRenderBuffer>;

class CRenderBuffer : public CSharedObject
{
public:
    // Over storage when it holds a buffer (its bytes must cover rowBytes × height), else over
    // owned storage of rowBytes × height + rowAlignment bytes, not cleared. Owned storage beyond
    // what a CBuffer holds (INT32_MAX bytes) throws CParamException before anything is allocated.
    static CRenderBufferRef create(const CRenderBufferInfo& info, const CBufferRef& storage);
    // Owned storage and every default of the record but the row bytes.
    static CRenderBufferRef create(UInt32 pixelFormat, SInt32 height, SInt32 width, SInt32 rowBytes);
    ~CRenderBuffer() noexcept(false) override;

    const CRenderBufferInfo& getInfo() const noexcept { return m_info; }
    virtual UInt8* getBaseAddress();
    // Draws the buffer into port: CopyBits for ARGB, else decompressToPort at normal quality.
    // Null rectangles are the whole buffer.
    virtual void copyToPort(
        CGrafPtr port, short transferMode, const Rect* srcRect, const Rect* dstRect, RgnHandle mask);
    virtual void decompressToPort(CGrafPtr port, short transferMode, const CRect* srcRect,
        const CRect* dstRect, RgnHandle mask, CodecQ quality);
    // The world over the pixels: kept while it matches the record, made again when it does not
    // or when recreate is set.
    virtual GWorldPtr getGWorld(CTabHandle colorTable, GDHandle device, GWorldFlags flags, bool recreate);
    // The caller disposes of the description.
    virtual ImageDescriptionHandle makeImageDescription();
    // An image over the pixels ('r408', 'r4fl' and ARGB); it keeps the buffer alive until the
    // caller releases it. Other formats throw the type-8 CException.
    CGImageRef makeCGImage(bool interpolate, bool opaque);
    // Fills rect (null: the whole buffer), clipped to the buffer, with r, g, b from 0 to 1.
    // Formats without a pattern are left alone.
    void fillRect(const CRect* rect, float red, float green, float blue);
    // Relabels the pixels; false when info equals the current record.
    bool setInfo(const CRenderBufferInfo& info);
    void setColorMatrix(UInt32 matrix) noexcept { m_info.m_colorMatrix = matrix; }

    // Fills this buffer from source, cropped by the margin records (distances from the left, top,
    // right and bottom edges; null or all zero: the whole buffer), scaling and converting as the
    // pair of formats needs: a block copy for equal records, Quartz scaling through 'r408' for
    // the Y'CbCr formats, else this buffer's decompression sequence, kept between calls.
    virtual void copyFrom(const CRenderBufferRef& source, const CRect* srcMargins, const CRect* dstMargins);
    // Scales srcRect of source onto dstRect of this buffer (null: whole buffers) with Quartz;
    // both buffers 'r408', ARGB or 'r4fl' (opaque only), else the type-1 (type-8 for a
    // non-opaque 'r4fl') CException.
    virtual void drawScaled(const CRenderBufferRef& source, const CRect* srcRect, const CRect* dstRect,
        bool antialias, bool opaque);
    // Scales '2vuy' planes: luma and each chroma separately; backgrounds 16 and 128. Does nothing
    // unless both buffers are '2vuy'.
    virtual void scale2vuy(const CRenderBufferRef& source, const CRect* srcRect, const CRect* dstRect);
    // Null until a copyFrom needed it.
    const CDecompressionSequenceRef& decompressionSequence() const noexcept
    {
        return m_decompressionSequence;
    }

private:
    CRenderBuffer(const CRenderBufferInfo& info, const CBufferRef& storage);
    void disposeGWorld() noexcept;

    CBufferRef m_buffer;
    CRenderBufferInfo m_info;
    GWorldPtr m_gWorldPtr = nullptr;
    UInt8* m_baseAddress = nullptr;
    UInt8 m_externalStorage = 0;
    CDecompressionSequenceRef m_decompressionSequence;
};

} // namespace rurize
