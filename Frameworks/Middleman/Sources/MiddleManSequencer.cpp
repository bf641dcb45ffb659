/*
 * Turns the model into timed engine calls, one slice of beats at a time. A slice runs from
 * bufferedUpTo() to a given beat and posts tempo, section cues, envelope ramps and the video's
 * sound, in that order, before the mark moves on. The rows remember what they played last, so a
 * slice cues differences and not the whole state. A preroll clears that memory and buffers the
 * first slice. Timeline beats are engine beats less the offset, which grows when the transport
 * wraps. Preview sections come from the main thread behind a mutex.
 */
#include "MiddleManSequencer.h"

#include "CReWire.h"
#include "CSync.h"
#include "Configuration.h"
#include "MatchMaker.h"
#include "MiddleMan.h"
#include "MiddlemanCallRecorder.h"
#include "MiddlemanReadAhead.h"
#include "MiddlemanThread.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CAudioSection.h>
#include <CEffect.h>
#include <CEnvelope.h>
#include <CException.h>
#include <CFeeder.h>
#include <CParameterList.h>
#include <CPattern.h>
#include <CRow.h>
#include <CRowInstance.h>
#include <CSequence.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopModel.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <LoopSequence.h>
#include <NumericUtilities.h>
#include <PatternInstance.h>
#include <RowInstance.h>
#include <VideoSection.h>

#include <AppKit/ApplicationDefinedEvent.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace
{

// A beat beyond any real song. Searches start from it, so the first real position wins the
// std::min.
constexpr double kNothingAhead = 100000000000.0;
constexpr std::uint32_t kVolume = 0, kMute = 2, kSolo = 3, kBypass = 4, kTranspose = 5;

// Reports a broken expectation and comes back if the handler does, so the callers still test the
// value and leave by themselves.
void assertion(bool condition, const char* text)
{
    if (!condition)
        Foundation::AssertionHandler::currentHandler().handleFailure(
            __FILE__, __LINE__, QString::fromLatin1(text));
}

loop::CSequencedObjectRef refOf(const AudioSection* section)
{
    return section ? loop::CSequencedObjectRef(section->sectionRef()) : loop::CSequencedObjectRef();
}

// Silence is a cue with an empty section: it replaces what the track plays from beat on, with the
// given fade.
void cueSilence(loop::IEngineTrack& track, double beat, double fade)
{
    track.cueAudioSection({}, beat, 0.0, 0.0, false, 1.0, 1.0, fade);
}

// A finite pattern duration a division can use; 0 for none.
double usableDuration(double duration)
{
    return std::isfinite(duration) && duration > 0.0 ? duration : 0.0;
}

// The audio section an object of a sequence is, or null.
loop::CAudioSection* coreSectionOf(loop::CSequencedObject* object)
{
    if (!object)
        return nullptr;
    // The exact type is compared first because that is cheap and the common case. A derived class
    // still gets through by the dynamic_cast.
    return typeid(*object) == typeid(loop::CAudioSection) ? static_cast<loop::CAudioSection*>(object)
                                                          : dynamic_cast<loop::CAudioSection*>(object);
}

// The section's front, or null when it has none.
AudioSection* sectionFront(loop::CAudioSection* section)
{
    return section ? dynamic_cast<AudioSection*>(section->getObjectiveCObject()) : nullptr;
}

// Whether the object at index k of a row's sequence has ended at beat t (less its fade-out
// except in preroll); objects that are not sections count as ended. Read on the core objects.
bool endedAt(const loop::CSequence& sequence, std::uint32_t k, double t, bool preroll)
{
    // A section at beat 4 with duration 4 and a fade-out of 0.5 has ended at 7.5 in play but at 8
    // in a preroll, so a start inside the fade-out still finds the section.
    loop::CAudioSection* section = coreSectionOf(sequence.objectPointerAtIndex(k));
    return !section || t >= section->position() + section->duration() - (preroll ? 0.0 : section->fadeOut());
}

// The points of an envelope as its core peer holds them. The slice reads them in place, under
// the model's lock that the tick already holds: no counted front per point, no other lock, no
// allocation.
class PointView
{
public:
    // Holds a reference, so the view must not outlive the envelope or the model's lock.
    explicit PointView(const loop::CEnvelope& envelope)
        : m_core(envelope)
    {
    }
    // An envelope's front always has an envelope peer.
    explicit PointView(const Envelope& envelope)
        : m_core(static_cast<const loop::CEnvelope&>(*envelope.sequenceRef()))
    {
    }
    std::uint32_t count() const noexcept { return m_core.count(); }
    // Null past the last point.
    loop::CEnvelopePoint* at(std::uint32_t index) const noexcept { return m_core.pointAtIndex(index); }
    // Relativity 0: the last point at or before t; 2: the first at or after it. The count when
    // there is none.
    std::uint32_t indexAt(double t, loop::SequenceRelativity relativity) const
    {
        return m_core.objectIndexAtPosition(t, relativity);
    }
    loop::CEnvelopePoint* last() const noexcept { return count() ? at(count() - 1) : nullptr; }

private:
    const loop::CEnvelope& m_core;
};

// Divides by the distance of the two points, so callers first rule out points at the same
// position. With points at 4 and 8, beat 5 gives 0.25.
float fractionBetween(double t, loop::CEnvelopePoint& p, loop::CEnvelopePoint& q)
{
    return float((t - p.position()) / (q.position() - p.position()));
}

// Holds the value of the last point reached; before the first point, or without points, it is 0.
float steppedValue(double t, const PointView& points)
{
    loop::CEnvelopePoint* p = points.at(points.indexAt(t, loop::kRelativityStartAtOrBefore));
    return p ? p->value() : 0.0f;
}

// Answers t itself when no point follows, so a caller cannot tell that from a point lying exactly
// at t.
double nextPointPosition(double t, const PointView& points)
{
    loop::CEnvelopePoint* p = points.at(points.indexAt(t, loop::kRelativityFirstReaching));
    return p ? p->position() : t;
}

float rampedValue(double t, const PointView& points)
{
    const std::uint32_t at = points.indexAt(t, loop::kRelativityStartAtOrBefore);
    loop::CEnvelopePoint* p = points.at(at);
    if (!p) {
        // Before the first point the envelope answers its last point's value.
        loop::CEnvelopePoint* last = points.last();
        return last ? last->value() : 0.0f;
    }
    // The curve of the point being approached decides: other than 0, the value holds until that
    // point. Otherwise it moves in a straight line: from 0.2 at beat 0 to 0.6 at beat 4, beat 1
    // gives 0.3.
    loop::CEnvelopePoint* q = points.at(at + 1);
    if (!q || q->curve() != 0)
        return p->value();
    // Two points at one position are a jump. Taking the later value also keeps the division from a
    // zero distance.
    if (q->position() == p->position())
        return q->value();
    return p->value() + fractionBetween(t, *p, *q) * (q->value() - p->value());
}

// Between two levels in decibels, evenly along the fader's taper.
float taperedBetween(double t, loop::CEnvelopePoint& p, loop::CEnvelopePoint& q)
{
    // Interpolates the decibels and not the fader positions: halfway between the positions for 0
    // dB and -20 dB lies the position for -10 dB, wherever the taper puts it.
    const float a = FaderPositionToDecibels(p.value());
    const float b = FaderPositionToDecibels(q.value());
    return DecibelsToFaderPosition(a + fractionBetween(t, p, q) * (b - a));
}

// Differs from rampedValue in two ways: before the first point it answers 0 and not the last
// point's value, and it does not look at the curves.
float rampedTaperedValue(double t, const PointView& points)
{
    const std::uint32_t at = points.indexAt(t, loop::kRelativityStartAtOrBefore);
    loop::CEnvelopePoint* p = points.at(at);
    if (!p)
        return 0.0f;
    loop::CEnvelopePoint* q = points.at(at + 1);
    if (!q || t == points.last()->position())
        return p->value();
    if (q->position() == p->position())
        return q->value();
    return taperedBetween(t, *p, *q);
}

} // namespace

MiddleManSequencer::~MiddleManSequencer() = default;

// Asks the match maker anew at every call, as the engine can be replaced between slices. The
// counted copy keeps the engine alive while a pass works with it; it is empty without a
// configuration or a match maker.
loop::IEngineRef MiddleManSequencer::engine() const
{
    MatchMaker* matchMaker = m_configuration ? m_configuration->matchMaker() : nullptr;
    return matchMaker ? matchMaker->getEngine() : loop::IEngineRef();
}

loop::IEngineTrackRef MiddleManSequencer::trackForRow(std::int32_t row) const
{
    MatchMaker* matchMaker = m_configuration ? m_configuration->matchMaker() : nullptr;
    return matchMaker ? matchMaker->getTrackForRow(row) : loop::IEngineTrackRef();
}

