// Bitmap contexts and image drawing on the one resampler.

#include <CoreGraphics/ImageResampler.h>

#include <CoreGraphics/CoreGraphics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Defined beside the data providers and declared here by hand, so both signatures must change
// together. The pointer is borrowed and lasts no longer than the provider.
const void* cgDataProviderBytes(CGDataProviderRef provider);

// CGBitmapContextCreate fills this by position, so a new or moved field must be matched there. The
// context owns its reference to space but not the pixels behind data.
struct CGContext {
    std::atomic<long> references { 1 };
    void* data;
    size_t width, height, bitsPerComponent, bytesPerRow;
    CGBitmapInfo bitmapInfo;
    CGColorSpaceRef space; // retained
    bool shouldAntialias = true;
    bool allowsAntialiasing = true;
    // Starts as the whole bitmap and may hold fractions; rounding to pixels waits until an image
    // is drawn.
    CGRect clip; // y up
};

namespace
{

// Rectangles that do not overlap give an explicit zero size. Without that, [0, 4) and [6, 9) would
// give left 6 and width -2, which the accessors would read as a real area from 4 to 6.
CGRect intersection(CGRect a, CGRect b)
{
    const CGFloat left = std::max(CGRectGetMinX(a), CGRectGetMinX(b));
    const CGFloat bottom = std::max(CGRectGetMinY(a), CGRectGetMinY(b));
    const CGFloat right
        = std::min(CGRectGetMinX(a) + CGRectGetWidth(a), CGRectGetMinX(b) + CGRectGetWidth(b));
    const CGFloat top
        = std::min(CGRectGetMinY(a) + CGRectGetHeight(a), CGRectGetMinY(b) + CGRectGetHeight(b));
    if (right <= left || top <= bottom)
        return CGRectMake(left, bottom, 0, 0);
    return CGRectMake(left, bottom, right - left, top - bottom);
}

// Tells where the fourth slot sits, whether it holds alpha or is skipped.
bool alphaIsFirst(CGImageAlphaInfo alpha)
{
    return alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaFirst
        || alpha == kCGImageAlphaNoneSkipFirst;
}

bool isOpaque(CGImageAlphaInfo alpha)
{
    return alpha == kCGImageAlphaNone || alpha == kCGImageAlphaNoneSkipFirst
        || alpha == kCGImageAlphaNoneSkipLast;
}

} // namespace

// Compares normalised edges exactly, without a tolerance: origin.x 10 with width -4 equals
// origin.x 6 with width 4.
bool CGRectEqualToRect(CGRect a, CGRect b)
{
    return CGRectGetMinX(a) == CGRectGetMinX(b) && CGRectGetMinY(a) == CGRectGetMinY(b)
        && CGRectGetWidth(a) == CGRectGetWidth(b) && CGRectGetHeight(a) == CGRectGetHeight(b);
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
    size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo)
{
    const bool isFloat = bitmapInfo & kCGBitmapFloatComponents;
    if (!data || !space || width == 0 || height == 0)
        return nullptr;
    if (!((bitsPerComponent == 8 && !isFloat) || (bitsPerComponent == 32 && isFloat)))
        return nullptr;
    // Four components of b bits take b / 2 bytes a pixel: 4 for 8-bit components, 16 for floats.
    if (bytesPerRow < width * bitsPerComponent / 2)
        return nullptr;
    auto* context = new CGContext { { 1 }, data, width, height, bitsPerComponent, bytesPerRow, bitmapInfo,
        CGColorSpaceRetain(space), true, true, CGRectMake(0, 0, CGFloat(width), CGFloat(height)) };
    return context;
}

CGImageRef CGBitmapContextCreateImage(CGContextRef context)
{
    if (!context)
        return nullptr;
    // The caller's bytes may end with the last pixel row.
    const size_t size
        = context->bytesPerRow * (context->height - 1) + context->width * context->bitsPerComponent / 2;
    void* copy = std::malloc(size);
    if (!copy)
        return nullptr;
    std::memcpy(copy, context->data, size);
    // The provider takes over the copy, and its callback frees it when the last reference goes.
    CGDataProviderRef provider = CGDataProviderCreateWithData(
        nullptr, copy, size, [](void*, const void* data, size_t) { std::free(const_cast<void*>(data)); });
    CGImageRef image = CGImageCreate(context->width, context->height, context->bitsPerComponent,
        4 * context->bitsPerComponent, context->bytesPerRow, context->space, context->bitmapInfo, provider,
        nullptr, true, kCGRenderingIntentDefault);
    // The image holds its own reference by now. If its creation failed, this was the last one and
    // the copy is freed here.
    CGDataProviderRelease(provider);
    return image;
}

void CGContextRelease(CGContextRef context)
{
    if (context && context->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        CGColorSpaceRelease(context->space);
        delete context;
    }
}

void CGContextSetShouldAntialias(CGContextRef context, bool shouldAntialias)
{
    if (context)
        context->shouldAntialias = shouldAntialias;
}

void CGContextSetAllowsAntialiasing(CGContextRef context, bool allowsAntialiasing)
{
    if (context)
        context->allowsAntialiasing = allowsAntialiasing;
}

