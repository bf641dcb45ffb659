// Construction and destruction of the engine, its plain accessors, the sample rates it needs at
// construction and the shared processor-overload listener.

#include "CEngine.h"

#include "AudioFileUtilities.h"
#include "CEngineScaledGainParameter.h"
#include "CEngineTrackBase.h"
#include "CException.h"
#include "CFeeder.h"
#include "MixerAPI.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/HostTime.h>
#include <CoreFoundation/CFNotificationCenter.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace loop
{

const char* const CEngine::kAudioThreadOverloadNotification = "Audio Thread Overload";
const char* const CEngine::kCPUPercentItem = "Playback engine CPU percentage";

namespace
{

// Every engine shares one hardware overload listener: it has no client data, and removing it
// takes every registration of its procedure. The first live engine adds it, the last removes it,
// so one overload posts one notification however many engines were ever made.
std::mutex gOverloadListenerLock;
int gOverloadListenerUsers = 0;

// One overload reaches the system object's listener and every engine's device listener, one
// after the other on the listeners' thread: they post once for the lot.
constexpr std::uint64_t kOverloadCoalesceNanos = 50'000'000;
std::atomic<std::uint64_t> gLastOverloadPostNanos { 0 };

void postOverloadNotification()
{
    const std::uint64_t now = AudioConvertHostTimeToNanos(AudioGetCurrentHostTime());
    std::uint64_t last = gLastOverloadPostNanos.load();
    do {
        if (last != 0 && now - last < kOverloadCoalesceNanos)
            return;
    } while (!gLastOverloadPostNanos.compare_exchange_weak(last, now));
    CFStringRef name = CFStringCreateWithCString(
        kCFAllocatorDefault, CEngine::kAudioThreadOverloadNotification, kCFStringEncodingUTF8);
    CFNotificationCenterPostNotification(CFNotificationCenterGetLocalCenter(), name, nullptr, nullptr, false);
    CFRelease(name);
}

OSStatus overloadListener(AudioHardwarePropertyID, void*)
{
    postOverloadNotification();
    return noErr;
}

void acquireOverloadListener()
{
    const std::lock_guard hold(gOverloadListenerLock);
    if (gOverloadListenerUsers++ == 0)
        AudioHardwareAddPropertyListener(kAudioDevicePropertyProcessorOverload, overloadListener, nullptr);
}

void releaseOverloadListener()
{
    const std::lock_guard hold(gOverloadListenerLock);
    if (--gOverloadListenerUsers == 0)
        AudioHardwareRemovePropertyListener(kAudioDevicePropertyProcessorOverload, overloadListener);
}

void logFailure(const char* step, const rurize::CException& e)
{
    std::fprintf(
        stderr, "CEngine::~CEngine: %s: %s (%d)\n", step, e.getMessageLines().c_str(), int(e.getError()));
}

} // namespace

CEngine::CEngine()
{
    acquireOverloadListener();
    m_overloadListenerHeld = true;
    try {
        if (OSStatus status = QZMixerCreate(249, &m_masterMixer))
            raiseStatus(status, "QZMixerCreate failed with %ld", long(status));
        if (OSStatus status = QZMixerGetTransport(m_masterMixer, &m_transport))
            raiseStatus(status, "QZMixerGetTransport failed with %ld", long(status));
        m_locateMutex = new rurize::CMutex;
        m_graphMutex = new rurize::CRecursiveMutex;
        const std::uint32_t jacks = numberOfOutputJacks();
        setMixChannelCount(jacks < 7 ? jacks : 6);
        m_exportSampleRate = getSystemSampleRate();
        clearRenderTiming();
        m_cpuPercent.store(0.0, std::memory_order_relaxed);
        QZMixerGetGraph(m_masterMixer, &m_graph);
        if (m_graph) {
            if (OSStatus status = AUGraphAddRenderNotify(m_graph, renderNotify, this))
                raiseStatus(status, "AUGraphAddRenderNotify failed with %ld", long(status));
            m_renderNotifyAdded = true;
        }
        m_renderHostTime.store(0, std::memory_order_relaxed);
        m_resumeHostTime = 0;
        m_reconfiguring.store(false, std::memory_order_relaxed);
        // Feeders zero every channel outside the bitmap: a new engine plays them all.
        setPlaybackChannelBitmap(0xFFFFFFFFu);
        getMasterRowAutomatableGainParameter();
    } catch (...) {
        teardown();
        throw;
    }
}

OSStatus CEngine::deviceOverloadListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*)
{
    postOverloadNotification();
    return noErr;
}

CEngine::~CEngine() noexcept(false)
{
    teardown();
}

