#include "Envelope.h"

#include "CStringBridge.h"
#include "DocumentRuntime.h"
#include "EnvelopePoint.h"
#include "LoopEffect.h"
#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopRow.h"
#include "PreferenceKeys.h"
#include "ZodiZerivazeriz.h"

#include <cmath>

namespace
{

// Points closer than this to a position count as lying at it.
constexpr double kPositionTolerance = 0.00001;

QColor defaultBackgroundColor()
{
    return QColor::fromRgb(187, 164, 232);
}

loop::CEnvelope& coreOf(const loop::CSequenceRef& ref)
{
    // The presenting reference tests the class; an empty one raises the null-reference error.
    return *loop::CEnvelopeRef(ref);
}

} // namespace

Envelope::Envelope()
    : Envelope(loop::CEnvelopeRef(new loop::CEnvelope()))
{
}

Envelope::Envelope(const loop::CEnvelopeRef& envelopeRef)
    : LoopSequence(loop::CSequenceRef(envelopeRef))
    , m_backgroundColor(defaultBackgroundColor())
{
}

Envelope::Envelope(float minimumValue, float maximumValue, float initialValue, LoopModel* model)
    : Envelope()
{
    setMinimumValue(minimumValue);
    setMaximumValue(maximumValue);
    appendObject(std::make_shared<EnvelopePoint>(0.0, 0, initialValue));
    setModel(model);
}

Envelope::~Envelope() = default;

loop::CEnvelopeRef Envelope::envelopeRef() const
{
    return sequenceRef();
}

std::shared_ptr<LoopSequence> Envelope::newEmptySequence() const
{
    return std::make_shared<Envelope>();
}

void Envelope::setParameter(const std::shared_ptr<LoopParameter>& parameter)
{
    if (!parameter)
        return;
    m_parameter = parameter;
    CallCore([&] { coreOf(sequenceRef()).setParameter(parameter->parameterRef().get()); });
    m_hasCenterValue = false;
    if (CallCore([&] { return parameter->parameterRef()->effect(); }))
        return;
    switch (parameter->parameterID()) {
    case 0: // volume
        m_centerValue = DocumentFloatPreference(kDefaultRowGainKey);
        m_hasCenterValue = true;
        break;
    case 1: // pan and the first three surround pans
    case 7:
    case 8:
    case 9:
        m_centerValue = DocumentFloatPreference(kDefaultRowPanKey);
        m_hasCenterValue = true;
        break;
    default:
        break;
    }
}

std::uint32_t Envelope::parameterID() const
{
    return CallCore([&] { return coreOf(sequenceRef()).parameterID(); });
}

std::shared_ptr<LoopEffect> Envelope::effect() const
{
    return m_parameter ? m_parameter->effect() : nullptr;
}

bool Envelope::isTempoEnvelope() const
{
    return !effect() && parameterID() == 6;
}

std::shared_ptr<LoopRow> Envelope::row() const
{
    if (!m_parameter)
        return nullptr;
    const std::shared_ptr<LoopParameterList> owner = m_parameter->owner();
    return owner ? owner->row() : nullptr;
}

std::shared_ptr<LoopModel> Envelope::model() const
{
    const std::shared_ptr<LoopRow> owningRow = row();
    return owningRow ? owningRow->model() : nullptr;
}

std::uint32_t Envelope::unitType() const
{
    return m_parameter ? m_parameter->unitType() : 0;
}

bool Envelope::isIntegral() const
{
    return m_parameter && m_parameter->isIntegral();
}

std::uint8_t Envelope::defaultCurveType() const
{
    switch (unitType()) {
    case 1: // indexed
    case 2: // Boolean
    case 10: // relative semitones
    case 11: // MIDI note number
        return 3;
    default:
        return 0;
    }
}

QString Envelope::primaryLabel() const
{
    return CallCore([&] { return NSStringFromCStringRef(coreOf(sequenceRef()).primaryLabel()); });
}

void Envelope::setPrimaryLabel(const QString& label)
{
    CallCore([&] {
        const QByteArray utf8 = label.toUtf8();
        coreOf(sequenceRef())
            .setPrimaryLabel(rurize::CStringRef(
                new rurize::CString(label.isNull() ? nullptr : utf8.constData(), kCFStringEncodingUTF8)));
    });
}

void Envelope::setPrimaryLabel(const rurize::CStringRef& label)
{
    CallCore([&] {
        if (!label)
            rurize::CSharedObjectRefBase::throwNullReference();
        coreOf(sequenceRef()).setPrimaryLabel(label);
    });
}

