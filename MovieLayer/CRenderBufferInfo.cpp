/*
 * Fills in a pixel record and translates it for QuickTime and Quartz. The constructor replaces
 * sentinel arguments with defaults that depend on format and frame size; the other methods read
 * the finished fields to describe the pixels as image-description extensions, a colour space or
 * visual-context attributes. The alignment has to be settled before the row bytes, which are
 * rounded to it. The fields are plain data, so changing one later does not recompute the others.
 */
#include "CRenderBufferInfo.h"
#include "StatusErrors.h"

#include "CException.h"

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/VisualContext.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace rurize
{

namespace
{

// Wraps the bytes in a temporary handle, which is disposed before the error is checked, so raising
// does not leak it.
void addExtension(
    ImageDescriptionHandle desc, const UInt8* bytes, long size, OSType type, const char* failure)
{
    Handle h = NewHandle(size);
    OSErr err = h ? OSErr(noErr) : MemError();
    if (h) {
        std::memcpy(*h, bytes, size_t(size));
        err = AddImageDescriptionExtension(desc, h, long(type));
        DisposeHandle(h);
    }
    if (err != noErr)
        raiseStatus(err, failure);
}

// The formats that get a default matrix; others keep kNoMatrix unless the caller names one.
bool isYCbCr(UInt32 format)
{
    return format == 'r4fl' || format == 'r408' || format == 'v408' || format == 'y420' || format == '2vuy';
}

} // namespace

void registerFloatPixelFormat()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    ICMPixelFormatInfo info {};
    info.size = 100;
    info.formatFlags = kICMPixelFormatHasAlphaChannel;
    info.bitsPerPixel[0] = 128;
    // 16.16 fixed point: 2 + 0x3333/65536, about 2.2, the same gamma the constructor gives 'r4fl'.
    info.defaultGammaLevel = 0x00023333;
    ICMSetPixelFormatInfo('r4fl', &info);
}

int getPixelFormatDepth(UInt32 format)
{
    switch (format) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return int(format);
    case 33:
    case 34:
    case 36:
    case 40:
        // These codes are 32 plus the depth, so the low four bits are the answer: 33 gives 1, 40
        // gives 8.
        return int(format & 15);
    case '24BG':
        return 24;
    case '2vuy':
    case 'yuvs':
    case 'yuvu':
    case 'YVYU':
    case 'UYVY':
    case 'Y411':
    case 'L555':
    case 'L565':
    case 'B565':
    case '5551':
        return 16;
    case 'Y211':
        return 8;
    case 'YVU9':
        return 9;
    case 'b64a':
        return 64;
    case 'r4fl':
        return 128;
    default:
        return 32;
    }
}

CRenderBufferInfo::CRenderBufferInfo(UInt32 pixelFormat, SInt32 height, SInt32 width, SInt32 rowBytes,
    SInt32 rowAlignment, Float32 pixelAspectRatio, Float32 gamma, UInt32 colorMatrix)
    : m_pixelFormat(pixelFormat)
    , m_height(height)
    , m_width(width)
    , m_rowBytes(rowBytes)
    , m_rowAlignment(rowAlignment)
    , m_pixelAspectRatio(pixelAspectRatio)
    , m_gamma(gamma)
    , m_colorMatrix(colorMatrix)
{
    registerFloatPixelFormat();
    // Must come before the row bytes, whose rounding divides by it.
    if (m_rowAlignment == 0)
        m_rowAlignment = 32;
    if (m_rowBytes == 0) {
        const std::int64_t alignment = m_rowAlignment;
        // The width is rounded up to 16 pixels, then the bytes to the alignment. A 100-pixel row
        // at depth 24 with alignment 32 counts as 112 pixels, 336 bytes, and becomes 352. The
        // 64-bit arithmetic lets the range check below see the size before it is narrowed.
        std::int64_t bytes = (std::int64_t(m_width) + 15) / 16 * 16 * getPixelFormatDepth(pixelFormat) / 8;
        bytes = (bytes + alignment - 1) / alignment * alignment;
        // Quartz reads each float row 4 bytes late: one more alignment unit keeps it inside.
        if (pixelFormat == 'r4fl')
            bytes += alignment < 4 ? 4 : alignment;
        if (bytes < 0 || bytes > INT32_MAX)
            CParamException(
                "Row bytes %lld of a %d-pixel row are too many", static_cast<long long>(bytes), m_width)
                .raise();
        m_rowBytes = SInt32(bytes);
    }
    // Zero means not given. The frame width divided by this value is the display width: 720 × 480
    // gives 720 / 1.125 = 640, and 1440 × 1080 gives 1440 / 0.75 = 1920. Sizes not listed have
    // square pixels.
    if (m_pixelAspectRatio == 0.0f) {
        m_pixelAspectRatio = 1.0f;
        if (m_width == 720 && (m_height == 480 || m_height == 486))
            m_pixelAspectRatio = 1.125f;
        else if (m_width == 720 && m_height == 576)
            m_pixelAspectRatio = 0.9375f;
        else if (m_width == 960 && m_height == 720)
            m_pixelAspectRatio = 0.75f;
        else if (m_width == 1280 && m_height == 1080)
            m_pixelAspectRatio = 0.6666667f;
        else if (m_width == 1440 && m_height == 1080)
            m_pixelAspectRatio = 0.75f;
    }
    if (m_gamma == -1.0f) {
        if (pixelFormat == '2vuy' || pixelFormat == 'r408' || pixelFormat == 'r4fl')
            m_gamma = 2.2f;
        else if (pixelFormat == 32)
            m_gamma = 1.8f;
        else
            m_gamma = 1.0f;
    }
    // Height alone decides: 576 lines take the 601 matrix, 720 lines the 709 one.
    if (m_colorMatrix == kNoMatrix && isYCbCr(pixelFormat))
        m_colorMatrix = m_height >= 720 ? kMatrix709 : kMatrix601;
}

