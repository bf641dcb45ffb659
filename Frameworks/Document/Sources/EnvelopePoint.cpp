/*
 * Wraps one core envelope point, giving the document a position, a value and a curve to edit.
 * Value and curve live in the core object and are reached through CallCore, while the lock and
 * temporary flags are members of the wrapper. Every constructor ends in the one taking a core
 * reference, so a wrapper starts from either a given core point or a fresh one.
 */
#include "EnvelopePoint.h"

#include "DocumentRuntime.h"
#include "Envelope.h"
#include "LoopRow.h"

EnvelopePoint::EnvelopePoint()
    : EnvelopePoint(loop::CEnvelopePointRef(new loop::CEnvelopePoint()))
{
}

EnvelopePoint::EnvelopePoint(const loop::CEnvelopePointRef& pointRef)
    : SequencedObject(pointRef)
{
}

EnvelopePoint::EnvelopePoint(double positionInBeats, std::uint8_t curve, float value)
    : EnvelopePoint()
{
    setPosition(positionInBeats);
    setCurve(curve);
    setValue(value);
}

EnvelopePoint::~EnvelopePoint() = default;

loop::CEnvelopePointRef EnvelopePoint::envelopePointRef() const
{
    return objectRef();
}

float EnvelopePoint::value() const
{
    return CallCore([&] { return envelopePointRef()->value(); });
}

void EnvelopePoint::setValue(float value)
{
    CallCore([&] { envelopePointRef()->setValue(value); });
}

std::uint8_t EnvelopePoint::curve() const
{
    return CallCore([&] { return envelopePointRef()->curve(); });
}

void EnvelopePoint::setCurve(std::uint8_t curve)
{
    CallCore([&] { envelopePointRef()->setCurve(curve); });
}

// Null when the point has no owner or its owner is a sequence other than an Envelope.
std::shared_ptr<LoopRow> EnvelopePoint::loopRow() const
{
    const std::shared_ptr<Envelope> envelope = std::dynamic_pointer_cast<Envelope>(owner());
    return envelope ? envelope->row() : nullptr;
}

std::shared_ptr<SequencedObject> EnvelopePoint::copy() const
{
    return CallCore([&]() -> std::shared_ptr<SequencedObject> {
        loop::CEnvelopePointRef copied(new loop::CEnvelopePoint(*envelopePointRef()));
        auto point = std::make_shared<EnvelopePoint>(copied);
        // These flags are not part of the core point, so copying that alone would lose them. The
        // owner is not set here.
        point->m_locked = m_locked;
        point->m_isTemporary = m_isTemporary;
        return point;
    });
}

QString EnvelopePoint::toolTip() const
{
    return QString::asprintf("%.2f", double(value()));
}

QString EnvelopePoint::curveName(std::uint8_t curve)
{
    switch (curve) {
    case 0:
        return QStringLiteral("lin");
    case 1:
        return QStringLiteral("slow");
    case 2:
        return QStringLiteral("fast");
    case 3:
        return QStringLiteral("sudden");
    default:
        return QStringLiteral("invalid");
    }
}

QString EnvelopePoint::description() const
{
    const std::shared_ptr<LoopSequence> envelope = owner();
    // Seven decimals keep recording's temporary points distinguishable: they lie 0.00001 and
    // 0.00002 beats after the playhead, and would print alike with two.
    return QString::asprintf("%p pos=%.7f, val=%.2f, curve=%s, sel=%d, temporary=%d, owner=%p",
        static_cast<const void*>(this), position(), double(value()), qUtf8Printable(curveName(curve())),
        int(selected()), int(m_isTemporary), static_cast<const void*>(envelope.get()));
}
