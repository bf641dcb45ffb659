#pragma once
// One video frame in memory and the image description that says what its bytes are. These are
// the class operations on descriptions: pixel sizes, field order, fitting a frame into a window at
// its pixel aspect, and the luma gamma tables. Any thread.

#include <Foundation/Object.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/QuickDraw.h>

#include <atomic>
#include <cstdint>

class ZRKNVideoBuffer : public Foundation::Object
{
public:
    // The video gamma (about 2.22) counts as 2.2 wherever gammas are compared or converted.
    static constexpr Fixed kVideoGamma = 0x238E4;
    static constexpr Fixed kGamma2_2 = 0x23333;
    static constexpr Fixed kGamma1_8 = 0x1CCCC;
    // Second byte of the 'fiel' property: which field comes first in time.
    static constexpr UInt8 kFieldDetailUpperFirst = 9;
    static constexpr UInt8 kFieldDetailLowerFirst = 14;

    // A new bare description that the caller disposes of; null for an unknown type or bad size.
    static ImageDescriptionHandle imageDescriptionForPixelType(OSType pixelType, SInt16 width, SInt16 height);
    // Bits and bytes per pixel; 0 (with a level-0 message) for a type frames do not use.
    static SInt32 pixelDepthForPixelType(OSType pixelType);
    static SInt32 componentStrideForPixelType(OSType pixelType);
    static SInt32 rowBytesForWidth(SInt32 width, OSType pixelType);
    static float pixelAspectRatioForImageDescription(ImageDescriptionHandle description);
    // Without a readable 'fiel': lower first for 480- and 486-line pictures, upper otherwise.
    static bool firstFieldIsUpperForImageDescription(ImageDescriptionHandle description);
    // Completes a description for video use: field count and detail ('fiel'; DV and 486-line
    // pictures are lower field first), pixel spacing ('pasp', the default for the size when
    // absent) and, except for DV, row bytes ('rowb', a native 32-bit value).
    static void validateImageDescriptionExtensionsForHandle(ImageDescriptionHandle description);
    // Turns a movie's description into one for decompressing to pixelFormat; answers description.
    static ImageDescriptionHandle imageDescriptionHandleSetVideoFormat(ImageDescriptionHandle description,
        OSType pixelFormat);
    // Half width and height, one field; answers description.
    static ImageDescriptionHandle imageDescriptionHandleSetQuarterSize(ImageDescriptionHandle description);
    // The largest rectangle of the window (origin 0, 0) that shows the image at its pixel aspect,
    // centred: a letterbox when the window is tall enough, else a pillarbox.
    static void imageRectMaintainingPixelAspectRatio(Rect* out, const Rect& windowRect,
        ImageDescriptionHandle description);
    // A 256-entry table mapping video-range luma from one display gamma to another (16.16 fixed).
    // From 2.2 to 1.8 *table is pointed at a table built once per process; otherwise *table must
    // point at 256 bytes of the caller's, which are filled.
    static void gammaTable(UInt8** table, Fixed fromGamma, Fixed toGamma);
    // How many times the cached table has been built (tests).
    static int cachedGammaTableBuilds();
};
