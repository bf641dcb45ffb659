#pragma once
// Envelope: the front of loop::CEnvelope, the automation of one parameter: its points, their
// value at any position, point editing, temporary points, update counters and the recording of
// automation while the transport plays. Holds (retains) its parameter. An envelope holds only
// envelope points. Main thread, or the model's lock; the transport notifications it observes may
// arrive on any thread (see registerForTransportNotifications).

#include "BeatRange.h"
#include "CEnvelope.h"
#include "LoopSequence.h"
#include <Foundation/KeyedArchiver.h>

#include <CoreServices/CoreServices.h>

#include <QColor>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class EnvelopePoint;
class LoopEffect;
class LoopModel;
class LoopParameter;
class LoopRow;

// Posted by the playback framework with the model as object; observed by recording envelopes.
extern const QString kAboutToMoveTransportNotification; // "About To Move Transport"
extern const QString kAboutToCycleTransportNotification; // "About To Cycle Transport"
extern const QString kDidCycleTransportNotification; // "Did Cycle Transport"
extern const QString kDidMoveTransportNotification; // "Did Move Transport"
extern const QString kDidStartTransportNotification; // "Did Start Transport"
// User-info key of the two notifications above: where the transport starts again, in beats.
extern const QString kPlayheadLocationKey; // "Playhead Location"
// Posted by a recording envelope, as object; for one changed point with kModifiedEnvelopePointsKey
// mapped to a list holding that point, else without user info.
extern const QString kDidChangeEnvelopeSequenceNotification; // "Did Change Envelope Sequence"
extern const QString kModifiedEnvelopePointsKey; // "Modified Envelope Points"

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

    // ---- automation recording (main thread, or the model's lock)
    // A recording runs in passes: a pass starts when a value arrives (automation modes 0 and 1)
    // or a touch opens (mode 2), and ends on release, when the transport moves or cycles, or when
    // the recording ends. Recorded points go in at the playhead; the points passed over move to
    // recordedOverPoints; two temporary points, 0.00001 and 0.00002 beats after the playhead,
    // carry the value being recorded and the old envelope's value where it rejoins.

    // Observes the transport notifications (any thread posts them): "about to move/cycle" and
    // the post-fader counts are handled on the posting thread; cycle, move and start hand their
    // work to the main thread without waiting, holding the envelope until it has run. Nothing
    // when already registered.
    void registerForTransportNotifications();
    // Nothing when not registered. Also run by the destructor.
    void unregisterForTransportNotifications();
    bool isRegisteredForTransportNotifications() const noexcept
    {
        return m_isRegisteredForTransportNotifications;
    }
    // A pass is running. Any thread.
    bool isRecording() const noexcept { return m_isRecording.load(std::memory_order_acquire); }
    // Records value at the playhead. Ignored before the record-over point (or within 0.00001 beats
    // after it) and while the transport is about to move or cycle.
    void recordPointAtPosition(double positionInBeats, float value);
    // As the playhead advances: moves the temporary points along and records over what it passed.
    void recordOverPointsUpToPosition(double positionInBeats)
    {
        recordOverPointsUpToPosition(positionInBeats, true);
    }
    void recordOverPointsUpToPosition(double positionInBeats, bool updateRecordingPoints);
    // A touch pressed or released, by the model's automation mode (0, 1 or 2); only while the
    // document plays.
    void touchAtPosition(double positionInBeats, bool touched);
    // Ends the pass and the recording, thins the recorded points by the sensitivity preference
    // and drops the points both recorded and recorded over from both lists.
    void endRecordingAtPosition(double positionInBeats);
    void thinRecordedEnvelopePoints();
    // Plain lists (not owners) of the points added and removed by the current recording; null
    // outside a recording and after releaseRecordingBuffers.
    const std::shared_ptr<Envelope>& recordedPoints() const noexcept { return m_recordedPoints; }
    const std::shared_ptr<Envelope>& recordedOverPoints() const noexcept { return m_recordedOverPoints; }
    // A temporary point (or none) answers false and stays; otherwise the point moves to the
    // recorded-over list.
    bool removeRecordedOverPointAtIndex(std::uint32_t index);
    void releaseRecordingBuffers();
    // The host clock the automatic touch times out on; UpTime unless given (tests step one).
    using HostClock = std::function<AbsoluteTime()>;
    void setHostClock(HostClock clock) { m_hostClock = std::move(clock); }

    QString description() const override;

