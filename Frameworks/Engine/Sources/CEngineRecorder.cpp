/*
 * Taps the post-level insert chain of a strip or of the engine's mixer with an inline-export
 * module that is given the client's callback. Construction places the modules and fetches three
 * parameters; starting, stopping and gain go through those parameters, while start and stop times
 * are turned from beats into frames and set as properties. The strip and master variants share
 * installExportModule and differ in where they find the engine. teardown undoes the placement,
 * from the destructor or earlier from ownerIsInvalid, and clears the module pointers, so a second
 * run finds nothing to remove.
 */
#include "CEngineRecorder.h"

#include "AUInlineExport.h"
#include "AudioFileUtilities.h"
#include "CEngine.h"
#include "CEngineParameter.h"
#include "CEngineTrackBase.h"
#include "CException.h"
#include "EngineDecibels.h"

#include <AudioUnit/AudioUnit.h>

#include <cstdio>

namespace loop
{

namespace
{

constexpr AudioUnitPropertyID kPannerModeProperty = 64025;

// An owner in one of these two modes is switched to '12st' while the recorder is in place and gets
// its mode back in teardown.
bool isWidePairMode(std::uint32_t mode)
{
    return mode == '34st' || mode == '56st';
}

// Teardown steps go on past a failure: each is reported and the next one still runs.
void logFailure(const char* step, OSStatus status)
{
    if (status != noErr)
        std::fprintf(stderr, "CEngineRecorder::~CEngineRecorder: %s failed with %ld\n", step, long(status));
}

} // namespace

CEngineRecorder::CEngineRecorder(
    EngineRecorderCallback callback, void* refcon, const AudioStreamBasicDescription* format)
    : m_callback(callback)
    , m_refcon(refcon)
{
    if (format)
        m_format = *format;
}

CEngineRecorder::CEngineRecorder(IEngineTrackBase* owner, QZTrack* track, EngineRecorderCallback callback,
    void* refcon, const AudioStreamBasicDescription* format)
    : CEngineRecorder(callback, refcon, format)
{
    // Set before the track check, so a recorder without a track can still convert beats through
    // its owner's engine.
    m_owner = owner;
    m_track = track;
    if (!m_track)
        return;
    if (OSStatus status = QZModuleCreateInlineExportModule(&m_effectModule))
        raiseStatus(status, "QZModuleCreateInlineExportModule failed with %ld", long(status));
    try {
        if (OSStatus status = QZTrackGetPostLevelInserts(m_track, &m_chain))
            raiseStatus(status, "QZTrackGetPostLevelInserts failed with %ld", long(status));
        // Without an owner the count is 0, so no panner is made and the export module goes in
        // alone.
        const std::uint32_t channels = m_owner ? m_owner->getNumChannels() : 0;
        if (channels == 1 || channels == 2 || channels == 6) {
            const ComponentDescription panner { 'aumx', 'pan*', 'gnt~', 0, 0 };
            if (OSStatus status = QZModuleCreateFromAudioUnit(&panner, &m_insertPanner))
                raiseStatus(
                    status, "QZModuleCreateFromAudioUnit for insert panner failed with %ld", long(status));
            if (OSStatus status = QZModuleChainAddModule(m_chain, m_insertPanner))
                raiseStatus(status, "QZModuleChainAddModuleAtIndex failed with %ld", long(status));
        }
        // Comes after the panner has been added: modules are appended, so the export module
        // receives audio that is already panned.
        installExportModule(m_chain);
    } catch (...) {
        // Nothing half-placed stays in the owner's chain.
        if (m_insertPanner) {
            // m_chain is still null when fetching the chain is what failed, and then there is
            // nothing to take the modules out of.
            if (m_chain)
                QZModuleChainRemoveModule(m_chain, m_insertPanner);
            QZModuleDestroy(m_insertPanner);
        }
        if (m_chain)
            QZModuleChainRemoveModule(m_chain, m_effectModule);
        QZModuleDestroy(m_effectModule);
        // The delegated-to constructor has already finished, so the rethrow also runs the
        // destructor. With both pointers null, its teardown does not destroy the modules a second
        // time.
        m_insertPanner = nullptr;
        m_effectModule = nullptr;
        throw;
    }
    // Read only once all modules are placed: a throw above leaves 0 here, and teardown then leaves
    // the owner's mode alone. A missing owner also gives 0, which isWidePairMode rejects, so the
    // call below cannot meet a null owner.
    m_savedPannerMode = m_owner ? m_owner->getPannerUIMode() : 0;
    if (isWidePairMode(m_savedPannerMode))
        m_owner->setPannerUIMode('12st');
}

void CEngineRecorder::installExportModule(QZModuleChain* chain)
{
    if (OSStatus status = QZModuleChainAddModule(chain, m_effectModule))
        raiseStatus(status, "QZModuleChainAddModuleAtIndex failed with %ld", long(status));
    // The order is the export module's own parameter order: index 0 starts, 1 stops and 2 is the
    // gain.
    QZParameter** parameters[] = { &m_startNowParameter, &m_stopNowParameter, &m_gainParameter };
    for (UInt32 i = 0; i < 3; ++i)
        if (OSStatus status = QZModuleGetIndexedParameter(m_effectModule, i, parameters[i]))
            raiseStatus(status, "QZModuleGetIndexedParameter failed with %ld", long(status));
    // Two pointers: the unit refuses anything shorter.
    const InlineExportCallbackPair pair { m_callback, m_refcon };
    if (OSStatus status = QZModuleSetAudioUnitProperty(
            m_effectModule, kAudioUnitProperty_ExportCallback, kAudioUnitScope_Global, 0, &pair, sizeof pair))
        raiseStatus(status, "QZModuleSetAudioUnitProperty failed with %ld", long(status));
    if (OSStatus status = QZModuleSetAudioUnitProperty(m_effectModule, kAudioUnitProperty_ExportFormat,
            kAudioUnitScope_Global, 0, &m_format, sizeof m_format))
        raiseStatus(status, "QZModuleSetAudioUnitProperty failed with %ld", long(status));
}

CEngineRecorder::~CEngineRecorder() noexcept(false)
{
    // Does nothing more if ownerIsInvalid has already run, because teardown leaves every pointer
    // it tests null.
    teardown();
}

void CEngineRecorder::ownerIsInvalid() noexcept
{
    // Must come before m_owner is cleared, since teardown needs the owner to give it back its
    // panner mode.
    teardown();
    m_owner = nullptr;
    m_track = nullptr;
}

void CEngineRecorder::teardown() noexcept
{
    if (m_owner && isWidePairMode(m_savedPannerMode)) {
        try {
            // Whatever mode the owner has by now, the saved mode is set from '12st', the one the
            // constructor chose.
            m_owner->setPannerUIMode('12st');
            m_owner->setPannerUIMode(m_savedPannerMode);
        } catch (const rurize::CException& e) {
            std::fprintf(
                stderr, "CEngineRecorder::~CEngineRecorder: panner mode: %s\n", e.getMessageLines().c_str());
        }
        // Cleared even after a failure, so a later teardown does not try to restore the mode
        // again.
        m_savedPannerMode = 0;
    }
    // The stop is sent while the module is still in its chain and alive; the steps below may
    // destroy it.
    if (m_effectModule && m_stopNowParameter)
        logFailure("QZParameterSetCurrentValue", QZParameterSetCurrentValue(m_stopNowParameter, 1.0f));
    // A module its chain refused to give up stays there, alive: the chain still renders it.
    const auto takeOut = [this](QZModule* module) {
        // Without a chain no removal can be refused, so the module counts as removed and is
        // destroyed.
        const OSStatus removed = m_chain ? QZModuleChainRemoveModule(m_chain, module) : OSStatus(noErr);
        logFailure("QZModuleChainRemoveModule", removed);
        if (removed == noErr)
            logFailure("QZModuleDestroy", QZModuleDestroy(module));
    };
    if (m_insertPanner)
        takeOut(m_insertPanner);
    if (m_effectModule)
        takeOut(m_effectModule);
    // Cleared also for a module that stayed in its chain, so the recorder does not touch it again.
    m_chain = nullptr;
    m_effectModule = nullptr;
    m_insertPanner = nullptr;
    // With these null, later calls to start, stop or set the gain raise a null-pointer error and
    // do not reach a destroyed module.
    m_startNowParameter = m_stopNowParameter = m_gainParameter = nullptr;
    m_pannerParameters.clear();
}

// ---- Triggers, times and gain

void CEngineRecorder::checkTriggers() const
{
    // Both triggers are required whichever one is about to be written, so startRecording and
    // stopRecording fail under the same conditions, such as after teardown or without a track.
    if (!m_effectModule)
        rurize::raiseNullPointer("m_effectModule");
    if (!m_startNowParameter)
        rurize::raiseNullPointer("m_startNowParameter");
    if (!m_stopNowParameter)
        rurize::raiseNullPointer("m_stopNowParameter");
}

void CEngineRecorder::startRecording()
{
    checkTriggers();
    if (OSStatus status = QZParameterSetCurrentValue(m_startNowParameter, 1.0f))
        raiseStatus(status, "QZParameterSetCurrentValue failed with %ld", long(status));
}

void CEngineRecorder::stopRecording()
{
    checkTriggers();
    if (OSStatus status = QZParameterSetCurrentValue(m_stopNowParameter, 1.0f))
        raiseStatus(status, "QZParameterSetCurrentValue failed with %ld", long(status));
}

void CEngineRecorder::setTimeProperty(AudioUnitPropertyID id, double beats)
{
    if (!m_effectModule)
        rurize::raiseNullPointer("m_effectModule");
    // beatsToFrames is virtual, so the same code serves the master variant, which asks its own
    // engine. It raises when no engine can be found, and the property is then left as it was.
    const Float64 frames = beatsToFrames(beats);
    if (OSStatus status
        = QZModuleSetAudioUnitProperty(m_effectModule, id, kAudioUnitScope_Global, 0, &frames, sizeof frames))
        raiseStatus(status, "QZModuleSetAudioUnitProperty failed with %ld", long(status));
}

void CEngineRecorder::setStartTime(double beats)
{
    setTimeProperty(kAudioUnitProperty_ExportStartTime, beats);
}

void CEngineRecorder::setStopTime(double beats)
{
    setTimeProperty(kAudioUnitProperty_ExportStopTime, beats);
}

void CEngineRecorder::setGain(float decibels)
{
    if (!m_effectModule)
        rurize::raiseNullPointer("m_effectModule");
    if (!m_gainParameter)
        rurize::raiseNullPointer("m_gainParameter");
    // The parameter holds linear gain, so 0 dB is written as 1.0.
    if (OSStatus status = QZParameterSetCurrentValue(m_gainParameter, DBToLinear(decibels)))
        raiseStatus(status, "QZParameterSetCurrentValue failed with %ld", long(status));
}

void CEngineRecorder::setGainAtTime(float decibels, std::int64_t sampleTime)
{
    if (!m_effectModule)
        rurize::raiseNullPointer("m_effectModule");
    if (!m_gainParameter)
        rurize::raiseNullPointer("m_gainParameter");
    // sampleTime is passed on as a frame position without conversion, unlike the beats that
    // setStartTime and setStopTime take.
    if (OSStatus status
        = QZParameterPostValueAtTime(m_gainParameter, DBToLinear(decibels), Float64(sampleTime)))
        raiseStatus(status, "QZParameterPostValueAtTime failed with %ld", long(status));
}

IEngine* CEngineRecorder::engine() const
{
    // Null once ownerIsInvalid has cleared the owner; callers check the result and raise.
    return m_owner ? m_owner->getEngine() : nullptr;
}

double CEngineRecorder::beatsToFrames(double beats)
{
    if (!m_owner)
        rurize::raiseNullPointer("m_track");
    IEngine* owning = engine();
    if (!owning)
        rurize::raiseNullPointer("anOwningEngine");
    return owning->beatsToFrames(beats);
}

// ---- Panner

void CEngineRecorder::setPannerUIMode(std::uint32_t mode)
{
    // Strips of other widths have no insert panner, so the mode is ignored without an error.
    if (!m_insertPanner)
        return;
    // The panner does not take the UI mode itself: the track class translates it into the value
    // for this property.
    UInt32 value = CEngineTrackBase::pannerPropertyValue(mode);
    if (OSStatus status = QZModuleSetAudioUnitProperty(
            m_insertPanner, kPannerModeProperty, kAudioUnitScope_Global, 0, &value, sizeof value))
        raiseStatus(status, "CEngineRecorder::setPannerUIMode: QZModuleSetAudioUnitProperty failed with %ld",
            long(status));
}

IEngineParameterRef CEngineRecorder::getPannerParameter(int index)
{
    if (!m_insertPanner)
        return {};
    // Repeated requests for an index get the same object until teardown clears the map.
    if (auto found = m_pannerParameters.find(index); found != m_pannerParameters.end() && found->second)
        return found->second;
    constexpr int kPan = 2, kNone = 0;
    UInt32 pannerIndex = 0;
    int converter = kNone;
    // Index 1 maps to panner parameter 0, 5 and 6 map to 1 and 2, and 7 to 15 map to 3 to 11;
    // index 9, for instance, gives 9 - 4 = 5. The first three get the pan converter and so read
    // -100 to 100, while the others pass through unconverted.
    if (index == 1) {
        pannerIndex = 0;
        converter = kPan;
    } else if (index == 5 || index == 6) {
        pannerIndex = UInt32(index - 4);
        converter = kPan;
    } else if (index >= 7 && index <= 15) {
        pannerIndex = UInt32(index - 4);
    } else {
        // Indexes 0, 2 to 4 and anything outside 1 to 15 end here, but only on strips with a
        // panner; the others have already returned an empty reference.
        rurize::raiseNullPointer("aParameter");
    }
    QZParameter* parameter = nullptr;
    if (OSStatus status = QZModuleGetIndexedParameter(m_insertPanner, pannerIndex, &parameter))
        raiseStatus(status, "QZModuleGetIndexedParameter failed with %ld", long(status));
    IEngine* owning = engine();
    if (!owning)
        rurize::raiseNullPointer("anOwningEngine");
    IEngineParameterRef made(new CEngineParameter(parameter, owning, converter));
    m_pannerParameters.emplace(index, made);
    return made;
}

// ---- The master variant

CEngineMasterRecorder::CEngineMasterRecorder(
    CEngine* engine, EngineRecorderCallback callback, void* refcon, const AudioStreamBasicDescription* format)
    : CEngineRecorder(callback, refcon, format)
    , m_engine(engine)
{
    // The master variant works from m_engine alone: m_owner stays null, so teardown has no panner
    // mode to restore.
    if (!m_engine)
        rurize::raiseNullPointer("m_engine");
    m_mixer = m_engine->getMixer();
    if (OSStatus status = QZModuleCreateInlineExportModule(&m_effectModule))
        raiseStatus(status, "QZModuleCreateInlineExportModule failed with %ld", long(status));
    try {
        if (OSStatus status = QZMixerGetPostLevelInserts(m_mixer, &m_chain))
            raiseStatus(status, "QZMixerGetPostLevelInserts failed with %ld", long(status));
        installExportModule(m_chain);
    } catch (...) {
        if (m_chain)
            QZModuleChainRemoveModule(m_chain, m_effectModule);
        QZModuleDestroy(m_effectModule);
        // The base part is already complete, so the rethrow runs its destructor; the null pointer
        // keeps teardown from destroying the module again.
        m_effectModule = nullptr;
        throw;
    }
}

IEngine* CEngineMasterRecorder::engine() const
{
    // The base version goes through m_owner, which is null here.
    return m_engine;
}

double CEngineMasterRecorder::beatsToFrames(double beats)
{
    if (!m_engine)
        rurize::raiseNullPointer("m_engine");
    return m_engine->beatsToFrames(beats);
}

} // namespace loop
