#pragma once
// EnvelopePoint: the front of loop::CEnvelopePoint, with two front-only marks: locked, and
// temporary (made to keep an envelope's shape while the time line is rearranged or recorded).

#include "CEnvelopePoint.h"
#include "SequencedObject.h"
#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <memory>

class Envelope;
class LoopParameter;
class LoopRow;

class EnvelopePoint : public SequencedObject
{
public:
    EnvelopePoint();
    explicit EnvelopePoint(const loop::CEnvelopePointRef& pointRef);
    EnvelopePoint(double positionInBeats, std::uint8_t curve, float value);
    ~EnvelopePoint() override;

    // ---- document archive (EnvelopePoint+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<EnvelopePoint> initWithCoder(Foundation::KeyedUnarchiver& coder);

    loop::CEnvelopePointRef envelopePointRef() const;

    float value() const;
    void setValue(float value);
    std::uint8_t curve() const;
    void setCurve(std::uint8_t curve);
    bool locked() const noexcept { return m_locked; }
    void setLocked(bool locked) noexcept { m_locked = locked; }
    bool isTemporary() const noexcept { return m_isTemporary; }
    void setTemporary(bool temporary) noexcept { m_isTemporary = temporary; }

    // The row of the envelope that holds the point; null when none.
    std::shared_ptr<LoopRow> loopRow() const;

    // A point with the same position, duration, selection, curve, value and marks; no owner.
    std::shared_ptr<SequencedObject> copy() const override;
    // The value with two decimals.
    QString toolTip() const;
    QString description() const override;

    // "lin", "slow", "fast", "sudden"; "invalid" for any other kind.
    static QString curveName(std::uint8_t curve);

private:
    bool m_locked = false;
    bool m_isTemporary = false;
};
