#pragma once
// QuickDraw over memory: offscreen graphics worlds over the caller's pixels, the current port and
// device of each thread, pixel lock state, port colours, and CopyBits between 32-bit ARGB pixel
// maps. There is no screen: every port is an offscreen world. Each thread starts with a world of
// its own (empty bounds, no pixels) as its current port.

#include <CoreFoundation/MacTypes.h>
#include <CoreServices/CarbonWindows.h> // Rect

#ifdef __cplusplus
extern "C" {
#endif

typedef short QDErr;
typedef unsigned long GWorldFlags;

struct RGBColor {
    unsigned short red;
    unsigned short green;
    unsigned short blue;
};
typedef struct RGBColor RGBColor;

// The leading fields every pixel map shares with a bit map, so CopyBits takes either.
struct BitMap {
    Ptr baseAddr;
    short rowBytes;
    Rect bounds;
};
typedef struct BitMap BitMap;

struct ColorTable;
typedef struct ColorTable** CTabHandle;
struct GDevice;
typedef struct GDevice** GDHandle;

// rowBytes holds the low 14 bits of the row stride with the pixel-map flag 0x8000: strides of
// wide frames do not fit, so read the stride with GetPixRowBytes.
struct PixMap {
    Ptr baseAddr;
    short rowBytes;
    Rect bounds;
    short pmVersion;
    short packType;
    SInt32 packSize;
    Fixed hRes;
    Fixed vRes;
    short pixelType;
    short pixelSize;
    short cmpCount;
    short cmpSize;
    OSType pixelFormat;
    CTabHandle pmTable;
    void* pmExt;
};
typedef struct PixMap PixMap;
typedef PixMap* PixMapPtr;
typedef PixMap** PixMapHandle;

// Regions are rectangles here: a mask is its bounding box.
struct MacRegion {
    unsigned short rgnSize;
    Rect rgnBBox;
};
typedef struct MacRegion MacRegion;
typedef MacRegion** RgnHandle;

struct OpaqueGrafPtr;
typedef struct OpaqueGrafPtr* GrafPtr;
typedef GrafPtr CGrafPtr;
typedef CGrafPtr GWorldPtr;

enum { k32ARGBPixelFormat = 0x00000020 };
enum { pixelsLocked = 0x80 };
enum { srcCopy = 0, ditherCopy = 64 };
enum { cDepthErr = -157 };

// The world over rowBytes-wide rows at baseAddr in pixelFormat, any format of the pixel-format
// registry (ICMSetPixelFormatInfo); 0 makes a 32-bit ARGB world. paramErr for a missing
// out-pointer or bounds, a negative size, no pixels for a non-empty frame, or rows narrower than
// the frame; cDepthErr for an unknown format. cTable, aGDevice and flags are kept for callers
// only. The pixels stay the caller's.
QDErr QTNewGWorldFromPtr(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect,
    CTabHandle cTable, GDHandle aGDevice, GWorldFlags flags, void* baseAddr, long rowBytes);
// A world that is current on this thread stops being so (the thread's own world takes its place).
void DisposeGWorld(GWorldPtr offscreenGWorld);
PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld);
// The true row stride of a pixel map.
long GetPixRowBytes(PixMapHandle pm);

// Gammas of a pixel map, 16.16 fixed point: the level its pixels are encoded for and the level
// asked of whoever fills it. A new world takes its format's default gamma, else the display
// gamma of this platform, 2.2. paramErr for a null pixel map or a level that is not positive;
// the getters answer 0 for a null pixel map.
enum { kQTPlatformGammaLevel = 0x00023333, kQTCCIR601VideoGammaLevel = 0x00023333 };
Fixed QTGetPixMapHandleGammaLevel(PixMapHandle pm);
OSErr QTSetPixMapHandleGammaLevel(PixMapHandle pm, Fixed level);
Fixed QTGetPixMapHandleRequestedGammaLevel(PixMapHandle pm);
OSErr QTSetPixMapHandleRequestedGammaLevel(PixMapHandle pm, Fixed requestedLevel);

// The current port and device of the calling thread.
void GetGWorld(CGrafPtr* port, GDHandle* gdh);
void SetGWorld(CGrafPtr port, GDHandle gdh);

// false for a null pixel map or one without pixels.
Boolean LockPixels(PixMapHandle pm);
// pixelsLocked while locked; 0 for a null pixel map.
GWorldFlags GetPixelsState(PixMapHandle pm);
void SetPixelsState(PixMapHandle pm, GWorldFlags state);

Rect* GetPortBounds(CGrafPtr port, Rect* rect);
PixMapHandle GetPortPixMap(CGrafPtr port);

// Colours of the current port; a new port draws black on white.
void GetForeColor(RGBColor* color);
void GetBackColor(RGBColor* color);
void RGBForeColor(const RGBColor* color);
void RGBBackColor(const RGBColor* color);

RgnHandle NewRgn(void);
void DisposeRgn(RgnHandle rgn);
void RectRgn(RgnHandle rgn, const Rect* r);

// Copies srcRect of srcBits into dstRect of dstBits, both 32-bit ARGB pixel maps, scaling when the
// rectangles differ (nearest pixel); only pixels inside maskRgn (destination coordinates) are
// written when it is given. Modes srcCopy and ditherCopy. QDError answers paramErr for another
// mode or format and leaves the destination alone.
void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect, const Rect* dstRect,
    short mode, RgnHandle maskRgn);
// The result of the calling thread's last QuickDraw call.
OSErr QDError(void);

// Regions as rectangles: a copy, and equality of the bounding boxes.
void CopyRgn(RgnHandle srcRgn, RgnHandle dstRgn);
Boolean EqualRgn(RgnHandle rgnA, RgnHandle rgnB);

#ifdef __cplusplus
}
#endif
