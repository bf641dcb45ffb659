// Colour spaces, data providers and images: reference-counted records.

#include <CoreGraphics/CoreGraphics.h>

#include <atomic>

const CFStringRef kCGColorSpaceSRGB = CFSTR("kCGColorSpaceSRGB");

// The name is the shared constant or null, so no reference to it is held and none is dropped on
// deletion.
struct CGColorSpace {
    std::atomic<long> references { 1 };
    CFStringRef name; // null for device RGB
};

// Holds the caller's pointer, not a copy, so the bytes must stay valid until releaseData runs or,
// without a callback, until the last reference goes.
struct CGDataProvider {
    std::atomic<long> references { 1 };
    void* info;
    const void* data;
    size_t size;
    CGDataProviderReleaseDataCallback releaseData;
};

// Owns one reference to space and one to provider, both dropped when the image goes.
struct CGImage {
    std::atomic<long> references { 1 };
    size_t width, height, bitsPerComponent, bitsPerPixel, bytesPerRow;
    CGColorSpaceRef space;
    CGBitmapInfo bitmapInfo;
    CGDataProviderRef provider;
    bool interpolate;
};

namespace
{

// Relaxed order is enough, as the caller already holds a reference that keeps the object alive.
// Null passes straight through.
template <class T> T* retain(T* object)
{
    if (object)
        object->references.fetch_add(1, std::memory_order_relaxed);
    return object;
}

// True for just the one caller that takes the count from 1 to 0, who must then destroy the object.
// The acquire and release order makes other threads' earlier writes visible to it before that.
// Null gives false.
template <class T> bool lastRelease(T* object)
{
    return object && object->references.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

} // namespace

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void)
{
    return new CGColorSpace { { 1 }, nullptr };
}

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name)
{
    // Compares the text, not the pointer, so an equal string made elsewhere works too. The space
    // then stores the constant, and the caller's string may go.
    if (!name || CFStringCompare(name, kCGColorSpaceSRGB, 0) != kCFCompareEqualTo)
        return nullptr;
    return new CGColorSpace { { 1 }, kCGColorSpaceSRGB };
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space)
{
    return retain(space);
}

void CGColorSpaceRelease(CGColorSpaceRef space)
{
    if (lastRelease(space))
        delete space;
}

CFStringRef CGColorSpaceCopyName(CGColorSpaceRef space)
{
    return space && space->name ? static_cast<CFStringRef>(CFRetain(space->name)) : nullptr;
}

CGDataProviderRef CGDataProviderCreateWithData(
    void* info, const void* data, size_t size, CGDataProviderReleaseDataCallback releaseData)
{
    // Null data is accepted only with size 0. On this failure releaseData is not called, so the
    // bytes remain the caller's to free.
    if (!data && size)
        return nullptr;
    return new CGDataProvider { { 1 }, info, data, size, releaseData };
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider)
{
    return retain(provider);
}

void CGDataProviderRelease(CGDataProviderRef provider)
{
    if (!lastRelease(provider))
        return;
    // Runs once, before the record that holds its arguments is deleted.
    if (provider->releaseData)
        provider->releaseData(provider->info, provider->data, provider->size);
    delete provider;
}

CFDataRef CGDataProviderCopyData(CGDataProviderRef provider)
{
    if (!provider)
        return nullptr;
    return CFDataCreate(nullptr, static_cast<const UInt8*>(provider->data), CFIndex(provider->size));
}

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
    size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo, CGDataProviderRef provider,
    const CGFloat* decode, bool shouldInterpolate, CGColorRenderingIntent)
{
    const bool isFloat = bitmapInfo & kCGBitmapFloatComponents;
    if (!space || !provider || decode || width == 0 || height == 0)
        return nullptr;
    if (!(bitsPerComponent == 8 || bitsPerComponent == 16 || (bitsPerComponent == 32 && isFloat)))
        return nullptr;
    // The pixel must be a whole number of components: 32 bits of 8 make 4, while 12 bits of 8 are
    // refused.
    if (bitsPerPixel % bitsPerComponent || bitsPerPixel / bitsPerComponent < 1
        || bitsPerPixel / bitsPerComponent > 4)
        return nullptr;
    const size_t pixelRow = (width * bitsPerPixel + 7) / 8;
    // The division keeps bytesPerRow * height + pixelRow within size_t, so the sum in the next
    // check cannot wrap.
    if (bytesPerRow < pixelRow || bytesPerRow > (SIZE_MAX - pixelRow) / height)
        return nullptr;
    // The last row needs no padding: 3 pixels of 4 bytes in 2 rows of 16 bytes need 16 + 12 = 28
    // bytes, not 32.
    if (provider->size < bytesPerRow * (height - 1) + pixelRow)
        return nullptr;
    // References are taken only after the checks have passed, so a refused call leaves both counts
    // as they were.
    return new CGImage { { 1 }, width, height, bitsPerComponent, bitsPerPixel, bytesPerRow,
        CGColorSpaceRetain(space), bitmapInfo, CGDataProviderRetain(provider), shouldInterpolate };
}

void CGImageRelease(CGImageRef image)
{
    if (!lastRelease(image))
        return;
    CGColorSpaceRelease(image->space);
    // May be the provider's last reference, in which case the callback that frees the pixels runs
    // here.
    CGDataProviderRelease(image->provider);
    delete image;
}

size_t CGImageGetWidth(CGImageRef image)
{
    return image ? image->width : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return image ? image->height : 0;
}

size_t CGImageGetBitsPerComponent(CGImageRef image)
{
    return image ? image->bitsPerComponent : 0;
}

size_t CGImageGetBitsPerPixel(CGImageRef image)
{
    return image ? image->bitsPerPixel : 0;
}

size_t CGImageGetBytesPerRow(CGImageRef image)
{
    return image ? image->bytesPerRow : 0;
}

CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image)
{
    return image ? image->bitmapInfo : 0;
}

CGImageAlphaInfo CGImageGetAlphaInfo(CGImageRef image)
{
    // Drops the float and byte-order flags, leaving a value that compares directly with the alpha
    // constants.
    return image ? image->bitmapInfo & kCGBitmapAlphaInfoMask : 0;
}

bool CGImageGetShouldInterpolate(CGImageRef image)
{
    return image && image->interpolate;
}

CGColorSpaceRef CGImageGetColorSpace(CGImageRef image)
{
    return image ? image->space : nullptr;
}

CGDataProviderRef CGImageGetDataProvider(CGImageRef image)
{
    return image ? image->provider : nullptr;
}

// For the drawing calls: the bytes behind a provider and an image's layout, without a copy.
const void* cgDataProviderBytes(CGDataProviderRef provider)
{
    // No reference is taken, so the caller must keep the provider alive while it reads.
    return provider ? provider->data : nullptr;
}
