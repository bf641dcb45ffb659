#pragma once
// loop::CEngineMasterGainParameter: the engine's "Master Gain". It has no mix-engine parameter:
// it holds one linear factor and multiplies it into every scaled gain parameter registered with
// it. During an offline bounce the factor is forced to unity; settings made meanwhile take
// effect when the override ends.

#include "CEngineParameter.h"

#include <vector>

namespace loop
{

class CEngineScaledGainParameter;

class CEngineMasterGainParameter : public CEngineParameter
{
public:
    // The factor starts at -6 dB.
    CEngineMasterGainParameter(IEngine* engine, int converterKind);
    ~CEngineMasterGainParameter() noexcept(false) override;

    void setCurrentValue(float value) override;
    float getCurrentValue() override;
    float getCurrentValueFromAudioUnit() override;
    void postValueAtTime(float value, double positionInBeats) override;
    // "Master Gain"; the caller releases it.
    void copyName(CFStringRef* name) override;
    // -96 … +6 dB, default -6 dB, unit 13, flags 0xC8000000.
    void getRangeInfoWithFlags(
        float* minimum, float* maximum, float* defaultValue, UInt32* unit, UInt32* flags) override;

    // Not retained; each scaled parameter removes itself before it goes.
    void addScaledParameter(CEngineScaledGainParameter* parameter);
    void removeScaledParameter(CEngineScaledGainParameter* parameter);
    void setUnityOverride(bool on);

    static constexpr float kStartDecibels = -6.0f;
    static constexpr float kMinimumDecibels = -96.0f;
    static constexpr float kMaximumDecibels = 6.0f;

private:
    void pushFactor();

    float m_gain;
    std::vector<CEngineScaledGainParameter*> m_scaledParameters;
    bool m_unityOverride = false;
    float m_savedGain;
};

using CEngineMasterGainParameterRef = rurize::CSharedObjectRef<CEngineMasterGainParameter>;

} // namespace loop
