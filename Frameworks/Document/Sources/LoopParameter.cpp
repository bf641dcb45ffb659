/*
 * Puts a front object on a core loop::CParameter, its peer, which holds the identifier, name,
 * range, value and flags. setValue stores in the peer, passes the value to the engine parameter
 * that _getEngineParameter finds, then posts a notification. Reading goes another way: value
 * answers the row's envelope at the playhead unless the engine reports the parameter as touched.
 * Touches are counted, and the outermost begin and end are passed to the engine. List, row and
 * effect are looked up on each call, so a parameter without them still works but reaches no
 * engine.
 */
#include "LoopParameter.h"

#include "CStringBridge.h"
#include "DocumentRuntime.h"
#include "Envelope.h"
#include "IEngineEffect.h"
#include "IEngineSend.h"
#include "IEngineTrackBase.h"
#include "LoopEffect.h"
#include "LoopModel.h"
#include "LoopModelDocument.h"
#include "LoopParameterList.h"
#include "LoopRow.h"
#include "PlaybackServices.h"

#include <Foundation/MainThread.h>

#include <array>

const QString kDidStopTransportNotification = QStringLiteral("Did Stop Transport");
const QString kDidChangeEffectParameterNotification = QStringLiteral("Did Change Effect Parameter");
const QString kDidChangeTrackGainNotification = QStringLiteral("Did Change Track Gain");
const QString kDidChangeTrackPanNotification = QStringLiteral("Did Change Track Pan");
const QString kAboutToChangeSendPostFaderStateNotification
    = QStringLiteral("About To Change Send Post Fader State");
const QString kChangedSendPostFaderStateNotification = QStringLiteral("Changed Send Post Fader State");

// Keeps the peer referenced for the front's whole life. copyParameterTo assigns the peer's
// contents and leaves this reference as it is.
struct ParameterData {
    loop::CParameterRef ref;
};

namespace
{

constexpr std::int32_t kNoEngineKind = -1;

// The engine track's parameter kind of a row parameter identifier.
std::int32_t engineKindForIdentifier(std::uint32_t parameterID)
{
    // Indexed by identifier. 0 to 4 map to themselves, 5 and 6 have no engine kind, and the rest
    // are shifted: 7 gives 5, 10 gives 7. Identifiers 1 and 9 share kind 1, while 15 and 16 cross
    // over to 13 and 12. The order of the entries is therefore the mapping itself.
    static constexpr std::array<std::int32_t, 19> kinds
        = { 0, 1, 2, 3, 4, kNoEngineKind, kNoEngineKind, 5, 6, 1, 7, 8, 9, 10, 11, 13, 12, 14, 15 };
    // The bounds test covers identifiers from 19 up, which a row parameter may carry without
    // having an engine kind.
    return parameterID < kinds.size() ? kinds[parameterID] : kNoEngineKind;
}

// Turns an empty reference into the reference class's own null failure before anyone dereferences
// it. The result is the caller's reference, not a copy, so it lasts only as long as the argument
// does.
const loop::CParameterRef& checkedPeer(const loop::CParameterRef& ref)
{
    if (!ref)
        rurize::CSharedObjectRefBase::throwNullReference();
    return ref;
}

} // namespace

LoopParameter::LoopParameter()
    : LoopParameter(loop::CParameterRef(new loop::CParameter()))
{
}

// The other constructors all end up here, so registration and the link back from the peer are made
// in one place.
LoopParameter::LoopParameter(const loop::CParameterRef& parameterRef)
    : m_data(std::make_unique<ParameterData>(ParameterData { parameterRef }))
{
    registerArchivedClass();
    // The peer gets a plain pointer to this front, which owner() and effect() rely on in the same
    // way for their own classes. The destructor has to take it back.
    CallCore([&] { checkedPeer(parameterRef)->setObjectiveCObject(this); });
}

