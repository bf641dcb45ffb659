/*
 * Keeps one block of pixels and lends it out in several forms without copying: as a GWorld, as a
 * CGImage, or as the source of a draw into a port. The GWorld is built on first demand over the
 * same memory, and getGWorld rebuilds it when it no longer fits the record in m_info. Drawing into
 * a port goes through CopyBits for ARGB and through an image description and DecompressImage for
 * other formats. Since the world and the images point into the block, it has to outlive them: the
 * destructor disposes of the world first, and an image holds a reference to the buffer.
 */
#include "CRenderBuffer.h"
#include "StatusErrors.h"

#include "CException.h"
#include "CGWorldSaver.h"
#include "CPixelsStateSaver.h"

#include <CoreServices/MacMemory.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace rurize
{

namespace
{

// Adds a half, clamps, then truncates: 127.6 gives 128, 300 gives 255 and -3 gives 0.
UInt8 rounded(double v)
{
    return UInt8(std::clamp(v + 0.5, 0.0, 255.0));
}

// Y', Cb, Cr of r, g, b in 8-bit code values, luma without its 16 offset.
struct YCbCr {
    double y, cb, cr;
};

// Takes components from 0 to 1 and gives luma from 0 to 219 and chroma from 16 to 240. White gives
// 219, 128, 128; pure red has a Cr of 0.5 * 224 + 128 = 240. A matrix other than kMatrix709 gets
// the second set of coefficients.
YCbCr toYCbCr(UInt32 matrix, double r, double g, double b)
{
    if (matrix == CRenderBufferInfo::kMatrix709)
        return { (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219,
            (-0.11457210605733996 * r - 0.38542789394266 * g + 0.5 * b) * 224 + 128,
            (0.5 * r - 0.45415290830581656 * g - 0.04584709169418339 * b) * 224 + 128 };
    return { (0.299 * r + 0.587 * g + 0.114 * b) * 219,
        (-0.16873589164785552 * r - 0.3312641083521444 * g + 0.5 * b) * 224 + 128,
        (0.5 * r - 0.41868758915834514 * g - 0.08131241084165478 * b) * 224 + 128 };
}

// Quartz calls this when it is done with the provider; it gives back the reference makeCGImage
// took.
void releaseRetainedBuffer(void* info, const void*, size_t)
{
    static_cast<CRenderBuffer*>(info)->release();
}

} // namespace

CRenderBufferRef CRenderBuffer::create(const CRenderBufferInfo& info, const CBufferRef& storage)
{
    return CRenderBufferRef(new CRenderBuffer(info, storage));
}

// The empty storage reference makes the constructor allocate the pixels itself.
CRenderBufferRef CRenderBuffer::create(UInt32 pixelFormat, SInt32 height, SInt32 width, SInt32 rowBytes)
{
    return create(CRenderBufferInfo(pixelFormat, height, width, rowBytes), CBufferRef());
}

CRenderBuffer::CRenderBuffer(const CRenderBufferInfo& info, const CBufferRef& storage)
    : m_info(info)
{
    registerFloatPixelFormat();
    // Negative sizes are refused before the product below, where two of them would multiply to a
    // plausible positive size. The alignment must be positive because it is a divisor further
    // down.
    if (m_info.m_width < 0 || m_info.m_height < 0 || m_info.m_rowBytes < 0 || m_info.m_rowAlignment <= 0)
        CParamException("Bad render buffer size %d x %d, row bytes %d, alignment %d", m_info.m_width,
            m_info.m_height, m_info.m_rowBytes, m_info.m_rowAlignment)
            .raise();
    // Frame sizes come from files: the product is taken in 64 bits and checked before allocating.
    const std::int64_t needed = std::int64_t(m_info.m_rowBytes) * m_info.m_height;
    // Storage from outside is used from its first byte: the row alignment is not applied to it,
    // and it may be larger than needed.
    if (storage) {
        if (storage->getSize() < needed)
            CParamException("Buffer of %d bytes is too small for %lld bytes of pixels", storage->getSize(),
                static_cast<long long>(needed))
                .raise();
        m_buffer = storage;
        m_externalStorage = 1;
        m_baseAddress = m_buffer->getBufferPtr();
        return;
    }
    // The extra bytes leave room to move the base address up to the next aligned one.
    const std::int64_t size = needed + m_info.m_rowAlignment;
    if (size > INT32_MAX)
        CParamException(
            "Render buffer of %lld bytes is larger than a buffer can hold", static_cast<long long>(size))
            .raise();
    m_buffer = new CBuffer(SInt32(size), false);
    const auto address = reinterpret_cast<std::uintptr_t>(m_buffer->getBufferPtr());
    const auto alignment = std::uintptr_t(m_info.m_rowAlignment);
    // With alignment 16, address 1000 leaves a remainder of 8 and moves up 8 bytes to 1008. The
    // outer remainder keeps an already aligned address where it is instead of moving it by 16.
    m_baseAddress = m_buffer->getBufferPtr() + (alignment - address % alignment) % alignment;
}

CRenderBuffer::~CRenderBuffer() noexcept(false)
{
    // The world points into the buffer's memory, so it goes before the storage is let go.
    disposeGWorld();
    m_buffer.reset();
}

void CRenderBuffer::disposeGWorld() noexcept
{
    // A sequence draws into the world: it goes with it.
    m_decompressionSequence.reset();
    if (m_gWorldPtr) {
        DisposeGWorld(m_gWorldPtr);
        m_gWorldPtr = nullptr;
    }
}

UInt8* CRenderBuffer::getBaseAddress()
{
    return m_baseAddress;
}

// Returns the cached world while its format, row bytes and bounds still agree with m_info. The
// colour table, device and flags count only when a world is built, so a caller who needs new ones
// passes recreate. The buffer keeps ownership, and a pointer from an earlier call dies when the
// world is rebuilt.
GWorldPtr CRenderBuffer::getGWorld(CTabHandle colorTable, GDHandle device, GWorldFlags flags, bool recreate)
{
    if (m_gWorldPtr && recreate)
        disposeGWorld();
    if (m_gWorldPtr) {
        const PixMap& pm = **GetGWorldPixMap(m_gWorldPtr);
        // A pixel map may carry no format code; its depth then stands in, as 32 does for
        // k32ARGBPixelFormat, which has the same value.
        const UInt32 format = pm.pixelFormat ? pm.pixelFormat : UInt32(pm.pixelSize);
        const Rect expected { 0, 0, SInt16(m_info.m_height), SInt16(m_info.m_width) };
        const bool matches = format == m_info.m_pixelFormat
            && GetPixRowBytes(GetGWorldPixMap(m_gWorldPtr)) == m_info.m_rowBytes
            && std::memcmp(&pm.bounds, &expected, sizeof expected) == 0;
        if (matches)
            return m_gWorldPtr;
        disposeGWorld();
    }
    const Rect bounds { 0, 0, SInt16(m_info.m_height), SInt16(m_info.m_width) };
    GWorldPtr world = nullptr;
    // The new world wraps the existing pixels, so rebuilding it loses no image content.
    const QDErr status = QTNewGWorldFromPtr(
        &world, m_info.m_pixelFormat, &bounds, colorTable, device, flags, m_baseAddress, m_info.m_rowBytes);
    if (status != noErr)
        CParamException("Status from QTNewGWorldFromPtr: %d", int(status)).raise();
    if (!world)
        raiseNullPointer("m_gWorldPtr");
    // Stored only after both checks, so a failed call leaves the member null and the next call
    // tries again.
    m_gWorldPtr = world;
    return m_gWorldPtr;
}

// The caller owns the returned handle and must dispose of it. Failure to make one shows as a null
// handle, which raises here.
ImageDescriptionHandle CRenderBuffer::makeImageDescription()
{
    ImageDescriptionHandle desc = nullptr;
    MakeImageDescriptionForPixMap(GetGWorldPixMap(getGWorld(nullptr, nullptr, 0, false)), &desc);
    if (!desc)
        raiseNullPointer("hDesc");
    try {
        m_info.addImageDescriptionExtensions(desc);
    } catch (...) {
        DisposeHandle(reinterpret_cast<Handle>(desc));
        throw;
    }
    return desc;
}

void CRenderBuffer::copyToPort(
    CGrafPtr port, short transferMode, const Rect* srcRect, const Rect* dstRect, RgnHandle mask)
{
    // This also sets m_gWorldPtr, which the pixel lock below relies on: given a null world,
    // CPixelsStateSaver would lock the current port's pixels instead.
    PixMapHandle own = GetGWorldPixMap(getGWorld(nullptr, nullptr, 0, false));
    const Rect src = srcRect ? *srcRect : (**own).bounds;
    // Without a destination the source rectangle is used again, so the pixels land at the same
    // coordinates, unscaled.
    const Rect dst = dstRect ? *dstRect : src;
    if (m_info.m_pixelFormat == k32ARGBPixelFormat) {
        CGWorldSaver world(port, nullptr);
        // Both pixel maps stay locked until CopyBits returns, since their handles are dereferenced
        // to raw pointers for the call.
        CPixelsStateSaver ownPixels(m_gWorldPtr);
        CPixelsStateSaver portPixels(port);
        CopyBits(reinterpret_cast<const BitMap*>(*own), reinterpret_cast<const BitMap*>(*GetPortPixMap(port)),
            &src, &dst, transferMode, mask);
        return;
    }
    const CRect from(src), to(dst);
    decompressToPort(port, transferMode, &from, &to, mask, codecNormalQuality);
}

void CRenderBuffer::decompressToPort(CGrafPtr port, short transferMode, const CRect* srcRect,
    const CRect* dstRect, RgnHandle mask, CodecQ quality)
{
    CGWorldSaver world(port, nullptr);
    // Making the description also builds the world, so m_gWorldPtr is set before its pixels are
    // locked below.
    ImageDescriptionHandle desc = makeImageDescription();
    if (!desc)
        CParamException("Failed to create image description").raise();
    (*desc)->spatialQuality = quality;
    // Kept outside the block so that the pixel states are restored and the description is freed
    // before a failure raises.
    OSErr status;
    {
        CPixelsStateSaver ownPixels(m_gWorldPtr);
        CPixelsStateSaver portPixels(port);
        const Rect src
            = srcRect ? srcRect->toQDRect() : Rect { 0, 0, SInt16(m_info.m_height), SInt16(m_info.m_width) };
        const Rect dst = dstRect ? dstRect->toQDRect() : src;
        status = DecompressImage(
            reinterpret_cast<Ptr>(m_baseAddress), desc, GetPortPixMap(port), &src, &dst, transferMode, mask);
    }
    DisposeHandle(reinterpret_cast<Handle>(desc));
    if (status != noErr)
        raiseStatus(status, "Error from DecompressImage: %d");
}

// The image reads this buffer's memory, not a copy, and keeps the buffer alive through its
// provider. The caller releases the image. Formats other than 'r408', 32-bit ARGB and 'r4fl'
// raise.
CGImageRef CRenderBuffer::makeCGImage(bool interpolate, bool opaque)
{
    registerFloatPixelFormat();
    size_t bitsPerComponent, bitsPerPixel;
    CGBitmapInfo bitmapInfo;
    const bool isFloat = m_info.m_pixelFormat == 'r4fl';
    if (m_info.m_pixelFormat == 'r408' || m_info.m_pixelFormat == k32ARGBPixelFormat) {
        bitsPerComponent = 8;
        bitsPerPixel = 32;
        bitmapInfo = opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaFirst;
    } else if (isFloat) {
        bitsPerComponent = 32;
        bitsPerPixel = 128;
        bitmapInfo = kCGBitmapFloatComponents | kCGBitmapByteOrder32Little
            | (opaque ? kCGImageAlphaNoneSkipLast : kCGImageAlphaPremultipliedLast);
    } else {
        CException(8, "Illegal pixel type for CRenderBuffer::makeCGImage\n").raise();
    }
    // Float pixels are read 4 bytes late (R, G, B, then the next pixel's alpha): the provider
    // starts 4 bytes in and so ends 4 bytes sooner, at the end of the pixels.
    const size_t span = size_t(m_info.m_rowBytes) * size_t(m_info.m_height);
    const size_t skip = isFloat ? 4 : 0;
    // Taken before the provider exists because the release callback may run as soon as it does.
    // Without a provider no callback will come, so the failure branch releases by hand.
    retain();
    // An empty buffer has a span of 0, and subtracting 4 from that unsigned value would wrap to a
    // huge size.
    CGDataProviderRef provider = CGDataProviderCreateWithData(
        this, m_baseAddress + skip, span >= skip ? span - skip : 0, releaseRetainedBuffer);
    if (!provider) {
        release();
        raiseNullPointer("provider");
    }
    CCGColorSpaceRef space = m_info.createColorSpace();
    CGImageRef image = CGImageCreate(size_t(m_info.m_width), size_t(m_info.m_height), bitsPerComponent,
        bitsPerPixel, size_t(m_info.m_rowBytes), space->get(), bitmapInfo, provider, nullptr, interpolate,
        kCGRenderingIntentDefault);
    // The image holds its own reference to the provider. If no image was made, this is the last
    // one, and the callback gives back the retain above.
    CGDataProviderRelease(provider);
    if (!image)
        raiseNullPointer("image");
    return image;
}

// Fills the part of rect that lies inside the buffer, or the whole buffer when rect is null. The
// colour is converted once into a repeating byte pattern, which is then written row by row. An
// unlisted pixel format leaves the pixels untouched.
void CRenderBuffer::fillRect(const CRect* rect, float red, float green, float blue)
{
    CRect whole;
    m_info.getBounds(whole);
    const CRect& r = rect ? *rect : whole;
    const int left = std::max<int>(r.left(), 0), right = std::min<int>(r.right(), m_info.m_width);
    const int top = std::max<int>(r.top(), 0), bottom = std::min<int>(r.bottom(), m_info.m_height);
    if (left >= right || top >= bottom)
        return;
    UInt8 pattern[16];
    size_t patternSize = 0;
    const YCbCr v = toYCbCr(m_info.m_colorMatrix, red, green, blue);
    switch (m_info.m_pixelFormat) {
    case k32ARGBPixelFormat: {
        const UInt8 argb[4] = { 255, UInt8(int(red * 255)), UInt8(int(green * 255)), UInt8(int(blue * 255)) };
        std::memcpy(pattern, argb, 4);
        patternSize = 4;
        break;
    }
    case '2vuy': {
        // Luma gets its 16 offset here: white becomes the bytes 128, 235, 128, 235.
        const UInt8 y = rounded(v.y + 16);
        const UInt8 cbycry[4] = { rounded(v.cb), y, rounded(v.cr), y };
        std::memcpy(pattern, cbycry, 4);
        patternSize = 4;
        break;
    }
    case 'r408': {
        // Luma stays without the offset in this format: white becomes 255, 219, 128, 128.
        const UInt8 aycbcr[4] = { 255, rounded(v.y), rounded(v.cb), rounded(v.cr) };
        std::memcpy(pattern, aycbcr, 4);
        patternSize = 4;
        break;
    }
    case 'r4fl': {
        // The 8-bit code values are scaled by 255, so white has a luma of 219 / 255, about 0.859.
        const float aycbcr[4] = { 1.0f, float(v.y / 255), float(v.cb / 255), float(v.cr / 255) };
        std::memcpy(pattern, aycbcr, 16);
        patternSize = 16;
        break;
    }
    default:
        return;
    }
    // Four-byte patterns go through wmemset (wchar_t is 4 bytes here), which the C library fills
    // with its widest stores.
    static_assert(sizeof(wchar_t) == 4);
    wchar_t word;
    std::memcpy(&word, pattern, 4);
    // wmemset needs an aligned address, which outside storage or odd row bytes may not give; such
    // rows are filled word by word through memcpy.
    auto fillWords = [word](UInt8* at, long count) {
        if (reinterpret_cast<std::uintptr_t>(at) % alignof(wchar_t) == 0) {
            std::wmemset(reinterpret_cast<wchar_t*>(at), word, size_t(count));
        } else {
            for (long k = 0; k < count; ++k)
                std::memcpy(at + 4 * k, &word, 4);
        }
    };
    for (int row = top; row < bottom; ++row) {
        UInt8* line = m_baseAddress + std::int64_t(row) * m_info.m_rowBytes;
        if (m_info.m_pixelFormat == '2vuy') {
            // Byte j of the row takes pattern byte j mod 4: the ends byte by byte, whole groups
            // between them.
            long j = 2L * left;
            // Two bytes per pixel: left 3 and right 7 cover bytes 6 to 13. Bytes 6 and 7 take Cr
            // and Y', bytes 8 to 11 form one whole group, and bytes 12 and 13 take Cb and Y'.
            const long end = 2L * right;
            for (; j < end && j % 4; ++j)
                line[j] = pattern[j % 4];
            const long groups = (end - j) / 4;
            fillWords(line + j, groups);
            for (j += 4 * groups; j < end; ++j)
                line[j] = pattern[j % 4];
        } else if (patternSize == 4) {
            fillWords(line + 4L * left, right - left);
        } else {
            for (int x = left; x < right; ++x)
                std::memcpy(line + x * 16L, pattern, 16);
        }
    }
}

// Changes how the existing bytes are described, without converting them; returns whether the
// record changed. A cached world is left in place, and the next getGWorld call replaces it if it
// no longer matches.
bool CRenderBuffer::setInfo(const CRenderBufferInfo& info)
{
    registerFloatPixelFormat();
    if (info == m_info)
        return false;
    // The storage stays; a record that needs more of it than there is would read past its end.
    const std::int64_t needed = std::int64_t(info.m_rowBytes) * info.m_height;
    // Bytes skipped to align the base address do not count: a 4112-byte buffer whose base lies 8
    // bytes in has 4104 available.
    const std::int64_t available
        = std::int64_t(m_buffer->getSize()) - (m_baseAddress - m_buffer->getBufferPtr());
    if (info.m_width < 0 || info.m_height < 0 || info.m_rowBytes < 0 || needed > available)
        CParamException("Render buffer record needs %lld bytes, the buffer holds %lld",
            static_cast<long long>(needed), static_cast<long long>(available))
            .raise();
    // Assigned after the check, so a refused record leaves the old one in force.
    m_info = info;
    return true;
}

} // namespace rurize
