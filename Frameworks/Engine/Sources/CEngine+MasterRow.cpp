// The master row as far as it stands on the engine's own mixer: master gain, master level and
// master-row gain parameters, and peak metering of the overall level module.

#include "CEngine.h"

#include "AudioFileUtilities.h"
#include "CEngineScaledGainParameter.h"
#include "CException.h"
#include "EngineDecibels.h"
#include "MixerAPI.h"

namespace loop
{

namespace
{
// The 'vol ' unit's parameters: 0 the level, 1 the mute.
constexpr AudioUnitParameterID kLevelModuleMuteParameter = 1;
} // namespace

// The parameter is made on the first call and kept in m_masterGainParameter, so later calls share
// that one object.
IEngineParameterRef CEngine::getMasterGainParameter()
{
    if (!m_masterGainParameter)
        m_masterGainParameter = new CEngineMasterGainParameter(this, 1);
    return IEngineParameterRef(m_masterGainParameter.get());
}

IEngineParameterRef CEngine::getMasterRowAutomatableGainParameter()
{
    if (!m_masterRowGainParameter) {
        QZParameter* level = nullptr;
        if (OSStatus status = QZMixerGetOverallLevelParameter(m_masterMixer, &level))
            raiseStatus(status,
                "CEngine::getMasterRowAutomatableGainParameter: QZModuleGetIndexedParameter failed with %ld",
                long(status));
        // Called for its side effect: it fills m_masterGainParameter, which the next line reads
        // directly. Without it a caller who asks for the row gain first would build the scaled
        // parameter on an empty reference.
        getMasterGainParameter();
        m_masterRowGainParameter = new CEngineScaledGainParameter(m_masterGainParameter, level, this, 1);
    }
    return m_masterRowGainParameter;
}

IEngineParameterRef CEngine::getMasterLevelParameter()
{
    if (!m_masterLevelParameter) {
        QZModule* module = nullptr;
        if (OSStatus status = QZMixerGetOverallLevelModule(m_masterMixer, &module))
            raiseStatus(status, "QZMixerGetOverallLevelModule failed with %ld", long(status));
        UInt32 count = 0;
        if (OSStatus status = QZModuleCountParameters(module, &count))
            raiseStatus(status, "QZModuleCountParameters failed with %ld", long(status));
        if (count == 0)
            rurize::CParamException("Not enough params...").raise();
        QZParameter* parameter = nullptr;
        if (OSStatus status = QZModuleGetIndexedParameter(module, 6, &parameter))
            raiseStatus(status, "QZModuleGetIndexedParameter failed with %ld", long(status));
        m_masterLevelParameter = new CEngineParameter(parameter, this, 0);
    }
    return m_masterLevelParameter;
}

void CEngine::setMasterMute(bool mute)
{
    // Unlike setEnableMasterMeter, which quietly returns without a mixer, this raises, so the
    // mixer has to exist before a mute is set.
    if (!m_masterMixer)
        rurize::raiseNullPointer("m_masterMixer");
    QZModule* module = nullptr;
    if (OSStatus status = QZMixerGetOverallLevelModule(m_masterMixer, &module))
        raiseStatus(status, "QZMixerGetOverallLevelModule failed with %ld", long(status));
    // The engine's mixer has no muter feature of its own; its level module carries the mute.
    QZParameter* parameter = nullptr;
    if (OSStatus status
        = QZModuleGetParameter(module, kLevelModuleMuteParameter, kAudioUnitScope_Global, 0, &parameter))
        raiseStatus(status, "QZModuleGetParameter failed with %ld", long(status));
    // The mute is a float parameter that takes 1 for silent and 0 for sounding; the level itself
    // is not touched, so unmuting needs no saved gain.
    if (OSStatus status = QZParameterSetCurrentValue(parameter, mute ? 1.0f : 0.0f))
        raiseStatus(status, "QZParameterSetCurrentValue failed with %ld", long(status));
}

void CEngine::setEnableMasterMeter(bool on)
{
    // Repeating the current state does nothing, so enable and disable calls are not counted: one
    // call with false ends metering however many calls with true came before.
    if (on == m_masterMetering)
        return;
    m_masterMetering = on;
    if (!m_masterMixer)
        return;
    QZModuleChain* post = nullptr;
    if (OSStatus status = QZMixerGetPostLevelInserts(m_masterMixer, &post))
        raiseStatus(status, "QZMixerGetPostLevelInserts failed with %ld", long(status));
    if (on) {
        // The module is remembered because getMeterLevels reads its peaks from m_masterLevelModule
        // and the disable branch below switches off metering on that same module.
        if (OSStatus status = QZMixerGetOverallLevelModule(m_masterMixer, &m_masterLevelModule))
            raiseStatus(status, "QZMixerGetOverallLevelModule failed with %ld", long(status));
        if (OSStatus status = QZModuleEnablePeakMetering(m_masterLevelModule))
            raiseStatus(status, "QZModuleEnablePeakMetering bailed");
    } else {
        if (OSStatus status = QZModuleDisablePeakMetering(m_masterLevelModule))
            raiseStatus(status, "QZModuleDisablePeakMetering bailed");
        // With the pointer cleared getMeterLevels reports its floor value and leaves the mixer
        // alone.
        m_masterLevelModule = nullptr;
    }
}

// count goes in as the room in levels and comes out as the number of values written, which may be
// smaller. A null pointer or a count below 1 raises.
void CEngine::getMeterLevels(std::int32_t* count, float* levels)
{
    if (!levels)
        rurize::raiseNullPointer("outMeterLevelArray");
    if (!count || *count < 1)
        rurize::CParamException("CEngine::getMeterLevels num meters to fill < 1???").raise();
    // With metering off, or on but without a level module yet, the whole array is filled with -96
    // and count stays as it was, so a caller still gets a full set of quiet readings.
    if (!m_masterMetering || !m_masterLevelModule) {
        for (std::int32_t i = 0; i < *count; ++i)
            levels[i] = -96.0f;
        return;
    }
    UInt32 filled = UInt32(*count);
    if (QZModuleGetPeakValues(m_masterLevelModule, &filled, levels) != noErr)
        return;
    // The count is only ever lowered: with room for 8 and 2 values delivered it becomes 2, and
    // entries past it are not converted below.
    if (std::int32_t(filled) < *count)
        *count = std::int32_t(filled);
    // Levels read as if the master gain were 0 dB.
    const float masterDecibels = getMasterGainParameter()->getCurrentValueFromAudioUnit();
    // The master gain is subtracted after the conversion to decibels. With the master at -6 dB, a
    // peak that converts to -10 dB is reported as -4 dB. A peak of zero keeps what LinearToDB
    // gives for it, since shifting silence by the gain would make it appear to move with the
    // fader.
    for (std::int32_t i = 0; i < *count; ++i) {
        const float linear = levels[i];
        levels[i] = LinearToDB(linear);
        if (linear > 0.0f)
            levels[i] -= masterDecibels;
    }
}

} // namespace loop
