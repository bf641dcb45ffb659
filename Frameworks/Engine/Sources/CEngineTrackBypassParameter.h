#pragma once
// loop::CEngineTrackBypassParameter: a strip's bypass switch as an engine parameter. It has no
// mix-engine parameter: values go to the strip's effect chain, so getCurrentValue answers 0.0 and
// the state is read through getBypassValue.

#include "CEngineParameter.h"

namespace loop
{

class IEngineTrackBase;

class CEngineTrackBypassParameter : public CEngineParameter
{
public:
    // track: the owning strip, not counted; detach forgets it.
    CEngineTrackBypassParameter(IEngineTrackBase* track, IEngine* engine);
    ~CEngineTrackBypassParameter() noexcept(false) override;

    void setCurrentValue(float value) override;
    // Any value but 0 bypasses (NaN too).
    void postValueAtTime(float value, double positionInBeats) override;
    void copyName(CFStringRef* name) override;
    void getRangeInfoWithFlags(
        float* minimum, float* maximum, float* defaultValue, UInt32* unit, UInt32* flags) override;
    bool isRealtime() override;
    void detach() override;
    // 1.0 while the strip's chain is bypassed, else 0.0.
    float getBypassValue();

private:
    IEngineTrackBase* m_track;
};

} // namespace loop
