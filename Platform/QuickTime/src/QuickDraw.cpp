// Offscreen worlds, the per-thread current port, pixel state, colours and CopyBits.

#include "QuickDrawPrivate.h"

#include <QuickTime/ImageCompression.h>

#include <algorithm>
#include <memory>

namespace
{

// Keeps offscreen worlds that describe pixel memory supplied by the caller, a current port for
// each thread, and a scaling copy between 32-bit pixel maps. newWorld links each PixMap back to
// its world, and the calls that take a PixMapHandle follow that link to reach stride, gamma and
// lock state. Colour calls act on the thread's current port, while CopyBits uses only its
// arguments. CopyBits reports through this per-thread error, which QDError returns without
// clearing it.
thread_local OSErr t_qdError = noErr;

OpaqueGrafPtr* newWorld(OSType format, const Rect& bounds, short pixelSize, void* base, long rowBytes)
{
    auto* world = new OpaqueGrafPtr {};
    PixMap& pm = world->pixMap;
    pm.baseAddr = static_cast<Ptr>(base);
    // The top bit marks a PixMap as opposed to a plain BitMap, and only 14 bits are left for the
    // stride. A stride of 20000 would read back as 3616, so the full value is kept in
    // world->rowBytes.
    pm.rowBytes = short(0x8000 | (rowBytes & 0x3FFF));
    pm.bounds = bounds;
    pm.pixelType = pixelSize <= 8 ? 0 : 16; // indexed or direct pixels
    pm.pixelSize = pixelSize;
    // 72 dots per inch as 16.16 fixed point.
    pm.hRes = pm.vRes = 72 << 16;
    pm.pixelFormat = format;
    pm.pmExt = world;
    world->pixMapPointer = &world->pixMap;
    world->rowBytes = rowBytes;
    world->foreColor = RGBColor { 0, 0, 0 };
    world->backColor = RGBColor { 65535, 65535, 65535 };
    world->gammaLevel = world->requestedGamma = kQTPlatformGammaLevel;
    return world;
}

// A null current stands for the thread's own port, a 32-bit world with empty bounds and no pixels,
// so colour calls work before a port has been set.
struct ThreadPort {
    std::unique_ptr<OpaqueGrafPtr> own { newWorld(k32ARGBPixelFormat, Rect { 0, 0, 0, 0 }, 32, nullptr, 0) };
    CGrafPtr current = nullptr;
    GDHandle device = nullptr;
    CGrafPtr port() { return current ? current : own.get(); }
};

ThreadPort& threadPort()
{
    thread_local ThreadPort port;
    return port;
}

// Gives null for a null handle and for a PixMap without a world behind it; callers must handle
// both.
OpaqueGrafPtr* worldOf(PixMapHandle pm)
{
    return pm && *pm ? static_cast<OpaqueGrafPtr*>((*pm)->pmExt) : nullptr;
}

} // namespace

namespace quicktime
{

void setQDError(OSErr error)
{
    t_qdError = error;
}

long rowBytesOf(const BitMap* bits)
{
    // This flag must be tested before the cast, since a plain BitMap has no pmExt to look at. The
    // world's stride is preferred because the field holds only 14 bits.
    if (bits->rowBytes & 0x8000) {
        const auto* pm = reinterpret_cast<const PixMap*>(bits);
        if (pm->pmExt)
            return static_cast<const OpaqueGrafPtr*>(pm->pmExt)->rowBytes;
        return bits->rowBytes & 0x3FFF;
    }
    return bits->rowBytes;
}

} // namespace quicktime

// Wraps the caller's memory without copying it, so that memory must outlive the world. The world
// is published only after the checks have passed; once the pointers are accepted, a failure leaves
// null in *offscreenGWorld.
QDErr QTNewGWorldFromPtr(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, CTabHandle,
    GDHandle, GWorldFlags, void* baseAddr, long rowBytes)
{
    if (!offscreenGWorld || !boundsRect)
        return paramErr;
    *offscreenGWorld = nullptr;
    ICMPixelFormatInfo info {};
    info.size = sizeof info;
    // 0 asks for the deepest format, as on a screen of millions of colours.
    if (pixelFormat == 0)
        pixelFormat = k32ARGBPixelFormat;
    if (ICMGetPixelFormatInfo(pixelFormat, &info) != noErr)
        return cDepthErr;
    // Rect edges are shorts, so the difference is taken in long, where it cannot overflow.
    const long width = long(boundsRect->right) - boundsRect->left;
    const long height = long(boundsRect->bottom) - boundsRect->top;
    if (width < 0 || height < 0 || rowBytes < 0)
        return paramErr;
    const bool planar = (info.formatFlags & kICMPixelFormatIsPlanarMask) != 0;
    // An empty rectangle may come without memory. Otherwise a chunky row is rounded up to whole
    // bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2.
    if (width > 0 && height > 0) {
        if (!baseAddr)
            return paramErr;
        // Planar formats begin with a plane table of their own layout: only the chunky ones are
        // checked against their stride.
        if (!planar && rowBytes < (width * info.bitsPerPixel[0] + 7) / 8)
            return paramErr;
    }
    OpaqueGrafPtr* world = newWorld(pixelFormat, *boundsRect, info.bitsPerPixel[0], baseAddr, rowBytes);
    // A format with a gamma of its own overrides both levels set by newWorld.
    if (info.defaultGammaLevel > 0)
        world->gammaLevel = world->requestedGamma = info.defaultGammaLevel;
    *offscreenGWorld = world;
    return noErr;
}