void MiddleManSequencer::setPreviewSection(const std::shared_ptr<AudioSection>& section)
{
    // Declared before the guard because locals are destroyed in reverse order: the mutex is open
    // again when the former section goes, so its destructor cannot run under the lock.
    std::shared_ptr<AudioSection> old;
    const std::lock_guard<std::mutex> guard(m_previewMutex);
    old.swap(m_sectionToPreview);
    m_sectionToPreview = section;
    // old is released after the lock, here on the caller's thread.
}

void MiddleManSequencer::setMWEPreviewSection(const std::shared_ptr<AudioSection>& section)
{
    std::shared_ptr<AudioSection> old;
    const std::lock_guard<std::mutex> guard(m_previewMutex);
    old.swap(m_mweSectionToPreview);
    m_mweSectionToPreview = section;
}

// Answers a counted copy, so a section stays alive for its reader even when the main thread sets
// another one meanwhile.
std::shared_ptr<AudioSection> MiddleManSequencer::sectionToPreview() const
{
    const std::lock_guard<std::mutex> guard(m_previewMutex);
    return m_sectionToPreview;
}

std::shared_ptr<AudioSection> MiddleManSequencer::mweSectionToPreview() const
{
    const std::lock_guard<std::mutex> guard(m_previewMutex);
    return m_mweSectionToPreview;
}

// Cues nothing by itself. The flag lets bufferSlice work, and the slices that follow do the rest.
void MiddleManSequencer::start()
{
    m_playing.store(true, std::memory_order_release);
    recordMiddlemanCall(QStringLiteral("sequencer.start"));
}

void MiddleManSequencer::stop()
{
    // Cleared before anything else, so a later bufferSlice returns at its first test unless a
    // preroll is running.
    m_playing.store(false, std::memory_order_release);
    recordMiddlemanCall(QStringLiteral("sequencer.stop"));
    if (!m_model || !m_configuration)
        return;
    // The displayed tempo follows the playhead where the transport stopped.
    if (const std::shared_ptr<LoopRow> master = m_model->masterRow())
        if (const std::shared_ptr<LoopParameterList> params = master->parameters())
            params->setParameterValue(6, m_model->tempoAtBeat(m_configuration->getDisplayPlayheadLocation()));
    postEvent(2);
}

// Answers the pattern that was current before. Pattern 0 is the timeline; another number plays
// that pattern in a loop of its own.
std::int32_t MiddleManSequencer::setCurrentPattern(std::int32_t pattern)
{
    return m_currentPattern.exchange(pattern, std::memory_order_acq_rel);
}

void MiddleManSequencer::setMainTimelineLoopOffset(double offset, bool isInPlaybackLoopRegion)
{
    m_mainTimelineLoopOffset.store(offset, std::memory_order_release);
    // The offset in seconds is derived from the one in beats by way of the model's tempo, so it
    // has to be worked out again whenever the beats change.
    m_inAPBLoop.store(isInPlaybackLoopRegion, std::memory_order_release);
    updateOffsetSeconds();
}

void MiddleManSequencer::updateOffsetSeconds()
{
    m_mainTimelineLoopOffsetSeconds = m_model ? m_model->beatsToSeconds(mainTimelineLoopOffset()) : 0.0;
}

void MiddleManSequencer::doSliceOnSequencerThread()
{
    if (m_middleMan && m_middleMan->thread())
        m_middleMan->thread()->runOnceOnTimerThread();
}

// Keeps the earliest request: 16, then 12, then 20 leaves 12. The request stands until the next
// preroll clears it.
void MiddleManSequencer::scheduleSilenceFrom(double beat)
{
    if (!m_scheduleSilence || beat < m_scheduleSilenceBeats)
        m_scheduleSilenceBeats = beat;
    m_scheduleSilence = true;
}

// Brings engine and rows to a start at beat: settle the model and the loop, reset what the slices
// remember, start the read-ahead, then buffer a first slice. The order matters, because
// bufferSlice reads the mark, the starting flags and the preroll flag that are set here.
void MiddleManSequencer::preRollEngineFrom(double beat)
{
    recordMiddlemanCall(QStringLiteral("sequencer.preRollEngineFrom"), beat);
    // Without a MiddleMan the model given last (syncAutomatedValuesToLocation) is played.
    if (m_middleMan)
        m_model = m_middleMan->modelForPlayback();
    if (!m_model)
        return;
    const std::shared_ptr<LoopPattern> p0 = m_model->patternAtIndex(0);
    if (!p0)
        return;
    m_scheduleSilence = false;
    const bool audioEditor = m_model->isAudioEditorModel();
    if (!audioEditor) {
        // Rounds to thousandths and draws a start in the first tenth of a beat to the top: 3.99996
        // becomes 4 and 0.04 becomes 0. The audio editor keeps the exact beat.
        beat = std::round(beat * 1000.0) / 1000.0;
        if (beat < 0.1)
            beat = 0.0;
    }

    const BeatRange range = m_model->loopRange();
    const bool hasRange = range.start != range.end;
    bool looping = false;
    bool inRegion = false;
    double offset = 0.0;
    if (m_model->loopTransport()) {
        if (hasRange) {
            // With a loop range of 8 to 16, a start at 4 loops but is not yet inside, 8 up to just
            // below 16 is both, 16 itself loops but is not inside, and 20 plays on without
            // looping.
            looping = !(beat > range.end);
            inRegion = looping && beat >= range.start && beat < range.end;
        } else {
            const double length = audioEditor ? p0->audibleDuration() : p0->duration();
            looping = inRegion = true;
            // A start at or past the end begins at the top: the offset equals the beat, so beat
            // less offset, the timeline position, is 0.
            if (length != 0.0 && beat >= length)
                offset = beat;
        }
    }

    // From here to the preroll flag the state of the last run is dropped. The mark becomes the
    // slice start, the starting flags make the rows cue afresh, and a last tempo of 0 makes the
    // tempo pass look for the tempo in force.
    m_startedAt = beat;
    m_bufferedUpTo.store(beat, std::memory_order_release);
    setMainTimelineLoopOffset(offset, inRegion);
    resetStartingPlaybackFlags(true);
    m_lastTempo = 0.0f;
    // Set before the slice because bufferSlice works during a preroll even though the transport is
    // not yet playing.
    m_prerolling.store(true, std::memory_order_release);

    MiddlemanReadAhead* readAhead = m_middleMan ? m_middleMan->readAhead() : nullptr;
    if (readAhead)
        readAhead->prerollBegin();
    if (MatchMaker* matchMaker = m_configuration ? m_configuration->matchMaker() : nullptr)
        matchMaker->adjustTrackChannelsFromSections();

    double end = 0.0;
    double loopStart = 0.0;
    if (looping) {
        if (hasRange) {
            end = range.end;
            loopStart = range.start;
        } else {
            end = p0->audibleDuration();
        }
        if (p0->hasEndOfSong() && !audioEditor)
            end = std::max(end, p0->duration());
    }
    if (loop::IEngineRef e = engine())
        e->setLoopPointHintSeconds(m_model->beatsToSeconds(hasRange ? 0.0 : end));

    // A scrub gets a tenth of a beat and no reading ahead; a normal start gets a whole beat.
    double lookAhead = 0.1;
    if (!(m_configuration && m_configuration->isStartingScrub())) {
        const double from = beat - offset;
        const double until = from + 4.0;
        if (readAhead) {
            readAhead->tickle(true, from, until);
            // When the four beats reach over the loop end, the remainder is read from the loop
            // start. In a loop from 8 to 16, a start at 14 asks for 14 to 18 and then for 8 to 10.
            if (looping && end < until)
                readAhead->tickle(true, loopStart, until - end + loopStart);
        }
        lookAhead = 1.0;
    }
    double to = beat + lookAhead;
    if (end != 0.0)
        to = std::min(to, end);
    bufferSlice(to, offset);

    if (readAhead)
        readAhead->prerollEnd();
    m_prerolling.store(false, std::memory_order_release);
}

void MiddleManSequencer::preRollMIDIFrom(double beat)
{
    recordMiddlemanCall(QStringLiteral("sequencer.preRollMIDIFrom"), beat);
}

void MiddleManSequencer::bufferSliceEngineTo(double to, double offset)
{
    recordMiddlemanCall(QStringLiteral("sequencer.bufferSliceEngineTo"), to);
    recordMiddlemanCall(QStringLiteral("sequencer.sendToEngineOffset"), offset);
    bufferSlice(to, offset);
}

// Does one slice. It does nothing when the transport neither plays nor prerolls, without a model,
// or when the mark is already past to; a slice of length zero still goes through.
void MiddleManSequencer::bufferSlice(double to, double offset)
{
    if (!(isPlaying() || prerolling()) || !m_model || bufferedUpTo() > to)
        return;
    // After a wrap the mark can lie before the new offset, where timeline beats would be negative;
    // the slice then starts at the offset.
    if (bufferedUpTo() < offset)
        m_bufferedUpTo.store(offset, std::memory_order_release);
    // firstObjectNotEndedAt uses this count to choose the slices in which a row is searched from
    // its start.
    ++m_sliceCount;
    bufferTempoEnvelope(to, offset);
    bufferSections(to, offset);
    checkForAndPostEnvelopeRamps(to, offset);
    bufferVideoSound(to, offset);
    // Moved last, because the four passes above take bufferedUpTo() as the start of the slice.
    m_bufferedUpTo.store(to, std::memory_order_release);
}

