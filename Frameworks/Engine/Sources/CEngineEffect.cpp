/*
 * Wraps one Audio Unit as a mixer module that sits in the pre-level insert chain of a track, and
 * carries its state over when the module has to be destroyed and made again. Construction and
 * attachToTrack both go through createModule; detachFromTrack captures preset and bypass before
 * the module goes, and restoreState puts them into the next one. Parameter objects are made on
 * demand and cached by index. The cache, and the module's creation and detachment, are guarded by
 * one recursive lock, so methods holding it can call others that take it. Methods that need a
 * module check for null first, since a detached effect has none.
 */
#include "CEngineEffect.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngine.h"
#include "CEngineOutputBus.h"
#include "CEngineParameter.h"
#include "CException.h"
#include "CRecursiveMutex.h"
#include "MixerAPI.h"

#include <AudioUnit/AudioUnit.h>

#include <algorithm>
#include <vector>

namespace loop
{

namespace
{

// The private properties of the maker's own units: the values pass through them unchanged here.
constexpr AudioUnitPropertyID kPrivateGetConverted = 45678;
// Written rather than read: resetPrivateProperty sets it to a UInt32 zero on element 0, while the
// other three are read with the caller's value already in the buffer.
constexpr AudioUnitPropertyID kPrivateReset = 45679;
constexpr AudioUnitPropertyID kPrivateConvert = 45680;
constexpr AudioUnitPropertyID kPrivateConvertODRA2 = 45681;

} // namespace

// Without a track no chain is looked up, and createModule then makes a standalone module with no
// host callbacks. A failing mixer call throws out of the constructor.
CEngineEffect::CEngineEffect(
    IEngineTrackBase* owner, QZTrack* track, const ComponentDescription* description, std::uint32_t index)
    : m_owner(owner)
    , m_track(track)
    , m_parameterLock(new rurize::CRecursiveMutex())
{
    if (m_track)
        if (OSStatus status = QZTrackGetPreLevelInserts(m_track, &m_chain))
            raiseStatus(status, "IEngineInsert::IEngineInsert: QZTrackGetPreLevelInserts failed with %ld",
                long(status));
    // An effect on an output bus that has no output channels starts detached: getParameter gives
    // empty references until attachToTrack clears the flag.
    auto* bus = dynamic_cast<CEngineOutputBus*>(owner);
    m_detached = bus && !bus->hasOutputChannels();
    if (description)
        m_description = *description;
    createModule(index, m_track != nullptr);
}

// Makes an effect with neither owner nor chain. engine() is null for it, getBypass answers false
// and setBypassAtTime changes nothing.
CEngineEffect::CEngineEffect(const ComponentDescription* description)
    : CEngineEffect(nullptr, nullptr, description, 0)
{
}

// Can throw, because removeParameterListener fetches the unit through getAudioUnit. After
// ownerIsInvalid or detachFromTrack the module is already null, so only the parameters and the
// saved state are left to release.
CEngineEffect::~CEngineEffect() noexcept(false)
{
    if (m_module && m_owner) {
        clearHostCallbacks();
        removeParameterListener();
    }
    // The owner's list held a reference, so an owner still set here no longer lists this effect:
    // only the module is left to take out of its chain.
    m_owner = nullptr;
    // Parameters are detached before the module is destroyed, since other holders may still have
    // references to them.
    releaseParameters();
    if (m_module) {
        if (m_chain)
            QZModuleChainRemoveModule(m_chain, m_module);
        QZModuleDestroy(m_module);
    }
    m_module = nullptr;
    releaseSavedState();
}

// ---- Module and chain

void CEngineEffect::createModule(std::uint32_t index, bool withChain)
{
    // Held until the module is installed and set up: a fetch on another thread would otherwise
    // read the module's unit and parameter list while the chain installs it.
    rurize::CAutoMutex hold(m_parameterLock);
    QZModule* made = nullptr;
    if (OSStatus status = QZModuleCreateFromAudioUnit(&m_description, &made)) {
        // A failed creation may still have handed back a module, which is destroyed here because
        // m_module never takes it over.
        if (made)
            QZModuleDestroy(made);
        m_module = nullptr;
        raiseStatus(status, "QZModuleCreateFromAudioUnit failed with %ld", long(status));
    }
    m_module = made;
    // The module stays usable on its own here; chain installation, host callbacks and the private
    // reset are for modules that go into a chain.
    if (!withChain || !m_chain)
        return;
    if (OSStatus status = QZModuleChainAddModuleAtIndex(m_chain, m_module, index))
        raiseStatus(status, "QZModuleChainAddModuleAtIndex failed with %ld", long(status));
    // The whole structure: the unit reads all four pointers.
    CEngine* hostEngine = dynamic_cast<CEngine*>(engine());
    // The cast gives null when there is no owner or its engine is not a CEngine, and the callbacks
    // then receive a null client pointer.
    const HostCallbackInfo callbacks { hostEngine, &CEngine::beatAndTempoCallback,
        &CEngine::musicalTimeLocationCallback, nullptr };
    if (OSStatus status = QZModuleSetAudioUnitProperty(m_module, kAudioUnitProperty_HostCallbacks,
            kAudioUnitScope_Global, 0, &callbacks, sizeof callbacks))
        raiseStatus(status, "QZModuleSetAudioUnitProperty failed with %ld", long(status));
    resetPrivateProperty();
}

// Overwrites the callbacks with an all-null structure, so that the unit no longer holds the engine
// pointer given to it in createModule. Needs a non-null m_module, which both callers check.
void CEngineEffect::clearHostCallbacks() noexcept
{
    const HostCallbackInfo none {};
    QZModuleSetAudioUnitProperty(
        m_module, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &none, sizeof none);
}

// Lets go of the module without removing it from the chain or destroying it, so the destructor
// will not touch it either. Callbacks and listener go first, because both need the module pointer
// that is cleared below.
void CEngineEffect::ownerIsInvalid()
{
    if (m_owner && m_module) {
        clearHostCallbacks();
        removeParameterListener();
    }
    rurize::CAutoMutex hold(m_parameterLock);
    m_owner = nullptr;
    m_module = nullptr;
}

IEngine* CEngineEffect::engine() const
{
    return m_owner ? m_owner->getEngine() : nullptr;
}

// Null means there is no module; a mixer failure throws instead. Callers that must not throw have
// to check or catch.
AudioUnit CEngineEffect::getAudioUnit()
{
    if (!m_module)
        return nullptr;
    AudioUnit unit = nullptr;
    if (OSStatus status = QZModuleGetAudioUnit(m_module, &unit))
        raiseStatus(status, "QZModuleGetAudioUnit failed with %ld", long(status));
    return unit;
}

void CEngineEffect::detachFromTrack()
{
    if (!m_module || m_detached)
        return;
    // Held throughout: a parameter fetched on another thread never sees the module going.
    rurize::CAutoMutex hold(m_parameterLock);
    m_detached = true;
    // The order matters: parameters let go while their module still exists, and the state is saved
    // while the module is still in the chain, because getBypass asks the chain for the flag.
    releaseParameters();
    saveState();
    if (m_chain)
        QZModuleChainRemoveModule(m_chain, m_module);
    QZModuleDestroy(m_module);
    m_module = nullptr;
    m_track = nullptr;
}

// Works only on a detached effect and does nothing otherwise. The new module starts with the
// unit's defaults, so the saved state, then the bypass, then the offline mode are applied again.
void CEngineEffect::attachToTrack(QZTrack* track, std::uint32_t index)
{
    if (!track || !m_detached)
        return;
    // Held throughout, as in detachFromTrack: a fetch sees the effect detached or whole.
    rurize::CAutoMutex hold(m_parameterLock);
    m_track = track;
    m_detached = false;
    // Cleared first, so that a failed lookup leaves null and createModule skips the installation
    // instead of using the former track's chain.
    m_chain = nullptr;
    QZTrackGetPreLevelInserts(m_track, &m_chain);
    createModule(index, true);
    restoreState();
    resetPrivateProperty();
    setOfflineRender(m_offlineRender);
}

// ---- State

void CEngineEffect::saveState()
{
    AudioUnit unit = getAudioUnit();
    // A state already held is kept, not overwritten; restoreState releases it after use, which
    // lets the next detach capture a fresh one.
    if (!unit || m_savedClassInfo)
        return;
    // Named as a user preset first, so the saved state carries no factory preset's number.
    const AUPreset preset { -1, CFSTR("preset") };
    UInt32 size = 0;
    Boolean writable = false;
    // Units that do not know PresentPreset get the older CurrentPreset property, which takes the
    // same AUPreset structure.
    const AudioUnitPropertyID presetProperty
        = AudioUnitGetPropertyInfo(
              unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &size, &writable)
            == noErr
        ? kAudioUnitProperty_PresentPreset
        : kAudioUnitProperty_CurrentPreset;
    QZModuleSetAudioUnitProperty(m_module, presetProperty, kAudioUnitScope_Global, 0, &preset, sizeof preset);
    // The unit hands over a reference that the caller owns. m_savedClassInfo keeps it until
    // releaseSavedState releases it.
    CFPropertyListRef info = nullptr;
    size = sizeof info;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size)
        == noErr)
        m_savedClassInfo = info;
    m_savedBypass = getBypass();
}

