/*
 * Stores the user's gain multiplied by a factor from the master and divides it out again on
 * reading. It is registered with the master from construction to destruction.
 */
#include "CEngineScaledGainParameter.h"

namespace loop
{

CEngineScaledGainParameter::CEngineScaledGainParameter(
    const CEngineMasterGainParameterRef& master, QZParameter* parameter, IEngine* engine, int converterKind)
    : CEngineParameter(parameter, engine, converterKind)
    , m_master(master)
{
    if (m_master)
        m_master->addScaledParameter(this);
}

CEngineScaledGainParameter::~CEngineScaledGainParameter() noexcept(false)
{
    if (m_master)
        m_master->removeScaledParameter(this);
    m_master.reset();
}

void CEngineScaledGainParameter::setMasterScale(float factor)
{
    // Must be read before m_scale changes: 0.4 stored at factor 0.5 means 0.4 / 0.5 = 0.8, and a
    // new factor would distort that.
    const float userValue = getCurrentValue();
    m_scale = factor;
    setCurrentValue(userValue);
}

float CEngineScaledGainParameter::engineValueOf(float userValue) const
{
    return CEngineParameter::engineValueOf(userValue) * m_scale;
}

float CEngineScaledGainParameter::userValueOf(float engineValue) const
{
    return CEngineParameter::userValueOf(engineValue / m_scale);
}

} // namespace loop
