#pragma once
// The bodies behind the opaque QuickDraw pointers.

#include <QuickTime/QuickDraw.h>

// A pixel map's pmExt points back at its world, which keeps the true row stride.
struct OpaqueGrafPtr {
    PixMap pixMap;
    PixMap* pixMapPointer; // GetGWorldPixMap hands out &pixMapPointer
    long rowBytes;
    bool locked;
    RGBColor foreColor;
    RGBColor backColor;
    Fixed gammaLevel;
    Fixed requestedGamma;
};

namespace quicktime
{

void setQDError(OSErr error);
// The stride of a bit map, or of a pixel map (flag 0x8000) through its world.
long rowBytesOf(const BitMap* bits);

} // namespace quicktime