void CGContextClipToRect(CGContextRef context, CGRect rect)
{
    // Once the clip is empty it stays empty, as intersecting a zero-size rectangle gives another.
    if (context)
        context->clip = intersection(context->clip, rect);
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image)
{
    // Nothing is converted here, so component size and pixel size must both match. A 16-bit image
    // is never drawn, since contexts have 8 or 32 bits.
    if (!context || !image || CGImageGetBitsPerComponent(image) != context->bitsPerComponent
        || CGImageGetBitsPerPixel(image) != 4 * context->bitsPerComponent || CGRectGetWidth(rect) <= 0
        || CGRectGetHeight(rect) <= 0)
        return;
    const size_t width = CGImageGetWidth(image), height = CGImageGetHeight(image);
    const CGRect area = intersection(context->clip, rect);
    // Quartz's y grows upwards while rows grow downwards, so the edges swap: in a context 10 high,
    // an area from y 2 to 5 covers rows 5 to 7.
    const double contextHeight = double(context->height);
    // Pixels whose centres lie inside the area, rows counted from the top.
    const lwimage::PixelRegion region { long(std::lround(CGRectGetMinX(area))),
        long(std::lround(contextHeight - (CGRectGetMinY(area) + CGRectGetHeight(area)))),
        long(std::lround(CGRectGetMinX(area) + CGRectGetWidth(area))),
        long(std::lround(contextHeight - CGRectGetMinY(area))) };
    // Built from the whole rect, not the clipped area, so clipping cuts the picture without
    // changing its scale or position. An image 100 wide in a rect 50 wide has scaleX 0.5.
    const lwimage::ScaleMapping mapping { CGRectGetWidth(rect) / double(width),
        CGRectGetHeight(rect) / double(height), CGRectGetMinX(rect),
        contextHeight - (CGRectGetMinY(rect) + CGRectGetHeight(rect)) };
    const lwimage::PlaneLayout src { const_cast<void*>(cgDataProviderBytes(CGImageGetDataProvider(image))),
        width, height, CGImageGetBytesPerRow(image) };
    const lwimage::PlaneLayout dst { context->data, context->width, context->height, context->bytesPerRow };
    const bool smooth
        = CGImageGetShouldInterpolate(image) && context->shouldAntialias && context->allowsAntialiasing;
    const CGImageAlphaInfo alpha = CGImageGetAlphaInfo(image);
    // A skipMask bit for the fourth slot: bit 0 for channel 0, or bit 3 (value 8) for channel 3.
    const unsigned alphaBit = alphaIsFirst(alpha) ? 1u : 8u;

    if (context->bitsPerComponent == 32) {
        // An opaque image leaves the context's alpha slot alone: with float pixels read 4 bytes
        // late that slot is the next pixel's alpha, or past the last one.
        lwimage::resample(src, dst, 4, mapping, region, smooth, static_cast<const float*>(nullptr),
            isOpaque(alpha) ? alphaBit : 0u);
        return;
    }
    if (isOpaque(alpha) || alpha == kCGImageAlphaPremultipliedFirst
        || alpha == kCGImageAlphaPremultipliedLast) {
        // The null background leaves context pixels that map outside the image as they were.
        lwimage::resample(
            src, dst, 4, mapping, region, smooth, static_cast<const std::uint8_t*>(nullptr), 0u);
        if (isOpaque(alpha)) {
            // The context's alpha becomes full wherever the image was drawn.
            const long top = std::max(0L, region.top),
                       bottom = std::min(long(context->height), region.bottom);
            const long left = std::max(0L, region.left), right = std::min(long(context->width), region.right);
            const size_t slot = alphaIsFirst(context->bitmapInfo & kCGBitmapAlphaInfoMask) ? 0 : 3;
            for (long y = top; y < bottom; ++y) {
                auto* row = static_cast<std::uint8_t*>(context->data) + size_t(y) * context->bytesPerRow;
                for (long x = left; x < right; ++x)
                    row[size_t(x) * 4 + slot] = 255;
            }
        }
        return;
    }
    // Straight alpha over an 8-bit context: resample, then composite over what is there.
    const long top = std::max(0L, region.top), bottom = std::min(long(context->height), region.bottom);
    const long left = std::max(0L, region.left), right = std::min(long(context->width), region.right);
    // A clip and rect that do not meet can give an empty region beyond the bitmap. Leaving here
    // also keeps the unsigned sizes below from wrapping.
    if (left >= right || top >= bottom)
        return;
    const size_t columns = size_t(right - left), rows = size_t(bottom - top);
    std::vector<std::uint8_t> scaled(columns * rows * 4);
    const lwimage::PlaneLayout tmp { scaled.data(), columns, rows, columns * 4 };
    // Pixel (0, 0) of the temporary plane is context pixel (left, top), so the origin moves by as
    // much: originX 12 with left 20 becomes -8.
    const lwimage::ScaleMapping shifted { mapping.scaleX, mapping.scaleY, mapping.originX - double(left),
        mapping.originY - double(top) };
    // Pixels outside the image get alpha 0, and the blend below then gives back the context's
    // value unchanged.
    const std::uint8_t transparent[4] = { 0, 0, 0, 0 };
    lwimage::resample(src, tmp, 4, shifted, { 0, 0, long(columns), long(rows) }, smooth, transparent, 0u);
    const size_t a = alphaIsFirst(alpha) ? 0 : 3;
    for (size_t y = 0; y < rows; ++y) {
        auto* row = static_cast<std::uint8_t*>(context->data) + size_t(top + long(y)) * context->bytesPerRow
            + size_t(left) * 4;
        for (size_t x = 0; x < columns; ++x) {
            const std::uint8_t* s = &scaled[(y * columns + x) * 4];
            std::uint8_t* d = row + x * 4;
            const unsigned sa = s[a];
            for (size_t c = 0; c < 4; ++c) {
                // Colour is multiplied by alpha here, with 127 added to round to nearest; alpha
                // itself is taken as it is. Source 200 at alpha 128 gives 100, and a context value
                // of 100 keeps 50, making 150. The source part is at most sa and the kept part at
                // most 255 - sa, so the sum fits a byte.
                const unsigned source = c == a ? sa : (s[c] * sa + 127) / 255;
                d[c] = std::uint8_t(source + (d[c] * (255 - sa) + 127) / 255);
            }
        }
    }
}
