/*
 * Each plain conversion builds one of the image library's converter objects and hands it to run,
 * which checks the size and makes the call. The in-place forms pass one pointer and one row size
 * as both source and destination. The buffer functions sit on top: they take size, row bytes and
 * format from a render buffer's record, choose the conversion, and update the record only after
 * the pixels are done. Keep that order, because the record still describes the old pixels while
 * the converter is chosen and run.
 */
#include "PixelOperations.h"

#include <CJQ16BitConverters.h>
#include <CJQ2vuyConverters.h>
#include <CJQByteReorder.h>
#include <CJQColorMatrixConverter.h>
#include <CJQYCbCrConverter.h>

#include <algorithm>

namespace rurize
{

namespace
{

// Gamma for the converters between 'r408' and 'r4fl' and for ARGB to 'r408'. The way back to ARGB
// is built without one, and the 'b64a' pair takes the caller's.
constexpr float kYCbCrGamma = 1.8f;

// The shared call behind all conversions. An empty or negative size is a silent no-op, so callers
// need no check of their own.
void run(const Glimmard::CJQProcessor& converter, const void* src, void* dst, SInt32 width, SInt32 height,
    SInt32 srcRowBytes, SInt32 dstRowBytes)
{
    // This has to come before the cast below: a height of -1 would turn into 4294967295 rows.
    if (width <= 0 || height <= 0)
        return;
    // The library pairs each pointer with its row bytes, while the functions here take both
    // pointers first and both row sizes last; mind the order when editing.
    converter.process(width, std::uint32_t(height), src, srcRowBytes, dst, dstRowBytes);
}

} // namespace

void convert2vuyToR408(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes)
{
    run(Glimmard::CJQ_2vuyToYCbCr(), src, dst, width, height, srcRowBytes, dstRowBytes);
}

void convertR408To2vuy(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes)
{
    run(Glimmard::CJQ_YCbCrTo2vuy(), src, dst, width, height, srcRowBytes, dstRowBytes);
}

void convertR408ToR4fl(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes)
{
    run(Glimmard::CJQ_YCbCrToR4fl(kYCbCrGamma, 0), src, dst, width, height, srcRowBytes, dstRowBytes);
}

void convertR4flToR408(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes)
{
    run(Glimmard::CJQ_R4flToYCbCr(kYCbCrGamma, 0), src, dst, width, height, srcRowBytes, dstRowBytes);
}

void convertARGBToR408(const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes,
    SInt32 dstRowBytes, UInt32 matrix)
{
    // A named object, not a temporary as above, because the matrix is set by a separate call that
    // must come before run.
    Glimmard::CJQ_ARGBToYCbCr converter(kYCbCrGamma, 0);
    converter.setMatrix(matrix);
    run(converter, src, dst, width, height, srcRowBytes, dstRowBytes);
}

// Works on one block because ARGB and 'r408' both take four bytes a pixel, so each pixel's result
// fits exactly where its source was.
void convertARGBToR408InPlace(void* base, SInt32 width, SInt32 height, SInt32 rowBytes, UInt32 matrix)
{
    convertARGBToR408(base, base, width, height, rowBytes, rowBytes, matrix);
}

void convertR408ToARGB(const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes,
    SInt32 dstRowBytes, UInt32 matrix)
{
    Glimmard::CJQ_YCbCrToARGB converter;
    converter.setMatrix(matrix);
    run(converter, src, dst, width, height, srcRowBytes, dstRowBytes);
}

void convertR408ToARGBInPlace(void* base, SInt32 width, SInt32 height, SInt32 rowBytes, UInt32 matrix)
{
    convertR408ToARGB(base, base, width, height, rowBytes, rowBytes, matrix);
}

void convertARGBToRGBA(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes)
{
    run(Glimmard::CJQ_ARGBToRGBA(), src, dst, width, height, srcRowBytes, dstRowBytes);
}

void convertARGBToRGBAInPlace(void* base, SInt32 width, SInt32 height, SInt32 rowBytes)
{
    convertARGBToRGBA(base, base, width, height, rowBytes, rowBytes);
}

void convertRGBAToARGB(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes)
{
    run(Glimmard::CJQ_RGBAToARGB(), src, dst, width, height, srcRowBytes, dstRowBytes);
}

void convertRGBAToARGBInPlace(void* base, SInt32 width, SInt32 height, SInt32 rowBytes)
{
    convertRGBAToARGB(base, base, width, height, rowBytes, rowBytes);
}

// The gamma is narrowed to float and any non-zero flag becomes true; unlike the 'r408'
// conversions, nothing is fixed here.
void convertB64aToR4fl(const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes,
    SInt32 dstRowBytes, int flag, double gamma)
{
    run(Glimmard::CJQ_b64aToR4fl(float(gamma), flag != 0), src, dst, width, height, srcRowBytes, dstRowBytes);
}

void convertR4flToB64a(const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes,
    SInt32 dstRowBytes, int flag, double gamma)
{
    run(Glimmard::CJQ_R4flTob64a(float(gamma), flag != 0), src, dst, width, height, srcRowBytes, dstRowBytes);
}

// The destination's format selects the outer case and the source's the inner one. Equal formats
// give 0 as well, so this is no plain copy. ARGB to '2vuy' also gives 0 and takes two calls with
// an 'r408' buffer between them. The matrix reaches only the two ARGB pairs. The destination's
// record is read but not changed, so its format must be set beforehand.
int convertRenderBuffer(const CRenderBufferRef& source, const CRenderBufferRef& destination, UInt32 matrix)
{
    const CRenderBufferInfo& from = source->getInfo();
    const CRenderBufferInfo& to = destination->getInfo();
    // Only the area both buffers hold: a smaller destination is never written past.
    const SInt32 width = std::min(from.m_width, to.m_width);
    const SInt32 height = std::min(from.m_height, to.m_height);
    const void* src = source->getBaseAddress();
    void* dst = destination->getBaseAddress();
    // Each side steps by its own row bytes even when the area is cut down: from 1920 x 1080 into
    // 1280 x 720, the first 1280 pixels of the first 720 rows are converted and the rest of each
    // source row is skipped.
    const SInt32 srcRowBytes = from.m_rowBytes, dstRowBytes = to.m_rowBytes;
    switch (to.m_pixelFormat) {
    case 'r408':
        switch (from.m_pixelFormat) {
        // 32 is QuickTime's number for 32-bit ARGB, which has no four-character code.
        case 32:
            convertARGBToR408(src, dst, width, height, srcRowBytes, dstRowBytes, matrix);
            return 1;
        case 'r4fl':
            convertR4flToR408(src, dst, width, height, srcRowBytes, dstRowBytes);
            return 1;
        case '2vuy':
            convert2vuyToR408(src, dst, width, height, srcRowBytes, dstRowBytes);
            return 1;
        }
        return 0;
    case 32:
        if (from.m_pixelFormat != 'r408')
            return 0;
        convertR408ToARGB(src, dst, width, height, srcRowBytes, dstRowBytes, matrix);
        return 1;
    case '2vuy':
        if (from.m_pixelFormat != 'r408')
            return 0;
        convertR408To2vuy(src, dst, width, height, srcRowBytes, dstRowBytes);
        return 1;
    case 'r4fl':
        if (from.m_pixelFormat != 'r408')
            return 0;
        convertR408ToR4fl(src, dst, width, height, srcRowBytes, dstRowBytes);
        return 1;
    }
    return 0;
}

int convertRenderBufferInPlace(const CRenderBufferRef& buffer, UInt32 newPixelFormat, UInt32 matrix)
{
    const UInt32 format = buffer->getInfo().m_pixelFormat;
    // Pixels can be replaced where they lie only if the new ones take the same room, so a change
    // of depth is refused before anything else is looked at.
    if (getPixelFormatDepth(format) != getPixelFormatDepth(newPixelFormat))
        return 0;
    if (format == newPixelFormat)
        return 1;
    if (format == 32 && newPixelFormat == 'r408') {
        convertARGBBufferToR408(buffer, matrix);
        return 1;
    }
    if (format == 'r408' && newPixelFormat == 32) {
        convertR408BufferToARGB(buffer, matrix);
        return 1;
    }
    return 0;
}

namespace
{

// The new record is built completely from the old one before setInfo gets it. Its constructor
// takes height before width.
bool relabel(const CRenderBufferRef& buffer, UInt32 newPixelFormat)
{
    const CRenderBufferInfo& info = buffer->getInfo();
    return buffer->setInfo(CRenderBufferInfo(newPixelFormat, info.m_height, info.m_width, info.m_rowBytes));
}

} // namespace

// The buffer's format is not checked: it must hold ARGB, or the pixels are converted as if they
// were. convertRenderBufferInPlace makes that check before it calls.
bool convertARGBBufferToR408(const CRenderBufferRef& buffer, UInt32 matrix)
{
    const CRenderBufferInfo& info = buffer->getInfo();
    convertARGBToR408InPlace(buffer->getBaseAddress(), info.m_width, info.m_height, info.m_rowBytes, matrix);
    return relabel(buffer, 'r408');
}

bool convertR408BufferToARGB(const CRenderBufferRef& buffer, UInt32 matrix)
{
    const CRenderBufferInfo& info = buffer->getInfo();
    convertR408ToARGBInPlace(buffer->getBaseAddress(), info.m_width, info.m_height, info.m_rowBytes, matrix);
    return relabel(buffer, 32);
}

// Not reachable through convertRenderBufferInPlace, which knows only the 'r408' pair; callers use
// it directly.
bool convertARGBBufferToRGBA(const CRenderBufferRef& buffer)
{
    const CRenderBufferInfo& info = buffer->getInfo();
    convertARGBToRGBAInPlace(buffer->getBaseAddress(), info.m_width, info.m_height, info.m_rowBytes);
    return relabel(buffer, 'RGBA');
}

bool convertRGBABufferToARGB(const CRenderBufferRef& buffer)
{
    const CRenderBufferInfo& info = buffer->getInfo();
    convertRGBAToARGBInPlace(buffer->getBaseAddress(), info.m_width, info.m_height, info.m_rowBytes);
    return relabel(buffer, 32);
}

// The result is 0 on every path, so it does not tell whether anything changed; the buffer's
// recorded matrix does.
int changeColorMatrix(const CRenderBufferRef& buffer, UInt32 newMatrix)
{
    const CRenderBufferInfo& info = buffer->getInfo();
    if (info.m_colorMatrix == newMatrix)
        return 0;
    void* base = buffer->getBaseAddress();
    const UInt32 from = info.m_colorMatrix;
    switch (info.m_pixelFormat) {
    case '2vuy':
        run(Glimmard::CJQ_2vuy_ColorSpec(from, newMatrix), base, base, info.m_width, info.m_height,
            info.m_rowBytes, info.m_rowBytes);
        break;
    case 'r408':
        run(Glimmard::CJQ_YCbCr_ColorSpec(from, newMatrix), base, base, info.m_width, info.m_height,
            info.m_rowBytes, info.m_rowBytes);
        break;
    case 'r4fl':
        run(Glimmard::CJQ_R4fl_ColorSpec(from, newMatrix), base, base, info.m_width, info.m_height,
            info.m_rowBytes, info.m_rowBytes);
        break;
    default:
        // Leaves before setColorMatrix, so a buffer whose format has no matrix converter keeps the
        // matrix it was recorded with.
        return 0;
    }
    buffer->setColorMatrix(newMatrix);
    return 0;
}

} // namespace rurize
