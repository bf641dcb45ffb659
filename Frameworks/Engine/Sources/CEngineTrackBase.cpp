/*
 * Runs one mixer strip on top of a QZTrack: switching it on and off, metering, parameters, panner
 * mode, the insert chain and an optional recorder. The list m_effects mirrors the track's
 * pre-level module chain entry for entry, so edits save the effects' states, change both sides,
 * restore the states and then compare the two. Changes to the chain's surround and stereo marks
 * detach the inserts and attach them again, which also empties the parameter cache. When the track
 * is replaced, keepTrackSettings has to run while the old track is still in place and
 * restoreTrackSettings once the new one is. QZ calls that fail are mostly turned into raised
 * exceptions, while the copying of settings skips what it can't read or write.
 */
#include "CEngineTrackBase.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngine.h"
#include "CEngineEffect.h"
#include "CEngineParameter.h"
#include "CEngineRecorder.h"
#include "CEngineTrackBypassParameter.h"
#include "CEngineTrackMuteParameter.h"
#include "CEngineTrackSoloParameter.h"
#include "CException.h"
#include "CRecursiveMutex.h"
#include "CTransportSuspension.h"
#include "EngineDecibels.h"
#include "MixerAPI.h"

#include <AudioToolbox/AUGraph.h>
#include <AudioUnit/AudioUnit.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace loop
{

namespace
{

// Level reported for each requested channel while metering is off or no pan module is being
// metered.
constexpr float kMeterFloorDB = -96.0f;
// Fade of a non-immediate enable: curve 1 over 50 frames.
constexpr UInt32 kEnableFadeCurve = 1;
constexpr UInt32 kEnableFadeFrames = 50;

// A switch arrives as a float, and anything but zero is on: 0.5 and -1 are on, 0.0 and -0.0 are
// off.
bool isOn(float value)
{
    return value != 0.0f; // NaN counts as on
}

} // namespace

// A null engine is accepted and leaves the mixer null too, which is why methods here test m_engine
// before using it. Of the three locks, m_parameterLock covers the parameter cache, m_insertLock
// the effect list and m_enableLock the mute switch.
CEngineTrackBase::CEngineTrackBase(IEngine* engine, std::uint32_t numChannels)
    : m_engine(engine)
    , m_mixer(engine ? engine->getMixer() : nullptr)
    , m_numChannels(numChannels)
    , m_parameterLock(new rurize::CMutex())
    , m_insertLock(new rurize::CRecursiveMutex())
    , m_enableLock(new rurize::CMutex())
{
    updateTailTime(false);
}

// Callers may still hold references to the recorder, effects and parameters handed out earlier.
// Each is told here that its owner is going, so that it does not go on relying on a strip that no
// longer exists.
CEngineTrackBase::~CEngineTrackBase() noexcept(false)
{
    releaseRecorder();
    dropEffects();
    dropParameters();
}

void CEngineTrackBase::dropEffects() noexcept
{
    rurize::CAutoMutex hold(m_insertLock);
    for (auto& insert : m_effects)
        if (IEngineEffect* effect = effectOf(insert))
            effect->ownerIsInvalid();
    m_effects.clear();
}

// Detaches each cached parameter before letting it go, unlike detachInserts, which merely empties
// the cache. A reference held elsewhere therefore outlives this call but is cut off from the
// strip.
void CEngineTrackBase::dropParameters() noexcept
{
    rurize::CAutoMutex hold(m_parameterLock);
    for (auto& [kind, parameter] : m_parameters)
        if (parameter)
            parameter->detach();
    m_parameters.clear();
}

void CEngineTrackBase::setTrackSwitchValue(QZParameter* parameter, float value)
{
    if (OSStatus status = QZParameterSetCurrentValue(parameter, value))
        raiseStatus(status, "QZParameterSetCurrentValue failed with %ld", long(status));
}

// ---- Enable and disable

void CEngineTrackBase::enable(bool immediate, double frame)
{
    if (!m_track)
        return;
    const OSStatus status = immediate ? QZTrackEnable(m_track, frame, 0, 0)
                                      : QZTrackEnable(m_track, frame, kEnableFadeCurve, kEnableFadeFrames);
    if (status)
        raiseStatus(status, "QZTrackEnable failed with %ld", long(status));
    m_enabled = true;
}

// The frame is stored before the track is looked at, so isAudibleAt and getDisableTime know it
// even when there is no track to disable. While the strip is locked on, the request is dropped
// whole and the stored frame stays as it was.
void CEngineTrackBase::disable(double frame)
{
    if (m_enableLocked)
        return;
    m_disableFrame = frame;
    if (!m_track)
        return;
    if (OSStatus status = QZTrackDisable(m_track, frame, 0, 0))
        raiseStatus(status, "QZTrackDisable failed with %ld", long(status));
    m_enabled = false;
}

// A strip that is already marked disabled still counts as audible up to the frame at which the
// disable takes effect. With m_disableFrame at 48000, frame 47999 gives true and 48000 gives
// false.
bool CEngineTrackBase::isAudibleAt(double beats)
{
    if (m_enabled)
        return true;
    if (!m_engine)
        return false;
    double frame = 0.0;
    // The value -1.0 stands for the current position. A CEngine gives that directly in frames;
    // another IEngine is asked for its playhead in beats, which is then converted.
    if (beats != -1.0)
        frame = m_engine->beatsToFrames(beats);
    else if (auto* engine = dynamic_cast<CEngine*>(m_engine))
        frame = engine->getPositionFrames();
    else
        frame = m_engine->beatsToFrames(m_engine->getPlayheadLocation());
    return frame < m_disableFrame;
}

double CEngineTrackBase::getDisableTime()
{
    return m_engine ? m_engine->framesToBeats(m_disableFrame, nullptr) : 0.0;
}

// Locking also switches a disabled strip on at once. From then until it is unlocked, disable and
// setMute return without effect, and unlocking by itself changes nothing about the enabled state.
void CEngineTrackBase::lockEnabled(bool locked)
{
    m_enableLocked = locked;
    if (locked && !m_enabled)
        enable(true, 0.0);
}

void CEngineTrackBase::setMute(float value, double /*time*/)
{
    if (m_enableLocked)
        return;
    // Held across both the comparison and the switch, so two callers can't both see the old state
    // and act on it. Where the insert lock is needed too, it is taken second; other code that
    // needs both should keep that order.
    rurize::CAutoMutex hold(m_enableLock);
    const bool muted = isOn(value);
    if (muted == m_muted)
        return;
    if (muted) {
        m_muted = true;
        // Frame 0.0 makes the mute count from the start: isAudibleAt then finds no position at or
        // after zero that lies before the disable frame.
        disable(0.0);
        rurize::CAutoMutex inserts(m_insertLock);
        // Resetting the audio units clears what delays and reverbs still hold, so that old sound
        // does not ring out when the strip is unmuted.
        for (auto& insert : m_effects)
            if (IEngineEffect* effect = effectOf(insert))
                if (AudioUnit unit = effect->getAudioUnit())
                    AudioUnitReset(unit, kAudioUnitScope_Global, 0);
    } else {
        m_muted = false;
        // A strip that was disabled automatically stays off after an unmute; just the mute state
        // is cleared.
        if (!m_autoDisabled)
            enable(true, 0.0);
    }
}

// ---- Metering

void CEngineTrackBase::setMeteringEnabled(bool on)
{
    if (on == m_meteringEnabled)
        return;
    m_meteringEnabled = on;
    // Without a track there is nothing to meter, so a request to switch on is taken back. The
    // remembered module is forgotten without a disable call, because it belonged to a track that
    // is no longer here.
    if (!m_track) {
        m_meteringEnabled = false;
        m_meteredPanModule = nullptr;
        return;
    }
    if (on) {
        QZModule* pan = m_meteredPanModule;
        if (!pan)
            if (OSStatus status = QZTrackGetPanModule(m_track, &pan))
                raiseStatus(status, "QZTrackGetPanModule failed with %ld", long(status));
        // With no pan module the flag stays on but m_meteredPanModule stays null, and
        // meterLevelsAtFloor then reports the floor.
        if (!pan)
            return;
        if (OSStatus status = QZModuleEnablePeakMetering(pan))
            raiseStatus(status, "QZModuleEnablePeakMetering bailed");
        // Remembered only after the enable call succeeded, so a non-null pointer means this
        // module's metering has been switched on and has to be switched off again.
        m_meteredPanModule = pan;
    } else if (m_meteredPanModule) {
        if (OSStatus status = QZModuleDisablePeakMetering(m_meteredPanModule))
            raiseStatus(status, "QZModuleDisablePeakMetering bailed");
        m_meteredPanModule = nullptr;
    }
}

// Checks the arguments for getMeterLevels and settles the case with nothing to measure. True means
// the array has been filled with the floor and the caller is done; false means real peaks must be
// read.
bool CEngineTrackBase::meterLevelsAtFloor(std::uint32_t* count, float* levels) const
{
    if (!levels)
        rurize::CNullPointerException("Error: outMeterLevelArray is null!").raise();
    if (!count || *count < 1)
        rurize::CParamException("CEngineTrack::getMeterLevels num meters to fill < 1???").raise();
    if (m_meteringEnabled && m_meteredPanModule)
        return false;
    std::fill_n(levels, *count, kMeterFloorDB);
    return true;
}

void CEngineTrackBase::getMeterLevels(std::uint32_t* count, float* levels)
{
    if (meterLevelsAtFloor(count, levels))
        return;
    UInt32 read = *count;
    const OSStatus status = QZModuleGetPeakValues(m_meteredPanModule, &read, levels);
    // The count is both input and output: the caller's capacity going in, the number of levels
    // delivered coming out. Asking for 8 and getting 2 sets it to 2, and the last six entries are
    // not converted.
    if (read < *count)
        *count = read;
    // The peaks arrive as linear values and are converted in place. After a failed read the array
    // is left unconverted, as it may not hold peaks at all.
    if (status == 0)
        for (std::uint32_t i = 0; i < *count; ++i)
            levels[i] = LinearToDB(levels[i]);
}

// ---- Parameters

IEngineParameterRef CEngineTrackBase::getParameterRef(std::uint32_t kind)
{
    if (kind >= kNumParameters)
        return {};
    return getParameter(kind);
}

// Returns the parameter for a kind, making it on first use and caching it. An empty reference
// means there is no track, the kind is out of range, or the module or parameter behind it does not
// exist.
IEngineParameterRef CEngineTrackBase::getParameter(std::uint32_t kind)
{
    if (!m_track || kind >= kNumParameters)
        return {};
    // While a bounce runs, the panner that shapes what is recorded is the recorder's: the strip's
    // own, or else the engine's.
    const bool pannerIndex = kind == 1 || kind >= 5;
    // This comes before the cache lookup on purpose: a panner parameter cached before the bounce
    // would otherwise be returned and would steer the strip's panner instead of the recorder's.
    // With no recorder to be found, the strip's own panner answers below.
    if (pannerIndex && m_engine && m_engine->isOfflineOrReWire()) {
        IEngineRecorderRef recorder = m_recorder;
        if (!recorder && m_engine->hasEngineRecorder())
            recorder = m_engine->getEngineRecorder(nullptr, nullptr, nullptr);
        if (recorder)
            return recorder->getPannerParameter(int(kind));
    }
    {
        // The lock covers the lookup alone and is released before the QZ calls that make a new
        // parameter.
        rurize::CAutoMutex hold(m_parameterLock);
        if (auto found = m_parameters.find(kind); found != m_parameters.end() && found->second)
            return found->second;
    }
    IEngineParameterRef made;
    // Shared by the kinds that live in a module: getModule picks the level or pan module, and
    // index the parameter inside it. QZ errors raise, while a missing module or parameter yields
    // an empty reference.
    auto moduleParameter = [&](OSStatus (*getModule)(QZTrack*, QZModule**), const char* failure, UInt32 index,
                               int converter) -> IEngineParameterRef {
        QZModule* module = nullptr;
        if (OSStatus status = getModule(m_track, &module))
            raiseStatus(status, "%s failed with %ld", failure, long(status));
        if (!module)
            return {};
        QZParameter* parameter = nullptr;
        if (OSStatus status = QZModuleGetIndexedParameter(module, index, &parameter))
            raiseStatus(status, "QZModuleGetIndexedParameter failed with %ld", long(status));
        if (!parameter)
            return {};
        return IEngineParameterRef(new CEngineParameter(parameter, m_engine, converter));
    };
    constexpr int kGain = 1, kPan = 2, kNone = 0;
    switch (kind) {
    case 0:
        made = moduleParameter(QZTrackGetLevelModule, "QZTrackGetLevelModule", 0, kGain);
        break;
    case 1:
        made = moduleParameter(QZTrackGetPanModule, "QZTrackGetPanModule", 0, kPan);
        break;
    case 2:
    case 3: {
        // Mute and solo are asked from the track itself rather than from a module, and their
        // wrappers also receive this strip.
        QZParameter* parameter = nullptr;
        const OSStatus status = kind == 2 ? QZTrackGetMuteParameter(m_track, &parameter)
                                          : QZTrackGetSoloParameter(m_track, &parameter);
        if (status)
            raiseStatus(status,
                kind == 2 ? "QZTrackGetMuteParameter failed with %ld"
                          : "QZTrackGetSoloParameter failed with %ld",
                long(status));
        if (kind == 2)
            made = new CEngineTrackMuteParameter(this, parameter, m_engine, kNone);
        else
            made = new CEngineTrackSoloParameter(this, parameter, m_engine, kNone);
        break;
    }
    case 4:
        // Bypass has no QZParameter behind it, so the wrapper gets just the strip and the engine.
        made = new CEngineTrackBypassParameter(this, m_engine);
        break;
    case 5:
    case 6:
        // Kind 1 already uses index 0 of the pan module, so the further panner kinds continue from
        // index 1: kind 5 is index 1, kind 6 is index 2 and kind 15 is index 11. The two cases
        // here differ from the later ones in their converter alone.
        made = moduleParameter(QZTrackGetPanModule, "QZTrackGetPanModule", kind - 4, kPan);
        break;
    case 7:
    case 8:
    case 9:
    case 10:
        made = moduleParameter(QZTrackGetPanModule, "QZTrackGetPanModule", kind - 4, kNone);
        break;
    default: // 11 to 15
        made = moduleParameter(QZTrackGetPanModule, "QZTrackGetPanModule", kind - 4, kNone);
        break;
    }
    // An empty result is not cached, so a later call tries again.
    if (made) {
        rurize::CAutoMutex hold(m_parameterLock);
        m_parameters[kind] = made;
    }
    return made;
}

// ---- Settings kept across a new track

CEngineTrackBase::TrackSettings CEngineTrackBase::readTrackSettings()
{
    // Each setting is read on its own, and one that can't be read stays empty instead of raising.
    // applyTrackSettings then leaves the new track's value for it alone.
    TrackSettings settings;
    if (!m_track)
        return settings;
    auto read = [](QZParameter* parameter) -> std::optional<Float32> {
        Float32 value = 0.0f;
        if (!parameter || QZParameterGetCurrentValue(parameter, &value) != noErr)
            return std::nullopt;
        return value;
    };
    QZModule* level = nullptr;
    QZParameter* parameter = nullptr;
    if (QZTrackGetLevelModule(m_track, &level) == noErr && level
        && QZModuleGetIndexedParameter(level, 0, &parameter) == noErr)
        settings.level = read(parameter);
    if (QZTrackGetMuteParameter(m_track, &parameter) == noErr)
        settings.mute = read(parameter);
    if (QZTrackGetSoloParameter(m_track, &parameter) == noErr)
        settings.solo = read(parameter);
    QZModuleChain* chain = nullptr;
    Boolean bypassed = false;
    if (QZTrackGetPreLevelInserts(m_track, &chain) == noErr && chain
        && QZModuleChainGetBypassForChain(chain, &bypassed) == noErr)
        settings.bypassed = bypassed != 0;
    QZModule* pan = nullptr;
    UInt32 count = 0;
    if (QZTrackGetPanModule(m_track, &pan) == noErr && pan && QZModuleCountParameters(pan, &count) == noErr) {
        for (UInt32 index = 0; index < count; ++index) {
            std::optional<Float32> value;
            if (QZModuleGetIndexedParameter(pan, index, &parameter) == noErr)
                value = read(parameter);
            if (!value) {
                settings.pan.clear(); // all of them or none: a gap would shift the rest
                break;
            }
            settings.pan.push_back(*value);
        }
    }
    return settings;
}

// Writes what readTrackSettings managed to read and skips empty values. Panning is optional
// because kept pan values suit a new track only if the strip has the same channel count and place.
void CEngineTrackBase::applyTrackSettings(const TrackSettings& settings, bool withPan)
{
    if (!m_track)
        return;
    // As a parameter sets them: a value the mix engine refuses stays at the new track's own.
    auto write = [](QZParameter* parameter, const std::optional<Float32>& value) {
        if (parameter && value)
            QZParameterSetCurrentValue(parameter, *value);
    };
    QZModule* level = nullptr;
    QZParameter* parameter = nullptr;
    if (settings.level && QZTrackGetLevelModule(m_track, &level) == noErr && level
        && QZModuleGetIndexedParameter(level, 0, &parameter) == noErr)
        write(parameter, settings.level);
    if (settings.mute && QZTrackGetMuteParameter(m_track, &parameter) == noErr)
        write(parameter, settings.mute);
    if (settings.solo && QZTrackGetSoloParameter(m_track, &parameter) == noErr)
        write(parameter, settings.solo);
    QZModuleChain* chain = nullptr;
    if (settings.bypassed && QZTrackGetPreLevelInserts(m_track, &chain) == noErr && chain)
        QZModuleChainSetBypassForChain(chain, *settings.bypassed, 0.0);
    QZModule* pan = nullptr;
    UInt32 count = 0;
    // The pan values are matched by index alone, so they are used only when the new pan module has
    // exactly as many parameters. Twelve kept values against eight parameters write nothing.
    if (withPan && !settings.pan.empty() && QZTrackGetPanModule(m_track, &pan) == noErr && pan
        && QZModuleCountParameters(pan, &count) == noErr && count == settings.pan.size())
        for (UInt32 index = 0; index < count; ++index)
            if (QZModuleGetIndexedParameter(pan, index, &parameter) == noErr)
                write(parameter, settings.pan[index]);
}

// To be called before the old track goes away. The first call keeps the settings; a repeated call
// before restoreTrackSettings does not overwrite them, but still drops the parameters and
// metering.
void CEngineTrackBase::keepTrackSettings()
{
    if (m_track && !m_keptTrack) {
        // A panner mode equal to the assigned one is noted as kNoPannerMode, so restoring won't
        // force it on the new track. Only a mode that differs from the assigned one is carried
        // over.
        const std::uint32_t chosenMode
            = m_pannerUIMode != assignedPannerMode() ? m_pannerUIMode : kNoPannerMode;
        KeptTrack kept { readTrackSettings(), m_numChannels, stripPlace(), chosenMode, m_meteringEnabled,
            {} };
        IEngineParameterRef mute;
        {
            rurize::CAutoMutex hold(m_parameterLock);
            if (auto found = m_parameters.find(2); found != m_parameters.end())
                mute = found->second;
        }
        // Only the parameter knows the user's own state beneath a solo's hold.
        if (auto* held = dynamic_cast<CEngineTrackMuteParameter*>(mute.get()); held && held->isMutedBySolo())
            kept.ownMuteBeneathSolo = held->getCurrentValue();
        m_keptTrack = std::move(kept);
    }
    // Both steps have to follow the reading above: dropping the parameters empties the cache in
    // which the mute parameter was looked up, and switching metering off clears the flag just
    // kept.
    dropParameters();
    setMeteringEnabled(false);
}

// Needs both kept settings and a new track; without a track the settings wait for a later call.
void CEngineTrackBase::restoreTrackSettings()
{
    if (!m_keptTrack || !m_track)
        return;
    const KeptTrack kept = std::move(*m_keptTrack);
    // Emptied before anything is applied, so the settings are used once, and a failure further
    // down does not leave them behind to block the next keepTrackSettings.
    m_keptTrack.reset();
    const bool samePlace = kept.numChannels == m_numChannels && kept.place == stripPlace();
    // The mode goes first because changing it can empty the parameter cache through
    // updateInsertChainFlags. Done later, it would drop the mute parameter that is about to
    // receive the solo's hold.
    if (samePlace && kept.chosenPannerMode != kNoPannerMode)
        setPannerUIMode(kept.chosenPannerMode);
    applyTrackSettings(kept.settings, samePlace);
    if (kept.ownMuteBeneathSolo) {
        const IEngineParameterRef parameter = getParameter(2);
        // Held first, so that the new track is never heard unmuted in between.
        if (auto* mute = dynamic_cast<CEngineTrackMuteParameter*>(parameter.get())) {
            mute->setMutedBySolo(true);
            mute->setCurrentValue(*kept.ownMuteBeneathSolo);
        }
    }
    if (kept.metering)
        setMeteringEnabled(true);
}

// ---- Panner mode and chain marks

UInt32 CEngineTrackBase::pannerPropertyValue(std::uint32_t mode)
{
    switch (mode) {
    case kNoPannerMode:
    case '12st':
    case '2chn':
        return '12st';
    case '34st':
    case '56st':
    case 'Lmno':
    case 'Rmno':
        return mode;
    default:
        return '6chn';
    }
}

void CEngineTrackBase::setPannerUIMode(std::uint32_t mode)
{
    if (mode == m_pannerUIMode)
        return;
    // Stored even without a track, so the strip remembers the choice.
    m_pannerUIMode = mode;
    if (!m_track)
        return;
    QZModule* pan = nullptr;
    if (OSStatus status = QZTrackGetPanModule(m_track, &pan))
        raiseStatus(
            status, "IEngineTrackBase::setPannerUIMode: QZTrackGetPanModule failed with %ld", long(status));
    if (!pan)
        return;
    // Clearing the mode changes just the stored value: the panner property, the recorder and the
    // chain marks stay as they are.
    if (mode == kNoPannerMode)
        return;
    UInt32 value = pannerPropertyValue(mode);
    if (OSStatus status = QZModuleSetAudioUnitProperty(
            pan, kPannerModeProperty, kAudioUnitScope_Global, 0, &value, sizeof value))
        raiseStatus(status, "IEngineTrackBase::setPannerUIMode: QZModuleSetAudioUnitProperty failed with %ld",
            long(status));
    if (m_recorder)
        m_recorder->setPannerUIMode(getPannerUIMode());
    updateInsertChainFlags();
}

void CEngineTrackBase::markInsertChain() const
{
    QZModuleChain* chain = nullptr;
    if (OSStatus status = QZTrackGetPreLevelInserts(m_track, &chain))
        raiseStatus(status, "QZTrackGetPreLevelInserts failed with %ld", long(status));
    QZModuleChainSetIsOnSurroundTrack(chain, m_surround);
    QZModuleChainSetIsOnStereoPannerTrack(chain, stereoPannerMark(false));
}

// An explicit surround setting decides alone, whatever the mode. Otherwise a mode other than none
// or '6chn' counts as stereo, and ruleB also asks for at most five channels. With '12st' and six
// channels the result is true without ruleB and false with it.
bool CEngineTrackBase::stereoPannerMark(bool ruleB) const
{
    if (m_surroundExplicit)
        return m_surround;
    const bool stereoMode = m_pannerUIMode != kNoPannerMode && m_pannerUIMode != '6chn';
    return ruleB ? stereoMode && m_numChannels <= 5 : stereoMode;
}

QZModuleChain* CEngineTrackBase::preLevelChain()
{
    QZModuleChain* chain = nullptr;
    if (OSStatus status = QZTrackGetPreLevelInserts(m_track, &chain))
        raiseStatus(status, "QZTrackGetPreLevelInserts failed with %ld", long(status));
    return chain;
}

// The marks are changed with the transport suspended and the inserts detached, and attachInserts
// then puts the effects back in list order. Parameters cached before this call are released along
// the way, so getParameter makes new ones afterwards.
void CEngineTrackBase::updateInsertChainFlags()
{
    if (!m_engine)
        return;
    CTransportSuspension suspension(*m_engine);
    detachInserts();
    if (m_track) {
        QZModuleChain* chain = preLevelChain();
        QZModuleChainSetIsOnSurroundTrack(chain, m_surround);
        if (OSStatus status = QZModuleChainSetIsOnStereoPannerTrack(chain, stereoPannerMark(false)))
            raiseStatus(status,
                "IEngineTrackBase::setPannerUIMode: QZModuleChainSetIsOnStereoPannerTrack failed with %ld",
                long(status));
    }
    attachInserts();
    suspension.resume();
}

void CEngineTrackBase::setSurroundFlags(bool surround, bool isExplicit)
{
    if (!m_track || (surround == m_surround && isExplicit == m_surroundExplicit))
        return;
    m_surround = surround;
    // Marks the chain directly because updateInsertChainFlags returns at once when there is no
    // engine.
    QZModuleChainSetIsOnSurroundTrack(preLevelChain(), m_surround);
    m_surroundExplicit = isExplicit;
    updateInsertChainFlags();
}

void CEngineTrackBase::setOfflineRender(bool offline)
{
    rurize::CAutoMutex hold(m_insertLock);
    for (auto& insert : m_effects)
        if (IEngineEffect* effect = effectOf(insert))
            effect->setOfflineRender(offline);
}

// ---- Bypass and tail time

void CEngineTrackBase::setBypass(bool bypass, double beats)
{
    if (!m_track)
        return;
    QZModuleChain* chain = preLevelChain();
    // Beats are converted to a frame only while the engine plays; otherwise the bypass is given
    // frame 0.
    const double frame = m_engine && m_engine->isPlaying() ? m_engine->beatsToFrames(beats) : 0.0;
    if (OSStatus status = QZModuleChainSetBypassForChain(chain, bypass, frame))
        raiseStatus(status, "QZModuleChainSetBypassForChain failed with %ld", long(status));
}

bool CEngineTrackBase::isBypassed()
{
    if (!m_track)
        return false;
    Boolean bypassed = false;
    if (OSStatus status = QZModuleChainGetBypassForChain(preLevelChain(), &bypassed))
        raiseStatus(status, "QZModuleChainGetBypassForChain failed with %ld", long(status));
    return bypassed;
}

// Recomputes before answering, so the result reflects the effects and the bypass state at the time
// of the call.
double CEngineTrackBase::getTailTime(bool flag)
{
    updateTailTime(flag);
    return m_tailTime;
}

// The inserts run one after another, so their tails add up: 0.5 and 1.25 seconds give 1.75. A
// bypassed chain or a missing track gives zero.
void CEngineTrackBase::updateTailTime(bool flag)
{
    double seconds = 0.0;
    if (m_track && !isBypassed()) {
        rurize::CAutoMutex hold(m_insertLock);
        for (auto& insert : m_effects)
            if (IEngineEffect* effect = effectOf(insert))
                seconds += effect->getTailTime(flag);
    }
    m_tailTime = seconds;
}

// ---- The effect list

std::uint32_t CEngineTrackBase::getNumEffects()
{
    rurize::CAutoMutex hold(m_insertLock);
    return std::uint32_t(m_effects.size());
}

// An index past the end returns an empty reference rather than raising.
IEngineInsertRef CEngineTrackBase::getEffect(std::uint32_t index)
{
    rurize::CAutoMutex hold(m_insertLock);
    return index < m_effects.size() ? m_effects[index] : IEngineInsertRef();
}

// Paired with restoreEffectStates around each edit of the chain, so the plug-ins keep their
// settings through the change.
void CEngineTrackBase::saveEffectStates()
{
    rurize::CAutoMutex hold(m_insertLock);
    for (auto& insert : m_effects)
        if (IEngineEffect* effect = effectOf(insert))
            effect->saveState();
}

void CEngineTrackBase::restoreEffectStates()
{
    rurize::CAutoMutex hold(m_insertLock);
    for (auto& insert : m_effects)
        if (IEngineEffect* effect = effectOf(insert))
            effect->restoreState();
}

IEngineEffectRef CEngineTrackBase::makeEffect(const ComponentDescription* description, std::uint32_t position)
{
    return IEngineEffectRef(new CEngineEffect(this, m_track, description, position));
}

IEngineInsertRef CEngineTrackBase::insertEffect(
    const ComponentDescription* description, std::uint32_t index, bool updateTail)
{
    // An index equal to the number of effects is valid and appends; with three effects, 3 is
    // accepted and 4 raises.
    if (index > getNumEffects())
        rurize::CParamException(
            "IEngineTrackBase::newEffectAtIndex index %u is past the end of the chain (%u effects)",
            unsigned(index), unsigned(getNumEffects()))
            .raise();
    if (!m_engine)
        rurize::raiseNullPointer("m_engine");
    IEngineInsertRef inserted;
    {
        CTransportSuspension suspension(*m_engine);
        saveEffectStates();
        // The effect is made for the same position it then takes in m_effects, which keeps list
        // and chain aligned. It is created after the states were saved, so restoreEffectStates
        // reaches it without a save before it.
        IEngineEffectRef effect = makeEffect(description, index);
        inserted = IEngineInsertRef(effect.get());
        {
            rurize::CAutoMutex hold(m_insertLock);
            m_effects.insert(m_effects.begin() + index, inserted);
        }
        restoreEffectStates();
        // Runs while the transport is still suspended, so a mismatch is raised before playback
        // goes on.
        checkEffectChainIntegrity();
        if (updateTail)
            updateTailTime(false);
        suspension.resume();
    }
    if (updateTail)
        updateTailTime(false);
    return inserted;
}

IEngineInsertRef CEngineTrackBase::newEffectAtChainStart(const ComponentDescription* description)
{
    return insertEffect(description, 0, true);
}

IEngineInsertRef CEngineTrackBase::newEffectAtChainEnd(const ComponentDescription* description)
{
    return insertEffect(description, getNumEffects(), true);
}

IEngineInsertRef CEngineTrackBase::newEffectAtIndex(
    const ComponentDescription* description, std::uint32_t index)
{
    return insertEffect(description, index, false);
}

// Returns silently for an insert that is no effect, an effect without a module, or a strip without
// an engine.
void CEngineTrackBase::deleteEffect(IEngineInsertRef insert)
{
    IEngineEffect* effect = effectOf(insert);
    if (!effect || !effect->getModule() || !m_engine)
        return;
    QZModule* module = effect->getModule(); // the effect forgets it once its owner is gone
    CTransportSuspension suspension(*m_engine);
    effect->ownerIsInvalid();
    saveEffectStates();
    if (m_track) {
        // The module leaves the chain before it is destroyed; the other way round, the chain would
        // still refer to a module that is gone.
        QZModuleChainRemoveModule(preLevelChain(), module);
        QZModuleDestroy(module);
    }
    {
        rurize::CAutoMutex hold(m_insertLock);
        m_effects.erase(std::remove(m_effects.begin(), m_effects.end(), insert), m_effects.end());
    }
    restoreEffectStates();
    checkEffectChainIntegrity();
    updateTailTime(false);
    suspension.resume();
}

// The index is the position the effect has after the move. In A B C D, moving A to 2 first leaves
// B C D and then gives B C A D. An index equal to the number of effects is refused, because a move
// does not lengthen the list.
void CEngineTrackBase::moveEffectToIndex(IEngineInsertRef insert, std::uint32_t index)
{
    if (index >= getNumEffects())
        rurize::CParamException(
            "IEngineTrackBase::moveEffectToIndex given index is greater than num of effects in chain.")
            .raise();
    IEngineEffect* effect = effectOf(insert);
    if (!effect || !effect->getModule())
        rurize::CParamException("IEngineTrackBase::moveEffectToIndex given effect has a NULL module.")
            .raise();
    {
        rurize::CAutoMutex hold(m_insertLock);
        auto found = std::find(m_effects.begin(), m_effects.end(), insert);
        if (found == m_effects.end())
            rurize::CParamException(
                "IEngineTrackBase::moveEffectToIndex given module is not part of the engine's effect chain.")
                .raise();
        const auto from = std::size_t(found - m_effects.begin());
        if (from == index)
            return;
        // Copied out first, since erasing invalidates the iterator and removes the reference it
        // points to.
        IEngineInsertRef moving = *found;
        m_effects.erase(found);
        m_effects.insert(m_effects.begin() + index, moving);
    }
    if (m_engine) {
        CTransportSuspension suspension(*m_engine);
        saveEffectStates();
        if (m_track)
            if (OSStatus status = QZModuleChainMoveModule(preLevelChain(), effect->getModule(), index))
                raiseStatus(status, "QZModuleChainMoveModule failed with %ld", long(status));
        restoreEffectStates();
        suspension.resume();
    }
    checkEffectChainIntegrity();
    updateTailTime(false);
}

void CEngineTrackBase::moveInsertToInsertIndex(IEngineInsertRef insert, std::uint32_t index)
{
    if (effectOf(insert))
        moveEffectToIndex(insert, index);
}

void CEngineTrackBase::resetEffects()
{
    rurize::CAutoMutex hold(m_insertLock);
    for (auto& insert : m_effects)
        if (IEngineEffect* effect = effectOf(insert))
            effect->reset();
}

// The render thread must not wait, so if another thread holds the insert lock, this pass skips the
// reset instead of blocking. resetEffects is the variant that waits for the lock.
void CEngineTrackBase::resetEffectsOnRenderThread() noexcept
{
    try {
        rurize::CAutoMutex hold(m_insertLock, false);
        if (!hold.tryLock())
            return;
        for (auto& insert : m_effects)
            if (IEngineEffect* effect = effectOf(insert))
                effect->reset();
    } catch (...) {
        // Nothing may leave the render thread; the next loop pass resets again.
    }
}

// Raises unless m_effects and the track's chain have the same length and the same module at each
// position. An entry that is not an effect also counts as a mismatch. Without a track there is
// nothing to compare.
void CEngineTrackBase::checkEffectChainIntegrity()
{
    if (!m_track)
        return;
    QZModuleChain* chain = preLevelChain();
    UInt32 count = 0;
    if (OSStatus status = QZModuleChainCountModules(chain, &count))
        raiseStatus(status, "QZModuleChainCountModules failed with %ld", long(status));
    rurize::CAutoMutex hold(m_insertLock);
    if (m_effects.size() != count)
        rurize::CParamException(
            "IEngineTrackBase::checkEffectChainIntegrity vector size: %d != QZ chain size: %d",
            int(m_effects.size()), int(count))
            .raise();
    for (UInt32 i = 0; i < count; ++i) {
        QZModule* module = nullptr;
        if (OSStatus status = QZModuleChainGetIndexedModule(chain, i, &module))
            raiseStatus(status, "QZModuleChainGetIndexedModule failed with %ld", long(status));
        IEngineEffect* effect = effectOf(m_effects[i]);
        if (!effect || effect->getModule() != module)
            rurize::CParamException(
                "IEngineTrackBase::checkEffectChainIntegrity modules don't match at index %d", int(i))
                .raise();
    }
}

// First half of a pair with attachInserts. The states of all effects are saved in a first pass,
// before the second pass detaches any of them.
void CEngineTrackBase::detachInserts()
{
    {
        rurize::CAutoMutex hold(m_insertLock);
        for (auto& insert : m_effects)
            if (IEngineEffect* effect = effectOf(insert))
                effect->saveState();
        for (auto& insert : m_effects)
            if (IEngineEffect* effect = effectOf(insert))
                effect->detachFromTrack();
    }
    // Released, not detached: the track behind them is about to change.
    rurize::CAutoMutex hold(m_parameterLock);
    m_parameters.clear();
}

// Without a track the effects stay detached. Otherwise the marks are set before the effects
// return, here with the five-channel limit of ruleB, so this result replaces the one
// updateInsertChainFlags wrote just before.
void CEngineTrackBase::attachInserts()
{
    if (!m_track)
        return;
    QZModuleChain* chain = preLevelChain();
    QZModuleChainSetIsOnSurroundTrack(chain, m_surround);
    QZModuleChainSetIsOnStereoPannerTrack(chain, stereoPannerMark(true));
    rurize::CAutoMutex hold(m_insertLock);
    // The position counts each list entry, including one that is not an effect.
    for (std::size_t i = 0; i < m_effects.size(); ++i)
        if (IEngineEffect* effect = effectOf(m_effects[i]))
            effect->attachToTrack(m_track, std::uint32_t(i));
}

// ---- Recorder

IEngineRecorderRef CEngineTrackBase::getRecorder(
    EngineRecorderCallback callback, void* refcon, const AudioStreamBasicDescription* format)
{
    // An existing recorder is returned as it is, and the callback, refcon and format passed in are
    // then ignored.
    if (m_recorder)
        return m_recorder;
    if (!m_track)
        return {};
    detachInserts();
    // Fetched before the recorder exists, so they are the strip's own panner's.
    IEngineParameterRef panner[16];
    // Collects the same kinds that getParameter treats as the panner's: 1 and 5 to 15.
    for (std::uint32_t kind = 1; kind < kNumParameters; ++kind)
        if (kind == 1 || kind >= 5)
            panner[kind] = getParameter(kind);
    m_recorder = IEngineRecorderRef(new CEngineRecorder(this, m_track, callback, refcon, format));
    // The strip's own panner passes its input through; the recorder's pans in its place.
    for (std::uint32_t kind = 1; kind < kNumParameters; ++kind)
        if (panner[kind])
            panner[kind]->setCurrentValue(kind <= 10 ? 0.0f : 1.0f);
    // The recorder starts in the strip's current mode; later changes reach it through
    // setPannerUIMode.
    m_recorder->setPannerUIMode(getPannerUIMode());
    attachInserts();
    return m_recorder;
}

// A recorder other than the current one is ignored, so a late call from an old recorder can't drop
// its successor.
void CEngineTrackBase::forgetRecorder(IEngineRecorderRef recorder)
{
    if (!recorder || recorder != m_recorder)
        return;
    // Emptied first: the recorder's teardown sets this strip's panner mode.
    IEngineRecorderRef dropped = m_recorder;
    m_recorder.reset();
    dropped.reset();
}

// Used when the strip itself goes away. The recorder may live on in other hands, so it is told
// that its owner is gone, after m_recorder has been emptied.
void CEngineTrackBase::releaseRecorder() noexcept
{
    IEngineRecorderRef dropped = m_recorder;
    m_recorder.reset();
    if (auto* recorder = dynamic_cast<CEngineRecorder*>(dropped.get()))
        recorder->ownerIsInvalid();
}

namespace
{

// Channels of the mixer's output: its graph's first node, output scope, element 0; 0 when any
// step fails.
UInt32 mixerOutputChannels(QZMixer* mixer)
{
    AUGraph graph = nullptr;
    if (!mixer || QZMixerGetGraph(mixer, &graph) != 0 || !graph)
        return 0;
    AUNode node = 0;
    if (AUGraphGetIndNode(graph, 0, &node) != 0)
        return 0;
    AudioUnit unit = nullptr;
    if (AUGraphNodeInfo(graph, node, nullptr, &unit) != 0 || !unit)
        return 0;
    AudioStreamBasicDescription format {};
    // Goes in as the size of the buffer and comes back as the number of bytes written.
    UInt32 size = sizeof format;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size)
        != 0)
        return 0;
    return format.mChannelsPerFrame;
}

} // namespace

// Passes the feature bits through, but clears the pan stage when the mixer's output channel count
// is not pannable. In that case 0x13 becomes 0x03, and the other bits stay untouched.
UInt32 CEngineTrackBase::mixChecked(UInt32 features, QZMixer* mixer)
{
    constexpr UInt32 kPanStage = 0x10;
    return isPannable(mixerOutputChannels(mixer)) ? features : features & ~kPanStage;
}

} // namespace loop