protected:
    std::shared_ptr<LoopSequence> newEmptySequence() const override;

private:
    enum class TemporaryPointEnd { Remove, Keep };
    void settleTemporaryPoints(TemporaryPointEnd unchangedPoints);

    // ---- recording
    using PointPtr = std::shared_ptr<EnvelopePoint>;
    // The index of a point of this envelope, found by its position; the count when absent.
    std::uint32_t indexOfPoint(const EnvelopePoint* point) const;
    // Puts point at positionInBeats, keeping the order.
    void movePoint(const PointPtr& point, double positionInBeats);
    void announcePoint(const PointPtr& point);
    void announceChange();
    bool ignoreRecordingPosition(double positionInBeats) const;
    void startRecordingPass(double positionInBeats);
    void startRecordingPass(double positionInBeats, float value);
    void endCurrentRecordingPass(double positionInBeats);
    void maybeCreateRecordingStartPoint(double positionInBeats);
    void insertRecordedEnvelopePoint(float value, double positionInBeats);
    // At 0.00002 beats after positionInBeats with endValue, or the envelope's value there.
    void updateTempEndRecordingPoint(
        double positionInBeats, bool force, std::optional<float> endValue = std::nullopt);
    void updateTempCurrentRecordingPoint(double positionInBeats, float value);
    void settleTemporaryRecordingPoint(std::weak_ptr<EnvelopePoint>& slot, double positionInBeats);
    // Records over the points after the record-over point up to positionInBeats, announcing
    // the record-over point and the point after positionInBeats.
    void removePointsPassedOver(double positionInBeats, bool announce = true);
    void removeUnusedRecordedPoints();
    void resetTouchAutomation();
    // The model's loop range; an empty one stands for the whole main sequence.
    BeatRange playbackLoopRange() const;
    // A start after the loop's end goes to its start while the transport loops.
    double validatePlaybackStart(double positionInBeats) const;
    double playheadLocation(const QVariantMap& userInfo) const;
    bool isFromModel(const void* object) const;
    void prepareToEndCurrentRecordingPass(const void* object);
    void transportDidCycle();
    void transportDidMove(const QVariantMap& userInfo);
    void transportDidStart(const QVariantMap& userInfo);

    std::shared_ptr<LoopParameter> m_parameter;
    QColor m_backgroundColor;
    bool m_visible = true;
    bool m_alwaysHiddenFromUser = false;
    float m_lastPlaybackLevel = 0.0f;
    float m_centerValue = 0.0f;
    bool m_hasCenterValue = false;

    // Recording. The temporary points and the record-over point are not held here: they live as
    // long as the envelope (or the recorded-over list) holds them.
    std::atomic<bool> m_isRecording { false };
    double m_beginRecordingPosition = 0.0;
    double m_endRecordingPosition = 0.0;
    bool m_recordingStarted = false;
    std::weak_ptr<EnvelopePoint> m_tempEndRecordingPoint;
    std::weak_ptr<EnvelopePoint> m_tempCurrentRecordingPoint;
    std::weak_ptr<EnvelopePoint> m_recordOverPointRef;
    std::shared_ptr<Envelope> m_recordedOverPoints;
    std::shared_ptr<Envelope> m_recordedPoints;
    std::int32_t m_touchCount = 0;
    // Set and cleared on the transport's thread, read on the main thread.
    std::atomic<bool> m_aboutToEndCurrentRecordingPass { false };
    bool m_usingAutomaticTouch = false;
    AbsoluteTime m_automaticTouchLastRecordedPointTime {};
    std::atomic<std::int32_t> m_glitchingTransportCount { 0 };
    double m_currentRecordingPassStartTime = 0.0;
    bool m_isRegisteredForTransportNotifications = false;
    HostClock m_hostClock;
};
