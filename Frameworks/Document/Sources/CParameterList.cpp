/*
 * Holds parameters in order and keeps their owner pointers in step: inserting sets the owner,
 * while removal and destruction clear it only if it still names this list. Apart from the
 * parameters, m_holders remembers the effects that share the list, so that effectWillRelease can
 * name another when the current one goes.
 */
#include "CParameterList.h"

#include <CException.h>

#include <algorithm>

namespace loop
{

namespace
{
// Lookups answer by reference, so a miss needs an object that outlives the call.
const CParameterRef noParameter;
} // namespace

CParameterList::CParameterList() noexcept
    : m_row(nullptr)
    , m_effect(nullptr)
{
}

CParameterList::~CParameterList() noexcept(false)
{
    // A parameter kept elsewhere must not point at a deleted list.
    for (const CParameterRef& parameter : m_parameters)
        if (parameter && parameter->owner() == this)
            parameter->setOwner(nullptr);
}

const CParameterRef& CParameterList::parameterAtIndex(std::uint32_t index) const
{
    if (index >= count())
        return noParameter;
    if (!m_parameters[index])
        rurize::CSharedObjectRefBase::throwNullReference();
    return m_parameters[index];
}

const CParameterRef& CParameterList::parameterByID(std::uint32_t parameterID) const
{
    for (const CParameterRef& parameter : m_parameters)
        if (parameter->parameterID() == parameterID)
            return parameter;
    return noParameter;
}

std::uint32_t CParameterList::indexOfParameter(const CParameter* parameter) const
{
    const auto found = std::find_if(m_parameters.begin(), m_parameters.end(),
        [&](const CParameterRef& p) { return p.get() == parameter; });
    return std::uint32_t(found - m_parameters.begin());
}

void CParameterList::insertParameter(const CParameterRef& parameter, std::uint32_t index)
{
    // Checked first, so that the list never holds an empty reference.
    if (!parameter)
        rurize::CSharedObjectRefBase::throwNullReference();
    // With three parameters, index 1 inserts before the second, while 3 or 7 appends.
    const auto at = index > count() ? m_parameters.end() : m_parameters.begin() + index;
    m_parameters.insert(at, parameter);
    parameter->setOwner(this);
}

std::uint32_t CParameterList::removeParameter(const CParameter* parameter)
{
    // Membership first: a parameter of another list keeps its owner.
    const std::uint32_t index = indexOfParameter(parameter);
    if (index >= count())
        rurize::CParamException("parameter doesn't exist").raise();
    // This counted copy keeps the parameter alive past the erase, so its owner can still be read
    // and cleared.
    CParameterRef removed = m_parameters[index];
    m_parameters.erase(m_parameters.begin() + index);
    if (removed->owner() == this)
        removed->setOwner(nullptr);
    return index;
}

void CParameterList::setEffect(CEffect* effect)
{
    m_effect = effect;
    // Each effect is listed once; naming it again does not move it to the back. Null clears the
    // name but leaves the holders.
    if (effect && std::find(m_holders.begin(), m_holders.end(), effect) == m_holders.end())
        m_holders.push_back(effect);
}

void CParameterList::effectWillRelease(CEffect* effect) noexcept
{
    // Erased first, so that back() cannot pick the leaving effect. With holders A and B and B
    // named, releasing B names A.
    std::erase(m_holders, effect);
    if (m_effect == effect)
        m_effect = m_holders.empty() ? nullptr : m_holders.back();
}

} // namespace loop
