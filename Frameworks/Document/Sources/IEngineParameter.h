#pragma once
// loop::IEngineParameter: one value of the playback engine that the model sets, touches and
// automates (a track's level, an effect's parameter, a send's level, the master gain). Declared
// here because the model calls it; the playback engine implements it. Values are in the units
// users see; positions are beats.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/MacTypes.h>

namespace loop
{

class IEngineParameter : public rurize::CSharedObject
{
public:
    ~IEngineParameter() noexcept(false) override = default;

    virtual void setCurrentValue(float value) = 0;
    virtual float getCurrentValue() = 0;
    virtual float getCurrentValueFromAudioUnit() = 0;
    // Counted hold: the engine keeps the user's value over automation while touched.
    virtual void touch(bool begin) = 0;
    virtual bool isTouched() = 0;
    virtual void resetTouchState() = 0;
    virtual void postValueAtTime(float value, double positionInBeats) = 0;
    virtual void postRamp(float fromValue, double fromBeats, float toValue, double toBeats) = 0;
    // Drops the ramps queued after positionInBeats.
    virtual void flushRamps(double positionInBeats) = 0;
    // The caller releases *name.
    virtual void copyName(CFStringRef* name) = 0;
    virtual void getRangeInfo(float* minimum, float* maximum, float* defaultValue, UInt32* unit) = 0;
    virtual void getRangeInfoWithFlags(
        float* minimum, float* maximum, float* defaultValue, UInt32* unit, UInt32* flags)
        = 0;
    virtual bool isMeter() = 0;
    // The caller releases *names.
    virtual void copyValueNames(CFArrayRef* names) = 0;
    virtual bool isRealtime() = 0;
    virtual void detach() = 0;
    virtual void syncWithAudioUnit() = 0;
};

using IEngineParameterRef = rurize::CSharedObjectRef<IEngineParameter>;

} // namespace loop
