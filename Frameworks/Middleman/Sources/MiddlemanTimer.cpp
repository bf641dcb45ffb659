/*
 * Does the periodic work of playback: each tick reads the preview ahead, then, while the sequencer
 * plays, sends sync, locks the model and calls buffer(). buffer() works with transport beats that
 * keep rising and an offset that, subtracted from them, gives the beat in the song; looping means
 * raising that offset. It hands slices to the sequencer up to a look-ahead point and then has the
 * read-ahead fetch what comes after. m_memory carries the last loop region, scrub position and
 * envelope beat from one tick to the next.
 */
#include "MiddlemanTimer.h"

#include "Configuration.h"
#include "ControlSurfaceManager.h"
#include "ExportManager.h"
#include "MiddleMan.h"
#include "MiddleManSequencer.h"
#include "MiddlemanReadAhead.h"
#include "MiddlemanReporting.h"
#include "MiddlemanThread.h"
#include "PlaybackVideoController.h"
#include "RecordingManager.h"
#include "Sync.h"

#include <AudioSource.h>
#include <LoopModel.h>
#include <LoopPattern.h>

#include <AppKit/ApplicationDefinedEvent.h>
#include <Foundation/Exception.h>
#include <Foundation/Timer.h>

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

// Holds the model's lock from a successful lockBeforeDate until unlock() or the end of scope, so
// that no way out of a tick leaves the model locked.
class ModelLockHold
{
public:
    // Does not lock: the caller must already hold the model's lock when it makes one.
    explicit ModelLockHold(LoopModel& model)
        : m_model(&model)
    {
    }
    ~ModelLockHold() { unlock(); }
    void unlock()
    {
        if (m_model)
            m_model->unlock();
        // Cleared so that the destructor does not unlock a second time after an explicit unlock().
        m_model = nullptr;
    }

private:
    LoopModel* m_model;
};

// The sounding length of a pattern: its audible duration, or its duration where the two differ
// and the duration is set.
double patternLength(const LoopPattern& pattern)
{
    // A duration of 16 with an audible 12 gives 16; a duration of 0 with an audible 12 gives 12.
    const double duration = pattern.duration();
    const double audible = pattern.audibleDuration();
    return audible != duration && duration > 0.0 ? duration : audible;
}

} // namespace

MiddlemanTimer::~MiddlemanTimer()
{
    // The timer's callback captures this, so it has to be invalidated before the object goes.
    stop();
}

void MiddlemanTimer::start(MiddleMan* middleMan)
{
    m_middleMan = middleMan;
    // A repeated start() replaces the old timer, so two do not tick side by side.
    if (m_timer)
        m_timer->invalidate();
    m_timer = Foundation::Timer::scheduledTimerWithTimeInterval(
        kInterval,
        [this](Foundation::Timer&) { runReportingExceptions(__FILE__, __LINE__, [this] { timerProc(); }); },
        {}, true);
}

void MiddlemanTimer::stop()
{
    if (m_timer)
        m_timer->invalidate();
    m_timer.reset();
}

bool MiddlemanTimer::isRunning() const
{
    return m_timer && m_timer->isValid();
}

void MiddlemanTimer::fire()
{
    if (isRunning())
        m_timer->fire();
}

