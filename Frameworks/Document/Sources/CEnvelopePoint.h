#pragma once
// loop::CEnvelopePoint: one point of an envelope: a position in beats (duration 0), the
// parameter's value there and a curve kind (0 "lin", 1 "slow", 2 "fast", 3 "sudden"), which the
// envelope's own value ignores and the playback framework reads (3 as a step).

#include "CSequencedObject.h"

#include <cstdint>

namespace loop
{

class CEnvelopePoint : public CSequencedObject
{
public:
    CEnvelopePoint() noexcept;
    CEnvelopePoint(double positionInBeats, std::uint8_t curve, float value) noexcept;
    CEnvelopePoint(const CEnvelopePoint& other) noexcept;
    ~CEnvelopePoint() noexcept(false) override;

    std::uint8_t curve() const noexcept { return m_curve; }
    void setCurve(std::uint8_t curve) noexcept { m_curve = curve; }
    float value() const noexcept { return m_value; }
    void setValue(float value) noexcept { m_value = value; }

private:
    std::uint8_t m_curve;
    float m_value;
};

using CEnvelopePointRef = rurize::CSharedObjectRef<CEnvelopePoint, CSequencedObject>;

} // namespace loop