void CRenderBufferInfo::getBounds(CRect& bounds) const
{
    // Both sizes are narrowed to 16 bits, so they must not exceed 32767.
    bounds = CRect(SInt16(m_width), SInt16(m_height));
}

void CRenderBufferInfo::addImageDescriptionExtensions(ImageDescriptionHandle desc) const
{
    if (!desc || !*desc)
        raiseNullPointer("desc");
    if ((*desc)->cType == 'r4fl')
        (*desc)->vendor = SInt32('ZarB');
    const bool hasMatrix = m_colorMatrix == kMatrix601 || m_colorMatrix == kMatrix709;
    if (hasMatrix) {
        const UInt8 primaries = m_colorMatrix == kMatrix709 ? 1 : 6;
        const UInt8 matrix = m_colorMatrix == kMatrix709 ? 1 : 6;
        // 'nclc' followed by three big-endian 16-bit codes: primaries, transfer function, matrix.
        // The transfer code is 1 for both matrices; the other two are 1 for 709 and 6 for 601.
        const UInt8 colr[10] = { 'n', 'c', 'l', 'c', 0, primaries, 0, 1, 0, matrix };
        addExtension(desc, colr, sizeof colr, 'colr', "Failed to set 709 image description extension: %d");
    }
    const UInt32 rowBytes = UInt32(m_rowBytes);
    // Written most significant byte first on any host: 1440 becomes 00 00 05 A0.
    const UInt8 rowb[4]
        = { UInt8(rowBytes >> 24), UInt8(rowBytes >> 16), UInt8(rowBytes >> 8), UInt8(rowBytes) };
    addExtension(desc, rowb, sizeof rowb, 'rowb', "Failed to set row-bytes image description extension: %d");
    if (hasMatrix) {
        // Fixed-point gamma chosen by the matrix, not by m_gamma: 0x000238E4 is about 2.222,
        // 0x00023333 about 2.2.
        const Fixed gamma = m_colorMatrix == kMatrix709 ? 0x000238E4 : 0x00023333;
        const OSStatus status = ICMImageDescriptionSetProperty(desc, kQTPropertyClass_ImageDescription,
            kICMImageDescriptionPropertyID_GammaLevel, sizeof gamma, &gamma);
        if (status != noErr)
            raiseStatus(status, "Failed to set kICMImageDescriptionPropertyID_GammaLevel property: %d");
    }
}

CCGColorSpaceRef CRenderBufferInfo::createColorSpace() const
{
    if (m_pixelFormat == 'r408' || m_pixelFormat == 'r4fl')
        return CCGColorSpaceRef(new CCGColorSpace(CGColorSpaceCreateDeviceRGB()));
    return CCGColorSpaceRef(new CCGColorSpace(m_gamma));
}

CFDictionaryRef CRenderBufferInfo::createVisualContextAttributes() const
{
    CFScoped<CFMutableDictionaryRef> inner(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!inner)
        raiseNullPointer("pb_attr");
    auto setInt = [&](CFStringRef key, SInt32 value) {
        CFScoped<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
        CFDictionarySetValue(inner.get(), key, number.get());
    };
    setInt(kCVPixelBufferPixelFormatTypeKey, SInt32(m_pixelFormat));
    setInt(kCVPixelBufferWidthKey, m_width);
    setInt(kCVPixelBufferHeightKey, m_height);
    setInt(kCVPixelBufferBytesPerRowAlignmentKey, m_rowAlignment);
    // A gamma of 1 is left out of the attributes, as is a missing matrix below.
    if (m_gamma != 1.0f) {
        const double gamma = m_gamma;
        CFScoped<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberDoubleType, &gamma));
        CFDictionarySetValue(inner.get(), kCVImageBufferGammaLevelKey, number.get());
    }
    if (m_colorMatrix == kMatrix601)
        CFDictionarySetValue(
            inner.get(), kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_601_4);
    else if (m_colorMatrix == kMatrix709)
        CFDictionarySetValue(
            inner.get(), kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2);
    // The outer dictionary retains the inner one through its value callbacks, so the scoped
    // reference to inner can go on return.
    CFMutableDictionaryRef outer = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!outer)
        raiseNullPointer("vc_attr");
    CFDictionarySetValue(outer, kQTVisualContextPixelBufferAttributesKey, inner.get());
    return outer;
}

} // namespace rurize