// Relies on timerProc() having checked the middleman, its thread, the sequencer and the
// configuration.
void MiddlemanTimer::prefetchPreview()
{
    Configuration* configuration = m_middleMan->configuration();
    const bool solo = configuration->soloMWEPreview();
    if (!configuration->isPreviewing() && !solo)
        return;
    auto source = std::dynamic_pointer_cast<AudioSource>(configuration->preview());
    if (!source || source->sourceType() != 1)
        return;
    const double length = source->lengthInSeconds();
    // Written this way to reject NaN as well as zero, which fmod below could not take as a
    // divisor.
    if (!(length > 0.0))
        return;
    const double t = configuration->getPlayheadLocationSeconds();
    // Solo wraps the playhead into the source: 19 s in an 8 s source gives 3 s. Otherwise the
    // offsets apply: playhead 12, transport offset 10 and section offset 1.5 give 3.5 s.
    const double position = solo
        ? std::fmod(t, length)
        : t - configuration->previewTransportOffset() + configuration->previewSectionOffset();
    const double rate = configuration->getSystemSampleRate();
    // Starts a quarter second early: position 3 s at 48,000 Hz asks for 96,000 frames from frame
    // 132,000, that is 2.75 to 4.75 s.
    const double first = (position - 0.25) * rate;
    source->prefetchFrom(first > 0.0 ? std::int64_t(first) : 0, std::int64_t(2.0 * rate));
    if (MiddlemanReadAhead* readAhead = m_middleMan->readAhead())
        readAhead->updateCaches(m_middleMan->thread()->sequencer()->prerolling());
}

void MiddlemanTimer::timerProc()
{
    if (!m_middleMan || !m_middleMan->thread())
        return;
    MiddleManSequencer* sequencer = m_middleMan->thread()->sequencer();
    Configuration* configuration = m_middleMan->configuration();
    if (!sequencer || !configuration)
        return;
    // Runs before the isPlaying() check, so a preview is read ahead while the sequencer stands
    // still.
    prefetchPreview();

    if (!sequencer->isPlaying())
        return;
    const double pos = configuration->getPlayheadLocation();
    try {
        Sync::sendSyncTill(pos);
    } catch (const Foundation::Exception&) {
        return; // a Cocoa exception from the engine ends the tick's work, as in the steps below
    }
    if (pos < 0.1)
        return;
    LoopModel* model = m_middleMan->modelForPlayback();
    // Waits at most 500 ms, ten tick intervals; if the lock is not free by then, this tick buffers
    // nothing.
    if (!model || !model->lockBeforeDate(QDateTime::currentDateTime().addMSecs(500)))
        return;
    ModelLockHold hold(*model);
    if (!model->valid())
        return;

    double look = 0.0, offset = 0.0;
    bool completed = false;
    try {
        completed = buffer(pos, look, offset);
    } catch (const Foundation::Exception&) {
        // A Cocoa exception ends the tick's work; the model is unlocked below.
    }
    // Released before the control surfaces are called, so that their work does not run under the
    // model's lock.
    hold.unlock();

    // The surfaces' time needs the look-ahead and offset of a whole pass.
    if (completed && !configuration->isScrubbing()) {
        // Takes the loop offset off the look-ahead: look 36.05 with offset 32 shows beat 4.05.
        const double o = sequencer->mainTimelineLoopOffset();
        if (ControlSurfaceManager* surfaces = m_middleMan->controlSurfaceManager())
            surfaces->RefreshControlSurfaceTime(model->beatsToSeconds(look - o), look - o);
    }
}

