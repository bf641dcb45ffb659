#pragma once
// loop::CEnvelope: the automation of one parameter, a sequence of envelope points, with the
// value at any position and two update counters. The parameter is a plain pointer (its front
// envelope holds it). Not thread-safe: off the main thread, hold the model's lock.

#include "CEnvelopePoint.h"
#include "CParameter.h"
#include "CSequence.h"

#include <CString.h>

#include <cstdint>

namespace loop
{

class CEnvelope : public CSequence
{
public:
    CEnvelope();
    CEnvelope(float minimumValue, float maximumValue);
    ~CEnvelope() noexcept(false) override;

    CParameter* parameter() const noexcept { return m_parameter; }
    void setParameter(CParameter* parameter) noexcept { m_parameter = parameter; }
    // 9999 without parameter.
    std::uint32_t parameterID() const noexcept;
    CEffect* effect() const noexcept;
    // 0 without parameter.
    std::uint32_t unitType() const noexcept;

    const rurize::CStringRef& primaryLabel() const noexcept { return m_primaryLabel; }
    void setPrimaryLabel(const rurize::CStringRef& label) { m_primaryLabel = label; }
    const rurize::CStringRef& secondaryLabel() const noexcept { return m_secondaryLabel; }
    void setSecondaryLabel(const rurize::CStringRef& label) { m_secondaryLabel = label; }
    float minimumValue() const noexcept { return m_minimumValue; }
    void setMinimumValue(float value) noexcept { m_minimumValue = value; }
    float maximumValue() const noexcept { return m_maximumValue; }
    void setMaximumValue(float value) noexcept { m_maximumValue = value; }

    // The point at index, null beyond the count. No reference is taken: the envelope holds it.
    CEnvelopePoint* pointAtIndex(std::uint32_t index) const noexcept;

    // The value at positionInBeats, interpolated linearly between the points around it (a row's
    // level between the decibel images of its fader positions; an indexed or Boolean value holds
    // until the next point). Where two points share the position, relativity 0 answers the value
    // arriving from the left, any other the value leaving to the right. Before the first point
    // the first point's value; 0.0 without points.
    // Any thread holding the model's lock: no lock, no allocation.
    float valueAtPosition(double positionInBeats, std::uint8_t relativity) const noexcept;

    // Each raise is answered once, by the first caller that asks.
    bool needsAutomationUpdate() noexcept;
    void incrementAutomationUpdate() noexcept { ++m_automationUpdateCount; }
    bool needsFullRedrawUpdate() noexcept;
    void incrementFullRedrawUpdate() noexcept { ++m_fullRedrawCount; }

private:
    CParameter* m_parameter;
    rurize::CStringRef m_primaryLabel;
    rurize::CStringRef m_secondaryLabel;
    float m_minimumValue;
    float m_maximumValue;
    std::uint32_t m_automationUpdateCount;
    std::uint32_t m_automationUpdateCountSeen;
    std::uint32_t m_fullRedrawCount;
    std::uint32_t m_fullRedrawCountSeen;
};

using CEnvelopeRef = rurize::CSharedObjectRef<CEnvelope, CSequence>;

} // namespace loop