void MiddleManSequencer::bufferSliceMIDITo(double /*to*/) { }

// With true, for a new start, the rows forget their last section and get the starting flag. With
// false, for a loop cycle, they keep both and lose just the remembered offset.
void MiddleManSequencer::resetStartingPlaybackFlags(bool starting)
{
    if (m_model) {
        if (const std::shared_ptr<LoopPattern> p0 = m_model->patternAtIndex(0)) {
            for (std::uint32_t i = 0; i < p0->numberOfRowInstances(); ++i) {
                const std::shared_ptr<RowInstance> ri = p0->rowInstanceAtIndex(i);
                if (!ri)
                    continue;
                // No longer matches the offset of a section that starts at 0 or later, so
                // bufferRow cues a section again that goes on sounding across the cycle.
                ri->setLastPlayedOffset(-1.0f);
                if (starting) {
                    ri->setLastPlayedSection(nullptr);
                    ri->setStartingPlayback(true);
                }
            }
        }
    }
    // Makes bufferVideoSound cue the video's sound again if the position lies within it.
    m_videoPlaying = false;
    if (m_model)
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            starting ? QStringLiteral("About To Move Transport") : QStringLiteral("About To Cycle Transport"),
            m_model);
}

// Answers the index of the row's first object that has not ended at t, or the count when
// everything has. The cursor it keeps per row saves walking over the whole past of a long song in
// each slice.
std::uint32_t MiddleManSequencer::firstObjectNotEndedAt(
    const loop::CSequence& sequence, std::uint32_t trackIndex, double t, bool preroll)
{
    // What ended before one search has ended before a later one: a row's search goes on from
    // where its last one stopped, as long as the row looks unedited (same sequence, count and
    // objects around the cursor, no tempo change) and time has not gone back. An edit that
    // lengthens a section behind the cursor would go unseen, so each row scans from its start
    // again every 32nd slice (1.6 s of play), the rows taking turns.
    if (trackIndex >= m_searchCursors.size())
        m_searchCursors.resize(trackIndex + 1);
    SearchCursor& cursor = m_searchCursors[trackIndex];
    const std::uint32_t count = sequence.count();
    const loop::CLoopModel* model = sequence.model();
    const std::uint64_t tempoTime = model ? model->tempoChangeTime() : 0;
    std::uint32_t k = 0;
    // One failed test sends the search back to index 0. The preroll flag belongs to the tests
    // because endedAt counts the fade-out differently then, and the two neighbours reveal an
    // exchange that leaves the count unchanged. As for the turns, row 3 searches in full at slice
    // 29, since 29 + 3 = 32.
    if (cursor.sequence == &sequence && cursor.count == count && cursor.preroll == preroll
        && cursor.tempoChangeTime == tempoTime && t >= cursor.t && cursor.index <= count
        && cursor.before == (cursor.index ? sequence.objectPointerAtIndex(cursor.index - 1) : nullptr)
        && cursor.at == sequence.objectPointerAtIndex(cursor.index) && (m_sliceCount + trackIndex) % 32 != 0)
        k = cursor.index;
    while (k < count && endedAt(sequence, k, t, preroll))
        ++k;
    // Stored after a full search as well, so the next slice can go on from here.
    cursor = { &sequence, count, preroll, tempoTime, t, k, k ? sequence.objectPointerAtIndex(k - 1) : nullptr,
        sequence.objectPointerAtIndex(k) };
    return k;
}

// Answers the section that sounds at t in one row of the pattern, or null, and in next the beat up
// to which the caller can take that answer. Relies on the row's objects being in order of
// position: the first one that starts after t ends the search. Where sections overlap, the later
// one wins.
AudioSection* MiddleManSequencer::sectionAtTimeInPattern(
    double t, const LoopPattern& pattern, std::uint32_t trackIndex, double* next)
{
    // Read on the core objects, uncounted (the pattern keeps them under the model's lock); only
    // objects with a front take part, and only the result is turned into its front.
    const loop::CPatternRef& core = pattern.patternRef();
    const loop::CRowInstance* ri = core ? core->rowInstancePointerAtIndex(trackIndex) : nullptr;
    if (ri && !ri->getObjectiveCObject())
        ri = nullptr;
    assertion(ri != nullptr, "rowInstance");
    *next = kNothingAhead;
    if (!ri)
        return nullptr;
    const bool preroll = prerolling();
    const loop::CSequence& sequence = *ri;
    AudioSection* result = nullptr;
    const std::uint32_t count = sequence.count();
    const std::uint32_t first = firstObjectNotEndedAt(sequence, trackIndex, t, preroll);
    for (std::uint32_t k = first; k < count; ++k) {
        loop::CAudioSection* section = coreSectionOf(sequence.objectPointerAtIndex(k));
        if (!section)
            continue;
        const double position = section->position();
        const double duration = section->duration();
        // In play a section counts as over once its fade-out begins; bufferRow then sees it gone
        // and cues silence with what is left of the fade.
        if (t >= position + duration - (preroll ? 0.0 : section->fadeOut()))
            continue;
        AudioSection* front = sectionFront(section);
        if (!front)
            continue;
        // Nothing further on can sound at t, so the start of this section bounds the answer.
        if (t < position) {
            *next = std::min(*next, position);
            return result;
        }
        result = front;
        double e = position + duration;
        if (e <= *next) {
            loop::CAudioSection* following = nullptr;
            for (std::uint32_t n = k + 1; n < count && !following; ++n) {
                following = coreSectionOf(sequence.objectPointerAtIndex(n));
                if (following && !sectionFront(following))
                    following = nullptr;
            }
            const std::shared_ptr<Envelope> tempo = following && m_model ? m_model->tempoEnvelope() : nullptr;
            if (following && tempo) {
                // Without a tempo change between the two, the next thing to do is to cue the
                // following section; its start is then the change time.
                const double start = following->position();
                // With a tempo point after both beats, both lookups find it and the difference is
                // 0. With none, each beat answers itself: at a steady 120 BPM, an end at 8 and a
                // start at 9 differ by 0.5 s, so 9 is taken, while a start at 12 differs by 2 s
                // and leaves 8.
                const double a = m_model->beatsToSeconds(whereIsTheEnevelopePoint(start, tempo.get()));
                const double b = m_model->beatsToSeconds(whereIsTheEnevelopePoint(e, tempo.get()));
                if (std::abs(a - b) < 1.0)
                    e = start;
            }
            *next = e;
        }
    }
    return result;
}

// Searches the timeline: the sections placed directly in pattern 0 come first, and the pattern
// instances count where those are silent. repeatOffset is the timeline beat at which the sounding
// repetition of the pattern began, 0 for a direct section; bufferRow needs it to find the place
// within the section.
AudioSection* MiddleManSequencer::sectionAtTime(
    double t, std::uint32_t trackIndex, double* next, double* repeatOffset)
{
    *repeatOffset = 0.0;
    *next = kNothingAhead;
    if (!m_model)
        return nullptr;
    if (const std::shared_ptr<LoopPattern> p0 = m_model->patternAtIndex(0))
        if (AudioSection* found = sectionAtTimeInPattern(t, *p0, trackIndex, next))
            return found;
    const std::shared_ptr<LoopSequence> sequence = m_model->patternSequence();
    if (!sequence)
        return nullptr;
    const std::uint32_t count = sequence->numberOfObjects();
    for (std::uint32_t k = 0; k < count; ++k) {
        auto* instance = dynamic_cast<PatternInstance*>(sequence->objectAtIndex(k).get());
        if (!instance)
            continue;
        const double position = instance->position();
        if (position <= t && t < position + instance->duration()) {
            const std::shared_ptr<LoopPattern> pattern = instance->pattern();
            const double d = pattern ? usableDuration(pattern->duration()) : 0.0;
            AudioSection* found = nullptr;
            if (d != 0.0) {
                // Folds t into the pattern. For an instance at 16 of a pattern of 4 beats, t =
                // 25.5 gives repetition 2, local beat 1.5 and a repeatOffset of 24, which is then
                // added to the local change time.
                const double repetition = std::trunc((t - position) / d);
                double localNext = kNothingAhead;
                found
                    = sectionAtTimeInPattern(t - position - d * repetition, *pattern, trackIndex, &localNext);
                *repeatOffset = d * repetition + position;
                localNext += *repeatOffset;
                *next = std::min(*next, localNext);
            } else {
                // An empty pattern sounds nothing until its instance ends.
                *next = std::min(*next, position + instance->duration());
            }
            // The next instance cuts this answer short when it starts before the pattern's own
            // next change.
            if (k + 1 < count) {
                const double following = sequence->objectAtIndex(k + 1)->position();
                if (following < *next)
                    *next = following;
            }
            return found;
        }
        // t lies in a gap before this instance, so the row is silent until the instance starts.
        if (position > t) {
            *next = std::min(*next, position);
            return nullptr;
        }
    }
    return nullptr;
}

