/*
 * Forwards a row's state to its core row through CallCore, while the front keeps the parameter
 * list, envelopes and effects alive. The standard parameters come from one table indexed by
 * parameter ID, with values and ranges taken from preferences. They can be left pending by
 * deferStandardParameters; methods that read or change parameters or envelopes call
 * makeDeferredParameters first, so callers find the finished set. Each surround parameter is
 * inserted together with its envelope, behind the parameter it follows. The order of envelopes and
 * effects is kept in the core alone.
 */
#include "LoopRow.h"

#include "CStringBridge.h"
#include "DocumentRuntime.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopEffect.h"
#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopPattern.h"
#include "PlaybackServices.h"
#include "PreferenceKeys.h"
#include "RowInstance.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/KeyedArchiver.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>
#include <array>
#include <optional>

const QString kLoopEffectCloseUINotification = QStringLiteral("LoopEffectCloseUINotification");

struct LoopRowData {
    loop::CRowRef ref;
};

namespace
{

// The engine's mute parameter of audio tracks, made by name: the playback engine registers it.
const QString kAudioTrackMuteParameterClass = QStringLiteral("AudioTrackMuteParameter");

// Parameter IDs run from 0 to 18 and serve directly as indexes into kRowParameters.
constexpr std::uint32_t kNumberOfRowParameters = 19;
// Marks the table entries that follow no other parameter, which are those outside the surround
// set.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A row parameter: its name key, unit, the preferences of its value and range (fixed 0, 0, 1
// where none is named), the parameter it follows in the surround set and whether its envelope
// starts hidden.
struct RowParameterTraits {
    const char* nameKey;
    std::uint32_t unitType;
    const QString* valueKey;
    const QString* minimumKey;
    const QString* maximumKey;
    std::uint32_t previousID;
    bool hidden;
};

// The position of an entry is its parameter ID, so entries must not be moved: the ID lists below,
// the previousID column and the literal IDs in the methods all count on it. The preference keys
// are held by address and read only when a value is needed, so building the table does not depend
// on those strings being constructed already.
const std::array<RowParameterTraits, kNumberOfRowParameters> kRowParameters = { {
    { "Volume", 13, &kDefaultRowGainKey, &kMinimumGainKey, &kMaximumGainKey, kNone, false },
    { "Pan", 18, &kDefaultRowPanKey, &kMinimumPanKey, &kMaximumPanKey, kNone, false },
    { "Mute", 2, nullptr, nullptr, nullptr, kNone, false },
    { "Solo", 2, nullptr, nullptr, nullptr, kNone, false },
    { "Bypass", 2, nullptr, nullptr, nullptr, kNone, false },
    { "Transpose", 10, &kDefaultTransposeKey, &kMinimumTransposeKey, &kMaximumTransposeKey, kNone, false },
    { "Tempo", 22, &kDefaultTempoKey, &kMinimumTempoKey, &kMaximumTempoKey, kNone, false },
    { "SurroundPanY", 0, &kDefaultRowPanKey, &kMinimumPanKey, &kMaximumPanKey, 9, false },
    { "LFE", 0, &kDefaultRowPanKey, &kMinimumPanKey, &kMaximumPanKey, 13, false },
    { "SurroundPanX", 18, &kDefaultRowPanKey, &kMinimumPanKey, &kMaximumPanKey, 1, false },
    { "SurroundRotation", 15, &kDefaultSurroundRotationKey, &kMinimumSurroundRotationKey,
        &kMaximumSurroundRotationKey, 7, false },
    { "SurroundWidth", 0, &kDefaultSurroundWidthKey, &kMinimumSurroundWidthKey, &kMaximumSurroundWidthKey, 10,
        false },
    { "SurroundCollapse", 0, &kDefaultSurroundCollapseKey, &kMinimumSurroundCollapseKey,
        &kMaximumSurroundCollapseKey, 11, false },
    { "SurroundCenterBias", 3, &kDefaultSurroundCenterBiasKey, &kMinimumSurroundCenterBiasKey,
        &kMaximumSurroundCenterBiasKey, 12, false },
    { "SurroundLBias", 2, &kDefaultSurroundSpeakerBiasKey, &kMinimumSurroundSpeakerBiasKey,
        &kMaximumSurroundSpeakerBiasKey, 8, true },
    { "SurroundCBias", 2, &kDefaultSurroundSpeakerBiasKey, &kMinimumSurroundSpeakerBiasKey,
        &kMaximumSurroundSpeakerBiasKey, 14, true },
    { "SurroundRBias", 2, &kDefaultSurroundSpeakerBiasKey, &kMinimumSurroundSpeakerBiasKey,
        &kMaximumSurroundSpeakerBiasKey, 15, true },
    { "SurroundLSBias", 2, &kDefaultSurroundSpeakerBiasKey, &kMinimumSurroundSpeakerBiasKey,
        &kMaximumSurroundSpeakerBiasKey, 16, true },
    { "SurroundRSBias", 2, &kDefaultSurroundSpeakerBiasKey, &kMinimumSurroundSpeakerBiasKey,
        &kMaximumSurroundSpeakerBiasKey, 17, true },
} };

// The surround set in the order it is made.
constexpr std::array<std::uint32_t, 12> kSurroundOrder = { 9, 7, 10, 11, 12, 13, 8, 14, 15, 16, 17, 18 };
// The envelopes resetState makes, in order.
constexpr std::array<std::uint32_t, 9> kResetEnvelopes = { 0, 1, 9, 7, 10, 11, 12, 13, 8 };

// True for 7 to 18, false for 0 to 6 and for anything from 19 up. The surround lookups below rely
// on it to keep an arbitrary ID from indexing past the table.
bool isSurround(std::uint32_t parameterID)
{
    return parameterID >= 7 && parameterID < kNumberOfRowParameters;
}

// A null key selects the fixed value: Mute names no preferences, so it gets the default 0 and the
// range 0 to 1.
float preference(const QString* key, float fixed)
{
    return key ? DocumentFloatPreference(*key) : fixed;
}

float defaultValueOf(const RowParameterTraits& traits)
{
    return preference(traits.valueKey, 0.0f);
}

float minimumOf(const RowParameterTraits& traits)
{
    return preference(traits.minimumKey, 0.0f);
}

float maximumOf(const RowParameterTraits& traits)
{
    return preference(traits.maximumKey, 1.0f);
}

// The strings are converted once, on the first call, and the array is never deleted, so the
// returned references stay valid until the process ends. The ID is not checked here and must be
// below 19.
const QString& nameKeyOf(std::uint32_t parameterID)
{
    static const auto* const keys = [] {
        auto* made = new std::array<QString, kNumberOfRowParameters>();
        for (std::uint32_t id = 0; id < kNumberOfRowParameters; ++id)
            (*made)[id] = QString::fromLatin1(kRowParameters[id].nameKey);
        return made;
    }();
    return (*keys)[parameterID];
}

QString localizedNameOf(std::uint32_t parameterID)
{
    return DocumentLocalizedString(nameKeyOf(parameterID));
}

// Every parameter and envelope label of a standard name shares one core string.
rurize::CStringRef coreNameOf(std::uint32_t parameterID)
{
    return CallCore([&] { return DocumentLocalizedCoreString(nameKeyOf(parameterID)); });
}

// The core knows its front only as a plain Foundation::Object pointer, which is turned back into a
// shared pointer of the wanted type. A null core object, or one without a front, gives null.
template <class Front, class Core> std::shared_ptr<Front> frontOf(Core* core)
{
    Foundation::Object* front = core ? core->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<Front>() : nullptr;
}

// Removes one occurrence at most, so an object that was added twice stays held once. An object not
// found changes nothing.
template <class T> void release(std::vector<std::shared_ptr<T>>& held, const std::shared_ptr<T>& object)
{
    const auto found = std::find(held.begin(), held.end(), object);
    if (found != held.end())
        held.erase(found);
}

// Raises the core's own null reference error before the reference is used, for a row constructed
// around a null peer.
const loop::CRowRef& checkedPeer(const loop::CRowRef& ref)
{
    if (!ref)
        rurize::CSharedObjectRefBase::throwNullReference();
    return ref;
}

} // namespace