// A new parameter is in no list and has no effect: its value reaches no engine and is announced
// to no one, so the peer is made with everything in place.
LoopParameter::LoopParameter(std::uint32_t parameterID, const QString& name, float value, float minimum,
    float maximum, std::uint32_t unitType)
    : LoopParameter(
        parameterID, CallCore([&] { return DocumentCoreString(name); }), value, minimum, maximum, unitType)
{
}

LoopParameter::LoopParameter(std::uint32_t parameterID, const rurize::CStringRef& name, float value,
    float minimum, float maximum, std::uint32_t unitType)
    : LoopParameter(CallCore([&] {
        // An empty core string is refused before a peer is built from it.
        if (!name)
            rurize::CSharedObjectRefBase::throwNullReference();
        return loop::CParameterRef(
            new loop::CParameter(parameterID, name, unitType, value, minimum, maximum));
    }))
{
}

// The result is held by a shared pointer from the start, which post and _transportStopped need
// when they ask the parameter for a shared reference to itself.
std::shared_ptr<LoopParameter> LoopParameter::parameterWithID(std::uint32_t parameterID, const QString& name,
    float value, float minimum, float maximum, std::uint32_t unitType)
{
    return std::make_shared<LoopParameter>(parameterID, name, value, minimum, maximum, unitType);
}