float MiddleManSequencer::transposeRatioAt(double patternBeat) const
{
    const std::shared_ptr<LoopRow> master = m_model ? m_model->masterRow() : nullptr;
    const std::shared_ptr<Envelope> transpose = master ? master->envelopeForParameterID(kTranspose) : nullptr;
    if (!transpose)
        return 1.0f;
    // Cuts the envelope's value towards zero to whole semitones: 2.9 counts as 2 and -1.7 as -1.
    // Between two points the value of the earlier one holds.
    return SemitonesToRatio(std::int32_t(std::trunc(steppedValueAtTime(patternBeat, transpose.get()))));
}

void MiddleManSequencer::bufferSections(double to, double offset)
{
    if (!m_model)
        return;
    const std::uint32_t rows = m_model->numberOfRows();
    loop::setSendToEngineOffset(offset);
    // Both previews are copied once, so the whole pass works with the same sections even when the
    // main thread sets others meanwhile.
    const std::shared_ptr<AudioSection> preview = sectionToPreview();
    const std::shared_ptr<AudioSection> mwePreview = mweSectionToPreview();
    // One step more than there are rows: the last index stands for the preview track, which the
    // match maker knows as -2.
    for (std::uint32_t i = 0; i <= rows; ++i) {
        const loop::IEngineTrackRef track = trackForRow(i == rows ? -2 : std::int32_t(i));
        // Leaves before m_lastBeatsOffset is brought up to date, so a change of offset is still
        // seen as a change by the next pass.
        if (!track)
            return;
        try {
            bufferRow(i, rows, to, offset, *track, preview, mwePreview);
        } catch (const rurize::CException&) {
            // The row keeps its starting flag; the next rows are served.
        }
    }
    m_lastBeatsOffset = offset;
}

// Walks one row through the slice. At each stop S is the section that should sound, L the one cued
// last and next the beat of the next change; where S and L differ, a cue goes out and the row
// remembers it. For the preview track ri and L stay null, and S is set just at the moments when a
// cue is due.
void MiddleManSequencer::bufferRow(std::uint32_t i, std::uint32_t rows, double to, double offset,
    loop::IEngineTrack& track, const std::shared_ptr<AudioSection>& preview,
    const std::shared_ptr<AudioSection>& mwePreview)
{
    const bool isPreview = i == rows;
    const std::shared_ptr<LoopPattern> p0 = m_model->patternAtIndex(0);
    const std::shared_ptr<RowInstance> ri = (isPreview || !p0) ? nullptr : p0->rowInstanceAtIndex(i);
    if (!isPreview && !ri)
        return;
    const bool preroll = prerolling();

    // At a start the row forgets its last section, so whatever is found counts as new, and the
    // track gets the row's solo, mute and bypass before the first cue.
    if (ri && ri->startingPlayback()) {
        ri->setLastPlayedSection(nullptr);
        const std::shared_ptr<LoopRow> row = ri->row();
        const std::shared_ptr<LoopParameterList> params = row ? row->parameters() : nullptr;
        assertion(params != nullptr, "parameters");
        if (params) {
            const double at = std::max(0.0, mainTimelineLoopOffset());
            for (const std::uint32_t kind : { kSolo, kMute, kBypass })
                if (loop::IEngineParameterRef parameter = track.getParameter(kind))
                    parameter->postValueAtTime(params->parameterValue(kind), at);
        }
    }

    // In a slice of length zero the walk is skipped, yet the starting flag is still cleared at the
    // end.
    double cur = bufferedUpTo();
    if (to > cur) {
        bool mweTriggered = false;
        const std::int32_t key = KeyIndexToMIDINote(m_model->key());
        const std::int32_t pattern = currentPattern();
        for (;;) {
            double next = to;
            double rep = 0.0;
            AudioSection* S = nullptr;
            AudioSection* L = nullptr;
            if (isPreview) {
                // Compares ownership and not addresses; two empty references count as the same. A
                // newly set preview is cued once here, and later slices find it unchanged.
                const bool samePreview = !m_sectionCurrentlyPreviewing.owner_before(preview)
                    && !preview.owner_before(m_sectionCurrentlyPreviewing);
                if (!samePreview) {
                    m_sectionCurrentlyPreviewing = preview;
                    S = preview.get();
                } else if (offset != m_lastBeatsOffset) {
                    if (mwePreview && preroll && m_configuration && m_configuration->soloMWEPreview()) {
                        S = mwePreview.get();
                        m_lastMWERepetition = -1;
                        mweTriggered = true;
                    } else {
                        S = preview.get();
                    }
                } else if (mwePreview && m_configuration && m_configuration->soloMWEPreview()) {
                    BeatRange range = m_model->loopRange();
                    if (range.start == range.end) {
                        const std::shared_ptr<LoopPattern> main = m_model->mainSequence();
                        range = { 0.0, main ? main->duration() : 0.0 };
                    }
                    const double length = usableDuration(range.end - range.start);
                    // Counts the passes through the loop range, so the soloed section is cued once
                    // per pass: in a range from 4 to 8, beat 13 is in pass 2. Without a range the
                    // whole main sequence is the loop.
                    const std::int32_t k
                        = length != 0.0 ? std::int32_t(std::trunc((cur - range.start) / length)) : 0;
                    if (preroll)
                        m_lastMWERepetition = -1;
                    if (k != m_lastMWERepetition) {
                        S = mwePreview.get();
                        m_lastMWERepetition = k;
                        mweTriggered = true;
                    }
                }
            } else if (pattern != 0) {
                const std::shared_ptr<LoopPattern> P = m_model->patternAtIndex(std::uint32_t(pattern));
                const double d = P ? usableDuration(P->duration()) : 0.0;
                if (d != 0.0) {
                    // Another pattern repeats from engine beat 0, without the offset. With a
                    // duration of 8, beat 21 is local beat 5 and base is 16, which is added back
                    // to next. Without a usable duration S stays null and the row falls silent.
                    const double base = std::trunc(cur / d) * d;
                    S = sectionAtTimeInPattern(cur - base, *P, i, &next);
                    next += base;
                }
                L = ri->lastPlayedSection();
            } else {
                const double t = cur - offset;
                S = sectionAtTime(t, i, &next, &rep);
                next += offset;
                L = ri->lastPlayedSection();
                // The start lies within the fade-in of S, so what sounded before it is needed as
                // well. The walk steps back to 0.001 beat before S and cues the previous section
                // there; going on, it reaches S with that section as L. The test for no L keeps it
                // from stepping back a second time.
                if (preroll && S && !L && S->position() <= t && t < S->position() + S->fadeIn()) {
                    double before = 0.0;
                    double beforeRep = 0.0;
                    if (AudioSection* previous
                        = sectionAtTime(S->position() - 0.001, i, &before, &beforeRep)) {
                        cur = offset + S->position() - 0.001;
                        S = previous;
                        rep = beforeRep;
                        next = before + offset;
                        L = ri->lastPlayedSection();
                    } else {
                        // Nothing precedes S, so its fade-in rises out of silence.
                        cueSilence(track, cur, 0.0);
                        S = sectionAtTime(t, i, &next, &rep);
                        next += offset;
                        L = nullptr;
                    }
                }
            }

            // A changed length of a mode 0 section calls for a new cue. Wherever S equals L, ri is
            // set, because L is taken from it.
            if (S && L == S && S->mode() == 0 && S->duration() != ri->lastPlayedOneShotDuration())
                L = nullptr;

            // The master's transposition applies on the timeline alone, and just to sources that
            // have a root note.
            const bool transposes = pattern == 0 && S && S->audioSource()
                && S->audioSource()->midiRootNote() != 0 && m_model->masterRow()
                && m_model->masterRow()->envelopeForParameterID(kTranspose);
            // The same section goes on. It is cued again, by dropping L, if its pitch, its offset
            // or its enabled state is no longer what the row remembers.
            if (S && S == L) {
                const float pitch = S->pitchAt(cur, key);
                if (transposes) {
                    // Read at the end of the slice, so a transposition that falls inside the slice
                    // is noticed now. The cue is then moved to the envelope point itself: in a
                    // slice from 7.95 to 8.05 with a point at 8, it goes out at 8.
                    const float ratio = transposeRatioAt(to - offset);
                    if (ri->lastPlayedPitch() != ratio * pitch) {
                        const double w = whereIsTheEnevelopePoint(
                            cur - offset, m_model->masterRow()->envelopeForParameterID(kTranspose).get());
                        if (offset + w >= bufferedUpTo() && offset + w <= to)
                            cur = offset + w;
                        L = nullptr;
                    }
                } else if (pitch != ri->lastPlayedPitch()) {
                    L = nullptr;
                }
                // Compared as float, the type in which the offset was stored; a double could
                // differ by rounding alone and cause a cue in each slice.
                if (S == L && float(S->offset()) != ri->lastPlayedOffset()) {
                    ri->setLastPlayedOffset(float(S->offset()));
                    L = nullptr;
                }
                if (S == L && S->isEnabled() != ri->lastPlayedSectionEnabled()) {
                    ri->setLastPlayedSectionEnabled(S->isEnabled());
                    L = nullptr;
                }
            }

            // From the requested beat on nothing should sound, which sends a playing row to the
            // branch below that fades out L.
            if (m_scheduleSilence && cur >= m_scheduleSilenceBeats)
                S = nullptr;

            const double u = cur > offset ? cur - offset : cur;
            if (S && S != L) {
                float pitch = S->pitchAt(cur, key);
                if (transposes)
                    pitch *= transposeRatioAt(cur - offset);
                double offsetBeats = 0.0;
                double offsetSeconds = 0.0;
                const double t = cur - offset;
                // A mode 0 section on the preview track starts from its beginning, unless the file
                // editor's section triggered the cue; other sections start at the place that
                // belongs to cur.
                if (!(isPreview && S->mode() == 0 && !mweTriggered)) {
                    // The place within the section in beats: with an offset of 1, a position of 8
                    // and cur at 10, both outer offsets being 0, it is 3.
                    offsetBeats = S->offset() + (cur - S->position() - offset - rep);
                    // Folds a place before the section's start back into it: -1 in a section of 4
                    // beats becomes 3.
                    if (offsetBeats < 0.0 && S->duration() > 0.0)
                        offsetBeats = std::fmod(offsetBeats, S->duration()) + S->duration();
                    // The distance in seconds goes through the model's beat conversion at both
                    // ends, so a tempo change between them is accounted for.
                    offsetSeconds = S->offsetSeconds() + m_model->beatsToSeconds(t)
                        - m_model->beatsToSeconds(S->position());
                }
                // Inside the fade-in the remainder of it is used: a fade-in of 1 beat from 8
                // leaves 0.75 at 8.25. Within 0.2 beat of the section's start it is the whole
                // fade-in. Elsewhere the fade-out of the section that played last decides,
                // shortened when that fade has already begun.
                double fade = 0.0;
                if (S->position() <= t && t <= S->position() + S->fadeIn()) {
                    fade = S->fadeIn() - (t - S->position());
                } else if (t - 0.2 < S->position() && S->position() < t + 0.2) {
                    fade = S->fadeIn();
                } else if (L) {
                    const double end = L->position() + L->duration();
                    fade = (end - L->fadeOut() <= t && t <= end) ? end - t : L->fadeOut();
                }
                if (!S->isEnabled()) {
                    // Fades out what played last, also when only the enabled state changed
                    // (which made S look new above).
                    const AudioSection* played = ri ? ri->lastPlayedSection() : L;
                    cueSilence(
                        track, cur, played ? std::min(played->fadeOut(), played->endPosition() - u) : 0.0);
                } else {
                    // S follows directly on L and has a fade: a silence without fade is cued at
                    // the same beat first, so S fades in from nothing.
                    if (L && L->isEnabled()
                        && std::abs(L->position() + L->duration() - S->position()) < 0.00001 && fade != 0.0)
                        cueSilence(track, cur, 0.0);
                    track.cueAudioSection(refOf(S), cur, offsetBeats, offsetSeconds, S->mode() == 0, pitch,
                        S->speedMultiplier(), fade);
                }
                // A disabled section is remembered as well, though silence was cued for it;
                // otherwise the next slice would take it for new and cue the silence again.
                if (ri) {
                    ri->setLastPlayedSection(S);
                    ri->setLastPlayedPitch(pitch);
                    ri->setLastPlayedOffset(float(S->offset()));
                    ri->setLastPlayedOneShotDuration(S->duration());
                    ri->setLastPlayedSectionEnabled(S->isEnabled());
                }
            } else if (!S && L) {
                cueSilence(track, cur, std::min(L->fadeOut(), L->endPosition() - u));
                ri->setLastPlayedSection(nullptr);
            } else if (!S && !L && ri && ri->startingPlayback()) {
                cueSilence(track, cur, -1.0);
            }

            // No change lies ahead of cur, and without this the walk would stay on the same beat
            // for good.
            if (cur == next)
                break;
            // Makes the walk stop exactly at the beat of the requested silence and not at the next
            // section change after it.
            if (m_scheduleSilence && m_scheduleSilenceBeats > cur)
                next = std::min(next, m_scheduleSilenceBeats);
            if (to > next)
                cur = next;
            else
                break;
        }
    }
    // Cleared at the very end, so a row that an exception interrupted starts anew in the next
    // slice.
    if (ri)
        ri->setStartingPlayback(false);
}