void CEngineEffect::restoreState()
{
    if (!m_savedClassInfo || !getAudioUnit())
        return;
    // The size of the reference itself: the unit refuses anything shorter.
    QZModuleSetAudioUnitProperty(m_module, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
        &m_savedClassInfo, sizeof(CFPropertyListRef));
    releaseSavedState();
    resetPrivateProperty();
    // Bypass belongs to the chain and not to the unit's class info, so it is set separately.
    setBypass(m_savedBypass);
}

void CEngineEffect::releaseSavedState() noexcept
{
    if (m_savedClassInfo)
        CFRelease(m_savedClassInfo);
    m_savedClassInfo = nullptr;
}

// ---- Parameters

std::uint32_t CEngineEffect::countParameters()
{
    rurize::CAutoMutex hold(m_parameterLock);
    UInt32 count = 0;
    if (!m_module || QZModuleCountParameters(m_module, &count) != noErr)
        return 0;
    return count;
}

// Returns an empty reference for a negative or too large index, a missing module or a detached
// effect; a mixer failure while fetching throws. Repeated calls for an index return the same
// object until releaseParameters clears the cache.
IEngineParameterRef CEngineEffect::getParameter(int index)
{
    rurize::CAutoMutex hold(m_parameterLock);
    if (!m_module || m_detached || index < 0)
        return {};
    // Cached indices are distinct and were valid when added, so the cache size serves as a lower
    // bound that saves a query. With 3 cached, index 2 passes at once, while index 7 asks the
    // module and passes if it reports 8 or more.
    std::size_t count = m_parameters.size();
    if (std::size_t(index) >= count) {
        UInt32 counted = 0;
        if (QZModuleCountParameters(m_module, &counted) == noErr)
            count = counted;
    }
    if (std::size_t(index) >= count)
        return {};
    if (auto found = m_parameters.find(index); found != m_parameters.end() && found->second)
        return found->second;
    QZParameter* parameter = nullptr;
    if (OSStatus status
        = QZModuleGetIndexedParameter(m_module, UInt32(parameterIDForIndex(index)), &parameter))
        raiseStatus(status, "QZModuleGetIndexedParameter failed with %ld", long(status));
    // Only units of kOwnManufacturer get a converter, chosen by the parameter's unit: linear gain
    // or pan. Anything else, including a unit left at 0, keeps kNoConverter.
    int converter = kNoConverter;
    if (m_description.componentManufacturer == kOwnManufacturer) {
        AudioUnitParameterUnit unit = 0;
        QZParameterGetRangeInfo(parameter, nullptr, nullptr, nullptr, &unit);
        if (unit == kAudioUnitParameterUnit_LinearGain)
            converter = kGainConverter;
        else if (unit == kAudioUnitParameterUnit_Pan)
            converter = kPanConverter;
    }
    IEngineParameterRef made(newParameter(parameter, converter));
    m_parameters[index] = made;
    return made;
}

