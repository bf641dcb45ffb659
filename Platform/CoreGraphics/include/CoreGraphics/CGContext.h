#pragma once
// Drawing contexts: antialiasing switches, a clipping rectangle and image drawing. Contexts are
// reference counted; one thread at a time.

#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGImage.h>

struct CGContext;
typedef struct CGContext* CGContextRef;

// null is ignored.
void CGContextRelease(CGContextRef context);
void CGContextSetShouldAntialias(CGContextRef context, bool shouldAntialias);
void CGContextSetAllowsAntialiasing(CGContextRef context, bool allowsAntialiasing);
// Narrows the clip to rect (it only ever shrinks).
void CGContextClipToRect(CGContextRef context, CGRect rect);
// Draws image scaled into rect: a bilinear (at a reduction, area-weighted) resampling when the
// image interpolates and the context antialiases, else nearest pixels. Images of 4 components of
// the context's component size only; the image's pixels are written over the context's unless
// the image has a non-opaque alpha over an 8-bit context, which is composited over them.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