// Every step runs whatever an earlier one did: a failure is logged and the next step follows.
// The render notification goes before the mixer, so the render thread never sees a freed engine.
void CEngine::teardown() noexcept
{
    const auto step = [](const char* name, auto&& body) {
        try {
            body();
        } catch (const rurize::CException& e) {
            logFailure(name, e);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "CEngine::~CEngine: %s: %s\n", name, e.what());
        }
    };
    if (m_masterMixer) {
        step("stop", [&] { stopIfRunning(); });
        m_reconfiguring.store(true, std::memory_order_relaxed);
        step("down mix", [&] {
            if (OSStatus status = QZMixerSetDownMix(m_masterMixer, 0, nullptr))
                raiseStatus(status, "CEngine::~CEngine: QZMixerSetDownMix failed with %ld", long(status));
        });
    }
    removeOutputUnitListener();
    removeDeviceListeners();
    step("preview track", [&] {
        if (m_previewTrack)
            m_previewTrack->trackIsInvalid();
        m_previewTrack.reset();
    });
    dropEngineRecorder();
    step("tracks", [&] {
        // Tracks held elsewhere leave the buses' sub-mixers now, before those go.
        for (auto& track : m_tracks)
            if (track)
                track->trackIsInvalid();
        for (auto& sendBus : m_sendBuses)
            if (sendBus)
                sendBus->trackIsInvalid();
    });
    step("lists", [&] {
        // A master effect held elsewhere keeps its state but no module on the going mixer.
        for (auto& insert : m_masterEffects)
            if (IEngineEffect* effect = CEngineTrackBase::effectOf(insert)) {
                effect->detachFromTrack();
                effect->ownerIsInvalid();
            }
        m_masterEffects.clear();
        m_tracks.clear();
        m_sendBuses.clear();
        // Their strips leave the engine mixer now, even where a bus is still held elsewhere.
        for (auto& bus : m_outputBuses)
            if (bus)
                bus->trackIsInvalid();
        m_mainOutputBus.reset();
        m_outputBuses.clear();
        m_tempoMap.clear();
    });
    if (m_transport && m_stopNotifierAdded)
        QZTransportRemoveStopNotifier(m_transport, transportStopped, this);
    m_stopNotifierAdded = false;
    m_transport = nullptr;
    // Parameters over the mixer's own parameters may outlive it in the model's hands.
    step("parameters", [&] {
        if (m_masterRowGainParameter)
            m_masterRowGainParameter->detach();
        if (m_masterLevelParameter)
            m_masterLevelParameter->detach();
        m_masterRowGainParameter.reset();
        m_masterGainParameter.reset();
        m_masterLevelParameter.reset();
    });
    m_previewPlaying.store(false);
    m_timelinePlaying.store(false);
    m_masterMetering = false;
    m_engineSampleRate.store(0.0);
    m_mixSampleRate.store(0.0);
    if (m_graph && m_renderNotifyAdded) {
        if (OSStatus status = AUGraphRemoveRenderNotify(m_graph, renderNotify, this))
            std::fprintf(
                stderr, "CEngine::~CEngine: AUGraphRemoveRenderNotify failed with %ld\n", long(status));
    }
    m_renderNotifyAdded = false;
    m_graph = nullptr;
    if (m_masterMixer) {
        if (OSStatus status = QZMixerDestroy(m_masterMixer))
            std::fprintf(stderr, "CEngine::~CEngine: QZMixerDestroy bailed (%ld)\n", long(status));
        m_masterMixer = nullptr;
    }
    if (m_overloadListenerHeld) {
        m_overloadListenerHeld = false;
        releaseOverloadListener();
    }
}

// ---- Plain accessors

void CEngine::setEarliestStartHostTime(std::uint64_t hostTime)
{
    m_earliestStartHostTime = hostTime;
}

bool CEngine::isPreviewPlaying()
{
    return m_previewPlaying.load(std::memory_order_relaxed);
}

bool CEngine::isPlaying()
{
    return m_timelinePlaying.load(std::memory_order_relaxed);
}

bool CEngine::isPreviewOrTimelinePlaying()
{
    return isPreviewPlaying() || isPlaying();
}

float CEngine::getPlaybackSpeed()
{
    return m_playbackSpeed;
}

void CEngine::setLoopPointHintSeconds(double seconds)
{
    m_loopPointHintFrames.store(std::int64_t(std::llround(seconds * getEngineSampleRate())));
}

std::int64_t CEngine::getLoopPointHintFrames()
{
    return m_loopPointHintFrames.load(std::memory_order_relaxed);
}

bool CEngine::hasConstantTempo()
{
    return m_constantTempo;
}

double CEngine::getStartBeat()
{
    return m_startBeat;
}

QZMixer* CEngine::getMixer()
{
    return m_masterMixer;
}

std::uint32_t CEngine::numberOfMasterEffects()
{
    return std::uint32_t(m_masterEffects.size());
}

IEngineInsertRef CEngine::masterEffectAtIndex(std::uint32_t index)
{
    return m_masterEffects.at(index);
}

std::vector<IEngineInsertRef>* CEngine::getMasterEffectList()
{
    return &m_masterEffects;
}

std::uint64_t CEngine::getTransportHostTime()
{
    return m_renderHostTime.load(std::memory_order_relaxed);
}

bool CEngine::isOfflineOrReWire()
{
    return m_playingManually.load(std::memory_order_relaxed) || m_outputSubtype == 'rewr';
}

bool CEngine::isPullingManually()
{
    return (m_bounceFlag && m_playingManually.load(std::memory_order_relaxed))
        || (m_pullMode && m_outputSubtype == 'rewr');
}

void CEngine::setLoopRegion(bool enabled, double start, double end, double extra)
{
    m_loopEnabled = enabled;
    m_loopStart = start;
    m_loopEnd = end;
    m_loopExtra = extra;
}

bool CEngine::isLoopRegionEnabled()
{
    return m_loopEnabled;
}

double CEngine::getLoopRegionStart()
{
    return m_loopStart;
}

double CEngine::getLoopRegionEnd()
{
    return m_loopEnd;
}

double CEngine::getLoopRegionExtra()
{
    return m_loopExtra;
}

void CEngine::setAuxFlag(bool flag)
{
    m_auxFlag = flag;
}

bool CEngine::getAuxFlag()
{
    return m_auxFlag;
}

void CEngine::prepareForDelete() { }

double CEngine::getPositionFrames() const
{
    return m_positionFrames.load(std::memory_order_relaxed);
}

bool CEngine::isStartingPlayback() const
{
    return m_startingPlayback.load(std::memory_order_relaxed) && m_bounceFlag;
}

void CEngine::setStartingPlayback(bool starting)
{
    m_startingPlayback.store(starting, std::memory_order_relaxed);
}

} // namespace loop