CEngineParameter* CEngineEffect::newParameter(QZParameter* parameter, int converterKind)
{
    return new CEngineParameter(parameter, engine(), converterKind);
}

// Each object is told to detach before the map drops its reference, because a caller may keep it
// longer than the cache does.
void CEngineEffect::releaseParameters() noexcept
{
    rurize::CAutoMutex hold(m_parameterLock);
    for (auto& [index, parameter] : m_parameters)
        if (parameter)
            parameter->detach();
    m_parameters.clear();
}

// Registers the listener for the unit's global parameters, replacing any earlier listener. The
// same listener again is a no-op that keeps the first refcon, so remove it before registering it
// with another.
OSStatus CEngineEffect::addParameterListener(AUParameterListenerRef listener, void* refcon)
{
    if (listener && listener == m_listener)
        return 0;
    removeParameterListener();
    m_listener = listener;
    m_listenerRefcon = refcon;
    AudioUnit unit = getAudioUnit();
    if (!unit || !listener)
        return 0;
    UInt32 infoSize = 0;
    Boolean writable = false;
    OSStatus status = AudioUnitGetPropertyInfo(
        unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0, &infoSize, &writable);
    // Goes on only if the unit reports the structure size this code reads into. A size mismatch
    // alone returns noErr, so success does not prove that parameters were registered.
    if (status != noErr || infoSize != sizeof(AudioUnitParameterInfo))
        return status;
    const std::uint32_t count = countParameters();
    std::vector<AudioUnitParameterID> ids(count);
    UInt32 listSize = UInt32(ids.size() * sizeof(AudioUnitParameterID));
    status = AudioUnitGetProperty(
        unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &listSize);
    if (status != noErr)
        return status;
    // The unit may fill less than the mixer's count allowed for. With room for 10 IDs of 4 bytes,
    // a returned size of 32 leaves 8; the rest would be zeros taken for real IDs.
    ids.resize(std::min<std::size_t>(ids.size(), listSize / sizeof(AudioUnitParameterID)));
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info {};
        UInt32 size = sizeof info;
        status = AudioUnitGetProperty(
            unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &size);
        // One parameter without info does not stop the others. The status is overwritten on each
        // pass, so the caller gets that of the last parameter.
        if (status != noErr)
            continue;
        const AudioUnitParameter parameter { unit, id, kAudioUnitScope_Global, 0 };
        status = AUListenerAddParameter(listener, refcon, &parameter);
        // With this flag the caller owns the name string, which would otherwise leak once per
        // parameter.
        if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) && info.cfNameString)
            CFRelease(info.cfNameString);
    }
    return status;
}