// Clears the current port of the calling thread only, so another thread using this world must
// switch away first. The thread's own port belongs to its ThreadPort and must not be passed here.
void DisposeGWorld(GWorldPtr offscreenGWorld)
{
    if (!offscreenGWorld)
        return;
    ThreadPort& tp = threadPort();
    if (tp.current == offscreenGWorld)
        tp.current = nullptr;
    delete offscreenGWorld;
}

// The handle points into the world itself, so it needs no release and is invalid once the world is
// disposed of.
PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld)
{
    return offscreenGWorld ? &offscreenGWorld->pixMapPointer : nullptr;
}

PixMapHandle GetPortPixMap(CGrafPtr port)
{
    return GetGWorldPixMap(port);
}

long GetPixRowBytes(PixMapHandle pm)
{
    if (OpaqueGrafPtr* world = worldOf(pm))
        return world->rowBytes;
    return pm && *pm ? (*pm)->rowBytes & 0x3FFF : 0;
}

namespace
{

// The member pointer selects which of the two levels is read; without a world the answer is 0.
Fixed gammaOf(PixMapHandle pm, Fixed OpaqueGrafPtr::*which)
{
    const OpaqueGrafPtr* world = worldOf(pm);
    return world ? world->*which : 0;
}

OSErr setGammaOf(PixMapHandle pm, Fixed OpaqueGrafPtr::*which, Fixed level)
{
    OpaqueGrafPtr* world = worldOf(pm);
    if (!world || level <= 0)
        return paramErr;
    world->*which = level;
    return noErr;
}

} // namespace

Fixed QTGetPixMapHandleGammaLevel(PixMapHandle pm)
{
    return gammaOf(pm, &OpaqueGrafPtr::gammaLevel);
}

OSErr QTSetPixMapHandleGammaLevel(PixMapHandle pm, Fixed level)
{
    return setGammaOf(pm, &OpaqueGrafPtr::gammaLevel, level);
}

Fixed QTGetPixMapHandleRequestedGammaLevel(PixMapHandle pm)
{
    return gammaOf(pm, &OpaqueGrafPtr::requestedGamma);
}

OSErr QTSetPixMapHandleRequestedGammaLevel(PixMapHandle pm, Fixed requestedLevel)
{
    return setGammaOf(pm, &OpaqueGrafPtr::requestedGamma, requestedLevel);
}

void GetGWorld(CGrafPtr* port, GDHandle* gdh)
{
    ThreadPort& tp = threadPort();
    if (port)
        *port = tp.port();
    if (gdh)
        *gdh = tp.device;
}

void SetGWorld(CGrafPtr port, GDHandle gdh)
{
    ThreadPort& tp = threadPort();
    // The own port is stored as null, so handing back what GetGWorld returned restores the default
    // state. Passing null does the same.
    tp.current = port == tp.own.get() ? nullptr : port;
    tp.device = gdh;
}

// Locking is a flag and not a count: one SetPixelsState without pixelsLocked undoes several calls.
Boolean LockPixels(PixMapHandle pm)
{
    OpaqueGrafPtr* world = worldOf(pm);
    if (!world || !world->pixMap.baseAddr)
        return false;
    world->locked = true;
    return true;
}

GWorldFlags GetPixelsState(PixMapHandle pm)
{
    OpaqueGrafPtr* world = worldOf(pm);
    return world && world->locked ? pixelsLocked : 0;
}

void SetPixelsState(PixMapHandle pm, GWorldFlags state)
{
    if (OpaqueGrafPtr* world = worldOf(pm))
        world->locked = (state & pixelsLocked) != 0;
}

Rect* GetPortBounds(CGrafPtr port, Rect* rect)
{
    if (rect)
        *rect = port ? port->pixMap.bounds : Rect { 0, 0, 0, 0 };
    return rect;
}

