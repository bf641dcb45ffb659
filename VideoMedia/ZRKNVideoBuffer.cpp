#include "ZRKNVideoBuffer.h"

#include "ImageDescriptionAspect.h"
#include "OutputLog.h"

#include <MacMemory.h>

#include <array>
#include <cmath>

using videomedia::outputLog;

namespace
{

std::atomic<int> s_cachedGammaTableBuilds{0};

// Codes print with their bytes in big-endian order, as they read.
struct FourCharText {
    char text[5];
    explicit FourCharText(OSType code)
    {
        for (int i = 0; i < 4; ++i)
            text[i] = char((code >> (24 - 8 * i)) & 0xff);
        text[4] = 0;
    }
};

Fixed normalizedGamma(Fixed gamma)
{
    return gamma == ZRKNVideoBuffer::kVideoGamma ? ZRKNVideoBuffer::kGamma2_2 : gamma;
}

void fillGammaTable(UInt8* table, Fixed fromGamma, Fixed toGamma)
{
    const float exponent = (float(fromGamma) / 65536.0f) / (float(toGamma) / 65536.0f);
    for (int i = 0; i < 256; ++i) {
        if (i < 16 || i > 235) {
            table[i] = UInt8(i);
            continue;
        }
        const double v = std::pow(double(i - 16) / 219.0, double(exponent)) * 219.0 + 16.0 + 0.5;
        table[i] = UInt8(std::trunc(v));
    }
}

bool validHandle(ImageDescriptionHandle description)
{
    return description && *description
        && GetHandleSize(reinterpret_cast<Handle>(description)) >= long(sizeof(ImageDescription));
}

} // namespace

ImageDescriptionHandle ZRKNVideoBuffer::imageDescriptionForPixelType(OSType pixelType, SInt16 width, SInt16 height)
{
    return rurize::imageDescriptionForPixelType(pixelType, width, height);
}

SInt32 ZRKNVideoBuffer::pixelDepthForPixelType(OSType pixelType)
{
    const int depth = rurize::pixelDepthForPixelType(pixelType);
    if (depth == 0)
        outputLog(0, "ZRKNVideoBuffer pixelDepthForPixelType: unknown pixel type '%s'.", FourCharText(pixelType).text);
    return depth;
}

SInt32 ZRKNVideoBuffer::componentStrideForPixelType(OSType pixelType)
{
    const int stride = rurize::componentStrideForPixelType(pixelType);
    if (stride == 0)
        outputLog(0, "ZRKNVideoBuffer componentStrideForPixelType: unknown pixel type '%s'.",
            FourCharText(pixelType).text);
    return stride;
}

SInt32 ZRKNVideoBuffer::rowBytesForWidth(SInt32 width, OSType pixelType)
{
    return rurize::rowBytesForWidth(width, pixelType);
}

float ZRKNVideoBuffer::pixelAspectRatioForImageDescription(ImageDescriptionHandle description)
{
    return rurize::pixelAspectRatioForImageDescription(description);
}

bool ZRKNVideoBuffer::firstFieldIsUpperForImageDescription(ImageDescriptionHandle description)
{
    if (!validHandle(description))
        return true;
    UInt8 field[2] = {};
    if (ICMImageDescriptionGetProperty(description, kQTPropertyClass_ImageDescription, 'fiel', sizeof field, field,
            nullptr)
        == noErr)
        return field[1] != kFieldDetailLowerFirst;
    const SInt16 height = (*description)->height;
    return height != 480 && height != 486;
}

void ZRKNVideoBuffer::imageRectMaintainingPixelAspectRatio(Rect* out, const Rect& windowRect,
    ImageDescriptionHandle description)
{
    if (!out)
        return;
    *out = Rect{0, 0, 0, 0};
    if (!validHandle(description) || (*description)->width <= 0 || (*description)->height <= 0)
        return;
    const float ratio = pixelAspectRatioForImageDescription(description);
    const int windowWidth = windowRect.right - windowRect.left;
    const int windowHeight = windowRect.bottom - windowRect.top;
    const float width = (*description)->width;
    const float height = (*description)->height;
    const int fittedHeight = int(float(windowWidth) / width * height / ratio);
    if (windowHeight >= fittedHeight) {
        const int top = (windowHeight - fittedHeight) / 2;
        *out = Rect{short(top), 0, short(top + fittedHeight), short(windowWidth)};
    } else {
        const int fittedWidth = int(width * (float(windowHeight) / height) * ratio);
        const int left = (windowWidth - fittedWidth) / 2;
        *out = Rect{0, short(left), short(windowHeight), short(left + fittedWidth)};
    }
}

void ZRKNVideoBuffer::gammaTable(UInt8** table, Fixed fromGamma, Fixed toGamma)
{
    if (!table)
        return;
    const Fixed from = normalizedGamma(fromGamma);
    const Fixed to = normalizedGamma(toGamma);
    if (from == kGamma2_2 && to == kGamma1_8) {
        static std::array<UInt8, 256> cached = [] {
            std::array<UInt8, 256> t{};
            fillGammaTable(t.data(), kGamma2_2, kGamma1_8);
            s_cachedGammaTableBuilds.fetch_add(1);
            return t;
        }();
        *table = cached.data();
        return;
    }
    if (*table)
        fillGammaTable(*table, from, to);
}

int ZRKNVideoBuffer::cachedGammaTableBuilds()
{
    return s_cachedGammaTableBuilds.load();
}