QString Envelope::secondaryLabel() const
{
    return CallCore([&] { return NSStringFromCStringRef(coreOf(sequenceRef()).secondaryLabel()); });
}

void Envelope::setSecondaryLabel(const QString& label)
{
    CallCore([&] {
        const QByteArray utf8 = label.toUtf8();
        coreOf(sequenceRef())
            .setSecondaryLabel(rurize::CStringRef(
                new rurize::CString(label.isNull() ? nullptr : utf8.constData(), kCFStringEncodingUTF8)));
    });
}

float Envelope::minimumValue() const
{
    return CallCore([&] { return coreOf(sequenceRef()).minimumValue(); });
}

void Envelope::setMinimumValue(float value)
{
    CallCore([&] { coreOf(sequenceRef()).setMinimumValue(value); });
}

float Envelope::maximumValue() const
{
    return CallCore([&] { return coreOf(sequenceRef()).maximumValue(); });
}

void Envelope::setMaximumValue(float value)
{
    CallCore([&] { coreOf(sequenceRef()).setMaximumValue(value); });
}

float Envelope::initialValue() const
{
    const std::shared_ptr<EnvelopePoint> first = envelopePointAtIndex(0);
    return first ? first->value() : 0.0f;
}

void Envelope::setInitialValue(float value)
{
    if (const std::shared_ptr<EnvelopePoint> first = envelopePointAtIndex(0))
        first->setValue(value);
}

std::shared_ptr<EnvelopePoint> Envelope::envelopePointAtIndex(std::uint32_t index) const
{
    return std::dynamic_pointer_cast<EnvelopePoint>(objectAtIndex(index));
}

std::shared_ptr<EnvelopePoint> Envelope::envelopePointMatching(const EnvelopePoint& point) const
{
    const double position = point.position();
    const float value = point.value();
    const std::uint32_t n = count();
    if (n == 0)
        return nullptr;
    std::uint32_t first = objectIndexAtPosition(position, loop::kRelativityStartBefore);
    if (first < 1 || first >= n)
        first = 0;
    const std::uint32_t last = std::min(objectIndexAtPosition(position, loop::kRelativityStartAfter), n - 1);
    for (std::uint32_t index = first; index <= last; ++index) {
        const std::shared_ptr<EnvelopePoint> candidate = envelopePointAtIndex(index);
        if (candidate && std::fabs(candidate->position() - position) < kPositionTolerance
            && candidate->value() == value)
            return candidate;
    }
    return nullptr;
}

float Envelope::envelopeValueAtPosition(double positionInBeats, std::uint8_t relativity) const
{
    return CallCore([&] { return coreOf(sequenceRef()).valueAtPosition(positionInBeats, relativity); });
}

void Envelope::modifyPointsAtPosition(double positionInBeats, float value)
{
    CallCore([&] {
        const loop::CEnvelope& envelope = coreOf(sequenceRef());
        const std::uint32_t n = envelope.count();
        const std::uint32_t i
            = envelope.objectIndexAtPosition(positionInBeats, loop::kRelativityStartAtOrBefore);
        // Before the first point, or without points, there is nothing to move.
        if (i >= n)
            return;
        loop::CEnvelopePoint* a = envelope.pointAtIndex(i);
        if (i == n - 1 || positionInBeats == a->position()) {
            a->setValue(value);
            return;
        }
        loop::CEnvelopePoint* b = envelope.pointAtIndex(i + 1);
        if (positionInBeats == b->position()) {
            a->setValue(value);
            return;
        }
        const float va = a->value();
        const float vb = b->value();
        const float t = float((positionInBeats - a->position()) / (b->position() - a->position()));
        const float current = va + t * (vb - va);
        // Both points move by the same amount; at a bound the segment keeps its rise.
        float na = va - current + value;
        float nb = vb - current + value;
        const float rise = std::fabs(va - vb);
        const float minimum = envelope.minimumValue();
        const float maximum = envelope.maximumValue();
        if (nb < minimum) {
            nb = minimum;
            na = minimum + rise;
        }
        if (na < minimum) {
            na = minimum;
            nb = minimum + rise;
        }
        if (nb > maximum) {
            nb = maximum;
            na = maximum - rise;
        }
        if (na > maximum) {
            na = maximum;
            nb = maximum - rise;
        }
        b->setValue(nb);
        a->setValue(na);
    });
}

