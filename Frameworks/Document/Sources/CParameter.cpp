/*
 * Builds, copies and assigns the state of one control and finds the effect it belongs to. Copy
 * construction starts with automation and tempo linking off and without an owner, whereas
 * assignment takes all of these from the other control. The owner and effect are plain pointers,
 * so neither is kept alive from here.
 */
#include "CParameter.h"

#include "CParameterList.h"

namespace loop
{

// Delegates so that the remaining defaults, such as automatable and the tempo of 120, are set in
// one constructor.
CParameter::CParameter()
    : CParameter(9999, rurize::CStringRef(new rurize::CString(kCFStringEncodingUTF8)), 0, 0.0f, 0.0f, 0.0f)
{
}

CParameter::CParameter(std::uint32_t parameterID, const rurize::CStringRef& name, std::uint32_t unitType,
    float value, float minimumValue, float maximumValue)
    : m_parameterID(parameterID)
    , m_name(name)
    , m_unitType(unitType)
    , m_value(value)
    , m_minimumValue(minimumValue)
    , m_maximumValue(maximumValue)
    , m_automated(false)
    , m_tempoLinked(false)
    , m_tempoAtLinkTime(120.0f)
    , m_automatable(true)
    , m_owner(nullptr)
    , m_localEffect(nullptr)
{
}

CParameter::CParameter(const CParameter& other)
    : CObjectiveCWrappedObject(other)
    , m_parameterID(other.m_parameterID)
    , m_name(other.m_name)
    , m_unitType(other.m_unitType)
    , m_value(other.m_value)
    , m_minimumValue(other.m_minimumValue)
    , m_maximumValue(other.m_maximumValue)
    , m_automated(false)
    , m_tempoLinked(false)
    , m_tempoAtLinkTime(120.0f)
    , m_automatable(other.m_automatable)
    , m_owner(nullptr)
    , m_localEffect(other.m_localEffect)
{
}

CParameter& CParameter::operator=(const CParameter& other)
{
    if (this == &other)
        return *this;
    m_parameterID = other.m_parameterID;
    m_unitType = other.m_unitType;
    m_value = other.m_value;
    m_minimumValue = other.m_minimumValue;
    m_maximumValue = other.m_maximumValue;
    m_automated = other.m_automated;
    m_tempoLinked = other.m_tempoLinked;
    m_tempoAtLinkTime = other.m_tempoAtLinkTime;
    m_owner = other.m_owner;
    m_localEffect = other.m_localEffect;
    return *this;
}

CParameter::~CParameter() noexcept(false) = default;

CEffect* CParameter::effect() const noexcept
{
    // A local effect wins even when the owner list names another; the list is asked only without
    // one.
    if (m_localEffect)
        return m_localEffect;
    return m_owner ? m_owner->effect() : nullptr;
}

} // namespace loop
