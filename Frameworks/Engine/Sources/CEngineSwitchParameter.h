#pragma once
// loop::CEngineSwitchParameter: an on/off parameter without a mix-engine parameter; it keeps its
// state itself and cannot be automated.

#include "CEngineParameter.h"

namespace loop
{

class CEngineSwitchParameter : public CEngineParameter
{
public:
    CEngineSwitchParameter();

    // Any value but 0 switches on (NaN too).
    void setCurrentValue(float value) override;
    // 1.0 on, 0.0 off.
    float getCurrentValue() override;
    float getCurrentValueFromAudioUnit() override;
    void postValueAtTime(float value, double positionInBeats) override;
    void getRangeInfo(float* minimum, float* maximum, float* defaultValue, UInt32* unit) override;
    // 0 … 1, default 0, unit 2 (boolean), writable and readable.
    void getRangeInfoWithFlags(
        float* minimum, float* maximum, float* defaultValue, UInt32* unit, UInt32* flags) override;
    bool isMeter() override;
    bool isRealtime() override;
    void detach() override;

private:
    bool m_on = false;
};

} // namespace loop
