#pragma once
// Envelope: the front of loop::CEnvelope, the automation of one parameter: its points, their
// value at any position, point editing, temporary points and update counters. Holds (retains)
// its parameter. An envelope holds only envelope points. Main thread, or the model's lock.

#include <Foundation/KeyedArchiver.h>
#include "BeatRange.h"
#include "CEnvelope.h"
#include "LoopSequence.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <memory>

class EnvelopePoint;
class LoopEffect;
class LoopModel;
class LoopParameter;
class LoopRow;

class Envelope : public LoopSequence
{
public:
    Envelope();
    explicit Envelope(const loop::CEnvelopeRef& envelopeRef);
    // With one point at 0.0 (curve 0) holding initialValue.
    Envelope(float minimumValue, float maximumValue, float initialValue, LoopModel* model);
    ~Envelope() override;

    // ---- document archive (Envelope+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<Envelope> initWithCoder(Foundation::KeyedUnarchiver& coder);

    loop::CEnvelopeRef envelopeRef() const;

    std::shared_ptr<LoopParameter> parameter() const { return m_parameter; }
    // Null changes nothing. A row's volume and pans take their centre value from the defaults.
    void setParameter(const std::shared_ptr<LoopParameter>& parameter);
    std::uint32_t parameterID() const;
    // The parameter's effect; null for a row's own parameter.
    std::shared_ptr<LoopEffect> effect() const;
    // A row's tempo parameter (identifier 6, no effect): the model's tempo envelope.
    bool isTempoEnvelope() const;
    std::shared_ptr<LoopRow> row() const;
    std::shared_ptr<LoopModel> model() const;
    std::uint32_t unitType() const;
    bool isIntegral() const;
    // 3 ("sudden") for indexed, Boolean, semitone and MIDI note units; else 0 ("lin").
    std::uint8_t defaultCurveType() const;

    QString primaryLabel() const;
    void setPrimaryLabel(const QString& label);
    // Shares label (core strings are never changed in place); an empty reference raises.
    void setPrimaryLabel(const rurize::CStringRef& label);
    QString secondaryLabel() const;
    void setSecondaryLabel(const QString& label);
    float minimumValue() const;
    void setMinimumValue(float value);
    float maximumValue() const;
    void setMaximumValue(float value);
    const QColor& backgroundColor() const noexcept { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    bool visible() const noexcept { return m_visible && !m_alwaysHiddenFromUser; }
    void setVisible(bool visible) noexcept { m_visible = visible; }
    bool alwaysHiddenFromUser() const noexcept { return m_alwaysHiddenFromUser; }
    void setAlwaysHiddenFromUser(bool hidden) noexcept { m_alwaysHiddenFromUser = hidden; }
    float lastPlaybackLevel() const noexcept { return m_lastPlaybackLevel; }
    void setLastPlaybackLevel(float level) noexcept { m_lastPlaybackLevel = level; }
    bool hasCenterValue() const noexcept { return m_hasCenterValue; }
    float centerValue() const noexcept { return m_centerValue; }
    // The value of point 0; 0.0 without points.
    float initialValue() const;
    // Nothing without points.
    void setInitialValue(float value);

    std::uint32_t numberOfEnvelopePoints() const { return count(); }
    std::shared_ptr<EnvelopePoint> envelopePointAtIndex(std::uint32_t index) const;
    // The point within 0.00001 beats of point's position with exactly its value; null if none.
    std::shared_ptr<EnvelopePoint> envelopePointMatching(const EnvelopePoint& point) const;
    // See loop::CEnvelope::valueAtPosition; this one reads the value leaving to the right.
    float envelopeValueAtPosition(double positionInBeats) const
    {
        return envelopeValueAtPosition(positionInBeats, 2);
    }
    float envelopeValueAtPosition(double positionInBeats, std::uint8_t relativity) const;
    // Moves the points around positionInBeats so that the envelope passes through value there,
    // within the range. Nothing before the first point or without points.
    void modifyPointsAtPosition(double positionInBeats, float value);
    void setEnvelopePointsSelected(bool selected, const BeatRange& range, bool inclusive);

    // At index, unordered, with the default curve.
    void insertTemporaryPointAtIndex(std::uint32_t index, double positionInBeats, float value);
    // Temporary points at a change of value become permanent; the others go.
    void cleanupTemporaryPoints();
    // Temporary points at a change of value become permanent; the others stay temporary.
    void promoteTemporaryPoints();
    void removeTemporaryPoints();

    bool needsAutomationUpdate();
    void incrementAutomationUpdate();
    bool needsFullRedrawUpdate();
    void incrementFullRedrawUpdate();

    QString description() const override;

protected:
    std::shared_ptr<LoopSequence> newEmptySequence() const override;

private:
    enum class TemporaryPointEnd { Remove, Keep };
    void settleTemporaryPoints(TemporaryPointEnd unchangedPoints);

    std::shared_ptr<LoopParameter> m_parameter;
    QColor m_backgroundColor;
    bool m_visible = true;
    bool m_alwaysHiddenFromUser = false;
    float m_lastPlaybackLevel = 0.0f;
    float m_centerValue = 0.0f;
    bool m_hasCenterValue = false;
};
