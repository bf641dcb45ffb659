/*
 * Creates, re-creates and tears down the mix-engine track behind a CEngineTrack, and adapts the
 * strip operations that depend on its output bus. A change of width or a lock of the enable state
 * keeps the settings, detaches the inserts, destroys the old track, creates a new one, attaches
 * the inserts and restores the settings, in that order. pullThePlug and replug are the two halves
 * of that sequence, and m_track is null between them. The feeder slot belongs to the CEngineTrack,
 * so it stays the same across mix-engine tracks.
 */
#include "CEngineTrack.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngine.h"
#include "CEngineLinkedParameter.h"
#include "CEngineOutputBus.h"
#include "CEngineParameter.h"
#include "CEngineTrackMuteParameter.h"
#include "CEngineTrackSoloParameter.h"
#include "CException.h"
#include "MixerAPI.h"

#include <CoreFoundation/RenderNotifications.h>

#include <AudioToolbox/AUGraph.h>
#include <AudioUnit/AudioUnit.h>

namespace loop
{

namespace
{

// 0xFF includes the pan stage bit 0x10 but not the surround bit 0x100, which is added separately.
// A width without panning gets 0xFF & ~0x10 = 0xEF, and with surround 0x1EF.
constexpr UInt32 kAllTrackFeatures = 0xFF;
constexpr UInt32 kPanStage = 0x10;
constexpr UInt32 kSurroundFeature = 0x100;
constexpr std::uint32_t kSmallestRecreatedWidth = 6;

} // namespace

CEngineTrack::CEngineTrack(CEngine* engine, const IEngineTrackBaseRef& outputBus, std::uint32_t numChannels,
    const TrackTempoState* tempoState)
    : CEngineTrackBase(engine, numChannels)
    , m_owner(engine)
    , m_feederLock(new rurize::CMutex())
    , m_cueLock(new rurize::CMutex())
    , m_outputBus(outputBus)
    , m_finishedOneShotSlot(cf::registerRenderNotification(CFSTR("Finished Previewing OneShot")))
{
    if (!engine)
        rurize::raiseNullPointer("engine");
    // The slot, the cue pool and the silent feeder are all set up before createTrack, which hands
    // the slot's address to the mix engine.
    m_feederSlot.host = this;
    if (tempoState)
        m_tempoState.set(tempoState->get());
    m_inputSampleRate = engine->getEngineSampleRate();
    {
        // The pool made ahead: the render thread retires entries into it and never frees one.
        CueMap seed;
        // A std::map gives out node handles only by extraction, so sixteen nodes are made in a
        // throwaway map and moved to the pool. The keys 0 to 15 serve only to keep the entries
        // distinct.
        for (int i = 0; i < 16; ++i)
            seed.emplace(double(i), CueEntry {});
        while (!seed.empty())
            m_cuePool.push_back(seed.extract(seed.begin()));
        reserveRetiredCueRoom();
    }
    m_feederSlot.current = getSilentFeeder();
    // No mix-engine track has the slot yet, so there is no reader this store would have to be
    // ordered against.
    m_feederSlot.playing.store(m_feederSlot.current.get(), std::memory_order_relaxed);

    UInt32 features = kAllTrackFeatures;
    CEngineOutputBus* bus = outputBusOf();
    // The pan stage goes if either side, the track or its bus, has a width that cannot be panned.
    if (!isPannable(numChannels) || (bus && !isPannable(bus->getNumChannels())))
        features &= ~kPanStage;
    features |= surroundBit();

    if (!bus) {
        // This flag is what lets disableToOutputBus pick the parked track up later; without it
        // that call returns at once.
        m_disabledToOutputBus = true;
        m_outputBus.reset();
        IEngineTrackBaseRef main = engine->getMainOutputBus();
        auto* mainBus = dynamic_cast<CEngineOutputBus*>(main.get());
        m_mixer = mainBus ? mainBus->getSubMixer() : nullptr;
        createTrack({ m_mixer, features, true, nullptr,
            "CEngineTrack::CEngineTrack: QZMixerCreateTrack failed with %ld" });
        return;
    }
    m_mixer = bus->getSubMixer();
    // Must be set before createTrack below, because startsDisabled() reads it. With no sends yet,
    // the flag alone decides whether the track starts disabled.
    m_disabledToOutputBus = !bus->isConnected();
    m_inputSampleRate = engine->getEngineSampleRate();
    createTrack({ m_mixer, mixChecked(features, m_mixer), startsDisabled(), nullptr,
        "CEngineTrack::CEngineTrack: QZMixerCreateTrack failed with %ld" });
    if (m_numChannels == 2)
        applyStereoPannerMode();
}

CEngineTrack::~CEngineTrack() noexcept(false)
{
    // Only a CException is swallowed. Anything else leaves the destructor, which noexcept(false)
    // permits, and skips the clean-up below.
    try {
        trackIsInvalid();
    } catch (const rurize::CException&) {
        // The references go below whatever the mix engine said.
    }
    // Comes after trackIsInvalid, whose work includes destroying the mix-engine track that pulls
    // from m_feederSlot.
    flushCues();
    releaseRetired();
    m_oneShotPreviewFeeder.reset();
    m_feederSlot.current.reset();
    m_feederSlot.next.reset();
    m_feederSlot.switchFrame = -1.0;
    m_cues.clear();
    m_cuePool.clear();
    m_feeders.clear();
    m_silentFeeder.reset();
    m_outputBus.reset();
}

// Null both for an empty reference and for a bus of another class; callers treat the two alike, as
// having no bus.
CEngineOutputBus* CEngineTrack::outputBusOf() const
{
    return dynamic_cast<CEngineOutputBus*>(m_outputBus.get());
}

UInt32 CEngineTrack::surroundBit() const
{
    return m_surround ? kSurroundFeature : 0;
}

void CEngineTrack::createTrack(const TrackCreation& creation)
{
    IFeederRef silent = getSilentFeeder();
    // No mix-engine track renders this slot now, so its hand-over scratch may be replaced.
    m_feederSlot.scratch.reserve(m_numChannels, FeederScratch::kMinimumFrames);
    QZTrack* track = nullptr;
    // The silent feeder only lends its callback. The context is the slot, so what the track plays
    // changes through the slot, without setting the track's input again.
    if (OSStatus status = QZMixerCreateTrack(creation.mixer, NewQZAudioSupplierUPP(silent->getSupplierProc()),
            &m_feederSlot, m_numChannels, m_inputSampleRate, creation.startDisabled, creation.features,
            creation.outputBus, &track))
        raiseStatus(status, creation.failure, long(status));
    m_track = track;
    m_enabled = !creation.startDisabled;
}

// The mixer is a parameter because trackIsInvalid may pass the bus's current sub-mixer instead of
// m_mixer. The recorder is released while the track still exists.
void CEngineTrack::destroyTrack(QZMixer* mixer, const char* failure)
{
    releaseRecorder();
    if (OSStatus status = QZMixerDestroyTrack(mixer, m_track))
        raiseStatus(status, failure, long(status));
    m_track = nullptr;
    // The metered module went with the track, so the pointer must not outlive it.
    m_meteredPanModule = nullptr;
}

void CEngineTrack::applyStereoPannerMode()
{
    setPannerUIMode('6chn');
    // Over a six-channel bus, setPannerUIMode turns this into the mode for the channel pair the
    // bus starts on.
    setPannerUIMode('2chn');
}

// ---- Re-creation

void CEngineTrack::setNumChannels(std::uint32_t channels)
{
    if (!m_track)
        return;
    // Requests for 2 or 4 become 6. A six-channel track therefore ends at the test below, while a
    // stereo track asked for 2 is re-created with six channels.
    channels = std::max(channels, kSmallestRecreatedWidth);
    if (channels == m_numChannels)
        return;
    // Taken while the old track and the old width are still in place; restoreTrackSettings applies
    // them to the new track at the end.
    keepTrackSettings();
    m_numChannels = channels;
    detachInserts();
    // A second reference keeps the bus alive through the re-creation, as m_mixer is its sub-mixer.
    const IEngineTrackBaseRef holdBus = m_outputBus;
    destroyTrack(m_mixer, "CEngineTrack::setNumChannels: QZMixerDestroyTrack failed with %ld");
    // The width is at least six here, so only exactly six keeps the pan stage; eight channels get
    // 0xEF plus the surround bit.
    const UInt32 features
        = (channels == 6 ? kAllTrackFeatures : kAllTrackFeatures & ~kPanStage) | surroundBit();
    createTrack({ m_mixer, mixChecked(features, m_mixer), startsDisabled(), nullptr,
        "CEngineTrack::setNumChannels: QZMixerCreateTrack failed with %ld" });
    attachInserts();
    restoreTrackSettings();
}

// Needs a live m_track, which disableToOutputBus and outputBusIsGone test before calling.
// m_outputBus and m_mixer keep their values, and the kept settings wait for replug.
void CEngineTrack::pullThePlug()
{
    keepTrackSettings();
    detachInserts();
    releaseRecorder();
    if (OSStatus status = QZMixerDestroyTrack(m_mixer, m_track))
        raiseStatus(status, "CEngineTrack::pullThePlug: QZMixerDestroyTrack failed with %ld", long(status));
    m_track = nullptr;
    m_meteredPanModule = nullptr;
}

void CEngineTrack::replug(const IEngineTrackBaseRef& outputBus)
{
    m_outputBus = outputBus;
    CEngineOutputBus* bus = outputBusOf();
    // Without a usable bus the track stays unplugged, with its settings still kept.
    if (!bus)
        return;
    // Width and mixer come from the new bus and must be set before the features are worked out and
    // the track is created.
    m_numChannels = bus->getNumChannels();
    m_mixer = bus->getSubMixer();
    const UInt32 features
        = (m_numChannels == 2 || m_numChannels == 6 ? kAllTrackFeatures : kAllTrackFeatures & ~kPanStage)
        | surroundBit();
    createTrack({ m_mixer, mixChecked(features, m_mixer), startsDisabled(), nullptr,
        "CEngineTrack::replug: QZMixerCreateTrack failed with %ld" });
    if (m_numChannels == 2)
        applyStereoPannerMode();
    attachInserts();
    restoreTrackSettings();
}

void CEngineTrack::disableToOutputBus(const IEngineTrackBaseRef& outputBus)
{
    if (!m_disabledToOutputBus)
        return;
    // pullThePlug keeps the settings as a side effect; they are dropped just below, and nothing is
    // restored at the end of this method.
    if (m_track)
        pullThePlug();
    // Parked on another bus: the framework routes it again with the row's own settings.
    forgetKeptTrackSettings();
    m_outputBus = outputBus;
    CEngineOutputBus* bus = outputBusOf();
    if (!bus)
        return;
    m_mixer = bus->getSubMixer();
    // A track with sends starts enabled even here, since its sends can be heard without the bus.
    // This is the rule of startsDisabled(), whose flag is known to be true at this point.
    createTrack({ m_mixer, kAllTrackFeatures | surroundBit(), m_sends.empty(), nullptr,
        "CEngineTrack::disableToOutputBus: QZMixerCreateTrack failed with %ld" });
    if (m_numChannels == 2)
        applyStereoPannerMode();
    attachInserts();
}

void CEngineTrack::outputBusIsGone()
{
    // The track is destroyed while m_outputBus still holds the bus behind m_mixer; resetting the
    // reference first could release that bus too early.
    if (m_track)
        pullThePlug();
    m_outputBus.reset();
    m_disabledToOutputBus = true;
}

void CEngineTrack::lockEnabled(bool locked)
{
    if (!locked)
        rurize::CParamException("CEngineTrack::lockEnabled Cannot unlock track enable once it's been locked.")
            .raise();
    keepTrackSettings();
    // The inserts' modules go with the old track's chain.
    detachInserts();
    // Uses the old m_mixer, so it has to precede the next assignment, which moves the track from
    // the bus's sub-mixer to the engine's own mixer.
    destroyTrack(m_mixer, "CEngineTrack::lockEnabled: QZMixerDestroyTrack failed with %ld");
    m_mixer = m_owner->getMixer();
    QZOutputBus* target = m_owner->getQZOutputBusFor(0, m_numChannels, false);
    m_inputSampleRate = m_owner->getEngineSampleRate();
    const UInt32 features
        = (m_numChannels == 2 || m_numChannels == 6 ? kAllTrackFeatures : kAllTrackFeatures & ~kPanStage)
        | surroundBit();
    createTrack({ m_mixer, features, false, target,
        "CEngineTrack::lockEnabled: QZMixerCreateTrack failed with %ld" });
    if (m_numChannels == 2)
        applyStereoPannerMode();
    // From here on outputBusOf() is null, so CEngineTrack::enable returns without effect, and
    // trackIsInvalid falls back to m_mixer, now the engine's mixer.
    m_outputBus.reset();
    attachInserts();
    CEngineTrackBase::lockEnabled(true);
    restoreTrackSettings();
}

// Works on the lists alone: sends are told their owner is gone, but no module is taken out of a
// chain, so it also suits detached inserts.
void CEngineTrack::dropInserts() noexcept
{
    dropEffects();
    rurize::CAutoMutex hold(m_insertLock);
    for (auto& send : m_sends)
        if (send)
            send->ownerIsInvalid();
    m_sends.clear();
    m_inserts.clear();
}

void CEngineTrack::trackIsInvalid()
{
    dropParameters();
    setMeteringEnabled(false);
    // Detached inserts (after pullThePlug) have no module, so deleting them one by one would
    // never empty the list: whatever a delete leaves behind is told its owner is gone instead.
    while (!m_sends.empty()) {
        // A list that did not shrink means the delete returned early, and repeating it would loop
        // forever.
        const std::size_t before = m_sends.size();
        deleteSend(m_sends.front());
        if (m_sends.size() == before)
            break;
    }
    while (!m_effects.empty()) {
        const std::size_t before = m_effects.size();
        deleteEffect(m_effects.front());
        if (m_effects.size() == before)
            break;
    }
    dropInserts();
    // Skipped after pullThePlug, which has already destroyed the track and set m_track to null.
    if (m_mixer && m_track) {
        CEngineOutputBus* bus = outputBusOf();
        QZMixer* mixer = bus ? bus->getSubMixer() : m_mixer;
        destroyTrack(mixer, "CEngineTrack::trackIsInvalid: QZMixerDestroyTrack failed with %ld");
    }
    m_track = nullptr;
}

// Keeps the same mix-engine track and only gives it a new input, with the inserts detached
// meanwhile. An unchanged rate does nothing.
void CEngineTrack::setTrackInputSampleRate(double rate)
{
    if (!m_track || rate == m_inputSampleRate)
        return;
    detachInserts();
    m_inputSampleRate = rate;
    IFeederRef silent = getSilentFeeder();
    if (OSStatus status = QZTrackSetInput(
            m_track, NewQZAudioSupplierUPP(silent->getSupplierProc()), &m_feederSlot, m_numChannels, rate))
        raiseStatus(status, "IEngineTrackBase::setTrackInputSampleRate: QZTrackSetInput failed with %ld",
            long(status));
    // Held to the end of the method, so attachInserts takes the insert locks inside this one.
    rurize::CAutoMutex hold(m_feederLock);
    for (auto& feeder : m_feeders)
        if (feeder)
            feeder->setSampleRate(rate);
    silent->setSampleRate(rate);
    attachInserts();
}

// ---- Replaced strip operations

void CEngineTrack::enable(bool immediate, double frame)
{
    CEngineOutputBus* bus = outputBusOf();
    if (!bus)
        return;
    // Read afresh on each call, so a bus connected since the track was created lets it be enabled
    // now.
    m_disabledToOutputBus = !bus->isConnected();
    if (m_disabledToOutputBus && m_sends.empty())
        return;
    CEngineTrackBase::enable(immediate, frame);
}

IEngineParameterRef CEngineTrack::getParameter(std::uint32_t kind)
{
    {
        rurize::CAutoMutex hold(m_parameterLock);
        // A stored but empty reference counts as missing, and the parameter is made again.
        if (auto found = m_parameters.find(kind); found != m_parameters.end() && found->second)
            return found->second;
    }
    if (!m_track)
        return {};
    IEngineParameterRef made;
    constexpr int kNone = 0, kGain = 1;
    switch (kind) {
    case 2:
    case 3: {
        const bool mute = kind == 2;
        QZParameter* parameter = nullptr;
        const OSStatus status = mute ? QZTrackGetMuteParameter(m_track, &parameter)
                                     : QZTrackGetSoloParameter(m_track, &parameter);
        if (status)
            raiseStatus(status,
                mute ? "QZTrackGetMuteParameter failed with %ld" : "QZTrackGetSoloParameter failed with %ld",
                long(status));
        // A mute parameter object stands even over no mix-engine parameter; a solo one does not.
        if (!mute && !parameter)
            return {};
        if (isPreviewTrack())
            made = new CEngineParameter(parameter, m_engine, kNone);
        else if (mute)
            made = new CEngineTrackMuteParameter(this, parameter, m_engine, kNone);
        else
            made = new CEngineTrackSoloParameter(this, parameter, m_engine, kNone);
        break;
    }
    case 0: {
        QZModule* level = nullptr;
        if (OSStatus status = QZTrackGetLevelModule(m_track, &level))
            raiseStatus(status, "QZTrackGetLevelModule failed with %ld", long(status));
        QZParameter* parameter = nullptr;
        if (level)
            if (OSStatus status = QZModuleGetIndexedParameter(level, 0, &parameter))
                raiseStatus(status, "QZModuleGetIndexedParameter failed with %ld", long(status));
        // Nothing is stored in this case, so a later call asks the mix engine again.
        if (!parameter)
            return {};
        made = new CEngineLinkedParameter(parameter, m_engine, kGain);
        break;
    }
    case 1:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        // These kinds exist only for a pannable width. The base class's result is returned
        // directly, so the store at the end is reached only by kinds 0, 2 and 3.
        if (!isPannable(getNumChannels()))
            return {};
        return CEngineTrackBase::getParameter(kind);
    default:
        return CEngineTrackBase::getParameter(kind);
    }
    rurize::CAutoMutex hold(m_parameterLock);
    m_parameters[kind] = made;
    return made;
}

void CEngineTrack::setPannerUIMode(std::uint32_t mode)
{
    CEngineOutputBus* bus = outputBusOf();
    if (mode == '2chn' && bus && bus->getNumChannels() == 6) {
        // The remainder finds the pair within a group of six: first channel 8 gives 2 and '34st',
        // 10 gives 4 and '56st', 6 gives 0 and '12st'. Other modes, and '2chn' over a bus of
        // another width, pass through unchanged.
        switch (bus->getFirstOutputChannel() % 6) {
        case 2:
        case 3:
            mode = '34st';
            break;
        case 4:
        case 5:
            mode = '56st';
            break;
        default:
            mode = '12st';
            break;
        }
    }
    CEngineTrackBase::setPannerUIMode(mode);
}

void CEngineTrack::setMute(float value, double time)
{
    // While the preview solo count is not zero, the mute value also drives solo: exactly 0 turns
    // the preview track's solo on, any other value turns it off.
    if (isPreviewTrack() && m_owner->getPreviewSoloCount() != 0)
        m_owner->setPreviewTrackSolo(value == 0.0f);
    CEngineTrackBase::setMute(value, time);
}

void CEngineTrack::setTempo(float tempo, double frame)
{
    m_tempoState.change([&](TrackTempo& state) {
        // A negative tempo means none is set yet, so the first value takes effect directly and
        // frame is ignored. From -1, a call with 120 stores 120; a following call with 90 at frame
        // 48000 leaves 120 in place and sets 90 and 48000 as pending, replacing any earlier
        // pending change.
        if (state.tempo >= 0.0f) {
            state.pendingTempo = tempo;
            state.pendingChangeFrame = frame;
        } else {
            state.tempo = tempo;
        }
    });
}

} // namespace loop
