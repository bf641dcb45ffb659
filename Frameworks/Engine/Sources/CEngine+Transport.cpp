// The engine's transport: start, stop, nested suspension, locate, position reports, the tempo
// map and the Audio Unit host callbacks.

#include "CEngine.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngineTrack.h"
#include "CException.h"
#include "MixerAPI.h"
#include "PerformanceControllerHooks.h"

#include <CoreAudio/HostTime.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace loop
{

namespace
{

constexpr double kOriginTempo = 120.0;
// 25 polls of 10 ms each: stopAndWait waits about 250 ms at most for the stop notification.
constexpr useconds_t kStopPollMicroseconds = 10000;
constexpr int kStopPolls = 25;
constexpr std::uint64_t kLongestStartWaitNanos = 1000000000ull;
constexpr double kCatchUpBufferFrames = 512.0;
constexpr double kLoopNoticeFrames = 512.0;

// The map as the conversions see it: an entry at beat 0 (120 BPM) when the map lacks one.
struct TempoEntry {
    double beat;
    double tempo;
};

// Walks the map in beat order, giving the visitor each entry and the one that ends it; the last
// has a null next and no end. The visitor returns false to stop early. A map holding only 60 BPM
// at beat 4 is visited as 120 BPM from 0 to 4, then 60 BPM from 4 on.
template <class Visit> void forEachSegment(const std::map<double, float>& map, Visit visit)
{
    auto it = map.begin();
    TempoEntry current { 0.0, kOriginTempo };
    if (it != map.end() && it->first == 0.0) {
        current.tempo = it->second;
        ++it;
    }
    for (; it != map.end(); ++it) {
        const TempoEntry next { it->first, it->second };
        if (!visit(current, &next))
            return;
        current = next;
    }
    visit(current, static_cast<const TempoEntry*>(nullptr));
}

} // namespace

// ---- Tempo map

double CEngine::beatsToFramesLocked(const std::map<double, float>& map, double beat, double rate)
{
    // Sums the length of each segment up to the beat, cutting the last one short. The caller holds
    // m_graphMutex. At a rate of 48000 with 120 BPM from beat 0 and 60 BPM from beat 4, beat 6 is
    // 4 beats in 2 s plus 2 beats in 2 s, so 192000 frames.
    double frames = 0.0;
    forEachSegment(map, [&](const TempoEntry& entry, const TempoEntry* next) {
        if (entry.beat > beat)
            return false;
        const double end = next && next->beat < beat ? next->beat : beat;
        frames += rate * ((end - entry.beat) / (entry.tempo / 60.0));
        return true;
    });
    return frames;
}

// The reverse of beatsToFramesLocked, under the same lock: whole segments are subtracted until the
// frame falls inside one. With 120 BPM from beat 0, 60 BPM from beat 4 and a rate of 48000, frame
// 144000 lies 48000 frames past the first segment's 96000, which gives beat 5.
double CEngine::framesToBeatsLocked(
    const std::map<double, float>& map, double frames, double rate, float* tempo)
{
    // An empty map answers 0 and leaves the caller's tempo untouched, so callers should fill it
    // beforehand if they read it afterwards.
    if (map.empty())
        return 0.0;
    double beats = 0.0;
    double accumulated = 0.0;
    bool first = true;
    forEachSegment(map, [&](const TempoEntry& entry, const TempoEntry* next) {
        if (first && frames <= 0.0) {
            if (tempo)
                *tempo = float(entry.tempo);
            beats = 0.0;
            return false;
        }
        first = false;
        // The last segment has no end, so its tempo is carried on for any frame beyond it.
        if (!next) {
            beats = entry.beat + ((frames - accumulated) / rate) * (entry.tempo / 60.0);
            if (tempo)
                *tempo = float(entry.tempo);
            return false;
        }
        const double segmentBeats = next->beat - entry.beat;
        const double segmentFrames = segmentBeats / (entry.tempo / 60.0) * rate;
        if (accumulated + segmentFrames >= frames) {
            beats = entry.beat + (frames - accumulated) / segmentFrames * segmentBeats;
            if (tempo)
                *tempo = float(next->tempo);
            return false;
        }
        accumulated += segmentFrames;
        return true;
    });
    return beats;
}

// Keeps the rule that a map used for conversion has an entry at beat 0. It changes the map, so the
// caller must hold m_graphMutex.
void CEngine::ensureTempoOrigin()
{
    if (m_tempoMap.empty() || m_tempoMap.begin()->first != 0.0)
        m_tempoMap.emplace(0.0, float(kOriginTempo));
}

double CEngine::conversionRate()
{
    // Manual pulling and ReWire count frames at the export rate, live playback at the engine's.
    // Both directions of conversion take their rate here, so that they agree.
    return isOfflineOrReWire() ? m_exportSampleRate.load() : getEngineSampleRate();
}

// Enters a tempo in the map, then passes it to the tracks and the preview as a frame position. The
// lock covers only the map edit; beatsToFrames takes it again for itself, and the tracks are
// called without it.
void CEngine::addTempoEvent(float beatsPerMinute, double beat)
{
    {
        rurize::CAutoMutex hold(m_graphMutex);
        auto [it, inserted] = m_tempoMap.emplace(beat, beatsPerMinute);
        if (!inserted) {
            // A second event at beat 0 discards every later entry: with 120 at beat 0 and 60 at
            // beat 4, adding 90 at beat 0 leaves only 90. At any other beat only that entry's
            // tempo is replaced.
            if (beat == 0.0) {
                // A new tempo list starts.
                m_tempoMap.clear();
                m_tempoMap.emplace(0.0, beatsPerMinute);
            } else if (it->second != beatsPerMinute) {
                it->second = beatsPerMinute;
            }
        }
        m_constantTempo = m_tempoMap.size() == 1;
    }
    const double frames = beatsToFrames(beat);
    for (const auto& strip : m_tracks)
        if (auto* track = dynamic_cast<IEngineTrack*>(strip.get()))
            track->setTempo(beatsPerMinute, frames);
    if (auto* preview = dynamic_cast<IEngineTrack*>(m_previewTrack.get()))
        preview->setTempo(beatsPerMinute, frames);
}

void CEngine::setTempo(float beatsPerMinute)
{
    // Being an event at beat 0, this also drops the later tempo changes whenever the map already
    // has an entry there.
    addTempoEvent(beatsPerMinute, 0.0);
}

void CEngine::setTimeSignature(std::uint32_t numerator, std::uint32_t denominator)
{
    m_timeSigNumerator.store(numerator, std::memory_order_relaxed);
    m_timeSigDenominator.store(denominator, std::memory_order_relaxed);
}

double CEngine::beatsToFrames(double beat)
{
    // Beats before the start count as 0. The conversion may add the 120 BPM origin to the map, so
    // it writes under the lock as well as reads.
    beat = std::max(beat, 0.0);
    const double rate = conversionRate();
    rurize::CAutoMutex hold(m_graphMutex);
    ensureTempoOrigin();
    return beatsToFramesLocked(m_tempoMap, beat, rate);
}

double CEngine::framesToBeats(double frames, float* tempo)
{
    frames = std::max(frames, 0.0);
    const double rate = conversionRate();
    rurize::CAutoMutex hold(m_graphMutex);
    // Unlike beatsToFrames, an empty map is not given an origin here: the answer is 0 and the
    // tempo stays as the caller set it.
    if (m_tempoMap.empty())
        return 0.0;
    ensureTempoOrigin();
    return framesToBeatsLocked(m_tempoMap, frames, rate, tempo);
}

// ---- Position

void CEngine::setPositionFrames(double frames)
{
    // An unchanged position returns at once, which also skips the loop check below.
    if (frames == m_positionFrames.load(std::memory_order_relaxed))
        return;
    m_positionFrames.store(frames, std::memory_order_relaxed);
    // The lock is only tried, never waited for, so this call cannot be held up by someone editing
    // the map. If it is taken, the frame position still moves on, while the beat and tempo keep
    // their last values until a later call gets through.
    if (m_graphMutex->tryLock()) {
        double rate = m_engineSampleRate.load(std::memory_order_relaxed);
        if (rate <= 0.0)
            rate = m_mixSampleRate.load(std::memory_order_relaxed);
        if (isOfflineOrReWire())
            rate = m_exportSampleRate.load(std::memory_order_relaxed);
        if (rate > 0.0) {
            // Starts from the current tempo because an empty map writes none; the store below then
            // puts the same value back.
            float tempo = m_currentTempo.load(std::memory_order_relaxed);
            m_positionBeats.store(framesToBeatsLocked(m_tempoMap, std::max(frames, 0.0), rate, &tempo),
                std::memory_order_relaxed);
            m_currentTempo.store(tempo, std::memory_order_relaxed);
        }
        m_graphMutex->unlock();
    }
    const std::int64_t loopFrames = m_loopPointHintFrames.load(std::memory_order_relaxed);
    if (loopFrames > 0 && !m_playingManually.load(std::memory_order_relaxed)) {
        // True in the last 512 frames of a pass. With a loop of 48000 frames the window opens at
        // 47488, so 47500 counts and 47000 does not. Each new position inside the window adds a
        // notice.
        if (std::fmod(frames, double(loopFrames)) >= double(loopFrames) - kLoopNoticeFrames)
            noticeLoopPassEnd();
    }
}

void CEngine::noticeLoopPassEnd()
{
    // Tracks and buses reset their effects here once they are built.
    m_loopPassNotices.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t CEngine::loopPassNoticeCount() const
{
    return m_loopPassNotices.load(std::memory_order_relaxed);
}

double CEngine::getPlayheadLocation()
{
    // Written as a negated comparison, so that a position which is not a number also gives 0.
    if (!(m_positionFrames.load(std::memory_order_relaxed) > 0.0)) {
        m_lastPlayheadBeat.store(0.0, std::memory_order_relaxed);
        return 0.0;
    }
    // While the graph is locked, the last known beat is returned instead of waiting for the lock.
    if (m_graphMutex->isLocked())
        return m_lastPlayheadBeat.load(std::memory_order_relaxed);
    try {
        m_lastPlayheadBeat.store(framesToBeats(m_positionFrames.load(std::memory_order_relaxed), nullptr),
            std::memory_order_relaxed);
    } catch (const rurize::CException&) {
        // The last value stands.
    }
    return m_lastPlayheadBeat.load(std::memory_order_relaxed);
}

double CEngine::getPlayheadLocationSeconds()
{
    return m_positionFrames.load(std::memory_order_relaxed) / getEngineSampleRate();
}

// Moves the start point: the tracks' feeders get the new tempo position first, then the transport
// its start time. The locate mutex keeps two calls from mixing their steps.
void CEngine::locate(double beat)
{
    rurize::CAutoMutex hold(m_locateMutex);
    const double frames = beat > 0.0 ? beatsToFrames(beat) : 0.0;
    for (const auto& strip : m_tracks)
        if (auto* track = dynamic_cast<IEngineTrack*>(strip.get()))
            track->resetFeederTempoStates(frames);
    // A running preview keeps its tempo state, since it plays on independently of the timeline's
    // move.
    if (!isPreviewPlaying())
        if (auto* preview = dynamic_cast<IEngineTrack*>(m_previewTrack.get()))
            preview->resetFeederTempoStates(frames);
    // While the timeline plays, the reported position is not overwritten here.
    if (!isPlaying())
        setPositionFrames(frames);
    // The transport counts at the system rate, the engine at its own: 96000 frames at an engine
    // rate of 48000 become 192000 at a system rate of 96000.
    const double mixerFrames = frames * getSystemSampleRate() / getEngineSampleRate();
    if (OSStatus status = QZTransportSetStartTime(m_transport, mixerFrames))
        raiseStatus(status, "QZTransportSetStartTime failed with %ld", long(status));
}

// ---- Start, stop, suspend

void CEngine::transportStopped(void* engine)
{
    // Clears the flag that stopAndWait polls. The engine registers itself as the pointer passed in
    // here, and teardown removes the registration before the mixer is destroyed.
    if (engine)
        static_cast<CEngine*>(engine)->m_stopPending.store(false);
}

void CEngine::stopAndWait()
{
    if (!m_transport)
        return;
    // Set before the stop is requested; set afterwards, it could overwrite a notification that had
    // already come in and cost the full wait.
    m_stopPending.store(true);
    // The notifier is added once and then kept, so repeated stops do not register it again.
    if (!m_stopNotifierAdded) {
        if (OSStatus status = QZTransportAddStopNotifier(m_transport, transportStopped, this))
            raiseStatus(status, "QZTransportAddStopNotifier failed with %ld", long(status));
        m_stopNotifierAdded = true;
    }
    QZTransportStop(m_transport);
    if (OSStatus status = QZTransportStop(m_transport))
        raiseStatus(status, "QZTransportStop failed with %ld", long(status));
    // An unconfirmed stop is given up silently.
    for (int poll = 0; poll < kStopPolls && m_stopPending.load(); ++poll)
        usleep(kStopPollMicroseconds);
}

void CEngine::stopIfRunning()
{
    // Asks the transport itself, not the engine's flags, so it also stops a transport that runs
    // without either flag set. Both flags are cleared afterwards.
    Boolean playing = false;
    if (OSStatus status = QZTransportIsPlaying(m_transport, &playing))
        raiseStatus(status, "QZTransportIsPlaying failed with %ld", long(status));
    if (!playing)
        return;
    stopAndWait();
    readAndDiscardMeterLevels();
    m_renderHostTime.store(0, std::memory_order_relaxed);
    m_previewPlaying.store(false);
    m_timelinePlaying.store(false);
}

void CEngine::readAndDiscardMeterLevels()
{
    std::int32_t count = 2;
    float levels[2];
    getMeterLevels(&count, levels);
}

void CEngine::flush()
{
    for (const auto& strip : m_tracks)
        if (auto* track = dynamic_cast<CEngineTrack*>(strip.get()))
            track->flushCues();
    // The preview converts with the same tempo map, so the map and the preview's cues survive
    // while it plays. Once cleared, the map gets its 120 BPM origin back at the next
    // beatsToFrames.
    if (!isPreviewPlaying()) {
        rurize::CAutoMutex hold(m_graphMutex);
        m_tempoMap.clear();
        if (auto* preview = dynamic_cast<CEngineTrack*>(m_previewTrack.get()))
            preview->flushCues();
    }
}

// Records the start beat, brings the tempo record or down mix up to date, waits for an agreed
// start time and only then starts the transport. It does nothing if the timeline already plays.
void CEngine::start()
{
    if (m_playingManually.load()) {
        std::fputs("Start timeline failed - playing manually\n", stdout);
        return;
    }
    if (isPlaying())
        return;
    m_renderTimingReset.store(true, std::memory_order_release);
    m_cpuPercent.store(0.0, std::memory_order_relaxed);
    m_startingPlayback.store(true);
    m_startBeat = getPlayheadLocation();
    // The timeline joins a running preview: the preview's tempo record starts over at frame 0.
    // Otherwise the down mix is installed again.
    if (isPreviewPlaying()) {
        if (auto* preview = dynamic_cast<CEngineTrack*>(m_previewTrack.get())) {
            preview->getTempoState()->change(
                [](TrackTempo& state) { state.changeFrame = state.beatsAtChange = state.frameOrigin = 0.0; });
        }
    } else {
        applyDownMix(false);
    }
    const std::uint64_t now = AudioGetCurrentHostTime();
    // The wait applies only to a start time up to one second ahead: 250 ms ahead sleeps 250000
    // microseconds, while 3 s ahead does not wait at all. The time is then cleared, so it serves a
    // single start.
    if (now < m_earliestStartHostTime) {
        const std::uint64_t aheadNanos = AudioConvertHostTimeToNanos(m_earliestStartHostTime - now);
        if (aheadNanos <= kLongestStartWaitNanos)
            usleep(useconds_t(aheadNanos / 1000));
    }
    m_earliestStartHostTime = 0;
    // Set before the transport starts, so the first rendered audio already has the stored speed.
    QZMixerSetPlaybackSpeed(m_masterMixer, m_playbackSpeed);
    if (OSStatus status = QZTransportStart(m_transport))
        std::printf("QZTransportStart failed with %ld\n", long(status));
    m_timelinePlaying.store(true);
}

void CEngine::stop()
{
    if (!isPlaying())
        return;
    // The preview shares the transport and mixer. While it plays, only the timeline's cues and
    // flags are cleared, and the transport keeps running.
    if (!isPreviewPlaying()) {
        stopAndWait();
        readAndDiscardMeterLevels();
        if (OSStatus status = QZMixerReset(m_masterMixer))
            std::printf("reset mixer failed: %d\n", int(status));
    }
    flush();
    // Zero stands for no rendered cycle, so a later suspension does not catch up from a time
    // before this stop.
    m_renderHostTime.store(0, std::memory_order_relaxed);
    m_timelinePlaying.store(false);
    if (PerformanceMonitoringEnabled() && PerformanceDumpEngineTimes())
        PerformanceLogItemDouble(kCPUPercentItem, m_cpuPercent.load(std::memory_order_relaxed));
}

void CEngine::setPlaybackSpeed(float speed)
{
    // Kept for start and resumeTransport, which set it on the mixer again. A running transport is
    // stopped around the change and restarted; a stopped one stays stopped.
    m_playbackSpeed = speed;
    Boolean playing = false;
    QZTransportIsPlaying(m_transport, &playing);
    if (playing)
        QZTransportStop(m_transport);
    QZMixerSetPlaybackSpeed(m_masterMixer, speed);
    if (playing)
        QZTransportStart(m_transport);
}

// Suspensions nest: only the outermost one stops the transport, and the count rises even when
// nothing plays, so every call needs its resumeTransport.
void CEngine::suspendTransport()
{
    if (m_suspendCount++ != 0 || !isPreviewOrTimelinePlaying())
        return;
    m_resumeHostTime = std::max(m_resumeHostTime, m_renderHostTime.load(std::memory_order_relaxed));
    // Stops without clearing the playing flags, which is how resumeTransport knows that it has to
    // start again. stopIfRunning would clear them and leave the transport stopped.
    stopAndWait();
}

void CEngine::resumeTransport()
{
    // An unpaired resume is raised before the decrement, which would otherwise go below zero.
    if (m_suspendCount == 0)
        rurize::CParamException("CEngine::resumeTransport: the transport is not suspended").raise();
    if (--m_suspendCount != 0 || !isPreviewOrTimelinePlaying())
        return;
    Float64 startFrames = 0;
    QZTransportGetStartTime(m_transport, &startFrames);
    const std::uint64_t now = AudioGetCurrentHostTime();
    double catchUpFrames = 0.0;
    // Without a rendered cycle there is nothing to catch up with.
    if (m_resumeHostTime != 0 && now > m_resumeHostTime) {
        const double rate = getEngineSampleRate();
        const double seconds = double(AudioConvertHostTimeToNanos(now - m_resumeHostTime)) / 1e9;
        // Rounds the gap up to whole 512-frame buffers: 100 ms at 48000 is 4800 frames, or 9.375
        // buffers, so 10 buffers and 5120 frames are skipped.
        catchUpFrames = std::ceil(seconds * rate / kCatchUpBufferFrames) * kCatchUpBufferFrames;
        // Moves on by the rounded length, not the measured gap, so the host time still matches the
        // new start position. If another suspension comes before a cycle is rendered, it measures
        // from here.
        m_resumeHostTime += AudioConvertNanosToHostTime(std::uint64_t(catchUpFrames / rate * 1e9));
    }
    // Start time and speed have to be in place before the transport runs, so the start comes last.
    if (OSStatus status = QZTransportSetStartTime(m_transport, startFrames + catchUpFrames))
        raiseStatus(status, "QZTransportSetStartTime failed with %ld", long(status));
    if (OSStatus status = QZMixerSetPlaybackSpeed(m_masterMixer, m_playbackSpeed))
        raiseStatus(status, "QZMixerSetPlaybackSpeed failed with %ld", long(status));
    if (OSStatus status = QZTransportStart(m_transport))
        raiseStatus(status, "QZTransportStart failed with %ld", long(status));
}

// ---- Audio Unit host callbacks

OSStatus CEngine::beatAndTempoCallback(void* engine, Float64* currentBeat, Float64* currentTempo)
{
    // The engine comes back as the untyped pointer given at registration. Either output may be
    // null and is then skipped. Only atomics are read, since hosted units may ask from the render
    // thread, which must not wait for a lock.
    if (!engine)
        return paramErr;
    auto* self = static_cast<CEngine*>(engine);
    if (currentBeat)
        *currentBeat = self->m_positionBeats.load(std::memory_order_relaxed);
    if (currentTempo)
        *currentTempo = Float64(self->m_currentTempo.load(std::memory_order_relaxed));
    return noErr;
}

OSStatus CEngine::musicalTimeLocationCallback(void* engine, UInt32* framesToNextBeat,
    Float32* timeSigNumerator, UInt32* timeSigDenominator, Float64* downbeat)
{
    if (!engine)
        return paramErr;
    auto* self = static_cast<CEngine*>(engine);
    const double beats = self->m_positionBeats.load(std::memory_order_relaxed);
    if (framesToNextBeat) {
        double toNext = 0.0;
        // The tempo map needs the lock, which is only tried here. If it is taken, or the timeline
        // is stopped, the answer is 0 frames.
        if (self->isPlaying() && self->m_graphMutex->tryLock()) {
            double rate = self->m_engineSampleRate.load(std::memory_order_relaxed);
            if (rate <= 0.0)
                rate = self->m_mixSampleRate.load(std::memory_order_relaxed);
            // The distance is the next whole beat's frame minus the current one. With 120 BPM from
            // beat 0, 60 BPM from beat 4 and a rate of 48000, beat 5.25 is at frame 156000 and
            // beat 6 at 192000, which leaves 36000.
            toNext = beatsToFramesLocked(self->m_tempoMap, std::floor(beats) + 1.0, rate)
                - self->m_positionFrames.load(std::memory_order_relaxed);
            self->m_graphMutex->unlock();
        }
        *framesToNextBeat = toNext > 0.0 ? UInt32(std::lround(toNext)) : 0;
    }
    const std::uint32_t numerator = self->m_timeSigNumerator.load(std::memory_order_relaxed);
    std::uint32_t denominator = self->m_timeSigDenominator.load(std::memory_order_relaxed);
    // A measure needs a length: a missing denominator counts as quarter notes.
    if (denominator == 0)
        denominator = 4;
    if (timeSigNumerator)
        *timeSigNumerator = Float32(numerator);
    if (timeSigDenominator)
        *timeSigDenominator = denominator;
    if (downbeat) {
        const auto whole = std::uint64_t(std::max(beats, 0.0));
        *downbeat = beats - double(whole % denominator);
    }
    return noErr;
}

} // namespace loop
