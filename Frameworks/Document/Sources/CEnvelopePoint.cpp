/*
 * Builds an envelope point with zero duration at a beat position. The default constructor
 * delegates, giving position 0, curve 0 and value 0.
 */
#include "CEnvelopePoint.h"

namespace loop
{

CEnvelopePoint::CEnvelopePoint() noexcept
    : CEnvelopePoint(0.0, 0, 0.0f)
{
}

CEnvelopePoint::CEnvelopePoint(double positionInBeats, std::uint8_t curve, float value) noexcept
    : CSequencedObject(positionInBeats, 0.0)
    , m_curve(curve)
    , m_value(value)
{
}

CEnvelopePoint::CEnvelopePoint(const CEnvelopePoint& other) noexcept = default;

CEnvelopePoint::~CEnvelopePoint() noexcept(false) = default;

} // namespace loop