float MiddleManSequencer::steppedValueAtTime(double t, const Envelope* envelope)
{
    assertion(envelope != nullptr, "envelope");
    return envelope ? steppedValue(t, PointView(*envelope)) : 0.0f;
}

// The passes use this to place an event on the envelope point that causes it; without an envelope
// it answers t.
double MiddleManSequencer::whereIsTheEnevelopePoint(double t, const Envelope* envelope)
{
    return envelope ? nextPointPosition(t, PointView(*envelope)) : t;
}

float MiddleManSequencer::rampedValueAtTime(double t, const Envelope* envelope)
{
    assertion(envelope != nullptr, "envelope");
    return envelope ? rampedValue(t, PointView(*envelope)) : 0.0f;
}

float MiddleManSequencer::rampedTaperedValueAtTime(double t, const Envelope* envelope)
{
    return envelope ? rampedTaperedValue(t, PointView(*envelope)) : 0.0f;
}

// Plays a fade that is even in decibels as a chain of ramps between fader positions, one per whole
// decibel. From 0 dB at beat 0 to -3.5 dB at beat 7 the slope is -0.5 dB per beat: ramps end at -1
// on beat 2, -2 on beat 4 and -3 on beat 6, and a last one reaches -3.5 on beat 7.
void MiddleManSequencer::postGainRamp(loop::IEngineParameter& parameter, float startValue,
    double startPosition, float endValue, double endPosition, double offset)
{
    const auto single
        = [&] { parameter.postRamp(startValue, startPosition + offset, endValue, endPosition + offset); };
    // A jump in place has no slope, and a change below 1 in fader units is too small to split, so
    // one ramp does.
    if (startPosition == endPosition || std::abs(startValue - endValue) < 1.0f)
        return single();
    // The law in single precision lands a few millionths off whole values (0 dB among them);
    // such a value counts as whole rather than starting with a sliver of a ramp.
    const auto snapped = [](double decibels) {
        const double whole = std::round(decibels);
        return std::abs(decibels - whole) < 0.0001 ? whole : decibels;
    };
    const double a = snapped(FaderPositionToDecibels(startValue));
    const double b = snapped(FaderPositionToDecibels(endValue));
    const double slope = (b - a) / (endPosition - startPosition);
    // Both values on the same whole decibel (as below the floor): no step to split at.
    if (slope == 0.0 || !std::isfinite(slope))
        return single();
    const double step = slope < 0.0 ? -1.0 : 1.0;
    // g is the first whole decibel on the way and G the last one before the end.
    const double g = slope < 0.0 ? std::floor(a) : std::ceil(a);
    const double G = slope < 0.0 ? std::ceil(b) : std::floor(b);
    // No whole decibel lies between the two levels: from -1.2 to -1.7, g is -2 and G is -1, so the
    // steps would run backwards.
    if ((G - g) * step < 0.0)
        return single();

    double position = startPosition;
    double level = a;
    const auto rampTo = [&](double toLevel, double toPosition) {
        parameter.postRamp(DecibelsToFaderPosition(float(level)), position + offset,
            DecibelsToFaderPosition(float(toLevel)), toPosition + offset);
        level = toLevel;
        position = toPosition;
    };
    // Leads from a broken start value to the first whole decibel; a start that is already whole
    // needs no such ramp.
    if (a != g)
        rampTo(g, startPosition + (g - a) / slope);
    const double stepLength = 1.0 / std::abs(slope);
    // Multiplying by step lets one comparison serve rising and falling fades. The counter runs
    // over whole numbers, so it meets G exactly.
    for (double whole = g; whole * step < G * step; whole += step)
        rampTo(whole + step, position + stepLength);
    if (b != G)
        rampTo(b, endPosition);
}

// Scales a value that was linked at one tempo to the current one and keeps it within the
// parameter's range. Unit type 22 grows with the tempo, other types shrink: linked at 120 and
// played at 60, a value of 0.5 becomes 1. A current tempo of 0 means none is known yet and leaves
// the value alone.
float MiddleManSequencer::valueWithTempoLink(float v, const LoopParameter* parameter, float currentTempo)
{
    assertion(parameter != nullptr, "inParameter");
    if (!parameter || currentTempo == 0.0f)
        return v;
    const float linked = parameter->tempoAtLinkTime();
    float ratio = 1.0f;
    if (parameter->unitType() == 22) {
        // This range stands for 60 to 240 BPM on a scale of 0 to 126, so the ratio is taken on
        // that scale: 150 BPM is 63 and 105 BPM is 31.5, which gives 2.
        if (parameter->minimumValue() == 0.0f && parameter->maximumValue() == 126.0f) {
            const float now = float((double(currentTempo) - 60.0) / 180.0 * 126.0);
            const float then = float((double(linked) - 60.0) / 180.0 * 126.0);
            ratio = now / then;
        } else {
            ratio = currentTempo / linked;
        }
    } else {
        ratio = linked / currentTempo;
    }
    return std::clamp(v * ratio, parameter->minimumValue(), parameter->maximumValue());
}

