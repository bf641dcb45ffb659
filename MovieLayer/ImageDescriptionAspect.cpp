#include "ImageDescriptionAspect.h"

#include <MacMemory.h>

#include <cmath>

namespace rurize
{

PixelSpacing defaultPixelSpacing(int height, int width)
{
    const bool standardWidth = width == 720 || width == 360;
    if (standardWidth && (height == 240 || height == 243 || height == 480 || height == 486))
        return { 640, 704 };
    if (standardWidth && (height == 288 || height == 576))
        return { 768, 702 };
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

float pixelAspectRatioForImageDescription(ImageDescriptionHandle description)
{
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
