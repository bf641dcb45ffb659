/*
 * Routes component calls for a media handler that sits on top of the generic one. dispatch checks
 * the argument count, unpacks the arguments and calls the matching virtual method; a selector it
 * does not take goes to the delegate with its parameters unchanged. The delegate is opened before
 * the target is set, since setTarget passes the target on to it.
 */
#include "CDerivedMediaHandler.h"

#include <CoreFoundation/DroppedException.h>

#include <AudioUnit/ComponentDispatch.h>

namespace rurize
{

namespace
{

// Media calls carry one leading argument before their own parameters, so index 0 here is raw
// argument 1.
template <class T> T arg(const ComponentParameters* params, int index)
{
    return componentdispatch::argument<T>(params, index + 1);
}

// Gives the number of parameters after the leading one, or -1 for a selector that is delegated. It
// must agree with the switch in dispatch: idle reads indexes 0 to 3, so it needs 4 here and 5 raw
// arguments there.
int argumentsOf(SInt16 selector)
{
    switch (selector) {
    case kMediaInitializeSelect:
        return 1;
    case kMediaIdleSelect:
        return 4;
    case kMediaSetGWorldSelect:
    case kMediaSetDimensionsSelect:
    case kMediaHasCharacteristicSelect:
        return 2;
    case kMediaSetClipSelect:
    case kMediaSetMatrixSelect:
        return 1;
    case kMediaGetNextStepTimeSelect:
        return 4;
    default:
        return -1;
    }
}

} // namespace

CDerivedMediaHandler::CDerivedMediaHandler(ComponentInstance self)
    : CComponentObject(self)
    , m_delegate(new CComponentInstance(mediaHandlerComponentType, 'gnrc'))
{
    // During construction this runs the base version, even if a subclass overrides setTarget.
    setTarget(self);
}

CDerivedMediaHandler::~CDerivedMediaHandler()
{
    try {
        m_delegate.reset();
    } catch (...) {
        reportDroppedException("a media handler's delegate could not be released");
    }
}

ComponentResult CDerivedMediaHandler::dispatch(ComponentParameters* params)
{
    try {
        const SInt16 what = params->what;
        // Handled ahead of the table because the target is raw argument 0, with no leading
        // argument before it.
        if (what == kComponentTargetSelect) {
            if (componentdispatch::argumentCount(params) < 1)
                return paramErr;
            setTarget(componentdispatch::argument<ComponentInstance>(params, 0));
            return noErr;
        }
        const int needed = argumentsOf(what);
        if (needed < 0)
            return DelegateComponentCall(params, m_delegate->get());
        if (componentdispatch::argumentCount(params) < needed + 1)
            return paramErr;
        const ComponentParameters* p = params;
        switch (what) {
        case kMediaInitializeSelect:
            initialize(arg<GetMovieCompleteParams*>(p, 0));
            return noErr;
        case kMediaIdleSelect:
            idle(arg<TimeValue>(p, 0), arg<long>(p, 1), arg<long*>(p, 2), arg<const TimeRecord*>(p, 3));
            return noErr;
        case kMediaSetGWorldSelect:
            setGWorld(arg<CGrafPtr>(p, 0), arg<GDHandle>(p, 1));
            return noErr;
        case kMediaSetDimensionsSelect:
            setDimensions(arg<Fixed>(p, 0), arg<Fixed>(p, 1));
            return noErr;
        case kMediaSetClipSelect:
            // The one taken call that can still be passed on: when setClip answers false, the
            // generic handler gets the untouched parameters.
            return setClip(arg<RgnHandle>(p, 0)) ? ComponentResult(noErr)
                                                 : DelegateComponentCall(params, m_delegate->get());
        case kMediaSetMatrixSelect:
            setMatrix(arg<const MatrixRecord*>(p, 0));
            return noErr;
        case kMediaHasCharacteristicSelect:
            hasCharacteristic(arg<OSType>(p, 0), arg<Boolean*>(p, 1));
            return noErr;
        case kMediaGetNextStepTimeSelect:
            getNextStepTime(arg<short>(p, 0), arg<TimeValue>(p, 1), arg<TimeValue*>(p, 2), arg<Fixed>(p, 3));
            return noErr;
        default:
            return DelegateComponentCall(params, m_delegate->get());
        }
    } catch (...) {
        return paramErr;
    }
}

bool CDerivedMediaHandler::canDo(SInt16 selector)
{
    switch (selector) {
    case kMediaInitializeSelect:
    case kMediaIdleSelect:
    case kMediaSetDimensionsSelect:
    case kMediaSetMatrixSelect:
    case kMediaGetNextStepTimeSelect:
    case kComponentTargetSelect:
        return true;
    default:
        // Selectors outside the list count as supported if the subclass claims them or the generic
        // handler implements them.
        return canDoMore(selector) || ComponentFunctionImplemented(m_delegate->get(), selector) != 0;
    }
}

bool CDerivedMediaHandler::canDoMore(SInt16)
{
    return false;
}

void CDerivedMediaHandler::setTarget(ComponentInstance target)
{
    m_target = target;
    // The generic handler then directs its own calls to the outermost component, not to itself.
    ComponentSetTarget(m_delegate->get(), target);
}

void CDerivedMediaHandler::hasCharacteristic(OSType, Boolean* has)
{
    if (has)
        *has = false;
}

void CDerivedMediaHandler::setGWorld(CGrafPtr port, GDHandle device)
{
    m_port = port;
    m_device = device;
    // dispatch does not forward this call, so the flag and the stored port are how a subclass
    // learns of the change.
    m_gWorldChanged = 1;
}

bool CDerivedMediaHandler::setClip(RgnHandle)
{
    return false;
}

} // namespace rurize