loop::IEngineTrackBaseRef MiddleManSequencer::trackBaseForMixerObject(std::uint32_t index) const
{
    MatchMaker* matchMaker = m_configuration ? m_configuration->matchMaker() : nullptr;
    return matchMaker ? matchMaker->getTrackBaseForRow(std::int32_t(index)) : loop::IEngineTrackBaseRef();
}

double MiddleManSequencer::playheadLocation() const
{
    return m_configuration ? m_configuration->getPlayheadLocation() : bufferedUpTo();
}

namespace
{

// The row parameter identifiers 7 to 18 as engine parameter kinds.
constexpr std::uint32_t kSurroundKinds[] = { 5, 6, 1, 7, 8, 9, 10, 11, 13, 12, 14, 15 };

// The engine parameter an envelope of a mixer object plays on, found on the core objects;
// tapered: the envelope holds a level in decibels that ramps along the fader's taper. Empty
// when it has none (the row's Transpose and Tempo are played by the section and tempo passes).
loop::IEngineParameterRef engineParameterFor(const loop::CEnvelope& envelope, const loop::CRow& object,
    loop::IEngineTrackBase* strip, loop::IEngine& engine, bool* tapered)
{
    *tapered = false;
    loop::CParameter* parameter = envelope.parameter();
    if (!parameter)
        return {};
    const std::uint32_t id = parameter->parameterID();
    if (loop::CEffect* effect = parameter->effect()) {
        // The effect's place in its row is its insert on the row's strip, or the engine's master
        // effect of that index.
        const loop::CRow* row = effect->row();
        // An effect without a row gets an index that no insert has, so the lookup ends empty.
        const std::uint32_t x = row ? row->indexOfEffect(effect) : std::numeric_limits<std::uint32_t>::max();
        loop::IEngineInsertRef insert;
        if (strip && x < strip->getNumInserts())
            insert = strip->getInsert(x);
        else if (x < engine.numberOfMasterEffects())
            insert = engine.masterEffectAtIndex(x);
        const loop::CParameterListRef& list = effect->parameters();
        if (!insert || !list)
            return {};
        *tapered = id == kVolume && dynamic_cast<loop::CSendEffect*>(effect);
        return insert->getParameter(int(list->indexOfParameter(parameter)));
    }
    if (id == kTranspose || id == 6)
        return {};
    // Identifiers 1 and 9 both lead to engine kind 1. The object's panner mode lets one of them
    // through, so two envelopes do not drive the same parameter.
    if (id == 1 && object.surroundPannerMode())
        return {};
    if (id == 9 && !object.surroundPannerMode())
        return {};
    std::uint32_t kind = 0;
    if (id <= kBypass)
        kind = id;
    else if (id >= 7 && id <= 18)
        kind = kSurroundKinds[id - 7];
    else
        return {};
    *tapered = id == kVolume;
    // Without a strip the object is the master row, of which the volume alone can be automated
    // here.
    if (strip)
        return strip->getParameter(kind);
    return id == kVolume ? engine.getMasterRowAutomatableGainParameter() : loop::IEngineParameterRef();
}

// The envelope has lost its row (its parameter left its list): the model is being edited.
bool hasRow(const loop::CEnvelope& envelope)
{
    const loop::CParameter* parameter = envelope.parameter();
    const loop::CParameterList* owner = parameter ? parameter->owner() : nullptr;
    return owner && owner->row();
}

} // namespace

void MiddleManSequencer::postSoloMuteBypass(loop::IEngineTrackBase& strip, const LoopRow& row)
{
    const std::shared_ptr<LoopParameterList> params = row.parameters();
    if (!params)
        return;
    // Not before beat 0, and at the loop offset after a wrap, so the switches are in place where
    // the timeline starts.
    const double at = std::max(0.0, mainTimelineLoopOffset());
    for (const std::uint32_t kind : { kSolo, kMute, kBypass })
        if (loop::IEngineParameterRef parameter = strip.getParameter(kind))
            parameter->postValueAtTime(params->parameterValue(kind), at);
}

// Visits the mixer objects and then, at the index after the last, the master row, which has no
// strip. An object whose strip is missing is passed over. A visitor that answers false ends the
// whole pass. In a preroll the strip's switches are posted before its envelopes.
template <class Visit> void MiddleManSequencer::forEachAutomatedRow(bool preroll, Visit&& visit)
{
    const std::uint32_t objects = m_model->numberOfMixerObjects();
    for (std::uint32_t index = 0; index <= objects; ++index) {
        const std::shared_ptr<LoopRow> object
            = index < objects ? m_model->mixerObjectAtIndex(index) : m_model->masterRow();
        if (!object)
            continue;
        const loop::IEngineTrackBaseRef strip
            = index < objects ? trackBaseForMixerObject(index) : loop::IEngineTrackBaseRef();
        if (!strip && index < objects)
            continue;
        if (preroll && strip)
            postSoloMuteBypass(*strip, *object);
        if (!visit(object, strip))
            return;
    }
}

// Posts a ramp once, whole, in the slice that reaches its first point, even if it ends many slices
// later. After a preroll, an edit or a new loop pass that is not enough, as the playhead may stand
// in the middle of a ramp; the envelope then catches up from the playhead.
void MiddleManSequencer::checkForAndPostEnvelopeRamps(double to, double offset)
{
    const loop::IEngineRef e = engine();
    if (!e || !m_model)
        return;
    postPendingEffectRefresh();
    const bool preroll = prerolling();
    const double buffered = bufferedUpTo();

    std::int32_t k = 0;
    const BeatRange range = m_model->loopRange();
    // The repetition is counted in whole beats from the range start. For a range from 4 to 8, a
    // slice start of 7.95 gives 3 beats and repetition 0, and a slice start of 8 gives repetition
    // 1.
    const double length = usableDuration(range.end - range.start);
    const auto inRange = [&](double beat) { return beat >= range.start && beat <= range.end; };
    if (m_model->loopTransport() && length != 0.0 && (inRange(buffered - offset) || inRange(to - offset)))
        // Counted from the slice start: the slice that ends exactly at the loop end still
        // belongs to the repetition before the wrap, and the first one after it catches up.
        k = std::int32_t(std::trunc(std::trunc(buffered - range.start) / length));
    if (preroll)
        m_lastRepetition = -1;
    // Repetition 0 does not count as new, because the preroll before it has already posted the
    // envelopes.
    const bool newRep = k != m_lastRepetition && k > 0;
    m_lastRepetition = k;

    // The playhead in timeline beats. Slices run ahead of it, so catching up from here also
    // changes the stretch that is already buffered but not yet heard.
    const double ph = std::max(0.0, playheadLocation() - offset);
    forEachAutomatedRow(
        preroll, [&](const std::shared_ptr<LoopRow>& object, const loop::IEngineTrackBaseRef& strip) {
            // Read on the core objects, uncounted (the row keeps them under the model's lock):
            // most envelopes of a row hold one point and are passed over for a few loads each.
            const std::uint32_t envelopes = object->numberOfEnvelopes();
            const loop::CRowRef core = object->rowRef();
            for (std::uint32_t n = 0; core && n < envelopes; ++n) {
                loop::CEnvelope* envelope = core->envelopePointerAtIndex(n);
                if (!envelope || !envelope->getObjectiveCObject())
                    continue;
                // An envelope that lost its row ends the pass, as the model is being edited.
                if (!hasRow(*envelope))
                    return false;
                const bool mod = envelope->isModified();
                // A single point is a constant: once posted it need not be sent again until it is
                // edited or playback starts.
                if (envelope->count() < 2 && !mod && !preroll)
                    continue;
                bool tapered = false;
                const loop::IEngineParameterRef parameter
                    = engineParameterFor(*envelope, *core, strip.get(), *e, &tapered);
                if (!parameter)
                    continue;
                const PointView points(*envelope);
                if (points.count() < 2) {
                    if (!mod && !preroll)
                        continue;
                    const double t = buffered - offset;
                    // Time is given in engine beats, while the value above is looked up in
                    // timeline beats.
                    parameter->postValueAtTime(
                        tapered ? rampedTaperedValue(t, points) : rampedValue(t, points), buffered);
                    envelope->resetIsModified();
                    continue;
                }
                std::uint32_t at = 0;
                if (!mod && !preroll) {
                    at = points.indexAt(
                        ph, newRep ? loop::kRelativityStartAtOrBefore : loop::kRelativityFirstReaching);
                } else {
                    // Starts at the point before the playhead, whose ramp may be under way. The
                    // flush comes before the posts below, as the stretch from the playhead is
                    // posted anew.
                    at = points.indexAt(ph, loop::kRelativityStartAtOrBefore);
                    parameter->flushRamps(to);
                    envelope->resetIsModified();
                }
                bool catchUp = preroll || mod || newRep;
                for (loop::CEnvelopePoint* p = points.at(at); p && to - offset > p->position();
                     p = points.at(++at)) {
                    // Unless catching up, a point before the slice had its ramp posted already.
                    if (!catchUp && p->position() < buffered - offset)
                        continue;
                    loop::CEnvelopePoint* q = points.at(at + 1);
                    if (q && p->curve() != 3) {
                        float startValue = p->value();
                        double startPosition = p->position();
                        // The first ramp of a catch-up begins at the playhead with the value due
                        // there: on a ramp from 0 at beat 0 to 1 at beat 8 and a playhead at 2, it
                        // runs from 0.25 at 2 to 1 at 8.
                        if (catchUp) {
                            startPosition = ph;
                            if (!tapered)
                                startValue = rampedValue(ph, points);
                            else if (p->position() == q->position())
                                startValue = q->value();
                            else
                                startValue = taperedBetween(ph, *p, *q);
                            catchUp = false;
                        }
                        if (tapered)
                            postGainRamp(
                                *parameter, startValue, startPosition, q->value(), q->position(), offset);
                        else
                            parameter->postRamp(
                                startValue, offset + startPosition, q->value(), offset + q->position());
                    } else {
                        // The last point and a point of curve 3 start no ramp; their value is set
                        // at one moment.
                        const double moment = mod ? ph : offset + p->position();
                        if (mod || preroll || moment > buffered)
                            parameter->postValueAtTime(p->value(), moment);
                    }
                }
            }
            return true;
        });
}

