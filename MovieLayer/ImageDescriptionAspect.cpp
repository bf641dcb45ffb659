/*
 * Works out the pixel aspect ratio of a video frame and builds bare image descriptions for a small
 * table of pixel types. Depth, stride, row bytes and new descriptions all depend on that table, so
 * a type missing from it gives 0 or null throughout. The aspect path tries the stored 'pasp' pair
 * first and falls back to a spacing picked by frame height and width. No state is kept between
 * calls.
 */
#include "ImageDescriptionAspect.h"

#include <CoreServices/MacMemory.h>

#include <QuickTime/QuickDraw.h>

#include <cmath>
#include <cstring>

namespace rurize
{

PixelSpacing defaultPixelSpacing(int height, int width)
{
    // Half-width frames share the spacing of full ones: 720 by 480 and 360 by 240 both give 640 :
    // 704, about 0.909.
    const bool standardWidth = width == 720 || width == 360;
    if (standardWidth && (height == 240 || height == 243 || height == 480 || height == 486))
        return { 640, 704 };
    if (standardWidth && (height == 288 || height == 576))
        return { 768, 702 };
    // Both dimensions must match exactly: 1440 by 1080 gives 1920 : 1440, or 1.333, while 1920 by
    // 1080 is not listed and ends at 1 : 1.
    const struct {
        int height;
        int width;
        PixelSpacing spacing;
    } sizes[] = {
        { 360, 480, { 1280, 960 } },
        { 540, 640, { 1920, 1280 } },
        { 540, 720, { 1920, 1440 } },
        { 720, 960, { 1280, 960 } },
        { 1080, 1280, { 1920, 1280 } },
        { 1080, 1440, { 1920, 1440 } },
    };
    for (const auto& size : sizes)
        if (size.height == height && size.width == width)
            return size.spacing;
    return { 1, 1 };
}

namespace
{

struct PixelTypeSize {
    OSType type;
    int depth;
    int stride;
};

// Depth does not follow from stride, so a new entry needs both: '2vuy' has a depth of 24 but takes
// 2 bytes per pixel.
constexpr PixelTypeSize kPixelTypes[] = {
    { '2vuy', 24, 2 },
    { 'r408', 32, 4 },
    { 'v408', 32, 4 },
    { 'r4fl', 128, 16 },
    { 'r219', 32, 4 },
    { 'raw ', 32, 4 },
    { k32ARGBPixelFormat, 32, 4 },
    { 0, 32, 4 },
    { 8, 8, 1 },
};

const PixelTypeSize* pixelTypeSize(OSType pixelType)
{
    for (const auto& size : kPixelTypes)
        if (size.type == pixelType)
            return &size;
    return nullptr;
}

} // namespace

int pixelDepthForPixelType(OSType pixelType)
{
    const PixelTypeSize* size = pixelTypeSize(pixelType);
    return size ? size->depth : 0;
}

int componentStrideForPixelType(OSType pixelType)
{
    const PixelTypeSize* size = pixelTypeSize(pixelType);
    return size ? size->stride : 0;
}

int rowBytesForWidth(int width, OSType pixelType)
{
    // Adding 31 before the integer division rounds up: '2vuy' at width 721 needs 1442 bytes, and
    // 1473 / 32 * 32 gives 1472.
    return (componentStrideForPixelType(pixelType) * width + 31) / 32 * 32;
}

ImageDescriptionHandle imageDescriptionForPixelType(OSType pixelType, SInt16 width, SInt16 height)
{
    const int depth = pixelDepthForPixelType(pixelType);
    if (depth == 0 || width <= 0 || height <= 0)
        return nullptr;
    // Cleared memory leaves the fields not set below at zero.
    Handle handle = NewHandleClear(sizeof(ImageDescription));
    if (!handle)
        return nullptr;
    auto description = reinterpret_cast<ImageDescriptionHandle>(handle);
    ImageDescription& d = **description;
    d.idSize = sizeof(ImageDescription);
    d.cType = pixelType;
    d.width = width;
    d.height = height;
    d.depth = SInt16(depth);
    d.dataSize = SInt32(height) * rowBytesForWidth(width, pixelType);
    d.clutID = -1;
    return description;
}

float pixelAspectRatioForImageDescription(ImageDescriptionHandle description)
{
    // The size must be checked before height and width are read below, or a short handle would be
    // read past its end.
    if (!description || !*description
        || GetHandleSize(reinterpret_cast<Handle>(description)) < long(sizeof(ImageDescription)))
        return 1.0f;
    // A spacing of 0 would answer 0, infinity or NaN: such a stored value counts as absent.
    std::uint32_t stored[2] = {};
    if (ICMImageDescriptionGetProperty(description, 'idsc', 'pasp', sizeof stored, stored, nullptr) == noErr
        && stored[0] > 0 && stored[1] > 0) {
        const float ratio = float(double(stored[0]) / double(stored[1]));
        if (std::isfinite(ratio) && ratio > 0.0f)
            return ratio;
    }
    const PixelSpacing spacing = defaultPixelSpacing((*description)->height, (*description)->width);
    return float(double(spacing.horizontal) / double(spacing.vertical));
}

} // namespace rurize
