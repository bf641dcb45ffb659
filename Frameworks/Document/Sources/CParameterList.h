#pragma once
// loop::CParameterList: the ordered parameters of one row or one effect. Holds each parameter
// counted and is its owner while it holds it; knows its row and effect by plain pointer. An
// effect's copy shares its original's list, so the list keeps every effect that holds it and,
// when the one it names goes, names the last that still holds it. Not thread-safe: off the
// main thread, hold the model's lock.

#include "CParameter.h"

#include <cstdint>
#include <vector>

namespace loop
{

class CRow;

class CParameterList : public CObjectiveCWrappedObject
{
public:
    CParameterList() noexcept;
    ~CParameterList() noexcept(false) override;

    std::uint32_t count() const noexcept { return std::uint32_t(m_parameters.size()); }
    // An empty reference when index is not below the count.
    const CParameterRef& parameterAtIndex(std::uint32_t index) const;
    // The first in list order; an empty reference when none.
    const CParameterRef& parameterByID(std::uint32_t parameterID) const;
    // By identity; the count when absent.
    std::uint32_t indexOfParameter(const CParameter* parameter) const;
    // At index, or at the end when index is beyond the count; the list becomes the owner.
    void insertParameter(const CParameterRef& parameter, std::uint32_t index);
    // Answers the position it had and clears its owner. CParamException "parameter doesn't
    // exist", with nothing changed, when it is not in the list.
    std::uint32_t removeParameter(const CParameter* parameter);

    CRow* row() const noexcept { return m_row; }
    void setRow(CRow* row) noexcept { m_row = row; }
    CEffect* effect() const noexcept { return m_effect; }
    // Names effect and counts it among the effects that hold the list.
    void setEffect(CEffect* effect);
    // effect no longer holds the list (it goes, or takes another list).
    void effectWillRelease(CEffect* effect) noexcept;

private:
    std::vector<CParameterRef> m_parameters;
    CRow* m_row;
    CEffect* m_effect;
    std::vector<CEffect*> m_holders;
};

using CParameterListRef = rurize::CSharedObjectRef<CParameterList>;

} // namespace loop