// Posts one value per envelope, the one due at the start of the slice, and no ramps.
// syncAutomatedValuesToLocation uses it to show a standing transport the values of a location.
void MiddleManSequencer::bufferEnvelopes(double /*beat*/, double offset)
{
    const loop::IEngineRef e = engine();
    if (!e || !m_model)
        return;
    postPendingEffectRefresh();
    const bool preroll = prerolling();
    const double buffered = bufferedUpTo();
    forEachAutomatedRow(
        preroll, [&](const std::shared_ptr<LoopRow>& object, const loop::IEngineTrackBaseRef& strip) {
            for (std::uint32_t n = 0; n < object->numberOfEnvelopes(); ++n) {
                const std::shared_ptr<Envelope> envelope = object->envelopeAtIndex(n);
                const std::shared_ptr<LoopParameter> loopParameter
                    = envelope ? envelope->parameter() : nullptr;
                if (!loopParameter)
                    continue;
                bool tapered = false;
                const loop::IEngineParameterRef parameter = engineParameterFor(
                    *envelope->envelopeRef(), *object->rowRef(), strip.get(), *e, &tapered);
                float v = tapered ? rampedTaperedValueAtTime(buffered - offset, envelope.get())
                                  : rampedValueAtTime(buffered - offset, envelope.get());
                // Uses the tempo that bufferTempoEnvelope found last, so that pass has to run
                // before this one; with a last tempo of 0 the value stays unscaled.
                if (loopParameter->tempoLinked())
                    v = valueWithTempoLink(v, loopParameter.get(), m_lastTempo);
                if (!parameter)
                    continue;
                // A value equal to the last one sent is skipped, except in a preroll, where the
                // engine may hold something else.
                if (v == envelope->lastPlaybackLevel() && !preroll)
                    continue;
                // A strip that is not enabled gets the value at once and not as an event at a
                // beat.
                if (strip && !strip->isEnabled())
                    parameter->setCurrentValue(v);
                else
                    parameter->postValueAtTime(v, buffered);
                envelope->setLastPlaybackLevel(v);
            }
            return true;
        });
}

void MiddleManSequencer::postEvent(short subtype)
{
    // The model travels as a bare number, so the event does not keep it alive.
    AppKit::postApplicationDefinedEvent(subtype, reinterpret_cast<std::intptr_t>(m_model), 0, 0);
}

void MiddleManSequencer::postPendingEffectRefresh()
{
    // One per call: a count of 5 is worked off over five passes.
    if (m_effectUIRefresh > 0) {
        postEvent(3);
        --m_effectUIRefresh;
    }
}

// Sends both events at once and leaves five more of subtype 3 for the passes that follow.
void MiddleManSequencer::reportTempoChange()
{
    m_effectUIRefresh = 5;
    postEvent(2);
    postEvent(3);
}

// Decides who sets the tempo: a followed external clock comes first, then an active ReWire party
// with a tempo, then the model's own tempo events. The engine gets an event when the tempo differs
// from the last one, and the master row's tempo parameter and the interface are told.
void MiddleManSequencer::bufferTempoEnvelope(double to, double offset)
{
    const loop::IEngineRef e = engine();
    if (!e || !m_model)
        return;
    postPendingEffectRefresh();
    const double buffered = bufferedUpTo();
    const std::shared_ptr<Envelope> tempoEnvelope = m_model->tempoEnvelope();

    // Another pattern plays at one tempo throughout, the one the timeline has at beat 0.
    if (currentPattern() != 0) {
        const float tempo = tempoEnvelope ? steppedValueAtTime(0.0, tempoEnvelope.get()) : 0.0f;
        if (tempo == m_lastTempo || tempo == 0.0f)
            return;
        // The next point inside the slice, else the slice start.
        double w = whereIsTheEnevelopePoint(buffered - offset, tempoEnvelope.get());
        if (w > to - offset || w < buffered - offset)
            w = double(float(buffered)) - offset;
        e->addTempoEvent(tempo, w + offset);
        m_lastTempo = tempo;
        reportTempoChange();
        return;
    }

    const bool following = CSync::isFollowingClock();
    CReWire& rewire = CReWire::sharedInstance();
    const float partyTempo = float(rewire.tempoMilli()) / 1000.0f;
    const bool party = !following && rewire.isActive() && partyTempo != 0.0f;

    float initial = 0.0f;
    double t0 = 0.0;
    // A last tempo of 0 marks the first slice after a preroll, when the engine does not yet know
    // the tempo in force.
    if (m_lastTempo == 0.0f) {
        if (following) {
            // The increment below turns this into 0, so the clock is measured in the very first
            // slice and from then on in each fifth.
            m_timersSinceTempo = -1;
        } else if (party) {
            e->addTempoEvent(partyTempo, 0.0);
        } else {
            // Goes back beat by beat to the last tempo event before the start: from 9.6 it asks at
            // 9, 8, 7 and so on. An answer of 0 means no event on that beat.
            for (double t = std::floor(buffered - offset); t >= 0.0; t -= 1.0) {
                const float found = m_model->tempoEventAtBeat(t);
                if (found != 0.0f) {
                    initial = found;
                    // A single tempo lands at timeline beat t, which restarts the engine's list
                    // at 0 after a wrap.
                    t0 = tempoEnvelope && tempoEnvelope->numberOfObjects() == 1 ? t - offset : t;
                    e->addTempoEvent(initial, offset + t0);
                    break;
                }
            }
        }
    }

    // Starts from the tempo found above, so the end of the method records and reports it even when
    // the slice holds no event of its own.
    float tempo = initial;
    double at = t0;
    if (following) {
        m_timersSinceTempo += 1;
        if (m_timersSinceTempo % 5 == 0) {
            CSync::measureTempo();
            tempo = CSync::receivedTempo();
            at = buffered - offset;
        }
    } else if (party) {
        // The publisher keeps the engine's tempo itself.
        m_lastTempo = partyTempo;
        return;
    } else {
        // Tempo events are looked for only at whole beats, in a slice holding exactly one.
        const double c = std::ceil(buffered - offset);
        // From 7.95 to 8.05 both sides give 8, and beat 8 is asked; from 7.9 to 7.95 they give 8
        // and 7. A beat on the border of two slices is asked twice, but the second time the tempo
        // equals m_lastTempo and nothing is posted.
        if (c == std::floor(to - offset)) {
            const float event = m_model->tempoEventAtBeat(c);
            if (event != 0.0f && event != initial) {
                tempo = event;
                at = c;
            }
        }
    }
    if (tempo == 0.0f || tempo == m_lastTempo)
        return;
    e->addTempoEvent(tempo, offset + at);
    if (const std::shared_ptr<LoopRow> master = m_model->masterRow())
        if (const std::shared_ptr<LoopParameterList> params = master->parameters())
            params->setParameterValue(6, tempo);
    m_lastTempo = tempo;
    reportTempoChange();
}

