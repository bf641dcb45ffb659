#pragma once
// rurize::CDerivedMediaHandler: the base of media handlers that build on the generic media
// handler ('mhlr', 'gnrc'): the calls a subclass takes are turned into virtual operations, every
// other call goes to the generic handler. No exception leaves dispatch: each becomes -50.

#include "CComponentInstance.h"
#include "CComponentObject.h"

#include <QuickTime/QuickDraw.h>
#include <QuickTime/QuickTimeComponents.h>

namespace rurize
{

class CDerivedMediaHandler : public CComponentObject
{
public:
    // Opens the generic handler and makes self its target; "Error: m_ci is null!" without one.
    explicit CDerivedMediaHandler(ComponentInstance self);
    ~CDerivedMediaHandler() override;

    ComponentResult dispatch(ComponentParameters* params) override;
    bool canDo(SInt16 selector) override;

    virtual bool canDoMore(SInt16 selector); // false
    virtual void idle(TimeValue mediaTime, long flagsIn, long* flagsOut, const struct TimeRecord* movieTime)
        = 0;
    // Stores the target and sets it on the generic handler too.
    virtual void setTarget(ComponentInstance target);
    virtual void hasCharacteristic(OSType characteristic, Boolean* has); // false
    virtual void setDimensions(Fixed width, Fixed height) = 0; // 16.16
    virtual void initialize(GetMovieCompleteParams* params) = 0;
    virtual void setMatrix(const MatrixRecord* matrix) = 0;
    // Stores both and marks the port changed.
    virtual void setGWorld(CGrafPtr port, GDHandle device);
    // Whether the clip was handled here; false hands the call to the generic handler.
    virtual bool setClip(RgnHandle clip);
    virtual void getNextStepTime(short flags, TimeValue mediaTimeIn, TimeValue* mediaTimeOut, Fixed rate) = 0;

    CComponentInstanceRef m_delegate;
    ComponentInstance m_target = nullptr;
    UInt32 m_gWorldChanged = 1;
    CGrafPtr m_port = nullptr;
    GDHandle m_device = nullptr;
};

} // namespace rurize
