#pragma once
// The pixel operations of the movie layer: each converts a block of rows between two pixel
// layouts with one of the image library's converters. 'r408' is the hub: every conversion between
// Y'CbCr and the other layouts goes through it. Row bytes are each block's own; the caller makes
// sure both blocks hold height rows of at least width pixels. The colour matrix is the render
// buffers' (CRenderBufferInfo::kMatrix709 for BT.709, any other value BT.601).

#include "CRenderBuffer.h"

#include <CoreFoundation/MacTypes.h>

namespace rurize
{

void convert2vuyToR408(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes);
void convertR408To2vuy(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes);
void convertR408ToR4fl(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes);
void convertR4flToR408(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes);
void convertARGBToR408(const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes,
    SInt32 dstRowBytes, UInt32 matrix);
void convertARGBToR408InPlace(void* base, SInt32 width, SInt32 height, SInt32 rowBytes, UInt32 matrix);
void convertR408ToARGB(const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes,
    SInt32 dstRowBytes, UInt32 matrix);
void convertR408ToARGBInPlace(void* base, SInt32 width, SInt32 height, SInt32 rowBytes, UInt32 matrix);
void convertARGBToRGBA(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes);
void convertARGBToRGBAInPlace(void* base, SInt32 width, SInt32 height, SInt32 rowBytes);
void convertRGBAToARGB(
    const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes, SInt32 dstRowBytes);
void convertRGBAToARGBInPlace(void* base, SInt32 width, SInt32 height, SInt32 rowBytes);
// gamma is the 16-bit side's; a non-zero flag selects BT.709.
void convertB64aToR4fl(const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes,
    SInt32 dstRowBytes, int flag, double gamma);
void convertR4flToB64a(const void* src, void* dst, SInt32 width, SInt32 height, SInt32 srcRowBytes,
    SInt32 dstRowBytes, int flag, double gamma);

// Converts the area both buffers cover (the smaller width and height) from source into
// destination: 1 when done, 0 when the pair of formats has no direct conversion (the destination
// is then untouched). Empty references throw the null-reference CException.
int convertRenderBuffer(const CRenderBufferRef& source, const CRenderBufferRef& destination, UInt32 matrix);
// Converts the pixels in place and relabels them: 1 when done or nothing was needed, 0 when the
// pair is not supported (only ARGB ↔ 'r408').
int convertRenderBufferInPlace(const CRenderBufferRef& buffer, UInt32 newPixelFormat, UInt32 matrix);
// In place over the whole buffer, then a new record of the new format with the same size and row
// bytes and every other field defaulted; the result of setInfo.
bool convertARGBBufferToR408(const CRenderBufferRef& buffer, UInt32 matrix);
bool convertR408BufferToARGB(const CRenderBufferRef& buffer, UInt32 matrix);
bool convertARGBBufferToRGBA(const CRenderBufferRef& buffer);
bool convertRGBABufferToARGB(const CRenderBufferRef& buffer);
// Re-encodes '2vuy', 'r408' and 'r4fl' pixels from the buffer's matrix to newMatrix (only
// between 601 and 709 do the pixels change) and records it; other formats are left alone. 0.
int changeColorMatrix(const CRenderBufferRef& buffer, UInt32 newMatrix);

} // namespace rurize
