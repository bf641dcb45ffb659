/*
 * Evaluates an automation curve at a beat: it finds the point at or before it, then blends towards
 * the next point or holds, depending on the parameter's unit. Unit and effect are read through the
 * parameter pointer, with fallbacks when it is null. Separate counter pairs turn raised updates
 * into one-time answers.
 */
#include "CEnvelope.h"

#include "NumericUtilities.h"

namespace loop
{

namespace
{
constexpr std::uint32_t kUnitIndexed = 1;
constexpr std::uint32_t kUnitBoolean = 2;
constexpr std::uint32_t kUnitDecibels = 13;

// The empty label every new envelope starts with, one for all: labels are replaced, never edited
// in place, and its C-string forms are filled before it is shared. Never destroyed, as envelopes
// may outlive static destruction at exit.
const rurize::CStringRef& emptyLabel()
{
    static const rurize::CStringRef* const label = [] {
        auto* made = new rurize::CStringRef(new rurize::CString(kCFStringEncodingUTF8));
        (*made)->getUTF8String();
        (*made)->getCString();
        return made;
    }();
    return *label;
}
} // namespace

CEnvelope::CEnvelope()
    : CEnvelope(0.0f, 0.0f)
{
}

// Raised and seen counts start equal, so a new envelope reports nothing pending.
CEnvelope::CEnvelope(float minimumValue, float maximumValue)
    : m_parameter(nullptr)
    , m_primaryLabel(emptyLabel())
    , m_secondaryLabel(emptyLabel())
    , m_minimumValue(minimumValue)
    , m_maximumValue(maximumValue)
    , m_automationUpdateCount(0)
    , m_automationUpdateCountSeen(0)
    , m_fullRedrawCount(0)
    , m_fullRedrawCountSeen(0)
{
}

CEnvelope::~CEnvelope() noexcept(false) = default;

std::uint32_t CEnvelope::parameterID() const noexcept
{
    return m_parameter ? m_parameter->parameterID() : 9999;
}

CEffect* CEnvelope::effect() const noexcept
{
    return m_parameter ? m_parameter->effect() : nullptr;
}

std::uint32_t CEnvelope::unitType() const noexcept
{
    return m_parameter ? m_parameter->unitType() : 0;
}

CEnvelopePoint* CEnvelope::pointAtIndex(std::uint32_t index) const noexcept
{
    // The cast is unchecked, so the sequence must hold envelope points only.
    return static_cast<CEnvelopePoint*>(objectPointerAtIndex(index));
}

float CEnvelope::valueAtPosition(double positionInBeats, std::uint8_t relativity) const noexcept
{
    const std::uint32_t n = count();
    // Must come first: with no points, the i == n branch below would dereference a null point.
    if (n == 0)
        return 0.0f;
    const std::uint32_t i = objectIndexAtPosition(positionInBeats, kRelativityStartAtOrBefore);
    // Before the first point the envelope starts at its first value.
    if (i == n)
        return pointAtIndex(0)->value();
    CEnvelopePoint* a = pointAtIndex(i);
    const double positionA = a->position();
    if (i == n - 1 || positionInBeats == positionA) {
        // If i is the later of two points at beat 4, valued 0.2 and 0.8, relativity 0 gives 0.2
        // and any other 0.8.
        if (relativity == 0 && i > 0) {
            CEnvelopePoint* before = pointAtIndex(i - 1);
            if (before->position() == positionInBeats)
                return before->value();
        }
        return a->value();
    }
    CEnvelopePoint* b = pointAtIndex(i + 1);
    const double positionB = b->position();
    if (positionInBeats == positionB)
        return a->value();

    const std::uint32_t unit = unitType();
    // A row's own level moves evenly in decibels, not in fader travel.
    const bool faderLaw = unit == kUnitDecibels && effect() == nullptr;
    float va = a->value();
    float vb = b->value();
    if (faderLaw) {
        va = FaderPositionToDecibels(va);
        vb = FaderPositionToDecibels(vb);
    }
    // Points at beats 2 and 6 give t = 0.25 at beat 3, so values 0 and 1 blend to 0.25.
    const float t = float((positionInBeats - positionA) / (positionB - positionA));
    const float result = va + t * (vb - va);
    if (faderLaw)
        return DecibelsToFaderPosition(result);
    // Stepped values hold: halfway between indexes 2 and 5 the answer stays 2, not 3.5.
    if (unit == kUnitIndexed || unit == kUnitBoolean)
        return va;
    return result;
}

bool CEnvelope::needsAutomationUpdate() noexcept
{
    // Several raises before a call collapse into one true answer. Testing for equality, not order,
    // keeps this working when the counter wraps.
    if (m_automationUpdateCount == m_automationUpdateCountSeen)
        return false;
    m_automationUpdateCountSeen = m_automationUpdateCount;
    return true;
}

bool CEnvelope::needsFullRedrawUpdate() noexcept
{
    if (m_fullRedrawCount == m_fullRedrawCountSeen)
        return false;
    m_fullRedrawCountSeen = m_fullRedrawCount;
    return true;
}

} // namespace loop
