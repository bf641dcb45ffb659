/*
 * Routes a component call to a virtual operation by its selector and returns a result code.
 * Subclasses supply the three operations, and canDo tells the caller which selectors are claimed.
 */
#include "CSimpleDecompressor.h"

#include <AudioUnit/ComponentDispatch.h>

namespace rurize
{

namespace
{

constexpr ComponentResult kCodecNotImplemented = -8962;

} // namespace

ComponentResult CSimpleDecompressor::dispatch(ComponentParameters* params)
{
    const SInt16 what = params->what;
    const bool takesArgument = what == kImageCodecGetCodecInfoSelect || what == kImageCodecPreDecompressSelect
        || what == kImageCodecBandDecompressSelect;
    // The structure pointer is argument 1, so two arguments must be present before it is read.
    if (takesArgument && componentdispatch::argumentCount(params) < 2)
        return paramErr;
    try {
        switch (what) {
        case kImageCodecGetCodecInfoSelect:
            getCodecInfo(componentdispatch::argument<CodecInfo*>(params, 1));
            return noErr;
        case kImageCodecPreDecompressSelect:
            preDecompress(componentdispatch::argument<CodecDecompressParams*>(params, 1));
            return noErr;
        case kImageCodecBandDecompressSelect:
            bandDecompress(componentdispatch::argument<CodecDecompressParams*>(params, 1));
            return noErr;
        case kImageCodecBusySelect:
            return noErr;
        case 1:
        case 2:
        case 3:
        case 4:
        case 8:
        case 9:
        case 10:
            return kCodecNotImplemented;
        default:
            return paramErr;
        }
    } catch (...) {
        // Takes no argument, so it has to run inside the handler, while the exception is still
        // current.
        return resultOfCurrentException();
    }
}

bool CSimpleDecompressor::canDo(SInt16 selector)
{
    switch (selector) {
    case kImageCodecGetCodecInfoSelect:
    case kImageCodecPreDecompressSelect:
    case kImageCodecBandDecompressSelect:
    case kImageCodecBusySelect:
    case kMediaSetMatrixSelect:
        return true;
    default:
        // Asked just for selectors not listed above, so a subclass can add selectors through
        // canDoMore but not withdraw one.
        return canDoMore(selector);
    }
}

bool CSimpleDecompressor::canDoMore(SInt16)
{
    return false;
}

} // namespace rurize
