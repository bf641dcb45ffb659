// The '2vuy' scaler component: bicubic scaling between '2vuy' frames on libswscale. The
// decompressor calls it does not make itself go to the platform's '2vuy' decompressor, so it can
// stand wherever that codec is chosen.

#include "ComponentGroup.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

namespace
{

using componentdispatch::argument;

struct Scaler {
    ComponentInstance platformCodec = nullptr;
    SwsContext* context = nullptr;
};

struct Frame {
    long rowBytes;
    long width;
    long height;
    OSType pixelType;
    UInt8* base;

    // Two pixels share one four-byte group, so an odd width still reads a whole group.
    bool valid() const
    {
        return pixelType == '2vuy' && width > 0 && height > 0 && base && rowBytes >= (width + 1) / 2 * 4;
    }
};

Frame frameAt(const ComponentParameters* cp, int first)
{
    return Frame { argument<long>(cp, first), argument<long>(cp, first + 1), argument<long>(cp, first + 2),
        argument<OSType>(cp, first + 3), argument<UInt8*>(cp, first + 4) };
}

ComponentResult scale(Scaler& scaler, const ComponentParameters* cp)
{
    if (componentdispatch::argumentCount(cp) < 10)
        return paramErr;
    const Frame from = frameAt(cp, 0);
    const Frame to = frameAt(cp, 5);
    if (!from.valid() || !to.valid())
        return paramErr;
    scaler.context
        = sws_getCachedContext(scaler.context, int(from.width), int(from.height), AV_PIX_FMT_UYVY422,
            int(to.width), int(to.height), AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler.context)
        return paramErr;
    const uint8_t* const source[1] = { from.base };
    const int sourceStride[1] = { int(from.rowBytes) };
    uint8_t* const target[1] = { to.base };
    const int targetStride[1] = { int(to.rowBytes) };
    const int rows
        = sws_scale(scaler.context, source, sourceStride, 0, int(from.height), target, targetStride);
    return rows == to.height ? ComponentResult(noErr) : ComponentResult(codecErr);
}

ComponentResult scalerEntry(ComponentParameters* cp, Handle storage)
{
    if (cp->what == kComponentOpenSelect) {
        const auto self = argument<ComponentInstance>(cp, 0);
        auto* scaler = new (std::nothrow) Scaler;
        if (!scaler)
            return memFullErr;
        DecompressorComponent platform = nullptr;
        if (FindCodec('2vuy', nullptr, nullptr, &platform) == noErr && platform)
            OpenAComponent(platform, &scaler->platformCodec);
        SetComponentInstanceStorage(self, reinterpret_cast<Handle>(scaler));
        return noErr;
    }
    auto* scaler = reinterpret_cast<Scaler*>(storage);
    if (!scaler)
        return badComponentInstance;
    switch (cp->what) {
    case kComponentCloseSelect:
        if (scaler->platformCodec)
            CloseComponent(scaler->platformCodec);
        sws_freeContext(scaler->context);
        delete scaler;
        return noErr;
    case kComponentCanDoSelect: {
        const auto selector = argument<SInt16>(cp, 0);
        if (selector == kTwoVuyScalerScaleSelect
            || (selector >= kComponentCanDoSelect && selector <= kComponentCloseSelect))
            return 1;
        return scaler->platformCodec ? CallComponentCanDo(scaler->platformCodec, selector) : 0;
    }
    case kTwoVuyScalerScaleSelect:
        return scale(*scaler, cp);
    default:
        return scaler->platformCodec ? DelegateComponentCall(cp, scaler->platformCodec)
                                     : badComponentSelector;
    }
}

} // namespace

extern "C" void QTRegisterTwoVuyScaler(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The platform codecs first, so that a default '2vuy' decompressor stays theirs.
        DecompressorComponent platform = nullptr;
        FindCodec('2vuy', nullptr, nullptr, &platform);
        const ComponentDescription description { decompressorComponentType, '2vuy', kTwoVuyScalerManufacturer,
            0, 0 };
        quicktime::ComponentGroup group;
        Component scaler
            = group.add(description, scalerEntry, "2vuy scaler", "scales Y'CbCr 8-bit 4:2:2 frames, bicubic");
        // The pixel formats it decompresses to are the platform codec's.
        Handle formats = nullptr;
        if (scaler && platform && GetComponentPublicResource(platform, 'cpix', 1, &formats) == noErr) {
            const std::unique_ptr<std::remove_pointer_t<Handle>, void (*)(Handle)> held(
                formats, DisposeHandle);
            SetComponentPublicResource(scaler, 'cpix', 1, *formats, GetHandleSize(formats));
        }
        group.keep();
    });
}
