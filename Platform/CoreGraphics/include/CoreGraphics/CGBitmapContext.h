#pragma once
// Contexts over the caller's pixels (which stay the caller's and must outlive the context).

#include <CoreGraphics/CGContext.h>

// null unless the layout is one the drawing supports: 4 components of 8 bits, or of 32-bit floats
// with kCGBitmapFloatComponents, with rows of at least width pixels.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
    size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
// A new image (the caller releases it) holding a copy of the context's pixels as they are now,
// in its layout and colour space; null for a null context.
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