// What a pending set carries until it is made: the preference values read when it was deferred,
// and the last time base set since then, if any.
struct LoopRow::DeferredParameters {
    DocumentPreferenceValues preferences;
    std::optional<std::int32_t> timeBase;
};

// Only this constructor adds the standard parameters. A row wrapped around a peer starts with no
// list until setParameters, addParameters or a deferral provides one.
LoopRow::LoopRow(const QString& name)
    : LoopRow(newPeer<loop::CRow>(name))
{
    addParameters();
}

LoopRow::LoopRow(const loop::CRowRef& rowRef)
    : m_data(std::make_unique<LoopRowData>(LoopRowData { rowRef }))
{
    const std::shared_ptr<PlaybackServices> services = PlaybackServices::current();
    m_inputChannels = services->defaultInputChannelsArray();
    setInputDevice(services->userDefaultInputUID());
    // From here on frontOf can find this row from its core. The core gets a plain pointer, which
    // the destructor has to clear again.
    CallCore([&] { checkedPeer(rowRef)->setObjectiveCObject(this); });
}

LoopRow::~LoopRow()
{
    // The pointer is cleared only if it still names this row: when another front has taken over
    // the same core row, its link must survive.
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

loop::CRowRef LoopRow::rowRef() const
{
    return m_data->ref;
}

QString LoopRow::name() const
{
    return CallCore([&] { return NSStringFromCStringRef(m_data->ref->name()); });
}

void LoopRow::setName(const QString& name)
{
    CallCore([&] { m_data->ref->setName(DocumentCoreString(name)); });
}

QString LoopRow::description() const
{
    return QStringLiteral("name=%1, type=%2").arg(name(), className());
}

CFUUIDRef LoopRow::uuid() const
{
    return CallCore([&] { return m_data->ref->uuid()->getCFUUID(); });
}

QString LoopRow::uuidString() const
{
    return CallCore([&] { return NSStringFromCStringRef(m_data->ref->uuid()->getString()); });
}

void LoopRow::assignNewUUID()
{
    CallCore([&] { m_data->ref->setUUID(rurize::CUUIDRef(new rurize::CUUID())); });
}

void LoopRow::setUUID(CFUUIDRef uuid)
{
    CallCore([&] { m_data->ref->setUUID(rurize::CUUIDRef(new rurize::CUUID(uuid))); });
}

void LoopRow::setUUIDWithString(const QString& text)
{
    CallCore([&] { m_data->ref->setUUID(rurize::CUUIDRef(new rurize::CUUID(DocumentCoreString(text)))); });
}

// Makes a getter and setter pair that forwards to the core. The same tokens name the methods here
// and in the core row, so both sides must be spelled alike; the argument only names the setter's
// parameter.
#define LW_ROW_FLAG(getter, setter, argument)                                                                \
    bool LoopRow::getter() const                                                                             \
    {                                                                                                        \
        return CallCore([&] { return m_data->ref->getter(); });                                              \
    }                                                                                                        \
    void LoopRow::setter(bool argument)                                                                      \
    {                                                                                                        \
        CallCore([&] { m_data->ref->setter(argument); });                                                    \
    }

LW_ROW_FLAG(selected, setSelected, selected)
LW_ROW_FLAG(needsUIRefresh, setNeedsUIRefresh, needsRefresh)
LW_ROW_FLAG(hasExplicitName, setHasExplicitName, explicitName)
LW_ROW_FLAG(hasExplicitImage, setHasExplicitImage, explicitImage)
LW_ROW_FLAG(showEnvelopes, setShowEnvelopes, show)
LW_ROW_FLAG(bypassEffects, setBypassEffects, bypass)
LW_ROW_FLAG(isAudible, setIsAudible, audible)
LW_ROW_FLAG(surroundPannerMode, setSurroundPannerMode, surround)

#undef LW_ROW_FLAG

void LoopRow::setInput(int input, int channel)
{
    // The list comes from a user default or an archive: its length is whatever they held.
    if (channel < 0 || channel >= m_inputChannels.size())
        return;
    // Existing entries are replaced but the list never grows: with two entries, channels 0 and 1
    // are accepted and 2 is ignored.
    m_inputChannels[channel] = input;
}

int LoopRow::trackHeaderState() const
{
    // Two independent bits: 0 is audible, 1 audible and armed, 2 not audible, 3 not audible but
    // armed.
    return (isAudible() ? 0 : 2) + (m_armedForRecording ? 1 : 0);
}

std::shared_ptr<LoopModel> LoopRow::model() const
{
    return CallCore([&] { return frontOf<LoopModel>(m_data->ref->model()); });
}

void LoopRow::setModel(LoopModel* model)
{
    CallCore([&] { m_data->ref->setModel(model ? model->modelRef() : loop::CLoopModelRef()); });
}

std::int32_t LoopRow::timeBase() const
{
    // Making a pending set also hands its recorded time base to the core. Asked before that, the
    // core would not know the latest setTimeBase.
    makeDeferredParameters();
    return CallCore([&] { return m_data->ref->timeBase(); });
}

void LoopRow::setTimeBase(std::int32_t timeBase)
{
    // A deferred set takes it when made: its envelopes are the only holders of the time base.
    if (m_deferred)
        m_deferred->timeBase = timeBase;
    else
        CallCore([&] { m_data->ref->setTimeBase(timeBase); });
    // The row instance of this row in the first pattern follows; other patterns keep theirs.
    if (const std::shared_ptr<LoopModel> owner = model()) {
        // The row's index doubles as the index of its row instance in the pattern. An index not
        // below the row count touches no row instance.
        const std::uint32_t index = owner->indexOfRow(this);
        const std::shared_ptr<LoopPattern> first = owner->patternAtIndex(0);
        if (first && index < owner->numberOfRows())
            if (const std::shared_ptr<RowInstance> rowInstance = first->rowInstanceAtIndex(index))
                rowInstance->setTimeBase(timeBase);
    }
}

void LoopRow::setParameters(const std::shared_ptr<LoopParameterList>& parameters)
{
    // A pending set is made before the new list goes in. Left pending, it would be made later and
    // its addParameters would replace the list given here.
    makeDeferredParameters();
    CallCore(
        [&] { m_data->ref->setParameters(parameters ? parameters->listRef() : loop::CParameterListRef()); });
    m_parameters = parameters;
}

float LoopRow::parameterValue(std::uint32_t parameterID) const
{
    makeDeferredParameters();
    // A row without a list reads 0 for any ID, and setParameterValue then drops the value.
    return m_parameters ? m_parameters->parameterValue(parameterID) : 0.0f;
}

void LoopRow::setParameterValue(std::uint32_t parameterID, float value)
{
    makeDeferredParameters();
    if (m_parameters)
        m_parameters->setParameterValue(parameterID, value);
}

std::vector<std::shared_ptr<LoopParameter>> LoopRow::arrayWithParameters() const
{
    makeDeferredParameters();
    std::vector<std::shared_ptr<LoopParameter>> parameters;
    const std::uint32_t n = m_parameters ? m_parameters->numberOfParameters() : 0;
    parameters.reserve(n);
    for (std::uint32_t index = 0; index < n; ++index)
        parameters.push_back(m_parameters->parameterAtIndex(index));
    return parameters;
}

// Reads the preferences named in the table now and makes no parameters yet, so the set made later
// is built from the values of this moment. Calling it again while a set is pending replaces that
// set, including a time base recorded for it.
void LoopRow::deferStandardParameters()
{
    auto deferred = std::make_unique<DeferredParameters>();
    for (const RowParameterTraits& traits : kRowParameters)
        for (const QString* key : { traits.valueKey, traits.minimumKey, traits.maximumKey })
            if (key)
                deferred->preferences.read(*key);
    m_deferred = std::move(deferred);
}

// Requires a pending set, since it is dereferenced without a test. It is const because getters
// such as parameterValue and numberOfEnvelopes trigger it.
void LoopRow::makeStandardParametersNow() const
{
    // Taken first: what the set calls finds nothing pending.
    const std::unique_ptr<DeferredParameters> deferred = std::move(m_deferred);
    // Const getters lead here but addParameters changes the row, so constness is cast away. That
    // is valid only as long as the row object itself was not created const.
    auto* self = const_cast<LoopRow*>(this);
    {
        // The recorded values apply only inside this block, while the parameters are being made.
        const DocumentPreferenceScope preferences(deferred->preferences);
        self->addParameters();
    }
    // The time base goes to the core only after the set exists. A row whose time base was not set
    // while pending keeps the core's own.
    if (deferred->timeBase)
        CallCore([&] { m_data->ref->setTimeBase(*deferred->timeBase); });
}

// The ID indexes the table unchecked and must be below 19. Value, range and unit all come from
// that one entry.
std::shared_ptr<LoopParameter> LoopRow::makeStandardParameter(std::uint32_t parameterID)
{
    const RowParameterTraits& traits = kRowParameters[parameterID];
    return std::make_shared<LoopParameter>(parameterID, coreNameOf(parameterID), defaultValueOf(traits),
        minimumOf(traits), maximumOf(traits), traits.unitType);
}

// Installs an empty list and fills it with Mute, Solo, Transpose, Tempo and Bypass, in that order.
// Volume and Pan come separately, through addVolumeParameter and addPanParameter, and no envelope
// is made here.
void LoopRow::addParameters()
{
    makeDeferredParameters();
    const DocumentPreferenceScope preferences;
    auto list = std::make_shared<LoopParameterList>(this);
    setParameters(list);

    std::shared_ptr<LoopParameter> mute;
    if (isAudioTrack()) {
        // An object made by class name arrives without constructor arguments, so its ID, name,
        // value, range and unit are set one by one, to the same numbers table entry 2 gives a
        // plain Mute.
        mute = std::dynamic_pointer_cast<LoopParameter>(
            Foundation::KeyedUnarchiver::makeObjectOfClass(kAudioTrackMuteParameterClass));
        if (mute) {
            mute->setParameterID(2);
            mute->setName(localizedNameOf(2));
            mute->setValue(0.0f);
            mute->setMinimumValue(0.0f);
            mute->setMaximumValue(1.0f);
            mute->setUnitType(2);
        }
    }
    // Without the engine's class (tests, tools) an audio track mutes through a plain parameter.
    list->appendParameter(mute ? mute : makeStandardParameter(2));
    for (const std::uint32_t parameterID : { 3u, 5u, 6u, 4u })
        list->appendParameter(makeStandardParameter(parameterID));
}

// Builds an envelope with the table's range and default for this ID and ties it to the row's
// parameter of the same ID. The envelope is only returned; appendEnvelope or insertEnvelope adds
// it to the row. An ID of 19 or more would index past the table.
std::shared_ptr<Envelope> LoopRow::makeEnvelope(std::uint32_t parameterID) const
{
    makeDeferredParameters();
    const RowParameterTraits& traits = kRowParameters[parameterID];
    // A row outside any model gives a null owner, which is passed on to the envelope as it is.
    const std::shared_ptr<LoopModel> owner = model();
    auto envelope = std::make_shared<Envelope>(
        minimumOf(traits), maximumOf(traits), defaultValueOf(traits), owner.get());
    if (m_parameters)
        envelope->setParameter(m_parameters->parameterByID(parameterID));
    envelope->setPrimaryLabel(coreNameOf(parameterID));
    return envelope;
}

void LoopRow::addStandardEnvelope(std::uint32_t parameterID)
{
    makeDeferredParameters();
    appendEnvelope(makeEnvelope(parameterID));
}

void LoopRow::addParameterWithEnvelope(std::uint32_t parameterID)
{
    makeDeferredParameters();
    const DocumentPreferenceScope preferences;
    // A row wrapped around a peer has no list until one is installed.
    const std::shared_ptr<LoopParameterList>& parameters = m_parameters;
    LWDocumentAssert(parameters, "LoopRow");
    // Still needed after the assertion: if that returns, the missing list would be dereferenced
    // next.
    if (!parameters)
        return;
    // The parameter must be in the list before its envelope is made, because makeEnvelope looks it
    // up there by ID.
    parameters->appendParameter(makeStandardParameter(parameterID));
    addStandardEnvelope(parameterID);
}

void LoopRow::addVolumeParameter()
{
    addParameterWithEnvelope(0);
}

void LoopRow::addPanParameter()
{
    addParameterWithEnvelope(1);
}

// Completes the surround set of a row that has parameter 1 and an envelope for it; an output bus
// is left alone. Parameters already in the list are skipped, so a second call adds nothing, and a
// partly filled set gets just the missing ones.
void LoopRow::createSurroundPanEnvelopes()
{
    makeDeferredParameters();
    const DocumentPreferenceScope preferences;
    if (!m_parameters || !m_parameters->parameterByID(1) || !envelopeForParameterID(1) || isOutputBus())
        return;
    // In this order each parameter's predecessor comes first: 9 goes behind 1, 7 behind 9, 10
    // behind 7, and so on up to 18 behind 17. Starting from Pan alone, the list then reads 1, 9,
    // 7, 10, 11, 12, 13, 8, 14, 15, 16, 17, 18. Another order would find predecessors missing and
    // append instead.
    for (const std::uint32_t parameterID : kSurroundOrder) {
        if (m_parameters->parameterByID(parameterID))
            continue;
        const std::shared_ptr<Envelope> envelope
            = insertSurroundParameter(parameterID, kRowParameters[parameterID].previousID);
        // Applies to the speaker bias parameters 14 to 18, whose envelopes exist but start out of
        // sight.
        if (envelope && kRowParameters[parameterID].hidden)
            envelope->setVisible(false);
    }
}

void LoopRow::insertParameter(std::uint32_t parameterID, std::uint32_t previousID)
{
    makeDeferredParameters();
    insertSurroundParameter(parameterID, previousID);
}

// Makes a parameter and its envelope as a pair and puts each right behind its predecessor's, so
// both lists keep the same relative order. Does not make a pending set itself; its callers have
// done so. Returns the new envelope, or null when the row has no list.
std::shared_ptr<Envelope> LoopRow::insertSurroundParameter(
    std::uint32_t parameterID, std::uint32_t previousID)
{
    const std::shared_ptr<LoopParameterList>& parameters = m_parameters;
    LWDocumentAssert(parameters, "LoopRow");
    if (!parameters)
        return nullptr;
    // An ID outside 7 to 18 gets 0 for value, minimum, maximum and unit, along with an empty name.
    const float value = defaultValueForSurroundParameter(parameterID);
    const float minimum = minValueForSurroundParameter(parameterID);
    const float maximum = maxValueForSurroundParameter(parameterID);
    const rurize::CStringRef name = isSurround(parameterID)
        ? coreNameOf(parameterID)
        : CallCore([&] { return DocumentCoreString(QStringLiteral("")); });
    auto parameter = std::make_shared<LoopParameter>(
        parameterID, name, value, minimum, maximum, parameterTypeForParameter(parameterID));

    // A predecessor at index 6 puts the new parameter at 7 and shifts the later ones by one.
    // Without the predecessor it goes to the end.
    const std::shared_ptr<LoopParameter> previous = m_parameters->parameterByID(previousID);
    if (previous)
        m_parameters->insertParameter(parameter, m_parameters->indexOfParameter(previous.get()) + 1);
    else
        m_parameters->appendParameter(parameter);

    const std::shared_ptr<LoopModel> owner = model();
    auto envelope = std::make_shared<Envelope>(minimum, maximum, value, owner.get());
    envelope->setParameter(parameter);
    if (const std::shared_ptr<EnvelopePoint> first = envelope->envelopePointAtIndex(0))
        first->setCurve(envelope->defaultCurveType());
    envelope->setPrimaryLabel(name);

    // The envelope follows its predecessor's envelope in the same way. If the predecessor or its
    // envelope is missing, control falls through to the append below.
    if (previous) {
        const std::shared_ptr<Envelope> previousEnvelope = envelopeForParameter(previous.get());
        LWDocumentAssert(previousEnvelope, "LoopRow");
        if (previousEnvelope) {
            insertEnvelope(envelope, indexOfEnvelope(previousEnvelope.get()) + 1);
            return envelope;
        }
    }
    appendEnvelope(envelope);
    return envelope;
}

void LoopRow::_localizeStandardParameterNames()
{
    makeDeferredParameters();
    for (const std::shared_ptr<Envelope>& envelope : arrayWithEnvelopes()) {
        const std::shared_ptr<LoopParameter> parameter = envelope ? envelope->parameter() : nullptr;
        // Effects number their parameters on their own, so an effect's parameter 1 is not Pan and
        // must keep its name. IDs from 19 up have no entry in the name table.
        if (!parameter || parameter->effect() || parameter->parameterID() >= kNumberOfRowParameters)
            continue;
        const QString localized = localizedNameOf(parameter->parameterID());
        parameter->setName(localized);
        envelope->setPrimaryLabel(localized);
    }
}

// Answers only for the surround set: 9 gives 18 from its table entry, while Volume, ID 0, gives 0
// although its entry holds 13.
std::uint32_t LoopRow::parameterTypeForParameter(std::uint32_t parameterID)
{
    return isSurround(parameterID) ? kRowParameters[parameterID].unitType : 0;
}

float LoopRow::defaultValueForSurroundParameter(std::uint32_t parameterID)
{
    return isSurround(parameterID) ? defaultValueOf(kRowParameters[parameterID]) : 0.0f;
}

float LoopRow::minValueForSurroundParameter(std::uint32_t parameterID)
{
    return isSurround(parameterID) ? minimumOf(kRowParameters[parameterID]) : 0.0f;
}

float LoopRow::maxValueForSurroundParameter(std::uint32_t parameterID)
{
    return isSurround(parameterID) ? maximumOf(kRowParameters[parameterID]) : 0.0f;
}

QString LoopRow::localizedNameForSurroundParameter(std::uint32_t parameterID)
{
    return isSurround(parameterID) ? localizedNameOf(parameterID) : QStringLiteral("");
}

std::uint32_t LoopRow::numberOfEnvelopes() const
{
    makeDeferredParameters();
    return CallCore([&] { return m_data->ref->numberOfEnvelopes(); });
}

std::shared_ptr<Envelope> LoopRow::envelopeAtIndex(std::uint32_t index) const
{
    makeDeferredParameters();
    return CallCore([&] { return frontOf<Envelope>(m_data->ref->envelopeAtIndex(index).get()); });
}

std::uint32_t LoopRow::indexOfEnvelope(const Envelope* envelope) const
{
    makeDeferredParameters();
    return CallCore(
        [&] { return m_data->ref->indexOfEnvelope(envelope ? envelope->envelopeRef().get() : nullptr); });
}

std::vector<std::shared_ptr<Envelope>> LoopRow::arrayWithEnvelopes() const
{
    std::vector<std::shared_ptr<Envelope>> envelopes;
    const std::uint32_t n = numberOfEnvelopes();
    envelopes.reserve(n);
    for (std::uint32_t index = 0; index < n; ++index)
        envelopes.push_back(envelopeAtIndex(index));
    return envelopes;
}

std::uint32_t LoopRow::numberOfVisibleEnvelopes() const
{
    makeDeferredParameters();
    std::uint32_t visible = 0;
    for (const std::shared_ptr<Envelope>& envelope : arrayWithEnvelopes())
        if (envelope && envelope->visible())
            ++visible;
    return visible;
}

// Asking for the count makes a pending set first, so the index already includes whatever that set
// added.
void LoopRow::appendEnvelope(const std::shared_ptr<Envelope>& envelope)
{
    insertEnvelope(envelope, numberOfEnvelopes());
}

void LoopRow::insertEnvelope(const std::shared_ptr<Envelope>& envelope, std::uint32_t index)
{
    makeDeferredParameters();
    bool inserted = false;
    CallCore([&] {
        m_data->ref->insertEnvelope(envelope ? envelope->envelopeRef() : loop::CEnvelopeRef(), index);
        // Reached only when the core's insertion has come back without an error. Otherwise the
        // flag stays false, and the front neither keeps nor registers an envelope the core does
        // not have.
        inserted = true;
    });
    if (inserted) {
        // Always added at the end, whatever the index: m_envelopes only keeps the front objects
        // alive, and the position is the core's business.
        m_envelopes.push_back(envelope);
        if (envelope)
            envelope->registerForTransportNotifications();
    }
}

// Undoes insertEnvelope: the core lets go first, then the envelope is unregistered and the front's
// hold is released. The result is the index the core removed it from. When the core call fails,
// registration and ownership stay as they were.
std::uint32_t LoopRow::removeEnvelope(const std::shared_ptr<Envelope>& envelope)
{
    makeDeferredParameters();
    bool removed = false;
    const std::uint32_t index = CallCore([&] {
        const std::uint32_t at
            = m_data->ref->removeEnvelope(envelope ? envelope->envelopeRef().get() : nullptr);
        removed = true;
        return at;
    });
    if (removed) {
        if (envelope)
            envelope->unregisterForTransportNotifications();
        release(m_envelopes, envelope);
    }
    return index;
}

std::shared_ptr<Envelope> LoopRow::envelopeForParameterID(std::uint32_t parameterID) const
{
    makeDeferredParameters();
    return CallCore(
        [&] { return frontOf<Envelope>(m_data->ref->envelopeForParameterID(parameterID).get()); });
}

// The parameter must not be null. Unlike envelopeForParameterID, this asks for the envelope of one
// particular parameter object rather than of an ID.
std::shared_ptr<Envelope> LoopRow::envelopeForParameter(const LoopParameter* parameter) const
{
    makeDeferredParameters();
    LWDocumentAssert(parameter, "LoopRow");
    if (!parameter)
        return nullptr;
    return CallCore([&] {
        return frontOf<Envelope>(m_data->ref->envelopeForParameter(*parameter->parameterRef()).get());
    });
}

// True for Pan, ID 1, and for the surround set, 7 to 18. An envelope that belongs to an effect
// never counts, since its parameter ID has a different meaning there.
bool LoopRow::envelopeIsPanEnvelope(const Envelope* envelope) const
{
    if (!envelope || envelope->effect())
        return false;
    const std::uint32_t parameterID = envelope->parameterID();
    return parameterID == 1 || isSurround(parameterID);
}

// Effects are no part of the standard parameters, so counting, reading or changing them leaves a
// pending set pending.
std::uint32_t LoopRow::numberOfEffects() const
{
    return CallCore([&] { return m_data->ref->numberOfEffects(); });
}

std::shared_ptr<LoopEffect> LoopRow::effectAtIndex(std::uint32_t index) const
{
    return CallCore([&] { return frontOf<LoopEffect>(m_data->ref->effectAtIndex(index).get()); });
}

std::uint32_t LoopRow::indexOfEffect(const LoopEffect* effect) const
{
    return CallCore([&] { return m_data->ref->indexOfEffect(effect ? effect->effectRef().get() : nullptr); });
}

std::vector<std::shared_ptr<LoopEffect>> LoopRow::arrayWithEffects() const
{
    std::vector<std::shared_ptr<LoopEffect>> effects;
    const std::uint32_t n = numberOfEffects();
    effects.reserve(n);
    for (std::uint32_t index = 0; index < n; ++index)
        effects.push_back(effectAtIndex(index));
    return effects;
}

void LoopRow::appendEffect(const std::shared_ptr<LoopEffect>& effect)
{
    insertEffect(effect, numberOfEffects());
}

void LoopRow::insertEffect(const std::shared_ptr<LoopEffect>& effect, std::uint32_t index)
{
    bool inserted = false;
    CallCore([&] {
        m_data->ref->insertEffect(effect ? effect->effectRef() : loop::CEffectRef(), index);
        inserted = true;
    });
    // As with envelopes, the effect is kept alive only once the core has taken it, and its place
    // in m_effects says nothing about its index.
    if (inserted)
        m_effects.push_back(effect);
}

std::uint32_t LoopRow::removeEffect(const std::shared_ptr<LoopEffect>& effect)
{
    bool removed = false;
    const std::uint32_t index = CallCore([&] {
        const std::uint32_t at = m_data->ref->removeEffect(effect ? effect->effectRef().get() : nullptr);
        removed = true;
        return at;
    });
    // After a failed core call the row still has the effect, so no notification is sent and the
    // front keeps its hold.
    if (!removed)
        return index;
    // Posted while the row still holds the effect, so observers see it alive.
    Foundation::NotificationCenter::defaultCenter().postNotification(
        Foundation::Notification(kLoopEffectCloseUINotification, effect));
    release(m_effects, effect);
    return index;
}

// Only the core's order changes. m_effects needs no update because it does not record positions.
void LoopRow::moveEffect(const std::shared_ptr<LoopEffect>& effect, std::uint32_t index)
{
    CallCore([&] { m_data->ref->moveEffect(effect ? effect->effectRef().get() : nullptr, index); });
}

// Compares by component description, not by identity: a different effect object with a matching
// description also counts as contained. Null gives false.
bool LoopRow::containsEffect(const LoopEffect* effect) const
{
    if (!effect)
        return false;
    const ComponentDescription description = effect->componentDescription();
    return CallCore([&] { return m_data->ref->containsEffect(description); });
}

// Removes the effects and envelopes, then makes a fresh default envelope for each ID in
// kResetEnvelopes. The parameter list is kept, and the new envelopes attach to the parameters in
// it.
void LoopRow::resetState()
{
    makeDeferredParameters();
    // The count is taken once and index 0 removed each time, since the rest move down: three
    // effects take three removals at 0. Counting down also ends the loop when a removal fails.
    for (std::uint32_t n = numberOfEffects(); n > 0; --n)
        removeEffect(effectAtIndex(0));
    for (std::uint32_t n = numberOfEnvelopes(); n > 0; --n)
        removeEnvelope(envelopeAtIndex(0));
    // The list leaves out 14 to 18, so after a reset the speaker bias parameters have no envelope.
    // The others are appended in the order Volume, Pan, 9, 7, 10, 11, 12, 13, 8, matching the
    // order createSurroundPanEnvelopes builds.
    for (const std::uint32_t parameterID : kResetEnvelopes)
        appendEnvelope(makeEnvelope(parameterID));
}
