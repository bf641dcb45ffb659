#pragma once
// loop::CParameter: the core peer of one automatable control: identity, range and unit, the
// stored value and the automation flags. Its list (owner) and effect are plain pointers set by
// them. Not thread-safe: off the main thread, hold the model's lock.

#include "CObjectiveCWrappedObject.h"
#include "CSharedObjectRef.h"

#include <CString.h>

#include <cstdint>

namespace loop
{

class CEffect;
class CParameterList;

class CParameter : public CObjectiveCWrappedObject
{
public:
    CParameter();
    // A control with its identity, shared name, unit, value and range; automatable, no owner.
    CParameter(std::uint32_t parameterID, const rurize::CStringRef& name, std::uint32_t unitType, float value,
        float minimumValue, float maximumValue);
    // Identity, range, value and local effect of other; not automated, not tempo linked, no
    // owner; automatable as other is (a copy of a control that cannot be automated cannot be
    // either). The name string is shared.
    CParameter(const CParameter& other);
    // Everything but name and automatable.
    CParameter& operator=(const CParameter& other);
    ~CParameter() noexcept(false) override;

    std::uint32_t parameterID() const noexcept { return m_parameterID; }
    void setParameterID(std::uint32_t parameterID) noexcept { m_parameterID = parameterID; }
    const rurize::CStringRef& name() const noexcept { return m_name; }
    void setName(const rurize::CStringRef& name) { m_name = name; }
    std::uint32_t unitType() const noexcept { return m_unitType; }
    void setUnitType(std::uint32_t unitType) noexcept { m_unitType = unitType; }
    float value() const noexcept { return m_value; }
    void setValue(float value) noexcept { m_value = value; }
    float minimumValue() const noexcept { return m_minimumValue; }
    void setMinimumValue(float value) noexcept { m_minimumValue = value; }
    float maximumValue() const noexcept { return m_maximumValue; }
    void setMaximumValue(float value) noexcept { m_maximumValue = value; }
    bool automated() const noexcept { return m_automated; }
    void setAutomated(bool automated) noexcept { m_automated = automated; }
    // Stored and copied, never answered: tempo linking is switched off.
    bool tempoLinked() const noexcept { return false; }
    void setTempoLinked(bool tempoLinked) noexcept { m_tempoLinked = tempoLinked; }
    float tempoAtLinkTime() const noexcept { return m_tempoAtLinkTime; }
    void setTempoAtLinkTime(float tempo) noexcept { m_tempoAtLinkTime = tempo; }
    bool automatable() const noexcept { return m_automatable; }
    void setAutomatable(bool automatable) noexcept { m_automatable = automatable; }

    CParameterList* owner() const noexcept { return m_owner; }
    void setOwner(CParameterList* owner) noexcept { m_owner = owner; }
    CEffect* localEffect() const noexcept { return m_localEffect; }
    void setLocalEffect(CEffect* effect) noexcept { m_localEffect = effect; }
    // The local effect, else the owner list's effect; null for a row's parameter.
    CEffect* effect() const noexcept;

private:
    std::uint32_t m_parameterID;
    rurize::CStringRef m_name;
    std::uint32_t m_unitType;
    float m_value;
    float m_minimumValue;
    float m_maximumValue;
    bool m_automated;
    bool m_tempoLinked;
    float m_tempoAtLinkTime;
    bool m_automatable;
    CParameterList* m_owner;
    CEffect* m_localEffect;
};

using CParameterRef = rurize::CSharedObjectRef<CParameter>;

} // namespace loop