void GetForeColor(RGBColor* color)
{
    if (color)
        *color = threadPort().port()->foreColor;
}

void GetBackColor(RGBColor* color)
{
    if (color)
        *color = threadPort().port()->backColor;
}

void RGBForeColor(const RGBColor* color)
{
    if (color)
        threadPort().port()->foreColor = *color;
}

void RGBBackColor(const RGBColor* color)
{
    if (color)
        threadPort().port()->backColor = *color;
}

// A region is two allocations, the structure and the pointer to it that serves as the handle.
// DisposeRgn frees both.
RgnHandle NewRgn(void)
{
    auto** h = new MacRegion*;
    *h = new MacRegion { sizeof(MacRegion), Rect { 0, 0, 0, 0 } };
    return h;
}

void DisposeRgn(RgnHandle rgn)
{
    if (!rgn)
        return;
    delete *rgn;
    delete rgn;
}

void RectRgn(RgnHandle rgn, const Rect* r)
{
    if (rgn && *rgn && r)
        (*rgn)->rgnBBox = *r;
}

// Scales by picking the nearest source pixel, without blending, between two 32-bit ARGB pixel
// maps. ditherCopy acts just like srcCopy here. Unsupported input sets paramErr and writes
// nothing.
void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect, const Rect* dstRect,
    short mode, RgnHandle maskRgn)
{
    auto is32 = [](const BitMap* b) {
        if (!(b->rowBytes & 0x8000))
            return false;
        const auto* pm = reinterpret_cast<const PixMap*>(b);
        return pm->pixelFormat == k32ARGBPixelFormat && pm->pixelSize == 32;
    };
    if (!srcBits || !dstBits || !srcRect || !dstRect || (mode != srcCopy && mode != ditherCopy)
        || !is32(srcBits) || !is32(dstBits)) {
        quicktime::setQDError(paramErr);
        return;
    }
    const Rect& sb = srcBits->bounds;
    const Rect& db = dstBits->bounds;
    const long sw = long(srcRect->right) - srcRect->left, sh = long(srcRect->bottom) - srcRect->top;
    const long dw = long(dstRect->right) - dstRect->left, dh = long(dstRect->bottom) - dstRect->top;
    // Empty rectangles count as success, and leaving here also keeps dw and dh from being zero
    // divisors below.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
        quicktime::setQDError(noErr);
        return;
    }
    // Destination pixels written: the destination rectangle within the frame and the mask.
    long top = std::max<long>(dstRect->top, db.top), bottom = std::min<long>(dstRect->bottom, db.bottom);
    long left = std::max<long>(dstRect->left, db.left), right = std::min<long>(dstRect->right, db.right);
    // The mask clips by its bounding box, in destination coordinates.
    if (maskRgn && *maskRgn) {
        const Rect& m = (*maskRgn)->rgnBBox;
        top = std::max<long>(top, m.top);
        bottom = std::min<long>(bottom, m.bottom);
        left = std::max<long>(left, m.left);
        right = std::min<long>(right, m.right);
    }
    const long srcStride = quicktime::rowBytesOf(srcBits), dstStride = quicktime::rowBytesOf(dstBits);
    // Only the clipped range is visited, but positions are still measured from the full
    // destination rectangle, so clipping does not shift or rescale the picture.
    for (long y = top; y < bottom; ++y) {
        // Centre of the destination pixel mapped into the source rectangle.
        const long sy = srcRect->top + ((y - dstRect->top) * 2 + 1) * sh / (2 * dh);
        // The source rectangle may reach outside its frame; destination pixels that map there keep
        // their old value.
        if (sy < sb.top || sy >= sb.bottom)
            continue;
        // baseAddr is the pixel at the top left of the bounds, which need not be 0, 0, so the
        // bounds are subtracted.
        const auto* srcRow = reinterpret_cast<const UInt32*>(srcBits->baseAddr + (sy - sb.top) * srcStride);
        auto* dstRow = reinterpret_cast<UInt32*>(dstBits->baseAddr + (y - db.top) * dstStride);
        for (long x = left; x < right; ++x) {
            // Shrinking 4 pixels to 2 picks source columns 1 and 3; stretching 2 to 4 picks 0, 0,
            // 1, 1.
            const long sx = srcRect->left + ((x - dstRect->left) * 2 + 1) * sw / (2 * dw);
            if (sx < sb.left || sx >= sb.right)
                continue;
            dstRow[x - db.left] = srcRow[sx - sb.left];
        }
    }
    quicktime::setQDError(noErr);
}

OSErr QDError(void)
{
    return t_qdError;
}
