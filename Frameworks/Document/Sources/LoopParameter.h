#pragma once
// LoopParameter: the front of loop::CParameter, one automatable control of a row or an effect,
// and the model's bridge to the engine's parameter: a set value is stored, pushed to the engine
// parameter when there is one, then announced. Main thread, except that "Did Stop Transport"
// may arrive on any thread (the touch reset it causes runs on the main thread).

#include "CParameter.h"
#include "IEngineParameter.h"

#include <Foundation/KeyedArchiver.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Object.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class LoopEffect;
class LoopParameterList;
struct ParameterData;

extern const QString kDidStopTransportNotification;
extern const QString kDidChangeEffectParameterNotification;
extern const QString kDidChangeTrackGainNotification;
extern const QString kDidChangeTrackPanNotification;
extern const QString kAboutToChangeSendPostFaderStateNotification;
extern const QString kChangedSendPostFaderStateNotification;

class LoopParameter : public Foundation::Object, public Foundation::Coding
{
public:
    // A new peer with the defaults: identifier 9999, empty name, unit 0, value and range 0.0.
    LoopParameter();
    // Wraps parameterRef; an empty reference raises the null-reference exception.
    explicit LoopParameter(const loop::CParameterRef& parameterRef);
    // The value is set before the range and never limited to it.
    LoopParameter(std::uint32_t parameterID, const QString& name, float value, float minimum, float maximum,
        std::uint32_t unitType);
    static std::shared_ptr<LoopParameter> parameterWithID(std::uint32_t parameterID, const QString& name,
        float value, float minimum, float maximum, std::uint32_t unitType);
    // As above with a core name string, shared rather than copied (core strings are never changed
    // in place); an empty reference raises the null-reference exception.
    LoopParameter(std::uint32_t parameterID, const rurize::CStringRef& name, float value, float minimum,
        float maximum, std::uint32_t unitType);
    ~LoopParameter() override;

    const loop::CParameterRef& parameterRef() const;

    std::uint32_t parameterID() const;
    void setParameterID(std::uint32_t parameterID);
    // Null when the peer holds no string.
    QString name() const;
    // A null name raises.
    void setName(const QString& name);
    std::uint32_t unitType() const;
    void setUnitType(std::uint32_t unitType);
    float minimumValue() const;
    void setMinimumValue(float value);
    float maximumValue() const;
    void setMaximumValue(float value);
    bool automatable() const;
    void setAutomatable(bool automatable);
    // Always false, whatever was stored.
    bool tempoLinked() const;
    void setTempoLinked(bool tempoLinked);
    float tempoAtLinkTime() const;
    void setTempoAtLinkTime(float tempo);
    bool automated() const;
    // Switching automation off drops the ramps the engine holds beyond what was buffered.
    void setAutomated(bool automated);
    // The list holding the parameter (not retained); null when none.
    std::shared_ptr<LoopParameterList> owner() const;
    void setOwner(LoopParameterList* list);
    // The effect the parameter was given directly (retained); null when none.
    const std::shared_ptr<LoopEffect>& localEffect() const noexcept { return m_localEffect; }
    void setEffect(const std::shared_ptr<LoopEffect>& effect);
    // The local effect, else the owner list's effect; null for a row's parameter.
    std::shared_ptr<LoopEffect> effect() const;
    // Same identifier, and the same effect component (or both without effect).
    bool isEqualToParameter(const LoopParameter* other) const;

    // The row envelope's value at the playhead, unless overridden; else the stored value.
    virtual float value();
    // Does nothing while ignoring, or when not forced and v equals the stored value.
    void setValue(float v, bool force = false);
    void synchronizeValue(bool force = false);
    void forceSynchronizeValue() { synchronizeValue(true); }
    // Indexed, Boolean, semitones, MIDI note and pan units.
    bool isIntegral() const;

    bool useForPreview() const noexcept { return m_useForPreview; }
    // A preview parameter overrides automation, posts nothing and keeps its touch at a stop.
    void setUseForPreview(bool useForPreview);
    bool isTouchingGenericUI() const noexcept { return m_genericUITouch; }
    void touchGenericUI(bool touching) noexcept { m_genericUITouch = touching; }
    // The effect's own view holds the control: values set meanwhile leave the engine alone.
    void touchAdvancedUI(bool touching) noexcept { m_advancedUITouch = touching; }

    // Counted: the first touch overrides automation, the last release ends it.
    void touch(bool begin);
    bool isTouched() const noexcept { return m_touchCount > 0; }
    void _resetTouchState();
    void _transportStopped(const Foundation::Notification& notification);
    void override(bool begin);
    bool _isOverridden();
    void _setIgnoreSetValue(bool ignore) noexcept { m_ignoreSetValueCount += ignore ? 1 : -1; }
    bool _ignoreSetValue() const noexcept { return m_ignoreSetValueCount > 0; }

    // Possibly empty; never kept beyond the call.
    loop::IEngineParameterRef _getEngineParameter();
    void synchronizeSlaveWithCurrentValue();

    // The display strings of an indexed or Boolean parameter, filled by the user interface.
    const QStringList& indexedValueStrings() const noexcept { return m_indexedValueStrings; }
    void setIndexedValueStrings(const QStringList& strings) { m_indexedValueStrings = strings; }

    // Always a plain LoopParameter, in no list, with all front flags and counts cleared.
    std::shared_ptr<LoopParameter> copy() const;
    // Assigns the peer, then sets destination's attributes through its own setters.
    void copyParameterTo(LoopParameter* destination);

    QString description() const override;

    // The archive record: "parameter ID", "name", "local effect", "unit type", "value" (as value()
    // answers it), "minimum", "maximum", "automated", "automatable", "tempo linked", "tempo at
    // link time". A local effect that cannot be archived fails the whole record.
    QString archiveClassName() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    // A new parameter with a peer of its own, read from the record (registered as
    // "LoopParameter"). Absent keys give the defaults of a new parameter; "automatable" true,
    // "tempo at link time" 120.
    static std::shared_ptr<LoopParameter> initWithCoder(Foundation::KeyedUnarchiver& coder);
    // Reads the record into this parameter: the reading step subclasses' readers share.
    void decodeRecord(Foundation::KeyedUnarchiver& coder);
    static void registerArchivedClass();

private:
    void observeTransport();
    void pushToEngine(const loop::IEngineParameterRef& engineParameter, float v);
    void announceValueChange();

    std::unique_ptr<ParameterData> m_data;
    std::shared_ptr<LoopEffect> m_localEffect;
    QStringList m_indexedValueStrings;
    bool m_useForPreview = false;
    bool m_advancedUITouch = false;
    bool m_genericUITouch = false;
    std::int32_t m_touchCount = 0;
    std::int32_t m_ignoreSetValueCount = 0;
    bool m_observingTransport = false;
};

// While it lives, the parameter ignores every set value.
class IgnoreSetValueScope
{
public:
    explicit IgnoreSetValueScope(LoopParameter* parameter)
        : m_parameter(parameter)
    {
        m_parameter->_setIgnoreSetValue(true);
    }
    ~IgnoreSetValueScope() { m_parameter->_setIgnoreSetValue(false); }
    IgnoreSetValueScope(const IgnoreSetValueScope&) = delete;
    IgnoreSetValueScope& operator=(const IgnoreSetValueScope&) = delete;

private:
    LoopParameter* m_parameter;
};