// Plays the first audio section of the first video on track -1. m_videoPlaying tells whether it
// has been cued: while it is set the method just watches for the end or a changed length,
// otherwise it cues the sound once the slice start lies within it.
void MiddleManSequencer::bufferVideoSound(double /*to*/, double offset)
{
    const loop::IEngineRef e = engine();
    if (!e || !m_model)
        return;
    AudioSection* sound = nullptr;
    // Keeps the section alive until the method ends, since sound is a bare pointer into it.
    std::shared_ptr<SequencedObject> keep;
    if (const std::shared_ptr<LoopSequence> videos = m_model->videoSequence();
        videos && videos->numberOfObjects())
        if (auto* video = dynamic_cast<VideoSection*>(videos->objectAtIndex(0).get()))
            if (const std::shared_ptr<LoopSequence> audio = video->audioSequence();
                audio && audio->numberOfObjects()) {
                keep = audio->objectAtIndex(0);
                sound = dynamic_cast<AudioSection*>(keep.get());
            }

    if (!sound || currentPattern() != 0) {
        if (m_videoPlaying) {
            if (const loop::IEngineTrackRef track = trackForRow(-1))
                cueSilence(*track, 0.0, -1.0);
            m_videoPlaying = false;
        }
        return;
    }
    const double duration = sound->duration();
    const loop::IEngineTrackRef track = trackForRow(-1);
    if (!track)
        return;
    const double bp = bufferedUpTo() - offset;
    const double position = sound->position();
    // The length was edited while it played. The sound is silenced and comes back after a pause,
    // so a drag of the edge does not start it anew at each step.
    if (m_videoPlaying && duration != m_videoLastDuration) {
        m_videoLastDuration = duration;
        m_videoPlaying = false;
        cueSilence(*track, 0.0, -1.0);
        m_countdownToResyncronizeVideo = 15;
        return;
    }
    // Counts slices: from 15 it takes 14 of them to reach 1, and the one after that may cue again.
    if (m_countdownToResyncronizeVideo >= 2) {
        --m_countdownToResyncronizeVideo;
        return;
    }
    if (m_videoPlaying) {
        // Past the end, or before the start after the transport moved back: the cue is closed and
        // the sound may be cued again.
        if (bp >= position + duration || bp < position) {
            cueSilence(*track, offset + position + duration, -1.0);
            m_videoPlaying = false;
        }
        return;
    }
    if (position <= bp && bp < position + duration) {
        const double start = std::max(bufferedUpTo(), offset + position);
        // Seconds from the document's start, not from the video's position.
        track->cueAudioSection(
            refOf(sound), start, 0.0, m_model->beatsToSeconds(start - offset), true, 0.0, 1.0, -1.0);
        m_videoPlaying = true;
        m_videoLastDuration = duration;
        // A count that is not 0 here means this cue ends a pause after a changed length; an
        // ordinary start posts no event.
        if (m_countdownToResyncronizeVideo != 0)
            postEvent(8);
        m_countdownToResyncronizeVideo = 0;
    }
}

void MiddleManSequencer::updateEnvelopeUIFromBeat(double from, double to)
{
    recordMiddlemanCall(QStringLiteral("sequencer.envelopeUIFrom"), from);
    recordMiddlemanCall(QStringLiteral("sequencer.envelopeUITo"), to);
    // Requests run together: the first update that gets the model clears the flag, and further
    // ones already queued find it cleared and leave.
    m_updateEnvelopeUI.store(true, std::memory_order_release);
    // The main thread gets the model the tick played, held until it has run; the sequencer only
    // as long as the middleman thread keeps it.
    std::shared_ptr<LoopModel> model = m_model ? m_model->sharedAs<LoopModel>() : nullptr;
    const std::weak_ptr<Foundation::Object> self = weak_from_this();
    if (!model || self.expired())
        return;
    Foundation::runOnMainThread(
        [self, model = std::move(model)] {
            if (const std::shared_ptr<Foundation::Object> sequencer = self.lock())
                static_cast<MiddleManSequencer*>(sequencer.get())->_updateEnvelopeUI(model);
        },
        false);
}

void MiddleManSequencer::_updateEnvelopeUI(const std::shared_ptr<LoopModel>& model)
{
    if (!model || !m_updateEnvelopeUI.load(std::memory_order_acquire))
        return;
    // A tick holds the model: leave the flag set, the next one asks again.
    if (!model->tryLock())
        return;
    m_updateEnvelopeUI.store(false, std::memory_order_release);
    if (isPlaying() || prerolling()) {
        const std::uint32_t objects = model->numberOfMixerObjects();
        for (std::uint32_t index = 0; index <= objects; ++index) {
            // The index after the last mixer object answers null, and the master row takes that
            // place.
            std::shared_ptr<LoopRow> object = model->mixerObjectAtIndex(index);
            if (!object && index == objects)
                object = model->masterRow();
            if (!object)
                continue;
            for (std::uint32_t n = 0; n < object->numberOfEnvelopes(); ++n)
                if (const std::shared_ptr<Envelope> envelope = object->envelopeAtIndex(n))
                    if (const std::shared_ptr<LoopParameter> parameter = envelope->parameter())
                        parameter->synchronizeValue();
        }
    }
    model->unlock();
}

// Sets the engine to the automated values at beat without playing: a preroll of length zero. The
// preroll flag makes the values go out even if unchanged, and the tempo comes first because
// tempo-linked values are scaled by it. The model stays set afterwards.
void MiddleManSequencer::syncAutomatedValuesToLocation(double beat, LoopModel* model)
{
    recordMiddlemanCall(QStringLiteral("sequencer.syncAutomatedValuesToLocation"), beat);
    m_model = model;
    if (!m_model)
        return;
    m_bufferedUpTo.store(beat, std::memory_order_release);
    m_prerolling.store(true, std::memory_order_release);
    m_lastTempo = 0.0f;
    bufferTempoEnvelope(beat, 0.0);
    bufferEnvelopes(beat, 0.0);
    m_prerolling.store(false, std::memory_order_release);
}

// Applies an override at once, past the envelopes and the slices. Row -1 is the master; other rows
// are mixer-object indices.
void MiddleManSequencer::changeParamForRow(std::int32_t rowIndex, std::int32_t parameter, float value)
{
    recordMiddlemanCall(QStringLiteral("sequencer.changeParamForRow"), rowIndex);
    recordMiddlemanCall(QStringLiteral("sequencer.parameter"), parameter);
    recordMiddlemanCall(QStringLiteral("sequencer.value"), value);
    const loop::IEngineRef e = engine();
    if (!e)
        return;
    if (rowIndex == -1) {
        if (parameter == kBypass) {
            // On the master, bypass switches its effects, a mute of 1 is passed over, and what
            // remains is taken as a value for the master gain.
            e->setMasterEffectsBypass(value != 0.0f, 0.0);
        } else if (!(parameter == kMute && value == 1.0f)) {
            if (loop::IEngineParameterRef gain = e->getMasterGainParameter())
                gain->setCurrentValue(value);
        }
        return;
    }
    // Maps override numbers to engine kinds: 5 goes to kind 1 and 11 to kind 6. The range test
    // below guards the access.
    static constexpr std::int32_t kOverrideKinds[] = { 0, 1, 2, 3, 4, 1, 5, 7, 8, 9, 10, 6 };
    if (parameter < 0 || parameter >= std::int32_t(std::size(kOverrideKinds)) || rowIndex < 0)
        return;
    const loop::IEngineTrackBaseRef strip = trackBaseForMixerObject(std::uint32_t(rowIndex));
    if (!strip)
        return;
    if (loop::IEngineParameterRef target = strip->getParameter(std::uint32_t(kOverrideKinds[parameter])))
        target->setCurrentValue(value);
}

void MiddleManSequencer::sendPreviewTempo(float tempo)
{
    recordMiddlemanCall(QStringLiteral("sequencer.sendPreviewTempo"), tempo);
    const loop::IEngineRef e = engine();
    // While the timeline plays, the tempo belongs to the slices.
    if (e && e->isPreviewPlaying() && !e->isPlaying())
        e->setTempo(tempo);
}

void MiddleManSequencer::sendMasterGain(float gain)
{
    recordMiddlemanCall(QStringLiteral("sequencer.sendMasterGain"), gain);
    if (const loop::IEngineRef e = engine())
        if (loop::IEngineParameterRef parameter = e->getMasterGainParameter())
            parameter->setCurrentValue(gain);
}

// The number is passed on as the engine's own parameter kind, without the mapping that
// changeParamForRow applies. Without a preview section the engine is asked with an empty
// reference.
void MiddleManSequencer::sendPreviewParameter(std::int32_t parameter, float value)
{
    recordMiddlemanCall(QStringLiteral("sequencer.sendPreviewParameter"), parameter);
    recordMiddlemanCall(QStringLiteral("sequencer.value"), value);
    const loop::IEngineRef e = engine();
    if (!e || parameter < 0)
        return;
    // One counted copy: the main thread may swap the section meanwhile.
    const std::shared_ptr<AudioSection> preview = sectionToPreview();
    const loop::IEngineTrackBaseRef track = e->getPreviewTrack(refOf(preview.get()));
    if (!track)
        return;
    if (loop::IEngineParameterRef target = track->getParameter(std::uint32_t(parameter)))
        target->setCurrentValue(value);
}
