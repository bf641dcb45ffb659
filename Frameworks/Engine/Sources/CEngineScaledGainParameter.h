#pragma once
// loop::CEngineScaledGainParameter: a gain parameter that always writes the user's value times
// its master's factor, so moving the master gain moves every scaled parameter while each keeps
// its own user value.

#include "CEngineMasterGainParameter.h"

namespace loop
{

class CEngineScaledGainParameter : public CEngineParameter
{
public:
    // Registers with master (which may be empty) and takes its factor at once.
    CEngineScaledGainParameter(const CEngineMasterGainParameterRef& master, QZParameter* parameter,
        IEngine* engine, int converterKind);
    ~CEngineScaledGainParameter() noexcept(false) override;

    // Keeps the user value: reads it, takes the factor, writes it back.
    void setMasterScale(float factor);

private:
    // The user's value times the master factor; what the mix engine holds divided by it.
    float engineValueOf(float userValue) const override;
    float userValueOf(float engineValue) const override;

    CEngineMasterGainParameterRef m_master;
    float m_scale = 1.0f;
};

} // namespace loop