// Must run while the module exists, since the registrations are undone per parameter with the same
// listener and refcon that made them. Without a module it only forgets the listener.
OSStatus CEngineEffect::removeParameterListener()
{
    if (!m_listener)
        return 0;
    OSStatus status = 0;
    if (AudioUnit unit = m_module ? getAudioUnit() : nullptr) {
        const std::uint32_t count = countParameters();
        std::vector<AudioUnitParameterID> ids(count);
        UInt32 listSize = UInt32(ids.size() * sizeof(AudioUnitParameterID));
        if (AudioUnitGetProperty(
                unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &listSize)
            == noErr) {
            ids.resize(std::min<std::size_t>(ids.size(), listSize / sizeof(AudioUnitParameterID)));
            for (AudioUnitParameterID id : ids) {
                const AudioUnitParameter parameter { unit, id, kAudioUnitScope_Global, 0 };
                status = AUListenerRemoveParameter(m_listener, m_listenerRefcon, &parameter);
            }
        }
    }
    m_listener = nullptr;
    m_listenerRefcon = nullptr;
    return status;
}

// ---- Timing, bypass, tail and latency

double CEngineEffect::beatsToFrames(double beats)
{
    IEngine* owning = engine();
    if (!owning || beats == 0.0 || !owning->isPlaying())
        return 0.0;
    return owning->beatsToFrames(beats);
}

void CEngineEffect::setBypassAtTime(bool bypass, double beats)
{
    if (!m_module)
        return;
    double frames = 0.0;
    // A failed time conversion must not lose the bypass change, so it goes ahead with frame 0.
    try {
        frames = beatsToFrames(beats);
    } catch (const rurize::CException&) {
        frames = 0.0;
    }
    if (m_chain)
        if (OSStatus status = QZModuleChainSetBypassForModule(m_chain, m_module, bypass, frames))
            raiseStatus(status, "QZModuleChainSetBypassForModule failed with %ld", long(status));
}

bool CEngineEffect::getBypass()
{
    if (!m_module || !m_chain)
        return false;
    Boolean bypassed = false;
    if (OSStatus status = QZModuleChainGetBypassForModule(m_chain, m_module, &bypassed))
        raiseStatus(status, "QZModuleChainGetBypassForModule failed with %ld", long(status));
    return bypassed;
}

// A bypassed chain or effect counts as having no tail, and so does a unit without the property.
// Other errors throw, and long or endless tails are capped at kMaxTailSeconds.
double CEngineEffect::getTailTime(bool /*flag*/)
{
    if (!m_module)
        return 0.0;
    if (m_chain) {
        Boolean chainBypassed = false;
        QZModuleChainGetBypassForChain(m_chain, &chainBypassed);
        if (chainBypassed || getBypass())
            return 0.0;
    }
    Float64 seconds = 0.0;
    UInt32 size = sizeof seconds;
    const OSStatus status = QZModuleGetAudioUnitProperty(
        m_module, kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &seconds, &size);
    if (status == kAudioUnitErr_InvalidProperty)
        return 0.0;
    if (status != noErr)
        raiseStatus(status, "QZModuleGetAudioUnitProperty failed with %ld", long(status));
    return std::min(seconds, kMaxTailSeconds);
}

