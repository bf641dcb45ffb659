#include "ZRKNVideoBuffer.h"

#include "ImageDescriptionAspect.h"
#include "OutputLog.h"

#include <MacMemory.h>

#include <array>
#include <cmath>
#include <cstring>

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

bool isDV(OSType codecType)
{
    return codecType == 'dvc ' || codecType == 'dvcp' || codecType == 'dvpp' || codecType == 'dv5n'
        || codecType == 'dv5p';
}

bool hasExtension(ImageDescriptionHandle description, OSType type)
{
    long count = 0;
    return CountImageDescriptionExtensionType(description, long(type), &count) == noErr && count > 0;
}

OSStatus setField(ImageDescriptionHandle description, const UInt8 (&field)[2])
{
    return ICMImageDescriptionSetProperty(description, kQTPropertyClass_ImageDescription, 'fiel', sizeof field, field);
}

OSStatus getField(ImageDescriptionHandle description, UInt8 (&field)[2])
{
    return ICMImageDescriptionGetProperty(description, kQTPropertyClass_ImageDescription, 'fiel', sizeof field, field,
        nullptr);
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

void ZRKNVideoBuffer::validateImageDescriptionExtensionsForHandle(ImageDescriptionHandle description)
{
    if (!validHandle(description))
        return;
    const OSType codecType = (*description)->cType;
    const FourCharText format(codecType);
    const SInt16 width = (*description)->width;
    const SInt16 height = (*description)->height;

    bool writeField = !hasExtension(description, 'fiel');
    UInt8 field[2] = {};
    if (const OSStatus err = getField(description, field); err != noErr) {
        outputLog(1,
            "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: Error %d from field GetProperty call on "
            "format '%4.4s'.",
            int(err), format.text);
        const bool interlacedSize = height == 480 || height == 486 || height == 576 || height == 1080;
        field[0] = interlacedSize ? 2 : 1;
        field[1] = 0;
        writeField = true;
    } else {
        outputLog(1, "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: field GetProperty %d, %d on format "
                     "'%4.4s'.",
            int(field[0]), int(field[1]), format.text);
    }
    if (isDV(codecType) || height == 486) {
        if (field[1] != kFieldDetailLowerFirst) {
            field[1] = kFieldDetailLowerFirst;
            writeField = true;
        }
    } else if (field[1] == 0) {
        field[1] = kFieldDetailUpperFirst;
        writeField = true;
    }
    if (writeField) {
        if (const OSStatus err = setField(description, field); err != noErr)
            outputLog(0,
                "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: Error %d from field SetProperty call on "
                "format '%4.4s'.",
                int(err), format.text);
    }

    std::uint32_t spacing[2] = {};
    bool haveSpacing = false;
    if (hasExtension(description, 'pasp')) {
        const OSStatus err = ICMImageDescriptionGetProperty(description, kQTPropertyClass_ImageDescription, 'pasp',
            sizeof spacing, spacing, nullptr);
        haveSpacing = err == noErr;
        if (!haveSpacing)
            outputLog(0,
                "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: Error %d from pasp GetProperty call on "
                "format '%4.4s'.",
                int(err), format.text);
    }
    if (!haveSpacing) {
        const rurize::PixelSpacing standard = rurize::defaultPixelSpacing(height, width);
        spacing[0] = standard.horizontal;
        spacing[1] = standard.vertical;
        if (const OSStatus err = ICMImageDescriptionSetProperty(description, kQTPropertyClass_ImageDescription, 'pasp',
                sizeof spacing, spacing);
            err != noErr)
            outputLog(0,
                "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: Error %d from pasp SetProperty call on "
                "format '%4.4s'.",
                int(err), format.text);
    }
    outputLog(1, "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: pasp %.6f (%d/%d) on format '%4.4s'.",
        double(pixelAspectRatioForImageDescription(description)), int(spacing[0]), int(spacing[1]), format.text);

    if (isDV(codecType))
        return;
    RemoveImageDescriptionExtension(description, 'rowb', 0);
    const SInt32 rowBytes = rowBytesForWidth(width, codecType);
    if (rowBytes == 0)
        return;
    Handle value = NewHandle(sizeof rowBytes);
    OSErr err = memFullErr;
    if (value) {
        std::memcpy(*value, &rowBytes, sizeof rowBytes);
        err = AddImageDescriptionExtension(description, value, 'rowb');
        DisposeHandle(value);
    }
    if (err != noErr)
        outputLog(0, "ZRKNVideoBuffer validateImageDescriptionExtensionsForHandle: Error %d from "
                     "AddImageDescriptionExtension 'rowb'.",
            int(err));
}

ImageDescriptionHandle ZRKNVideoBuffer::imageDescriptionHandleSetVideoFormat(ImageDescriptionHandle description,
    OSType pixelFormat)
{
    if (!validHandle(description))
        return description;
    // High-definition DV stores a squeezed width; decompress to the display width.
    switch ((*description)->cType) {
    case 'dvh6': (*description)->width = 1280; break;
    case 'dvhp': (*description)->width = 960; break;
    case 'dvh5': (*description)->width = 1440; break;
    default: break;
    }
    validateImageDescriptionExtensionsForHandle(description);
    ImageDescription& d = **description;
    d.cType = pixelFormat;
    d.depth = SInt16(pixelDepthForPixelType(pixelFormat));
    d.dataSize = SInt32(d.height) * rowBytesForWidth(d.width, pixelFormat);
    return description;
}

ImageDescriptionHandle ZRKNVideoBuffer::imageDescriptionHandleSetQuarterSize(ImageDescriptionHandle description)
{
    if (!validHandle(description))
        return description;
    ImageDescription& d = **description;
    d.width = SInt16(d.width / 2);
    d.height = SInt16(d.height / 2);
    d.dataSize = SInt32(d.height) * rowBytesForWidth(d.width, d.cType);
    UInt8 field[2] = {};
    if (getField(description, field) == noErr && field[0] != 1) {
        field[0] = 1;
        if (const OSStatus err = setField(description, field); err != noErr)
            outputLog(0,
                "ZRKNVideoBuffer imageDescriptionHandleSetQuarterSize: Error %d from field SetProperty call on format "
                "'%4.4s'.",
                int(err), FourCharText((*description)->cType).text);
    }
    return description;
}
