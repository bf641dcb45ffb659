#pragma once
// rurize::CRenderBufferInfo: how to read the pixels of a render buffer (format, size, stride,
// alignment, pixel aspect, gamma, Y'CbCr matrix), with the defaults of each format; and the
// pixel-format facts the render buffers share.

#include "CCGColorSpace.h"
#include "CRect.h"

#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/MacTypes.h>
#include <QuickTime/ImageCompression.h>

namespace rurize
{

// Registers 'r4fl' (A, Y', Cb, Cr as 32-bit floats) with the pixel-format registry, once per
// process.
void registerFloatPixelFormat();
// Bits per pixel of a pixel format code; 32 for the codes the table does not name.
int getPixelFormatDepth(UInt32 pixelFormat);

class CRenderBufferInfo
{
public:
    enum : UInt32 { kNoMatrix = 0, kMatrix601 = 1, kMatrix709 = 2 };

    // Zero row bytes, row alignment, pixel aspect and matrix, and a gamma of −1, take the
    // defaults of the format and frame size. Row bytes beyond INT32_MAX throw CParamException.
    CRenderBufferInfo(UInt32 pixelFormat, SInt32 height, SInt32 width, SInt32 rowBytes = 0,
        SInt32 rowAlignment = 0, Float32 pixelAspectRatio = 0.0f, Float32 gamma = -1.0f,
        UInt32 colorMatrix = 0);
    virtual ~CRenderBufferInfo() = default;
    CRenderBufferInfo(const CRenderBufferInfo&) = default;
    CRenderBufferInfo& operator=(const CRenderBufferInfo&) = default;

    void getBounds(CRect& bounds) const;
    // Adds the vendor, 'colr', 'rowb' and gamma of these pixels to desc; type-1 CException on
    // failure.
    void addImageDescriptionExtensions(ImageDescriptionHandle desc) const;
    // Device RGB for 'r408' and 'r4fl', else the space of the gamma.
    CCGColorSpaceRef createColorSpace() const;
    // The caller releases the dictionary.
    CFDictionaryRef createVisualContextAttributes() const;

    friend bool operator==(const CRenderBufferInfo&, const CRenderBufferInfo&) = default;

    UInt32 m_pixelFormat;
    SInt32 m_height;
    SInt32 m_width;
    SInt32 m_rowBytes;
    SInt32 m_rowAlignment; // bytes
    Float32 m_pixelAspectRatio;
    Float32 m_gamma;
    UInt32 m_colorMatrix;
};

} // namespace rurize