// Unlike the tail, the latency is reported even when the effect is bypassed. A unit without the
// property or with a negative value counts as 0.
double CEngineEffect::getLatency()
{
    if (!m_module)
        return 0.0;
    Float64 seconds = 0.0;
    UInt32 size = sizeof seconds;
    const OSStatus status = QZModuleGetAudioUnitProperty(
        m_module, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &seconds, &size);
    if (status == kAudioUnitErr_InvalidProperty)
        return 0.0;
    if (status != noErr)
        raiseStatus(status, "QZModuleGetAudioUnitProperty failed with %ld", long(status));
    return seconds < 0.0 ? 0.0 : seconds;
}

OSStatus CEngineEffect::setAudioUnitProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    if (!m_module)
        return paramErr;
    return QZModuleSetAudioUnitProperty(m_module, id, scope, element, data, size);
}

// Units that lack the property, or do not offer it as a writable UInt32, are left alone without an
// error.
void CEngineEffect::setOfflineRender(bool offline)
{
    if (!m_module)
        return;
    UInt32 size = 0;
    Boolean writable = false;
    const OSStatus status = QZModuleGetAudioUnitPropertyInfo(
        m_module, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, &size, &writable);
    if (status == kAudioUnitErr_InvalidProperty)
        return;
    if (status != noErr)
        raiseStatus(status, "QZModuleGetAudioUnitPropertyInfo failed with %ld", long(status));
    if (!writable || size != sizeof(UInt32))
        return;
    const UInt32 value = offline ? 1 : 0;
    if (OSStatus set = QZModuleSetAudioUnitProperty(
            m_module, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, &value, sizeof value))
        raiseStatus(set, "QZModuleSetAudioUnitProperty failed with %ld", long(set));
    // Remembered only once the unit accepted it; attachToTrack hands this value to the next
    // module.
    m_offlineRender = offline;
}

// ---- Resets and the maker's private properties

bool CEngineEffect::isPrivateUnit()
{
    // The manufacturer is compared first, so for other makers' units getAudioUnit, which can
    // throw, is not called.
    return m_description.componentManufacturer == kPrivateManufacturer && m_module && getAudioUnit();
}

void CEngineEffect::resetPrivateProperty()
{
    if (!isPrivateUnit())
        return;
    const UInt32 zero = 0;
    QZModuleSetAudioUnitProperty(m_module, kPrivateReset, kAudioUnitScope_Global, 0, &zero, sizeof zero);
}

void CEngineEffect::reset()
{
    if (!m_module)
        return;
    AudioUnit unit = nullptr;
    // A failure to reach the unit throws here, before the manufacturer decides whether the module
    // is reset.
    if (OSStatus status = QZModuleGetAudioUnit(m_module, &unit))
        raiseStatus(status, "QZModuleGetAudioUnit failed with %ld", long(status));
    if (m_description.componentManufacturer != kNeverResetManufacturer)
        QZModuleReset(m_module, kAudioUnitScope_Global, 0);
}

// A property read that also carries input: the unit finds the value in the buffer and may replace
// it. If it writes nothing, the caller gets its own value back.
float CEngineEffect::passThroughPrivateProperty(AudioUnitPropertyID id, AudioUnitElement element, float value)
{
    Float32 passed = value; // in and out
    UInt32 size = sizeof passed;
    QZModuleGetAudioUnitProperty(m_module, id, kAudioUnitScope_Global, element, &passed, &size);
    return passed;
}

// Goes through getParameter, so it may create and cache the parameter and gives 0 when there is
// none. The element passed on is the index, not the parameter's ID.
float CEngineEffect::getConvertedParameterValue(int index)
{
    IEngineParameterRef parameter = getParameter(index);
    if (!parameter)
        return 0.0f;
    const float value = parameter->getCurrentValue();
    return isPrivateUnit() ? passThroughPrivateProperty(kPrivateGetConverted, AudioUnitElement(index), value)
                           : value;
}

float CEngineEffect::convertParameterValue(int index, float value)
{
    return isPrivateUnit() ? passThroughPrivateProperty(kPrivateConvert, AudioUnitElement(index), value)
                           : value;
}

float CEngineEffect::convertODRA2ParameterValue(int index, float value)
{
    return isPrivateUnit() ? passThroughPrivateProperty(kPrivateConvertODRA2, AudioUnitElement(index), value)
                           : value;
}

} // namespace loop
