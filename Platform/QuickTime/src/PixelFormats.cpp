// The pixel-format registry: the built-in formats and those callers register.

#include <QuickTime/ImageCompression.h>

#include <map>
#include <mutex>

namespace
{

// Looks up the layout of a pixel format by its code in two tables: a built-in one, filled once and
// constant afterwards, and one that callers add to. Lookup tries the built-in table first and
// registration refuses its codes, so a built-in format cannot be replaced. Only the callers' table
// changes later, so g_lock guards that one alone. makeInfo describes plane 0, and entries that
// need more are completed by hand.
ICMPixelFormatInfo makeInfo(SInt16 bits, UInt32 flags, UInt16 components, UInt16 componentBits)
{
    ICMPixelFormatInfo info {};
    info.size = sizeof info;
    info.formatFlags = flags;
    info.bitsPerPixel[0] = bits;
    info.cmpCount = components;
    info.cmpSize = componentBits;
    return info;
}

const std::map<OSType, ICMPixelFormatInfo>& builtIn()
{
    // Initialisation of a local static runs once even when threads race for it, and the map is
    // const, so readers need no lock.
    static const std::map<OSType, ICMPixelFormatInfo> formats = [] {
        std::map<OSType, ICMPixelFormatInfo> m;
        for (OSType depth : { 1, 2, 4, 8 })
            m[depth] = makeInfo(SInt16(depth), 0, 1, UInt16(depth));
        m[16] = makeInfo(16, 0, 3, 5);
        m[24] = makeInfo(24, 0, 3, 8);
        m[32] = makeInfo(32, kICMPixelFormatHasAlphaChannel, 4, 8);
        // These codes are 32 plus the depth, and the low four bits recover it: 40 & 15 is 8.
        for (OSType grey : { 33, 34, 36, 40 })
            m[grey] = makeInfo(SInt16(grey & 15), 0, 1, UInt16(grey & 15));
        m['24BG'] = makeInfo(24, 0, 3, 8);
        for (OSType yuv16 : { '2vuy', 'yuvs', 'yuvu', 'YVYU', 'UYVY', 'Y411' })
            m[yuv16] = makeInfo(16, 0, 3, 8);
        for (OSType rgb16 : { 'L555', 'L565', 'B565', '5551' })
            m[rgb16] = makeInfo(16, 0, 3, 5);
        m['Y211'] = makeInfo(8, 0, 3, 8);
        m['YVU9'] = makeInfo(9, 1, 3, 8);
        m['b64a'] = makeInfo(64, kICMPixelFormatHasAlphaChannel, 4, 16);
        m['RGBA'] = makeInfo(32, kICMPixelFormatHasAlphaChannel, 4, 8);
        m['r408'] = makeInfo(32, kICMPixelFormatHasAlphaChannel, 4, 8);
        m['v408'] = makeInfo(32, kICMPixelFormatHasAlphaChannel, 4, 8);
        m['r219'] = makeInfo(32, 0, 3, 10);
        m['r4fl'] = makeInfo(128, kICMPixelFormatHasAlphaChannel, 4, 32);
        m['r4fl'].defaultGammaLevel = kQTCCIR601VideoGammaLevel;
        // Three planes: Y' at full size, Cb and Cr halved both ways.
        ICMPixelFormatInfo y420 = makeInfo(8, 3, 3, 8);
        // Halving both ways means a 4 by 4 picture has 16 Y' bytes but only 4 each of Cb and Cr.
        y420.bitsPerPixel[1] = y420.bitsPerPixel[2] = 8;
        y420.horizontalSubsampling[1] = y420.horizontalSubsampling[2] = 2;
        y420.verticalSubsampling[1] = y420.verticalSubsampling[2] = 2;
        m['y420'] = y420;
        return m;
    }();
    return formats;
}

std::mutex g_lock;
// Call this only with g_lock held, and keep the lock while using the reference.
std::map<OSType, ICMPixelFormatInfo>& registered()
{
    static std::map<OSType, ICMPixelFormatInfo> formats;
    return formats;
}

} // namespace

OSErr ICMSetPixelFormatInfo(OSType pixelFormat, ICMPixelFormatInfoPtr info)
{
    // The caller must set info->size first; a structure of another size is refused.
    if (!info || info->size != SInt32(sizeof(ICMPixelFormatInfo)) || info->bitsPerPixel[0] <= 0
        || builtIn().count(pixelFormat))
        return paramErr;
    std::lock_guard<std::mutex> hold(g_lock);
    // Stores a copy, and registering the same code again overwrites the earlier entry.
    registered()[pixelFormat] = *info;
    return noErr;
}

OSErr ICMGetPixelFormatInfo(OSType pixelFormat, ICMPixelFormatInfoPtr info)
{
    if (!info)
        return paramErr;
    auto found = builtIn().find(pixelFormat);
    if (found != builtIn().end()) {
        *info = found->second;
        return noErr;
    }
    // Held until return, so the entry cannot change while it is being copied out.
    std::lock_guard<std::mutex> hold(g_lock);
    auto mine = registered().find(pixelFormat);
    if (mine == registered().end())
        return paramErr;
    *info = mine->second;
    return noErr;
}