// Expects the model's lock to be held and the pointers to have been checked by timerProc().
// Answers false when there is no first pattern, before look is set.
bool MiddlemanTimer::buffer(double pos, double& look, double& offset)
{
    MiddleManSequencer& sequencer = *m_middleMan->thread()->sequencer();
    Configuration& configuration = *m_middleMan->configuration();
    LoopModel& model = *m_middleMan->modelForPlayback();

    const auto p0 = model.patternAtIndex(0);
    if (!p0)
        return false;
    const BeatRange range = model.loopRange();
    double start = range.start, end = range.end;
    const float tempo = configuration.currentTempo();
    // This is 0.15 s at any tempo, three tick intervals: at 120 beats per minute, 0.3 beats.
    look = pos + double(tempo) * 0.0025;
    const double dur = p0->duration();
    const double length = patternLength(*p0);
    const bool scrubbing = configuration.isScrubbing();

    // An export of part of the song also stops its sections at its own end, before its tail.
    if (ExportManager* exports = configuration.exportManager(); exports && exports->exportIsInProgress())
        sequencer.scheduleSilenceFrom(std::min(dur, exports->exportEndBeat()));

    const std::int32_t pat = sequencer.currentPattern();
    if (pat != 0) {
        // An empty pattern folds nothing.
        const auto pattern = model.patternAtIndex(std::uint32_t(pat));
        const double d = pattern ? pattern->duration() : 0.0;
        // Whole repeats of the pattern already passed: look 10.3 with a duration of 4 gives 8, so
        // beat 2.3 plays.
        offset = d > 0.0 ? std::trunc(look / d) * d : 0.0;
    } else {
        offset = sequencer.mainTimelineLoopOffset();
        const bool loopOn = model.loopTransport();
        bool ranged = start != end;
        // patternLength() gives 0 only where the duration is not above 0, so this range has no
        // extent and the fold below, which needs end > start, is skipped.
        if (loopOn && !ranged && length == 0.0) {
            ranged = true;
            start = 0.0;
            end = dur;
        }

        // The video output's loop region, when anything it shows changed.
        const double songSeconds = model.beatsToSeconds(dur);
        const double pullDown = double(model.videoPullDown()) * double(model.audioPullDown());
        Memory& m = m_memory;
        // Compared with the last tick so that the video is told of changes instead of the same
        // region each time. The song's length counts only without a range, since only then is it
        // sent.
        if (start != m.lastLoopStart || end != m.lastLoopEnd || loopOn != m.lastLoopFlag
            || pullDown != m.lastPullDownProduct || (!ranged && songSeconds != m.lastSongLengthSeconds)) {
            m.lastLoopStart = start;
            m.lastLoopEnd = end;
            m.lastLoopFlag = loopOn;
            m.lastPullDownProduct = pullDown;
            m.lastSongLengthSeconds = songSeconds;
            if (auto video = PlaybackVideoController::sharedVideoControllerNoAlloc()) {
                if (ranged)
                    video->setLoopRegion(model.beatsToSeconds(start), model.beatsToSeconds(end), loopOn);
                else
                    video->setLoopRegion(0.0, songSeconds, loopOn);
            }
        }

        const bool recording = RecordingManager::sharedIsRecording();
        ExportManager* exports = configuration.exportManager();
        const bool exporting = exports && exports->exportIsInProgress();
        if (scrubbing) {
            const double s = std::max(0.001, configuration.scrubLocation() - 0.001);
            // The scrub position has not moved since the last tick, so its sound is muted instead
            // of repeated.
            if (s == m.lastScrubPosition) {
                configuration.muteScrub(true);
            } else {
                configuration.muteScrub(false);
                m.lastScrubPosition = s;
            }
            // Chosen so that look - offset equals s: look 20.3 and s = 5 give 15.3, and the
            // buffering below lands on the scrubbed beat.
            offset = look - s;
            sequencer.forceVideoResync();
            sequencer.setMainTimelineLoopOffset(offset, true);
            sequencer.resetStartingPlaybackFlags(false);
            configuration.updateScrubPosition();
        } else if (!loopOn && pos - offset > dur && p0->hasEndOfSong() && !recording) {
            // Past the end of the song: the main thread decides; once per tick while it lasts.
            if (!exporting)
                AppKit::postApplicationDefinedEvent(7, reinterpret_cast<std::intptr_t>(&model), 0, 0);
        } else if (ranged && loopOn) {
            // Playback that began beyond the loop's end is not folded back; it plays on with its
            // offset unchanged.
            if (sequencer.startedAt() > end) {
                sequencer.setMainTimelineLoopOffset(offset, false);
            } else if (end > start && look - offset >= end) {
                // The look-ahead reached the loop's end: buffer to it, then fold back in.
                sequencer.bufferSliceEngineTo(offset + end, offset);
                sequencer.bufferSliceMIDITo(offset + end);
                // For a loop from 4 to 8 and look 8.2, the lines above buffer to 8 with the old
                // offset; the new one becomes 4, and the tail continues at beat 4.2. The formula
                // also covers several missed passes in one step: look 17 gives 12, which is beat
                // 5.
                const double loopLength = end - start;
                double o = offset;
                if (look - o >= end)
                    o += (std::floor((look - o - end) / loopLength) + 1.0) * loopLength;
                while (look - o >= end) // rounding of the step above
                    o += loopLength;
                o = std::min(o, look);
                sequencer.setMainTimelineLoopOffset(o, true);
                offset = o;
                sequencer.resetStartingPlaybackFlags(false);
            }
        } else if (loopOn && length > 0.0 && look - offset >= length) {
            // At 120 beats per minute the bound is 0.5 beats. With a length of 16, look 16.2 is
            // 0.2 late: the old pass is finished to 16 and the offset becomes 16.
            if (look - offset - length < double(tempo) / 240.0) {
                sequencer.bufferSliceEngineTo(offset + length, offset);
                sequencer.bufferSliceMIDITo(offset + length);
                sequencer.setMainTimelineLoopOffset(offset + length, true);
                offset += length;
            } else {
                // More than a quarter second late: start the loop over at the look-ahead.
                offset = look;
                sequencer.forceVideoResync();
                sequencer.setMainTimelineLoopOffset(look, true);
            }
            sequencer.resetStartingPlaybackFlags(false);
        }
    }

    // Tail: buffer up to the look-ahead, read the caches ahead, update the envelope display.
    sequencer.bufferSliceEngineTo(look, offset);
    sequencer.bufferSliceMIDITo(look);
    // Read again from the sequencer because, for a pattern other than 0, the local offset belongs
    // to that pattern and not to the main timeline.
    const double o = sequencer.mainTimelineLoopOffset();
    const double s = model.beatsToSeconds(look - o);
    double to = model.secondsToBeats(s + 2.0);
    // Covers 0.5 to 2 s past the look-ahead; at a steady 120 beats per minute, song beat 10 gives
    // beats 11 to 14. Scrubbing starts 0.5 s behind instead.
    double from = model.secondsToBeats(scrubbing ? s - 0.5 : s + 0.5);
    double display = std::max(0.0, pos - o);
    const bool loopTransport = model.loopTransport();
    // Looping without a range repeats the whole pattern, so the wrapping below uses 0 to its
    // length.
    if (start == end && loopTransport) {
        start = 0.0;
        end = length;
    }
    MiddlemanReadAhead* readAhead = m_middleMan->readAhead();
    if (start != end && loopTransport && sequencer.startedAt() <= end && !scrubbing) {
        const double loopLength = end - start;
        // A window over the loop's end is read in two parts. With a loop from 4 to 8 and a window
        // of 7 to 10, beats 7 to 8 are read here; to becomes 6 and from becomes 3, and the final
        // tickle reads 3 to 6.
        if (to > end) {
            if (end > from && readAhead)
                readAhead->tickle(false, from, end);
            to -= loopLength;
        }
        if (from > to)
            from = std::max(0.0, from - loopLength);
        if (display > end)
            display -= loopLength;
        // The offset is raised when the look-ahead folds, before the playhead gets there: pos 7.9
        // with a new offset of 4 gives 3.9, which becomes 7.9 again in a loop from 4 to 8.
        if (display < start)
            display = std::max(0.0, display + loopLength);
    }
    if (readAhead)
        readAhead->tickle(false, from, to);
    // After a jump back the old beat lies ahead of the new one; lowering it keeps the reported
    // span from running backwards.
    if (m_memory.lastEnvelopeDisplayBeat > display)
        m_memory.lastEnvelopeDisplayBeat = display;
    sequencer.updateEnvelopeUIFromBeat(m_memory.lastEnvelopeDisplayBeat, display);
    m_memory.lastEnvelopeDisplayBeat = display;
    return true;
}