void Envelope::setEnvelopePointsSelected(bool selected, const BeatRange& range, bool inclusive)
{
    CallCore([&] {
        const loop::CEnvelope& envelope = coreOf(sequenceRef());
        const std::int64_t n = envelope.count();
        std::int64_t a = envelope.objectIndexAtPosition(range.start, loop::kRelativityFirstReaching);
        std::int64_t b = envelope.objectIndexAtPosition(range.end, loop::kRelativityFirstReaching);
        if (a == n)
            return;
        const auto positionOf
            = [&](std::int64_t index) { return envelope.pointAtIndex(std::uint32_t(index))->position(); };
        if (!(range.end > positionOf(a)) && std::fabs(positionOf(a) - range.end) >= kPositionTolerance)
            return;
        if (b == n || positionOf(b) > range.end)
            --b;
        if (!inclusive) {
            if (std::fabs(positionOf(a) - range.start) < kPositionTolerance) {
                const bool nextAlsoAtStart
                    = a + 1 < n && std::fabs(positionOf(a + 1) - range.start) < kPositionTolerance;
                a += nextAlsoAtStart ? 2 : 1;
            }
            if (b >= 0 && std::fabs(positionOf(b) - range.end) < kPositionTolerance)
                --b;
        }
        for (std::int64_t index = a; index <= b; ++index)
            envelope.pointAtIndex(std::uint32_t(index))->setSelected(selected);
    });
}

void Envelope::insertTemporaryPointAtIndex(std::uint32_t index, double positionInBeats, float value)
{
    auto point = std::make_shared<EnvelopePoint>(positionInBeats, defaultCurveType(), value);
    point->setTemporary(true);
    insertObject(point, index);
}

void Envelope::settleTemporaryPoints(TemporaryPointEnd unchangedPoints)
{
    const std::uint32_t n = count();
    if (n == 0)
        return;
    for (std::uint32_t index = n - 1; index >= 1; --index) {
        const std::shared_ptr<EnvelopePoint> point = envelopePointAtIndex(index);
        if (!point || !point->isTemporary())
            continue;
        const float value = point->value();
        const std::shared_ptr<EnvelopePoint> previous = envelopePointAtIndex(index - 1);
        const std::shared_ptr<EnvelopePoint> next = envelopePointAtIndex(index + 1);
        const bool changesValue
            = (previous && previous->value() != value) || (next && next->value() != value);
        if (changesValue)
            point->setTemporary(false);
        else if (unchangedPoints == TemporaryPointEnd::Remove)
            removeObjectAtIndex(index);
    }
    if (const std::shared_ptr<EnvelopePoint> first = envelopePointAtIndex(0))
        first->setTemporary(false);
}

void Envelope::cleanupTemporaryPoints()
{
    settleTemporaryPoints(TemporaryPointEnd::Remove);
}

void Envelope::promoteTemporaryPoints()
{
    settleTemporaryPoints(TemporaryPointEnd::Keep);
}

void Envelope::removeTemporaryPoints()
{
    const std::uint32_t n = count();
    if (n == 0)
        return;
    for (std::uint32_t index = n - 1; index >= 1; --index) {
        const std::shared_ptr<EnvelopePoint> point = envelopePointAtIndex(index);
        if (point && point->isTemporary())
            removeObjectAtIndex(index);
    }
    if (const std::shared_ptr<EnvelopePoint> first = envelopePointAtIndex(0))
        first->setTemporary(false);
}

bool Envelope::needsAutomationUpdate()
{
    return CallCore([&] { return coreOf(sequenceRef()).needsAutomationUpdate(); });
}

void Envelope::incrementAutomationUpdate()
{
    CallCore([&] { coreOf(sequenceRef()).incrementAutomationUpdate(); });
}

bool Envelope::needsFullRedrawUpdate()
{
    return CallCore([&] { return coreOf(sequenceRef()).needsFullRedrawUpdate(); });
}

void Envelope::incrementFullRedrawUpdate()
{
    CallCore([&] { coreOf(sequenceRef()).incrementFullRedrawUpdate(); });
}

QString Envelope::description() const
{
    QString text
        = QStringLiteral("%1 %2 number of points=%3").arg(primaryLabel(), secondaryLabel()).arg(count());
    for (std::uint32_t index = 0, n = count(); index < n; ++index) {
        const std::shared_ptr<EnvelopePoint> point = envelopePointAtIndex(index);
        text += QStringLiteral("\n\tpoint %1: ").arg(index)
            + (point ? point->description() : QStringLiteral("(null)"));
    }
    return text;
}
