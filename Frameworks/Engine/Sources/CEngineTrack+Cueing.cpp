// The track's feeders and its cue map: sections get feeders on control threads, cues wait in
// the map until the render thread takes them into the feeder slot.

#include "CEngineTrack.h"

#include "AudioFileUtilities.h"
#include "CAudioSection.h"
#include "CAutoMutex.h"
#include "CEngine.h"
#include "CEngineOutputBus.h"
#include "CException.h"
#include "CFeeder.h"
#include "MixerAPI.h"

#include <CoreFoundation/RenderNotifications.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace loop
{

namespace
{

CAudioSection* audioSectionOf(const CSequencedObjectRef& section)
{
    return dynamic_cast<CAudioSection*>(section.get());
}

// Mode 1 alone counts as looped here; mode 2 does not.
bool playsLooped(const CSequencedObjectRef& section)
{
    CAudioSection* audio = audioSectionOf(section);
    return audio && audio->mode() == 1;
}

// A feeder that is not a CFeeder is passed over silently, as is an empty reference.
void setPreviewFlagOf(const IFeederRef& feeder, bool preview)
{
    if (auto* plain = dynamic_cast<CFeeder*>(feeder.get()))
        plain->setPreviewFlag(preview);
}

// The source of the section when it is offline: its sections then play silence.
bool isUnreadable(const IAudioSourceRef& source)
{
    return source && source->isOffline();
}

bool isTypeTwo(const IAudioSourceRef& source)
{
    return source && source->mediaSourceType() == 2;
}

} // namespace

const char* const CEngineTrack::kFinishedPreviewingOneShotNotification = "Finished Previewing OneShot";

// ---- Feeders of the track

IFeederRef CEngineTrack::getSilentFeeder()
{
    // Made on first use and then shared by empty, offline and feederless sections. The preview
    // flag is set on each call because the track may have changed its role since the feeder was
    // made.
    if (!m_silentFeeder)
        m_silentFeeder = createFeeder(CSequencedObjectRef(), this, 2, false, false, true);
    setPreviewFlagOf(m_silentFeeder, isPreviewTrack());
    return m_silentFeeder;
}

void CEngineTrack::setIsPreviewTrack(bool preview)
{
    m_isPreviewTrack.store(preview, std::memory_order_relaxed);
    setPreviewFlagOf(m_silentFeeder, preview);
}

// A feeder matches only if it holds the section and loops the way the section does now. After a
// section changes its mode, its old feeder is no longer found and the result is empty, which makes
// newAudioSection build another.
IFeederRef CEngineTrack::findFeederForSection(const CSequencedObjectRef& section)
{
    if (!section)
        return getSilentFeeder();
    const bool looped = playsLooped(section);
    rurize::CAutoMutex hold(m_feederLock);
    for (const auto& feeder : m_feeders)
        if (feeder && feeder->containsSection(section) && feeder->isLooping() == looped)
            return feeder;
    return {};
}

IFeederRef CEngineTrack::makeFeederForSection(const CSequencedObjectRef& section)
{
    if (!section)
        return getSilentFeeder();
    if (IFeederRef found = findFeederForSection(section)) {
        setPreviewFlagOf(found, isPreviewTrack());
        return found;
    }
    CAudioSection* audio = audioSectionOf(section);
    const IAudioSourceRef source = audio ? audio->source() : IAudioSourceRef();
    const std::uint8_t mode = audio ? audio->mode() : 0;
    IFeederRef feeder;
    // An offline source gets silence, and a type 2 source gets both flags off whatever its mode.
    // Otherwise mode 1 sets both flags, mode 2 only the first, and other modes neither.
    if (isUnreadable(source))
        feeder = getSilentFeeder();
    else if (isTypeTwo(source))
        feeder = createFeeder(section, this, 2, false, false, false);
    else
        feeder = createFeeder(section, this, 2, mode == 1 || mode == 2, mode == 1, false);
    setPreviewFlagOf(feeder, isPreviewTrack());
    // Taken only for the insertion: findFeederForSection takes the same lock itself, and the
    // feeder is built outside it.
    rurize::CAutoMutex hold(m_feederLock);
    m_feeders.push_back(feeder);
    return feeder;
}

void CEngineTrack::newAudioSection(const CSequencedObjectRef& section)
{
    if (findFeederForSection(section))
        return;
    if (!makeFeederForSection(section))
        return;
    const double rate
        = m_engine->isOfflineOrReWire() ? m_engine->getExportSampleRate() : m_engine->getEngineSampleRate();
    // The track's input is not touched during playback; the new feeder is already in the list and
    // can be cued without this step.
    if (m_engine->isPreviewOrTimelinePlaying() || !m_track)
        return;
    // The callback's data is the slot, not a feeder, so later cues change what is heard by
    // rewriting the slot and need no new input on the track.
    IFeederRef silent = getSilentFeeder();
    if (OSStatus status = QZTrackSetInput(
            m_track, NewQZAudioSupplierUPP(silent->getSupplierProc()), &m_feederSlot, m_numChannels, rate))
        raiseStatus(status, "CEngineTrack::newAudioSection: QZTrackSetInput failed with %ld", long(status));
}

void CEngineTrack::replaceAudioSection(
    const CSequencedObjectRef& oldSection, const CSequencedObjectRef& newSection)
{
    IFeederRef feeder = findFeederForSection(oldSection);
    if (!feeder)
        return;
    // A feeder cannot serve both looped and unlooped sections, so a change of mode goes to a
    // feeder of its own. The old section is not removed here; forgetAudioSection does that.
    if (feeder->isLooping() == playsLooped(newSection))
        feeder->addSection(newSection);
    else
        newAudioSection(newSection);
}

void CEngineTrack::forgetAudioSection(const CSequencedObjectRef& section)
{
    if (!section)
        return;
    rurize::CAutoMutex hold(m_feederLock);
    for (auto& feeder : m_feeders)
        if (feeder)
            feeder->removeSection(section);
    // A feeder shared by several sections stays until its last one is removed. One dropped here
    // lives on while a cue or the slot still refers to it.
    std::erase_if(m_feeders, [](const IFeederRef& feeder) { return !feeder || feeder->isEmpty(); });
}

void CEngineTrack::reloadSectionsForAudioSource(const IMediaSourceRef& source)
{
    rurize::CAutoMutex hold(m_feederLock);
    for (auto& feeder : m_feeders)
        if (feeder && feeder->usesSource(source)) {
            feeder->refreshFormat();
            feeder->reloadFromAudioSource();
        }
    if (m_silentFeeder)
        m_silentFeeder->reloadFromAudioSource();
}

void CEngineTrack::resetFeederTempoStates(double value)
{
    rurize::CAutoMutex hold(m_feederLock);
    for (auto& feeder : m_feeders)
        if (feeder)
            feeder->resetTempoState(value);
    if (m_silentFeeder)
        m_silentFeeder->resetTempoState(value);
}

void CEngineTrack::reloadFeederForSection(
    const CSequencedObjectRef& section, const CSequencedObjectRef& replacement)
{
    IFeederRef feeder = findFeederForSection(section);
    if (!feeder)
        return;
    // Without a replacement the section itself is reloaded. The feeder is looked up by the old
    // section, but the clone's source and looping come from the target.
    const CSequencedObjectRef target = !replacement && section ? section : replacement;
    CAudioSection* audio = audioSectionOf(target);
    const IAudioSourceRef source = audio ? audio->source() : IAudioSourceRef();
    IFeederRef made;
    if (isUnreadable(source))
        made = getSilentFeeder();
    else if (isTypeTwo(source))
        made = cloneFeeder(feeder, false, false, false);
    else
        made = cloneFeeder(feeder, playsLooped(target), playsLooped(target), false);
    rurize::CAutoMutex hold(m_feederLock);
    std::erase(m_feeders, feeder);
    m_feeders.push_back(made);
}

// ---- The cue pool

CEngineTrack::CueMap::node_type CEngineTrack::takeCueNode()
{
    // Nodes go round between the map and the pool. A map node cannot be constructed by itself, so
    // an empty pool is served by extracting one from a temporary map.
    if (!m_cuePool.empty()) {
        CueMap::node_type node = std::move(m_cuePool.back());
        m_cuePool.pop_back();
        return node;
    }
    CueMap one;
    one.emplace(0.0, CueEntry {});
    return one.extract(one.begin());
}

// Call with m_cueLock held. Moving cues from map to pool leaves their sum unchanged, so room for
// that sum covers later retirements: 3 pooled and 2 waiting reserve 6.
void CEngineTrack::reserveRetiredCueRoom()
{
    // Every entry of the map may be retired by the render thread before the next control call.
    m_cuePool.reserve(m_cuePool.size() + m_cues.size() + 1);
}

// The successor is taken first, because an extracted entry no longer leads to its neighbours. The
// node keeps its feeder reference, so nothing is released on the render thread; releaseRetired
// does that later.
CEngineTrack::CueMap::iterator CEngineTrack::retireCue(CueMap::iterator entry) noexcept
{
    auto following = std::next(entry);
    m_cuePool.push_back(m_cues.extract(entry)); // room reserved: no allocation
    return following;
}

// Control threads only, since dropping the last reference can destroy a feeder. The nodes stay
// pooled for reuse with their references cleared. oneShot is declared outside the block so that
// its release comes after the unlock, and a preview still pending keeps its feeder.
void CEngineTrack::releaseRetired()
{
    IFeederRef oneShot;
    {
        rurize::CAutoMutex hold(m_cueLock);
        for (auto& node : m_cuePool)
            node.mapped().feeder.reset();
        if (!m_oneShotPreviewPending.load(std::memory_order_acquire)) {
            oneShot = m_oneShotPreviewFeeder;
            m_oneShotPreviewFeeder.reset();
        }
    }
}

// replaceAll wins over replaceSame. With neither, a cue already at this start stays and the new
// node returns to the pool. The waiting flag is raised last, when the map is complete, because the
// render thread reads it without the lock.
void CEngineTrack::insertCue(double start, const CueEntry& entry, bool replaceAll, bool replaceSame)
{
    rurize::CAutoMutex hold(m_cueLock);
    if (replaceAll)
        while (!m_cues.empty())
            m_cuePool.push_back(m_cues.extract(m_cues.begin()));
    else if (replaceSame)
        if (auto found = m_cues.find(start); found != m_cues.end())
            m_cuePool.push_back(m_cues.extract(found));
    CueMap::node_type node = takeCueNode();
    node.key() = start;
    node.mapped() = entry;
    auto inserted = m_cues.insert(std::move(node));
    if (!inserted.inserted)
        m_cuePool.push_back(std::move(inserted.node));
    reserveRetiredCueRoom();
    m_cuesWaiting.store(true, std::memory_order_release);
}

CEngineTrack::CueMap CEngineTrack::copyCues()
{
    // While the copy is made, the render thread's tryLock fails and it leaves the cues for a later
    // pass.
    rurize::CAutoMutex hold(m_cueLock);
    return m_cues;
}

// ---- Cueing

void CEngineTrack::cueAudioSection(const CSequencedObjectRef& section, double startBeats, double offsetBeats,
    double offsetSeconds, bool inSeconds, double lengthFactor, double tempoFactor, double crossfadeBeats)
{
    try {
        // From here the cue is placed in frames, its early start and end are worked out, it is
        // entered in the map, and the track is then enabled or scheduled to go quiet. An exception
        // anywhere on the way ends in the catch below, which only prints.
        releaseRetired();
        IFeederRef feeder = findFeederForSection(section);
        CAudioSection* audio = audioSectionOf(section);
        if (section) {
            // A section at position 0 whose feeder is already the one playing has nothing to fade
            // from, so its crossfade is dropped.
            if (section->position() == 0.0 && feeder
                && feeder.get() == m_feederSlot.playing.load(std::memory_order_relaxed))
                crossfadeBeats = 0.0;
            if (auto* plain = dynamic_cast<CFeeder*>(feeder.get()))
                plain->updateSectionFades();
        }

        double start = 0.0;
        if (startBeats != 0.0)
            start = m_engine->beatsToFrames(startBeats);
        // Scales export frames to the track's input rate: 96000 at an export rate of 48000 becomes
        // 88200 at 44100.
        if (m_engine->isOfflineOrReWire())
            start = start * m_inputSampleRate / m_engine->getExportSampleRate();
        start = std::round(start);

        const double rate = m_inputSampleRate;
        double offset = 0.0;
        // Seconds convert directly with the rate. Beats convert as the distance between two
        // positions, so the result depends on where the cue starts and not only on the offset's
        // length.
        if (inSeconds)
            offset = rate * offsetSeconds;
        else if (offsetBeats != 0.0)
            offset = m_engine->beatsToFrames(startBeats + offsetBeats) - start;

        bool atBounceStart = false;
        if (m_engine->isOfflineOrReWire())
            if (auto* engine = dynamic_cast<CEngine*>(m_engine)) {
                std::int64_t bounceStart = 0;
                engine->getBounceRange(nullptr, nullptr, &bounceStart, nullptr);
                atBounceStart = double(bounceStart) == start;
            }
        double end = start;
        // Without the aux flag the switch has no width: end equals start. With it, a crossfade
        // above 0.0001 beats sets the end, and a shorter one gets the early start below. A cue at
        // the bounce start is never moved early; its end follows the crossfade unless that would
        // fall before beat 0.
        if (!m_engine->getAuxFlag() || atBounceStart) {
            end = start;
            if (atBounceStart && m_engine->getAuxFlag() && startBeats + crossfadeBeats >= 0.0)
                end = m_engine->beatsToFrames(startBeats + crossfadeBeats);
        } else if (crossfadeBeats > 0.0001) {
            end = m_engine->beatsToFrames(startBeats + crossfadeBeats);
        } else {
            // The switch starts 5 ms early, as far as audio exists before the offset.
            double early = std::floor(float(start) - 0.005f * float(rate));
            // Too close to frame 0 for the full lead. At 48000 the lead is 240 frames, so a start
            // of 100 gives early = -140: the cue starts at 0 and, if it has an offset, ends at
            // 240, which keeps the full width.
            if (early < 0.0) {
                end = offset != 0.0 ? start - early : start;
                early = 0.0;
            } else {
                end = start;
                offset -= start - early;
                // The source has less audio before the offset than the lead needs. With start
                // 48000 and offset 100, early is 47760 and the offset falls to -140; early then
                // moves up to 47900 and the offset becomes 0, so the lead is the 100 frames that
                // exist. An offset of 1000 would simply become 760.
                if (offset < 0.0) {
                    if (section)
                        early -= offset;
                    offset = 0.0;
                }
            }
            // The beat values follow the moved frame. Both drop by the same amount, so their
            // difference holds and the source stays aligned: a move from beat 4 to 3.99 turns an
            // offset of 1 into 0.99.
            if (early != start) {
                const double earlyBeats = m_engine->framesToBeats(early, nullptr);
                offsetBeats -= startBeats - earlyBeats;
                startBeats = earlyBeats;
                start = early;
            }
        }

        if (section && feeder && audio)
            feeder->setFadeShapes(audio->fadeInCurveType(), audio->fadeOutCurveType());
        if (section && !feeder)
            feeder = getSilentFeeder();
        const bool silent = feeder == m_silentFeeder;

        const CueEntry entry { feeder, offset, lengthFactor, startBeats, offsetBeats, tempoFactor, end };
        bool replaceAll = false, replaceSame = false;
        {
            rurize::CAutoMutex hold(m_cueLock);
            // Only an audible, unlooped feeder on a preview track counts as a one-shot. Keeping
            // the reference here lets takeNextCue tell whether playback has moved on to something
            // else.
            if (isPreviewTrack() && !silent && !feeder->isLooping()) {
                m_oneShotPreviewFeeder = feeder;
                m_oneShotPreviewPending.store(true, std::memory_order_release);
            }
            // Decides a clash at the same frame. A cue at beat 0 clears the whole map, and a
            // different section replaces the one entry. The same section or a silent cue changes
            // nothing and returns, leaving the enabled state alone too. insertCue takes the lock
            // again and looks the entry up afresh, as the render thread may have retired it in
            // between.
            if (auto existing = m_cues.find(start); existing != m_cues.end()) {
                if (startBeats == 0.0)
                    replaceAll = true;
                else if (section && existing->second.feeder
                    && !existing->second.feeder->containsSection(section))
                    replaceSame = true;
                else
                    return; // the existing cue stays
            }
        }
        insertCue(start, entry, replaceAll, replaceSame);

        if (m_enableLocked)
            return;
        rurize::CAutoMutex hold(m_enableLock);
        if (!silent) {
            m_autoDisabled = false;
            // A track cut off from its output bus is still enabled if it has sends to feed.
            if (!m_muted && (!m_disabledToOutputBus || !m_sends.empty()))
                enable(true, m_disableFrame);
            return;
        }
        // From here on the cue is silent. The track is left running offline, when only its sends
        // are heard, or when it is the only active track on its output bus.
        if (m_engine->isOfflineOrReWire())
            return;
        if ((!m_outputBus || m_disabledToOutputBus) && !m_sends.empty())
            return;
        if (m_owner->isOnlyActiveTrackOnOutputBus(this))
            return;
        m_autoDisabled = true;
        // The effects' tails and a quarter second more are heard before the track goes quiet.
        m_disableFrame = startBeats == m_engine->getStartBeat() || !m_engine->isPlaying()
            ? start
            : end + (getTailTime(false) + 0.25) * rate;
        // Disables only if the quiet frame and the start round to the same multiple of the loop
        // length. With a loop of 96000, start 96000 and quiet frame 132000 both give 1, so the
        // track is disabled; start 130000 and 166000 give 1 and 2, so it is not.
        const double loopFrames = double(m_engine->getLoopPointHintFrames());
        if (loopFrames == 0.0 || std::lrint(m_disableFrame / loopFrames) == std::lrint(start / loopFrames))
            disable(m_disableFrame);
    } catch (...) {
        std::fputs("cueAudioSection failed\n", stdout);
        std::fflush(stdout);
    }
}

void CEngineTrack::flushCues()
{
    {
        rurize::CAutoMutex hold(m_feederLock);
        if (!m_feeders.empty() && m_feeders.front())
            m_feeders.front()->resetTempoState(0.0);
        if (m_silentFeeder)
            m_silentFeeder->resetTempoState(0.0);
    }
    // Fetched before the locks are taken, since the first call creates the feeder.
    IFeederRef silent = getSilentFeeder();
    IFeederRef oldCurrent, oldNext;
    {
        // The cue lock comes first and the slot's lock inside it; other code that needs both has
        // to keep this order. The old feeders are copied out so that their last references go
        // after both are released.
        rurize::CAutoMutex hold(m_cueLock);
        while (!m_cues.empty())
            m_cuePool.push_back(m_cues.extract(m_cues.begin()));
        m_cuesWaiting.store(false, std::memory_order_release);
        // The supplier callback reads the slot without the cue lock: it is rewritten under the
        // slot's own, which the callback only tries.
        FeederSlot& slot = m_feederSlot;
        slot.lock.lock();
        slot.switchFrame = -1.0;
        // Released below, outside the locks (references only copy, never move).
        oldNext = slot.next;
        slot.next.reset();
        oldCurrent = slot.current;
        slot.current = silent;
        slot.playing.store(silent.get(), std::memory_order_relaxed);
        slot.offsetFrames = 0.0;
        slot.startBeats = 0.0;
        slot.offsetBeats = 0.0;
        slot.lengthFactor = 1.0;
        slot.tempoFactor = 1.0;
        slot.lock.unlock();
        m_oneShotPreviewPending.store(false, std::memory_order_release);
    }
    m_disableFrame = 0.0;
    releaseRetired();
}

// ---- Render thread

bool CEngineTrack::takeNextCue(double sampleTime)
{
    FeederSlot& slot = m_feederSlot;
    // A feeder already waiting in the slot must be switched to before another cue is taken. False
    // means that no pass was made, here or when the lock is busy.
    if (slot.next)
        return false;
    // An empty map needs no lock: what a locked pass would do then is only clear the switch.
    if (!cueWaiting()) {
        if (slot.switchFrame != -1.0)
            slot.switchFrame = -1.0;
        return true;
    }
    // The render thread must not wait for a control thread, so a busy lock leaves the cues for a
    // later call.
    if (!m_cueLock->tryLock())
        return false;
    const double previous = slot.switchFrame;
    slot.switchFrame = -1.0;
    bool consumed = false;
    bool ranOff = false;
    for (auto entry = m_cues.begin(); entry != m_cues.end();) {
        const CueEntry& cue = entry->second;
        slot.switchFrame = entry->first;
        slot.next = cue.feeder; // the entry, live or retired, keeps its own reference
        slot.offsetFrames = cue.offsetFrames;
        slot.lengthFactor = cue.lengthFactor;
        slot.tempoFactor = cue.tempoFactor;
        slot.startBeats = cue.startBeats;
        slot.offsetBeats = cue.offsetBeats;
        slot.endFrame = cue.endFrame;
        // The feeder now playing is not given a new start or offset here, since that would change
        // it in the middle of its sound.
        if (slot.next && slot.next != slot.current) {
            slot.next->setStartTime(slot.switchFrame, slot.startBeats);
            slot.next->setSourceOffset(slot.offsetFrames, slot.offsetBeats);
            slot.next->setLengthFactor(slot.lengthFactor);
            slot.next->setTempoFactor(slot.tempoFactor);
        }
        auto following = std::next(entry);
        // A cue is stale once its end has passed or when the next cue ends before it. It has still
        // been loaded into the slot, and retiring it only takes it out of the map.
        const bool stale = sampleTime > cue.endFrame
            || (following != m_cues.end() && cue.endFrame > following->second.endFrame);
        entry = stale ? retireCue(entry) : following;
        // Entries run in order of start, and the first one later than the previous switch stays in
        // the slot. With previous at 0 and cues at 0 and 48000, the first is passed over and the
        // second is kept.
        if (slot.switchFrame > previous)
            break;
        consumed = true;
        if (entry == m_cues.end())
            ranOff = true;
    }
    // No cue lay beyond the previous switch, so the frame left by the last one passed over is
    // cleared; -1 means no switch is set.
    if (consumed && ranOff)
        slot.switchFrame = -1.0;
    // The one-shot has been switched away from: its end needs no announcement. Its reference is
    // dropped later, on a control thread.
    if (isPreviewTrack() && m_oneShotPreviewPending.load(std::memory_order_acquire)
        && m_oneShotPreviewFeeder != slot.next && slot.current == m_silentFeeder)
        m_oneShotPreviewPending.store(false, std::memory_order_release);
    // Worked out again under the lock that insertCue also holds when it raises the flag, so a cue
    // added at the same time is not missed.
    m_cuesWaiting.store(!m_cues.empty(), std::memory_order_release);
    m_cueLock->unlock();
    return true;
}

bool CEngineTrack::cueWaiting() noexcept
{
    // A one-shot whose end is pending is settled by a locked pass even with an empty map.
    return m_cuesWaiting.load(std::memory_order_acquire)
        || (isPreviewTrack() && m_oneShotPreviewPending.load(std::memory_order_acquire));
}

void CEngineTrack::reportRenderPosition(double sampleTime)
{
    if (m_owner)
        m_owner->setPositionFrames(sampleTime);
}

void CEngineTrack::finishOneShotPreview()
{
    // The exchange lets one caller through for each pending one-shot, so its end is announced
    // once. The feeder reference stays until releaseRetired runs on a control thread.
    if (!m_oneShotPreviewPending.exchange(false, std::memory_order_acq_rel))
        return;
    cf::postRenderNotification(m_finishedOneShotSlot);
}

} // namespace loop
