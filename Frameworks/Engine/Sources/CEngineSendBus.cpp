/*
 * Builds, moves and tears down the return track of a send bus; its creation goes through
 * createReturnTrack and its destruction through destroyReturnTrack, so m_mixer, m_track and
 * m_enabled change together. A resize of the output bus calls pullThePlug and then replug, with
 * the track settings kept in between. A deleted output bus calls outputBusIsGone and later
 * disableToOutputBus, which throws the kept settings away. m_disabledToOutputBus gates enable, and
 * enableIfConnected reads it afresh from the output bus.
 */
#include "CEngineSendBus.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngine.h"
#include "CEngineOutputBus.h"
#include "CException.h"
#include "MixerAPI.h"

namespace loop
{

namespace
{

constexpr UInt32 kAllReturnFeatures = 0xFF;
constexpr UInt32 kReturnFeaturesWithoutPan = 0xEF;

// Null both for an empty reference and for a track of another kind, so callers need one test for
// the two cases.
CEngineOutputBus* outputBusOf(const IEngineTrackBaseRef& bus)
{
    return dynamic_cast<CEngineOutputBus*>(bus.get());
}

} // namespace

CEngineSendBus::CEngineSendBus(
    CEngine* engine, const IEngineTrackBaseRef& outputBus, std::uint32_t numChannels)
    : CEngineTrackBase(engine, numChannels)
    , m_outputBus(outputBus)
{
    if (!engine)
        rurize::raiseNullPointer("m_engine");
    CEngineOutputBus* bus = outputBusOf(m_outputBus);
    // The return track needs a mixer even without a usable output bus, so the main output bus
    // lends its sub-mixer. m_outputBus stays as it was passed, and getOutputBus does not report
    // the main bus.
    if (!bus) {
        m_disabledToOutputBus = true;
        bus = outputBusOf(engine->getMainOutputBus());
    } else {
        m_disabledToOutputBus = !bus->isConnected();
    }
    if (bus)
        m_mixer = bus->getSubMixer();
    createReturnTrack(m_mixer, kAllReturnFeatures, m_disabledToOutputBus,
        "CEngineSendBus::CEngineSendBus: QZMixerCreateReturnTrack failed with %ld");
    UInt32 channels = 0;
    Float64 rate = 0.0;
    m_sampleRate = m_mixer && QZMixerGetMixFormat(m_mixer, &channels, &rate) == noErr ? rate : 0.0;
}

CEngineSendBus::~CEngineSendBus() noexcept(false)
{
    try {
        trackIsInvalid();
    } catch (const rurize::CException&) {
        // The return track's mixer refused; nothing more can be done for it here.
    }
    m_outputBus.reset();
}

void CEngineSendBus::createReturnTrack(
    QZMixer* mixer, UInt32 features, bool startDisabled, const char* failure)
{
    if (!mixer)
        rurize::raiseNullPointer("m_mixer");
    // A mixer as wide as a four- or eight-channel bus has no panner: the return track goes without.
    features = mixChecked(features, mixer);
    QZReturnTrack* made = nullptr;
    if (OSStatus status
        = QZMixerCreateReturnTrack(mixer, m_numChannels, startDisabled, features, nullptr, &made))
        raiseStatus(status, failure, long(status));
    // Set only once the mixer has made the track, so a refusal leaves the earlier mixer, track and
    // enabled state in place.
    m_mixer = mixer;
    m_track = reinterpret_cast<QZTrack*>(made);
    m_enabled = !startDisabled;
}

void CEngineSendBus::destroyReturnTrack(const char* failure)
{
    // Lets teardown run again after the track has gone, as when trackIsInvalid follows
    // outputBusIsGone.
    if (!m_mixer || !m_track)
        return;
    releaseRecorder();
    if (OSStatus status = QZMixerDestroyTrack(m_mixer, m_track))
        raiseStatus(status, failure, long(status));
    m_track = nullptr;
    m_meteredPanModule = nullptr;
}

void CEngineSendBus::trackIsInvalid()
{
    dropParameters();
    setMeteringEnabled(false);
    dropEffects();
    // The output bus is asked again for its sub-mixer, so the track is destroyed on the one in use
    // now. With no output bus, the mixer from the last creation stands.
    if (CEngineOutputBus* bus = outputBusOf(m_outputBus))
        m_mixer = bus->getSubMixer();
    destroyReturnTrack("CEngineSendBus::trackIsInvalid: QZMixerDestroyTrack failed with %ld");
}

void CEngineSendBus::setNumChannels(std::uint32_t /*channels*/)
{
    rurize::CParamException("CEngineSendBus::setNumChannels unimplemented.").raise();
}

void CEngineSendBus::enable(bool immediate, double frame)
{
    if (m_disabledToOutputBus)
        return;
    CEngineTrackBase::enable(immediate, frame);
}

void CEngineSendBus::enableIfConnected(bool immediate)
{
    // With no output bus the flag keeps its value, so a parked bus stays disabled.
    if (CEngineOutputBus* bus = outputBusOf(m_outputBus))
        m_disabledToOutputBus = !bus->isConnected();
    if (!m_disabledToOutputBus)
        CEngineTrackBase::enable(immediate, 0.0);
}

void CEngineSendBus::setPannerUIMode(std::uint32_t mode)
{
    CEngineOutputBus* bus = outputBusOf(m_outputBus);
    // The modulo places the bus inside its group of six channels: first output channel 8 gives 8 %
    // 6 = 2, then 2 / 2 = 1, hence '34st'.
    if (mode == '2chn' && bus && bus->getNumChannels() == 6) {
        static constexpr std::uint32_t pairs[] = { '12st', '34st', '56st' };
        mode = pairs[(bus->getFirstOutputChannel() % 6) / 2];
    }
    CEngineTrackBase::setPannerUIMode(mode);
}

void CEngineSendBus::attachInserts()
{
    if (!m_track)
        return;
    markInsertChain();
    rurize::CAutoMutex hold(m_insertLock);
    // Empty slots are skipped but still counted, so each insert is attached at its own index in
    // m_effects.
    for (std::size_t i = 0; i < m_effects.size(); ++i)
        if (m_effects[i])
            m_effects[i]->attachToTrack(m_track, std::uint32_t(i));
}

void CEngineSendBus::setTrackInputSampleRate(double rate)
{
    if (rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    // The inserts come off before the input format changes and go back on after it. A disabled bus
    // leaves them alone and changes the track's format only.
    if (!m_disabledToOutputBus)
        detachInserts();
    if (m_track)
        if (OSStatus status = QZTrackSetInputFormat(m_track, m_numChannels, rate))
            raiseStatus(status,
                "CEngineSendBus::setTrackInputSampleRate: QZTrackSetInputFormat failed with %ld",
                long(status));
    if (!m_disabledToOutputBus)
        attachInserts();
}

void CEngineSendBus::pullThePlug()
{
    // The settings have to be taken while the track still exists; replug puts them back on the new
    // one.
    keepTrackSettings();
    detachInserts();
    destroyReturnTrack("CEngineSendBus::disableToOutputBus: QZMixerDestroyTrack failed with %ld");
}

void CEngineSendBus::replug(const IEngineTrackBaseRef& outputBus)
{
    CEngineOutputBus* bus = outputBusOf(outputBus);
    if (!bus)
        return;
    // Only widths of 2 and 6 keep bit 0x10, the one bit in which the two masks differ.
    const UInt32 features
        = m_numChannels == 2 || m_numChannels == 6 ? kAllReturnFeatures : kReturnFeaturesWithoutPan;
    createReturnTrack(bus->getSubMixer(), features, true,
        "CEngineSendBus::disableToOutputBus: QZMixerCreateReturnTrack failed with %ld");
    attachInserts();
    restoreTrackSettings();
}

void CEngineSendBus::outputBusIsGone()
{
    if (m_track)
        pullThePlug();
    m_outputBus.reset();
    m_disabledToOutputBus = true;
}

void CEngineSendBus::disableToOutputBus(const IEngineTrackBaseRef& outputBus)
{
    // Works only on a bus already marked disabled. The flag stays set here and the new track
    // starts disabled, so sound needs a later enableIfConnected.
    if (!m_disabledToOutputBus)
        return;
    // Parked on another bus: the framework routes it again with its own settings.
    forgetKeptTrackSettings();
    detachInserts();
    dropParameters();
    setMeteringEnabled(false);
    dropEffects();
    destroyReturnTrack("CEngineSendBus::disableToOutputBus: QZMixerDestroyTrack failed with %ld");
    CEngineOutputBus* bus = outputBusOf(outputBus);
    if (!bus)
        return;
    m_outputBus = outputBus;
    createReturnTrack(bus->getSubMixer(), kAllReturnFeatures, true,
        "CEngineSendBus::disableToOutputBus: QZMixerCreateReturnTrack failed with %ld");
    UInt32 channels = 0;
    Float64 rate = 0.0;
    if (QZMixerGetMixFormat(m_mixer, &channels, &rate) == noErr)
        m_sampleRate = rate;
    attachInserts();
}

} // namespace loop