LoopParameter::~LoopParameter()
{
    // The observer's lambda holds a plain this, so the registration must not outlive the object.
    if (m_observingTransport)
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    // Clears the link only if it still points here: a front made later for the same peer has
    // replaced it, and that link must stay.
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

void LoopParameter::observeTransport()
{
    // A stop matters only to a touched parameter: most never are, and a registration per
    // parameter made every row costly to build and to drop.
    if (m_observingTransport)
        return;
    m_observingTransport = true;
    // Registered with no particular sender, so stops of other models arrive too; _transportStopped
    // sorts them out.
    Foundation::NotificationCenter::defaultCenter().addObserver(this, kDidStopTransportNotification, nullptr,
        [this](const Foundation::Notification& notification) { _transportStopped(notification); });
}

const loop::CParameterRef& LoopParameter::parameterRef() const
{
    return m_data->ref;
}

// The plain accessors from here on keep no copy in the front: each reads or writes the peer inside
// CallCore. The setters for the range do not touch the current value.
std::uint32_t LoopParameter::parameterID() const
{
    return CallCore([&] { return m_data->ref->parameterID(); });
}

void LoopParameter::setParameterID(std::uint32_t parameterID)
{
    CallCore([&] { m_data->ref->setParameterID(parameterID); });
}

QString LoopParameter::name() const
{
    return CallCore([&] { return NSStringFromCStringRef(m_data->ref->name()); });
}

void LoopParameter::setName(const QString& name)
{
    // A null name reaches the string constructor as a null C string, which refuses it.
    CallCore([&] { m_data->ref->setName(DocumentCoreString(name)); });
}

std::uint32_t LoopParameter::unitType() const
{
    return CallCore([&] { return m_data->ref->unitType(); });
}

void LoopParameter::setUnitType(std::uint32_t unitType)
{
    CallCore([&] { m_data->ref->setUnitType(unitType); });
}

float LoopParameter::minimumValue() const
{
    return CallCore([&] { return m_data->ref->minimumValue(); });
}

void LoopParameter::setMinimumValue(float value)
{
    CallCore([&] { m_data->ref->setMinimumValue(value); });
}

float LoopParameter::maximumValue() const
{
    return CallCore([&] { return m_data->ref->maximumValue(); });
}

void LoopParameter::setMaximumValue(float value)
{
    CallCore([&] { m_data->ref->setMaximumValue(value); });
}

bool LoopParameter::automatable() const
{
    return CallCore([&] { return m_data->ref->automatable(); });
}

void LoopParameter::setAutomatable(bool automatable)
{
    CallCore([&] { m_data->ref->setAutomatable(automatable); });
}

bool LoopParameter::tempoLinked() const
{
    return CallCore([&] { return m_data->ref->tempoLinked(); });
}

void LoopParameter::setTempoLinked(bool tempoLinked)
{
    CallCore([&] { m_data->ref->setTempoLinked(tempoLinked); });
}

float LoopParameter::tempoAtLinkTime() const
{
    return CallCore([&] { return m_data->ref->tempoAtLinkTime(); });
}

void LoopParameter::setTempoAtLinkTime(float tempo)
{
    CallCore([&] { m_data->ref->setTempoAtLinkTime(tempo); });
}

bool LoopParameter::automated() const
{
    return CallCore([&] { return m_data->ref->automated(); });
}

void LoopParameter::setAutomated(bool automated)
{
    CallCore([&] { m_data->ref->setAutomated(automated); });
    // Only switching automation off has ramps to flush; switching it on ends here.
    if (automated)
        return;
    // Automation already sent to the engine stops where the middleman's buffer ends.
    if (loop::IEngineParameterRef engineParameter = _getEngineParameter())
        engineParameter->flushRamps(PlaybackServices::current()->bufferedUpTo());
}

// Goes from the peer to its list's peer and from there to that peer's front. The answer is null if
// either the list or its front is missing, so callers must test it.
std::shared_ptr<LoopParameterList> LoopParameter::owner() const
{
    return CallCore([&]() -> std::shared_ptr<LoopParameterList> {
        loop::CParameterList* owner = m_data->ref->owner();
        Foundation::Object* front = owner ? owner->getObjectiveCObject() : nullptr;
        return front ? front->sharedAs<LoopParameterList>() : nullptr;
    });
}

// Null unlinks the parameter. After that rowOf finds no row and positionInOwner answers 0.
void LoopParameter::setOwner(LoopParameterList* list)
{
    CallCore([&] { m_data->ref->setOwner(list ? list->listRef().get() : nullptr); });
}

// Sets two things that must agree: the peer's local effect, and m_localEffect, which is what
// archiving and copying use. Null clears both.
void LoopParameter::setEffect(const std::shared_ptr<LoopEffect>& effect)
{
    CallCore([&] { m_data->ref->setLocalEffect(effect ? effect->effectRef().get() : nullptr); });
    m_localEffect = effect;
}

std::shared_ptr<LoopEffect> LoopParameter::effect() const
{
    return CallCore([&]() -> std::shared_ptr<LoopEffect> {
        loop::CEffect* effect = m_data->ref->effect();
        Foundation::Object* front = effect ? effect->getObjectiveCObject() : nullptr;
        return front ? front->sharedAs<LoopEffect>() : nullptr;
    });
}

// Compares identity, not state: values and ranges play no part. Equal identifiers suffice when
// neither side has an effect; when both do, the effects must be the same component. Identifier 0
// on an effect and identifier 0 on a row are therefore different.
bool LoopParameter::isEqualToParameter(const LoopParameter* other) const
{
    if (!other || parameterID() != other->parameterID())
        return false;
    const std::shared_ptr<LoopEffect> mine = effect();
    const std::shared_ptr<LoopEffect> theirs = other->effect();
    if (mine && theirs)
        return mine->isSameComponent(*theirs);
    return !mine && !theirs;
}

namespace
{

// The parameter's position in its list; 0 without a list, as a message to nil answers.
std::uint32_t positionInOwner(const LoopParameter& parameter)
{
    const std::shared_ptr<LoopParameterList> owner = parameter.owner();
    return owner ? owner->indexOfParameter(&parameter) : 0;
}

// Null both without a list and when the list has no row, so every caller tests the result.
std::shared_ptr<LoopRow> rowOf(const LoopParameter& parameter)
{
    const std::shared_ptr<LoopParameterList> owner = parameter.owner();
    return owner ? owner->row() : nullptr;
}

// Posts synchronously with the sender as a shared object when it is held by one.
void post(const QString& name, Foundation::Object* sender)
{
    std::shared_ptr<Foundation::Object> shared = sender ? sender->sharedAs<Foundation::Object>() : nullptr;
    if (shared)
        Foundation::NotificationCenter::defaultCenter().postNotification(
            Foundation::Notification(name, shared));
    else
        Foundation::NotificationCenter::defaultCenter().postNotificationName(name, sender);
}

} // namespace

float LoopParameter::value()
{
    const float stored = CallCore([&] { return m_data->ref->value(); });
    const std::shared_ptr<LoopRow> row = rowOf(*this);
    const std::shared_ptr<Envelope> envelope = row ? row->envelopeForParameter(this) : nullptr;
    if (_isOverridden())
        return stored;
    if (!envelope)
        return stored;
    const std::shared_ptr<LoopModel> model = row->model();
    LoopModelDocument* document = model ? model->document() : nullptr;
    // Without a model or document there is no playhead, and the envelope is read at beat 0.
    return envelope->envelopeValueAtPosition(document ? document->playhead() : 0.0);
}

// Stores, pushes, then announces, in that order, so observers that read the parameter back find
// the new value. The value is not compared with the minimum and maximum here.
void LoopParameter::setValue(float v, bool force)
{
    if (_ignoreSetValue())
        return;
    const bool changed = CallCore([&] {
        const float stored = m_data->ref->value();
        // An unchanged value ends the whole call unless forced; a forced one is pushed and
        // announced again. NaN equals nothing, itself included, so setting it counts as a change
        // every time.
        if (!force && stored == v)
            return false;
        m_data->ref->setValue(v);
        return true;
    });
    if (!changed)
        return;

    // The engine's own failures reach the caller, with the value already stored.
    if (loop::IEngineParameterRef engineParameter = _getEngineParameter())
        pushToEngine(engineParameter, v);

    // A preview value reaches the engine but is not announced.
    if (m_useForPreview)
        return;
    announceValueChange();
}

// Three routes: a row parameter is just set, a send may need the transport paused around the
// change, and any other effect is skipped while its own view holds the control.
void LoopParameter::pushToEngine(const loop::IEngineParameterRef& engineParameter, float v)
{
    const std::shared_ptr<LoopEffect> owningEffect = effect();
    if (!owningEffect) {
        engineParameter->setCurrentValue(v);
        return;
    }
    if (owningEffect->isSend()) {
        // Moving a send between pre- and post-fader rebuilds its routing: not while playing.
        const std::shared_ptr<PlaybackServices> services = PlaybackServices::current();
        // Position 4 in a send's list is the switch between pre- and post-fader. Its other
        // positions, and position 4 while the timeline is not playing, are set directly.
        const bool switchingDuringPlay = positionInOwner(*this) == 4 && services->playingTimeline();
        double location = 0.0;
        if (switchingDuringPlay) {
            post(kAboutToChangeSendPostFaderStateNotification, this);
            LWDocumentAssert(Foundation::isMainThread(), "LoopParameter");
            // Read before the pause, so that playback can resume from the place where it was
            // interrupted.
            location = services->getPlayheadLocation();
            services->pauseTransport();
        }
        engineParameter->setCurrentValue(v);
        if (switchingDuringPlay) {
            // The new value must be in place before the transport starts again, and the second
            // notification closes the pair begun above.
            services->setPlayheadLocationAndStartTransport(location);
            post(kChangedSendPostFaderStateNotification, this);
        }
        return;
    }
    // The effect's own view sets the unit itself while it holds the control.
    if (m_advancedUITouch)
        return;
    engineParameter->setCurrentValue(v);
    if (const loop::IEngineEffectRef engineEffect = owningEffect->engineEffect()) {
        LWDocumentAssert(Foundation::isMainThread(), "LoopParameter");
        engineEffect->resetPrivateProperty();
    }
}

// The sender tells observers what changed: the parameter itself for an effect, the envelope's row
// for gain, and the envelope for pan.
void LoopParameter::announceValueChange()
{
    if (effect()) {
        post(kDidChangeEffectParameterNotification, this);
        return;
    }
    // A row's change is announced only for what its envelope automates.
    const std::shared_ptr<LoopRow> row = rowOf(*this);
    const std::shared_ptr<Envelope> envelope = row ? row->envelopeForParameter(this) : nullptr;
    if (!envelope)
        return;
    const std::uint32_t identifier = parameterID();
    // Identifiers 2 to 6 and those above 18 post nothing. For example, 9 posts a pan change and 5
    // is silent.
    if (identifier == 0)
        post(kDidChangeTrackGainNotification, envelope->row().get());
    else if (identifier == 1 || (identifier >= 7 && identifier <= 18))
        post(kDidChangeTrackPanNotification, envelope.get());
}

// Writes what value() answers back into the store. With 0.5 stored and the envelope at 0.8, 0.8 is
// stored and pushed. Where value() already answers the stored value, nothing happens unless force
// is set.
void LoopParameter::synchronizeValue(bool force)
{
    setValue(value(), force);
}

bool LoopParameter::isIntegral() const
{
    switch (unitType()) {
    case 1: // indexed
    case 2: // Boolean
    case 10: // relative semitones
    case 11: // MIDI note number
    case 18: // pan
        return true;
    default:
        return false;
    }
}

void LoopParameter::setUseForPreview(bool useForPreview)
{
    // Repeating the same state must not send the engine a second begin or end.
    if (useForPreview == m_useForPreview)
        return;
    m_useForPreview = useForPreview;
    // Goes straight to the engine and leaves m_touchCount alone, so a preview neither counts as a
    // touch nor starts observing the transport.
    override(useForPreview);
}

// Touches nest, and the engine hears only of the outermost pair: begin, begin, end, end takes the
// count through 1, 2, 1, 0, with override called at the first and last steps.
void LoopParameter::touch(bool begin)
{
    if (begin) {
        LWDocumentAssert(m_touchCount >= 0, "LoopParameter");
        if (m_touchCount < 0)
            m_touchCount = 0;
        if (m_touchCount == 0) {
            observeTransport();
            override(true);
        }
        ++m_touchCount;
        return;
    }
    --m_touchCount;
    // An end without a begin takes the count to -1. The engine is still released, and the count
    // returns to 0 so that the next begin works as a first one.
    if (m_touchCount <= 0) {
        override(false);
        m_touchCount = 0;
    }
}

void LoopParameter::_resetTouchState()
{
    if (!isTouched())
        return;
    // Drops any nesting so that a single end releases the engine: a count of 3 becomes 1, then 0.
    // Ends that arrive later from the holders are absorbed by touch.
    m_touchCount = 1;
    touch(false);
}

void LoopParameter::_transportStopped(const Foundation::Notification& notification)
{
    // A preview holds its override through a stop; setUseForPreview ends it.
    if (!isTouched() || m_useForPreview)
        return;
    const std::shared_ptr<LoopRow> row = rowOf(*this);
    const std::shared_ptr<LoopModel> model = row ? row->model() : nullptr;
    // Stops of another model, or a parameter that belongs to no model, leave the touch in place.
    if (!model || notification.object() != model.get())
        return;
    // The parameter may be gone by the time the main thread runs the reset.
    std::weak_ptr<LoopParameter> weakSelf = sharedAs<LoopParameter>();
    // _resetTouchState tests isTouched again, since the touch may have ended by the time this
    // runs.
    Foundation::runOnMainThread(
        [weakSelf] {
            if (const std::shared_ptr<LoopParameter> self = weakSelf.lock())
                self->_resetTouchState();
        },
        false);
}

void LoopParameter::override(bool begin)
{
    if (loop::IEngineParameterRef engineParameter = _getEngineParameter())
        engineParameter->touch(begin);
}

// Asks the engine and not m_touchCount. With no engine parameter the answer is false, so value()
// follows the envelope even during a touch.
bool LoopParameter::_isOverridden()
{
    const loop::IEngineParameterRef engineParameter = _getEngineParameter();
    return engineParameter && engineParameter->isTouched();
}

// Looks the engine parameter up afresh on each call and answers an empty reference when there is
// none, which callers must test. An effect's parameter is found through its engine insert, a row's
// through the engine track.
loop::IEngineParameterRef LoopParameter::_getEngineParameter()
{
    if (const std::shared_ptr<LoopEffect> owningEffect = effect()) {
        const loop::IEngineInsertRef insert = owningEffect->isSend()
            ? loop::IEngineInsertRef(owningEffect->engineSend())
            : loop::IEngineInsertRef(owningEffect->engineEffect());
        if (!insert)
            return {};
        // The engine is asked by position in the list, not by identifier: a parameter with
        // identifier 1000 at index 2 asks for parameter 2. The list must therefore keep the
        // engine's order.
        return insert->getParameter(int(positionInOwner(*this)));
    }
    const std::int32_t kind = engineKindForIdentifier(parameterID());
    if (kind == kNoEngineKind)
        return {};
    const std::shared_ptr<LoopRow> row = rowOf(*this);
    const std::shared_ptr<LoopModel> model = row ? row->model() : nullptr;
    // The document is only tested for here: a model without one drives no engine.
    if (!model || !model->document())
        return {};
    const std::shared_ptr<PlaybackServices> services = PlaybackServices::current();
    if (!services->matchMaker())
        return {};
    // Tracks are found by the row's index among the model's mixer objects, so the two orders have
    // to correspond.
    if (loop::IEngineTrackBaseRef track
        = services->getTrackBaseForRow(int(model->indexOfMixerObject(row.get()))))
        return track->getParameter(std::uint32_t(kind));
    // A row without an engine track of its own is the master row: its volume is the master gain.
    if (kind == 0)
        if (loop::IEngineRef engine = services->getEngine())
            return engine->getMasterRowAutomatableGainParameter();
    // Reached, for instance, by the pan of a row without a track, or by its volume when there is
    // no engine.
    return {};
}

void LoopParameter::synchronizeSlaveWithCurrentValue()
{
    if (loop::IEngineParameterRef engineParameter = _getEngineParameter())
        engineParameter->syncWithAudioUnit();
}

// Duplicates the peer and gives the duplicate a front of its own. The touch count and preview
// state are not carried over, nor is a list set here.
std::shared_ptr<LoopParameter> LoopParameter::copy() const
{
    return CallCore([&]() -> std::shared_ptr<LoopParameter> {
        loop::CParameterRef copied(new loop::CParameter(*checkedPeer(m_data->ref)));
        // The constructor points the new peer at the new front, whatever the peer's copy brought
        // along.
        auto parameter = std::make_shared<LoopParameter>(copied);
        if (m_localEffect)
            parameter->setEffect(m_localEffect);
        return parameter;
    });
}

// Assigns the peer's contents first, then repeats the fields through the setters, so that the
// front's part is done as well: setEffect updates m_localEffect, and setAutomated flushes ramps
// when the flag is off.
void LoopParameter::copyParameterTo(LoopParameter* destination)
{
    LWDocumentAssert(destination, "LoopParameter");
    if (!destination)
        return;
    CallCore([&] { *checkedPeer(destination->m_data->ref) = *checkedPeer(m_data->ref); });
    destination->setParameterID(parameterID());
    destination->setName(name());
    // Comes before setValue, which finds the engine parameter and the kind of announcement through
    // the effect.
    destination->setEffect(m_localEffect);
    destination->setUnitType(unitType());
    // Takes value(), so an untouched source with an envelope hands over the envelope's value at
    // the playhead and not its stored one.
    destination->setValue(value());
    destination->setMinimumValue(minimumValue());
    destination->setMaximumValue(maximumValue());
    destination->setAutomated(automated());
    destination->setAutomatable(automatable());
    destination->setTempoLinked(tempoLinked());
    destination->setTempoAtLinkTime(tempoAtLinkTime());
}

QString LoopParameter::description() const
{
    // Shows the value in effect now, envelope included. The cast is needed because value() is not
    // const.
    const float current = const_cast<LoopParameter*>(this)->value();
    // The unsigned identifier is printed as an int, so 4294967295 appears as -1.
    return QString::asprintf("name: %s id=%d, value=%.2f, min=%.2f, max=%.2f, type=%d",
        qUtf8Printable(name()), int(parameterID()), double(current), double(minimumValue()),
        double(maximumValue()), int(unitType()));
}
