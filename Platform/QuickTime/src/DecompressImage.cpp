// Drawing uncompressed pixels into a 32-bit ARGB port: each format is first converted to ARGB
// at its own size (libswscale, or our own code for the A-Y'CbCr formats it lacks), then copied
// into the destination rectangle by CopyBits.

#include "ImageCodecsPrivate.h"
#include "QuickDrawPrivate.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

// AV_PIX_FMT_NONE does not yet mean that a format is refused: DecompressImage still accepts 'r408'
// and 'r4fl' and converts those itself. A format added here must also be known to
// ICMGetPixelFormatInfo, which supplies its bits per pixel.
AVPixelFormat swscaleFormatOf(OSType format)
{
    switch (format) {
    case k32ARGBPixelFormat:
        return AV_PIX_FMT_ARGB;
    case 'RGBA':
        return AV_PIX_FMT_RGBA;
    case 24:
        return AV_PIX_FMT_RGB24;
    case '2vuy':
        return AV_PIX_FMT_UYVY422;
    case 'yuvs':
        return AV_PIX_FMT_YUYV422;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Takes a value on the 0 to 1 scale: 0.5 becomes 127.5 and rounds to 128, while 1.2 becomes 306
// and is cut to 255. Out-of-range results are normal, since some Y'CbCr triples lie outside RGB.
UInt8 clampByte(double v)
{
    return UInt8(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

// One A, Y' (0-219), Cb, Cr (offset 128, ±112) pixel to ARGB.
UInt32 argbOfAYCbCr(double a, double y, double cb, double cr, bool bt709)
{
    // The three weights add up to 1, which lets green be solved from luma once red and blue are
    // known. For y 219 and cb and cr 128, luma is 1 and both differences are 0, so r, g and b all
    // come out as 1: white.
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
    const double luma = y / 219.0, pb = (cb - 128.0) / 224.0, pr = (cr - 128.0) / 224.0;
    const double r = luma + 2.0 * (1.0 - kr) * pr;
    const double b = luma + 2.0 * (1.0 - kb) * pb;
    const double g = (luma - kr * r - kb * b) / kg;
    return UInt32(clampByte(a)) << 24 | UInt32(clampByte(r)) << 16 | UInt32(clampByte(g)) << 8 | clampByte(b);
}

} // namespace

// BT.709 when the 'colr' extension names matrix 1, else BT.601.
bool quicktime::uses709(ImageDescriptionHandle desc)
{
    // The extension arrives in a handle that this function must dispose, so the result is kept in
    // a variable and the exit after the lookup goes through DisposeHandle.
    Handle colr = nullptr;
    if (GetImageDescriptionExtension(desc, &colr, 'colr', 1) != noErr)
        return false;
    bool result = false;
    // Ten bytes are needed because the matrix is the big-endian 16-bit number at bytes 8 and 9. A
    // shorter extension, or one of another type than nclc, counts as BT.601.
    if (GetHandleSize(colr) >= 10) {
        const auto* p = reinterpret_cast<const UInt8*>(*colr);
        result = std::memcmp(p, "nclc", 4) == 0 && p[8] == 0 && p[9] == 1;
    }
    DisposeHandle(colr);
    return result;
}

OSErr DecompressImage(Ptr data, ImageDescriptionHandle desc, PixMapHandle dst, const Rect* srcRect,
    const Rect* dstRect, short mode, RgnHandle mask)
{
    if (!data || !desc || !*desc
        || GetHandleSize(reinterpret_cast<Handle>(desc)) < long(sizeof(ImageDescription)) || !dst || !*dst)
        return paramErr;
    const ImageDescription& d = **desc;
    const OSType format = d.cType;
    ICMPixelFormatInfo info {};
    // The structure carries its own size, which has to be filled in before ICMGetPixelFormatInfo
    // is called.
    info.size = sizeof info;
    const AVPixelFormat swsFormat = swscaleFormatOf(format);
    if ((swsFormat == AV_PIX_FMT_NONE && format != 'r408' && format != 'r4fl')
        || ICMGetPixelFormatInfo(format, &info) != noErr)
        return noCodecErr;
    if (d.width <= 0 || d.height <= 0)
        return paramErr;
    const Rect frame { 0, 0, d.height, d.width };
    const Rect src = srcRect ? *srcRect : frame;
    if (src.left < 0 || src.top < 0 || src.right > d.width || src.bottom > d.height || src.left >= src.right
        || src.top >= src.bottom)
        return paramErr;
    // Bits are rounded up to whole bytes: 5 pixels of 16 bits give (80 + 7) / 8 = 10. This is the
    // tightest row possible and the lower limit for the stride given by 'rowb'.
    long stride = (long(d.width) * info.bitsPerPixel[0] + 7) / 8;
    Handle rowb = nullptr;
    if (GetImageDescriptionExtension(desc, &rowb, 'rowb', 1) == noErr) {
        if (GetHandleSize(rowb) == 4) {
            const auto* p = reinterpret_cast<const UInt8*>(*rowb);
            // The stride is stored big-endian. A value below the tight row is ignored because rows
            // would overlap: for 640 pixels of 32 bits the minimum is 2560, so 2600 is taken and
            // 2000 is not.
            const long given = long(p[0]) << 24 | long(p[1]) << 16 | long(p[2]) << 8 | p[3];
            if (given >= stride)
                stride = given;
        }
        DisposeHandle(rowb);
    }
    const bool bt709 = quicktime::uses709(desc);

    // The source rectangle as ARGB; 4:2:2 sources start on an even pixel.
    const int left = (info.bitsPerPixel[0] == 16) ? src.left & ~1 : src.left;
    // The width counts from the rounded left edge. A 4:2:2 source from 5 to 9 starts at 4 and is 5
    // pixels wide, with the extra column skipped later by CopyBits.
    const int width = src.right - left, height = src.bottom - src.top;
    std::vector<UInt32> argb(size_t(width) * size_t(height));
    const auto* rows = reinterpret_cast<const UInt8*>(data) + long(src.top) * stride;
    if (swsFormat != AV_PIX_FMT_NONE) {
        SwsContext* sws = sws_getContext(width, height, swsFormat, width, height, AV_PIX_FMT_ARGB,
            SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!sws)
            return memFullErr;
        const int* coefficients = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        const bool yuv = format == '2vuy' || format == 'yuvs';
        // Y'CbCr input is marked as video range and RGB input as full range; the ARGB output is
        // always full range. The last three values leave brightness, contrast and saturation
        // neutral.
        sws_setColorspaceDetails(sws, coefficients, yuv ? 0 : 1, coefficients, 1, 0, 1 << 16, 1 << 16);
        const uint8_t* planes[1] = { rows + long(left) * info.bitsPerPixel[0] / 8 };
        const int strides[1] = { int(stride) };
        uint8_t* out[1] = { reinterpret_cast<uint8_t*>(argb.data()) };
        const int outStrides[1] = { width * 4 };
        sws_scale(sws, planes, strides, 0, height, out, outStrides);
        sws_freeContext(sws);
    } else {
        for (int y = 0; y < height; ++y) {
            const UInt8* row = rows + long(y) * stride;
            UInt8* out = reinterpret_cast<UInt8*>(argb.data() + size_t(y) * size_t(width));
            for (int x = 0; x < width; ++x) {
                UInt32 pixel;
                if (format == 'r408') {
                    const UInt8* p = row + long(left + x) * 4;
                    pixel = argbOfAYCbCr(p[0] / 255.0, p[1], p[2], p[3], bt709);
                } else {
                    float v[4];
                    // Each pixel is four floats, A first. They are copied out because a row need
                    // not be aligned for float access, and the colour parts are multiplied by 255
                    // to match the byte scale argbOfAYCbCr expects.
                    std::memcpy(v, row + long(left + x) * 16, sizeof v);
                    pixel = argbOfAYCbCr(v[0], v[1] * 255.0, v[2] * 255.0, v[3] * 255.0, bt709);
                }
                // Native ARGB words are stored A first.
                out[x * 4] = UInt8(pixel >> 24);
                out[x * 4 + 1] = UInt8(pixel >> 16);
                out[x * 4 + 2] = UInt8(pixel >> 8);
                out[x * 4 + 3] = UInt8(pixel);
            }
        }
    }

    GWorldPtr temporary = nullptr;
    const Rect tempBounds { 0, 0, short(height), short(width) };
    // The GWorld wraps the pixels of argb without copying them, so the vector has to outlive it.
    if (QTNewGWorldFromPtr(
            &temporary, k32ARGBPixelFormat, &tempBounds, nullptr, nullptr, 0, argb.data(), long(width) * 4)
        != noErr)
        return memFullErr;
    // Skips the column added by rounding: with src.left 5 and left 4, copying starts at column 1.
    // Without dstRect the image lands at its source coordinates.
    const Rect from { 0, short(src.left - left), short(height), short(width) };
    const Rect to = dstRect ? *dstRect : src;
    CopyBits(reinterpret_cast<const BitMap*>(*GetGWorldPixMap(temporary)),
        reinterpret_cast<const BitMap*>(*dst), &from, &to, mode, mask);
    // Read before the GWorld is disposed, so that the status is still the one CopyBits left.
    const OSErr err = QDError();
    DisposeGWorld(temporary);
    return err;
}
