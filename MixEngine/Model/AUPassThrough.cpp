#include "AUPassThrough.h"

#include "AURenderFlow.h"

#include <typeinfo>

AUElement* AUPassThrough::MakeElement(AudioUnitScope scope, UInt32 index)
{
    if (scope == kAudioUnitScope_Output)
        return new AUOutputElement(*this, false);
    return AUBase::MakeElement(scope, index);
}

AudioUnitRenderProc AUPassThrough::FastRenderProcedure() const
{
    // Subclasses render their own way (the sequence-time unit adds its own time stamps).
    return typeid(*this) == typeid(AUPassThrough) ? &FastRenderOf<AUPassThrough>
                                                  : AUBase::FastRenderProcedure();
}

bool AUPassThrough::AddSteadyGains(SteadyGains&) const
{
    return typeid(*this) == typeid(AUPassThrough);
}
