/*
 * Runs one send of a track: a send module in the track's pre-level insert chain, attached to a
 * return track and driven through parameter objects. The pre/post switch and the two pre-fader
 * parameters are made together with the module; the others are made on first request and cached
 * under m_parameterLock. detachFromTrack saves the cached values and destroys the module, and
 * attachToTrack builds a new one, reconnects the destination and writes the values back.
 * ownerIsInvalid instead lets go of the module without destroying it.
 */
#include "CEngineSend.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngineLinkedParameter.h"
#include "CEngineParameter.h"
#include "CEngineSendBus.h"
#include "CEngineTrackBase.h"
#include "CException.h"
#include "CRecursiveMutex.h"
#include "IEngine.h"
#include "MixerAPI.h"
#include "PrePostFaderSendSwitchParameter.h"
#include "SendPreFaderLevelParameter.h"
#include "SendPreFaderMuteParameter.h"

namespace loop
{

namespace
{

constexpr int kGainKind = 1;
constexpr int kPanKind = 2;

// Gives null for a parameter of another type, so callers can pass the result on without testing it
// first.
CEngineLinkedParameter* linkedOf(const IEngineParameterRef& parameter)
{
    return dynamic_cast<CEngineLinkedParameter*>(parameter.get());
}

} // namespace

CEngineSend::CEngineSend(
    IEngineTrackBase* owner, QZTrack* track, const IEngineSendBusRef& destination, std::uint32_t index)
    : m_owner(owner)
    , m_track(track)
    , m_parameterLock(new rurize::CRecursiveMutex())
{
    if (m_track)
        if (OSStatus status = QZTrackGetPreLevelInserts(m_track, &m_chain))
            raiseStatus(status, "IEngineInsert::IEngineInsert: QZTrackGetPreLevelInserts failed with %ld",
                long(status));
    // The module has to exist before setDestination, which without one would only store the bus
    // and attach nothing.
    createModule(index);
    setDestination(destination);
}

CEngineSend::~CEngineSend() noexcept(false)
{
    // The module leaves the return track while m_destination still holds its reference to the bus.
    if (m_destination && m_module)
        QZSendModuleDetachFromReturnTrack(m_module);
    m_destination.reset();
    // The owner's list held a reference, so an owner still set here no longer lists this send.
    m_owner = nullptr;
    // Callers may still hold these objects, so they are detached before the module they refer to
    // is destroyed.
    releaseParameters();
    releaseDependents();
    m_savedValues.clear();
    if (m_module) {
        if (m_chain)
            QZModuleChainRemoveModule(m_chain, m_module);
        QZModuleDestroy(m_module);
    }
    m_module = nullptr;
}

void CEngineSend::createModule(std::uint32_t index)
{
    // Held until the module is installed and its dependents made: a fetch on another thread reads
    // both.
    rurize::CAutoMutex hold(m_parameterLock);
    IEngine* owning = engine();
    // The send's own track renders where the splitter does, in its strip's mixer: the engine's
    // mixer may be wider than the strip's bus, which leaves the send unable to install or unheard.
    auto* strip = dynamic_cast<CEngineTrackBase*>(m_owner);
    // A strip's own mixer comes first; the engine's mixer is used when the owner is not such a
    // strip or has no mixer.
    QZMixer* mixer = strip && strip->getQZMixer() ? strip->getQZMixer()
        : owning                                  ? owning->getMixer()
                                                  : nullptr;
    QZModule* made = nullptr;
    if (OSStatus status = QZModuleCreatePostFaderSendModule(mixer, false, &made))
        raiseStatus(status, "QZModuleCreatePostFaderSendModule failed with %ld", long(status));
    m_module = made;
    // Without a track there is no chain, and the module exists without being placed.
    if (m_chain)
        if (OSStatus status = QZModuleChainAddModuleAtIndex(m_chain, m_module, index))
            raiseStatus(status, "QZModuleChainAddModuleAtIndex failed with %ld", long(status));
    m_switch = new PrePostFaderSendSwitchParameter(m_module);

    QZParameter* preLevel = nullptr;
    if (OSStatus status = QZSendModuleGetPreFaderLevelParameter(m_module, &preLevel))
        raiseStatus(status, "QZSendModuleGetPreFaderLevelParameter failed with %ld", long(status));
    // The track's parameter 0 is handed to the pre-fader level, as its parameter 2 is to the
    // pre-fader mute below.
    const IEngineParameterRef trackLevel = m_owner ? m_owner->getParameterRef(0) : IEngineParameterRef();
    m_preFaderLevel = new SendPreFaderLevelParameter(preLevel, owning, linkedOf(trackLevel));

    QZParameter* preMute = nullptr;
    if (OSStatus status = QZSendModuleGetPreFaderLevelMuteParameter(m_module, &preMute))
        raiseStatus(status, "QZSendModuleGetPreFaderLevelMuteParameter failed with %ld", long(status));
    const IEngineParameterRef trackMute = m_owner ? m_owner->getParameterRef(2) : IEngineParameterRef();
    m_preFaderMute = new SendPreFaderMuteParameter(m_owner, preMute, owning, linkedOf(trackMute));
}

void CEngineSend::releaseDependents() noexcept
{
    // Each is detached before the reference is dropped, because a caller's copy would otherwise go
    // on using the module's parameter. Emptied references are skipped when this runs again.
    for (IEngineParameterRef* parameter : { &m_preFaderLevel, &m_preFaderMute, &m_switch }) {
        if (*parameter)
            (*parameter)->detach();
        parameter->reset();
    }
}

void CEngineSend::releaseParameters() noexcept
{
    // The mutex is recursive, which lets detachFromTrack call this while it already holds the
    // lock.
    rurize::CAutoMutex hold(m_parameterLock);
    // The cache may also hold the switch, which is left to releaseDependents so that it is not
    // detached twice.
    for (auto& [index, parameter] : m_parameters)
        if (parameter && parameter != m_switch)
            parameter->detach();
    m_parameters.clear();
}

AudioUnit CEngineSend::getAudioUnit()
{
    if (!m_module)
        return nullptr;
    AudioUnit unit = nullptr;
    if (OSStatus status = QZModuleGetAudioUnit(m_module, &unit))
        raiseStatus(status, "QZModuleGetAudioUnit failed with %ld", long(status));
    return unit;
}

double CEngineSend::beatsToFrames(double beats)
{
    IEngine* owning = engine();
    // While the engine is stopped every position gives 0.0, as do position 0 and a missing engine.
    if (!owning || beats == 0.0 || !owning->isPlaying())
        return 0.0;
    return owning->beatsToFrames(beats);
}

// ---- Parameters

IEngineParameterRef CEngineSend::getParameter(int index)
{
    // Held throughout: a fetch on another thread never sees the cache emptied or the module go.
    rurize::CAutoMutex hold(m_parameterLock);
    // These cases give an empty reference and no error; setMute and setMuteAtTime rely on that to
    // do nothing on a detached send.
    if (!m_module || m_detached || index < 0 || index > int(kParameterCount))
        return {};
    if (auto found = m_parameters.find(index); found != m_parameters.end() && found->second)
        return found->second;
    IEngineParameterRef made = makeParameter(index);
    // An empty result is not cached, so the next request tries again.
    if (made)
        m_parameters[index] = made;
    return made;
}

IEngineParameterRef CEngineSend::makeParameter(int index)
{
    // The switch already exists, made along with the module, so the cache and m_switch share one
    // object.
    if (index == kPrePostSwitch)
        return m_switch;
    QZParameter* parameter = nullptr;
    int kind = 0;
    if (index == kLevel) {
        if (OSStatus status = QZSendModuleGetLevelParameter(m_module, &parameter))
            raiseStatus(status, "QZSendModuleGetLevelParameter failed with %ld", long(status));
        kind = kGainKind;
    } else if (index == kMute) {
        if (OSStatus status = QZSendModuleGetMuteParameter(m_module, &parameter))
            raiseStatus(status, "QZSendModuleGetMuteParameter failed with %ld", long(status));
    } else {
        QZModule* pan = nullptr;
        if (OSStatus status = QZSendModuleGetPanModule(m_module, &pan))
            raiseStatus(status, "QZSendModuleGetPanModule failed with %ld", long(status));
        if (!pan)
            return {};
        // The switch takes an index here but has no slot in the pan module, so indexes above it
        // drop by one more. With the switch at s, index s - 1 gives s - 2 and index s + 1 gives s
        // - 1, and the numbering runs on without a gap.
        const UInt32 panIndex = UInt32(index < kPrePostSwitch ? index - 1 : index - 2);
        UInt32 count = 0;
        // A failed count or an index past the end means the parameter does not exist here, which
        // is an empty result; a failure to fetch one within the count raises.
        if (QZModuleCountParameters(pan, &count) != noErr || panIndex >= count)
            return {};
        if (OSStatus status = QZModuleGetIndexedParameter(pan, panIndex, &parameter))
            raiseStatus(status, "QZModuleGetIndexedParameter failed with %ld", long(status));
        // Pan parameters below the switch are shown as -100 to 100; those above it keep the mix
        // engine's values.
        kind = index < kPrePostSwitch ? kPanKind : 0;
    }
    if (!parameter)
        return {};
    return IEngineParameterRef(new CEngineParameter(parameter, engine(), kind));
}

void CEngineSend::setMute(bool muted)
{
    if (IEngineParameterRef mute = getParameter(kMute))
        mute->setCurrentValue(muted ? 1.0f : 0.0f);
}

void CEngineSend::setMuteAtTime(bool muted, double beats)
{
    if (IEngineParameterRef mute = getParameter(kMute))
        mute->postValueAtTime(muted ? 1.0f : 0.0f, beats);
}

// ---- Destination and attachment

void CEngineSend::setDestination(const IEngineSendBusRef& sendBus)
{
    // Without a module only the bus is remembered, and attachToTrack connects it later.
    if (m_module) {
        QZReturnTrack* current = nullptr;
        if (OSStatus status = QZSendModuleGetReturnTrack(m_module, &current))
            raiseStatus(status, "QZSendModuleGetReturnTrack failed with %ld", long(status));
        auto* bus = dynamic_cast<CEngineSendBus*>(sendBus.get());
        // A bus of any other type is handled like an empty one: a current attachment is undone.
        if (bus) {
            QZTrack* target = bus->getReturnTrack();
            // Setting the same destination again leaves the existing attachment untouched.
            if (reinterpret_cast<QZTrack*>(current) != target)
                if (OSStatus status = QZSendModuleAttachToReturnTrack(m_module, target))
                    raiseStatus(status, "QZSendModuleAttachToReturnTrack failed with %ld", long(status));
        } else if (current) {
            if (OSStatus status = QZSendModuleDetachFromReturnTrack(m_module))
                raiseStatus(status, "QZSendModuleDetachFromReturnTrack failed with %ld", long(status));
        }
    }
    // Reached only when the calls above succeeded, so a failure keeps the previous destination.
    m_destination = sendBus;
}

void CEngineSend::ownerIsInvalid()
{
    m_owner = nullptr;
    if (m_destination && m_module)
        QZSendModuleDetachFromReturnTrack(m_module);
    {
        rurize::CAutoMutex hold(m_parameterLock);
        // Changed under the lock so that a fetch on another thread finds either the module or
        // nothing. From here on getParameter returns empty, and the destructor skips removing and
        // destroying the module.
        m_module = nullptr;
    }
    m_destination.reset();
}

void CEngineSend::detachFromTrack()
{
    // A second call returns here, which keeps the values saved by the first.
    if (m_detached || !m_module)
        return;
    rurize::CAutoMutex hold(m_parameterLock);
    m_detached = true;
    m_savedValues.clear();
    // Has to happen before the release below, since a detached parameter no longer answers with
    // its value. Only parameters that were requested at some point are in the cache, so only those
    // are saved.
    for (auto& [index, parameter] : m_parameters)
        if (parameter)
            m_savedValues.emplace_back(index, parameter->getCurrentValue());
    // Runs before releaseDependents, because it compares the cached objects with m_switch, which
    // that call empties.
    releaseParameters();
    releaseDependents();
    if (m_destination)
        QZSendModuleDetachFromReturnTrack(m_module);
    if (m_chain)
        QZModuleChainRemoveModule(m_chain, m_module);
    QZModuleDestroy(m_module);
    // m_destination is kept, so that attachToTrack can connect the new module to the same bus.
    m_module = nullptr;
    m_track = nullptr;
}

void CEngineSend::attachToTrack(QZTrack* track, std::uint32_t index)
{
    // Works only after detachFromTrack; a send that is still attached is left as it is.
    if (!track || !m_detached)
        return;
    // Held throughout, as in detachFromTrack: a fetch sees the send detached or whole.
    rurize::CAutoMutex hold(m_parameterLock);
    // Cleared before the values are restored, because getParameter returns empty while it is set.
    m_detached = false;
    m_track = track;
    m_chain = nullptr;
    if (OSStatus status = QZTrackGetPreLevelInserts(m_track, &m_chain))
        raiseStatus(status, "QZTrackGetPreLevelInserts failed with %ld", long(status));
    createModule(index);
    setDestination(m_destination);
    // Each request makes a fresh object for the new module, since the cache was emptied on
    // detaching. An index the new module does not offer is skipped.
    for (const auto& [saved, value] : m_savedValues)
        if (IEngineParameterRef parameter = getParameter(saved))
            parameter->setCurrentValue(value);
}

} // namespace loop
