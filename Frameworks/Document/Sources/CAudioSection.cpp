/*
 * Holds one stretch of an audio source on a row and publishes to the render thread's feeder what
 * it needs to play it. Loops keep their length and offset in beats; one-shots keep them in
 * seconds, and beats are derived through the model's tempo at the section's position. Source,
 * reading context and channel window are published through atomics, while m_controlMutex
 * serialises swaps of the first two. A replaced source or context is parked in m_retired under a
 * generation number and let go once m_feederSeenGeneration has reached it. Channel requests pass
 * through applyChannelRule before they are published.
 */
#include "CAudioSection.h"

#include "CException.h"
#include "CLoopModel.h"
#include "CRowInstance.h"
#include "CSequence.h"
#include "NumericUtilities.h"

#include <algorithm>
#include <cmath>

namespace loop
{

namespace
{

// Count goes in the high half and first in the low half of one word, so a single atomic load gives
// a matching pair. The casts through uint32 stop a negative first from spreading its sign into the
// count: (6, 0) gives 6 << 32, and (-1, -1) sets all 64 bits.
std::uint64_t packChannels(std::int32_t count, std::int32_t first) noexcept
{
    return (std::uint64_t(std::uint32_t(count)) << 32) | std::uint32_t(first);
}

std::uint8_t modeForSourceType(std::uint8_t sourceType) noexcept
{
    switch (sourceType) {
    case IAudioSource::kSourceTypeOneShot:
        return CAudioSection::kModeOneShot;
    case IAudioSource::kSourceTypeLoop:
        return CAudioSection::kModeLoop;
    case IAudioSource::kSourceTypeExtractedFromMovie:
        return CAudioSection::kModeFromThirdSourceType;
    // An unknown type is treated as a loop, the same mode a section without a source starts in.
    default:
        return CAudioSection::kModeLoop;
    }
}

// Wraps value by length when it passes it; a source without length (no beats, no audio) has
// nothing to wrap by, so the value stays as given rather than becoming NaN.
double wrapped(double value, double length) noexcept
{
    // A value equal to the length is kept, and so is a negative one: with length 4, 10 becomes 2,
    // 4 stays 4 and -1 stays -1.
    return length > 0.0 && value > length ? std::fmod(value, length) : value;
}

} // namespace

// The final -1 means no limit on playback channels.
CAudioSection::CAudioSection()
    : CAudioSection(IAudioSourceRef(), 0.0, kMinimumDuration, -1)
{
}

// The duration given is stored in beats only. m_durationSeconds starts at the minimum whatever the
// mode, so a one-shot needs its seconds set afterwards.
CAudioSection::CAudioSection(const IAudioSourceRef& source, double positionInBeats, double durationInBeats,
    std::int32_t maxPlaybackChannels)
    : CSequencedObject(positionInBeats, std::max(durationInBeats, kMinimumDuration))
    , m_source(source)
    , m_mode(kModeLoop)
    , m_transpose(0.0f)
    , m_offset(0.0)
    , m_durationSeconds(kMinimumDuration)
    , m_offsetSeconds(0.0)
    , m_speedMultiplier(1.0f)
    , m_fadeIn(0.0)
    , m_fadeOut(0.0)
    , m_hasCustomFadeIn(false)
    , m_hasCustomFadeOut(false)
    , m_selectedRange(0.0, 0.0)
    , m_fadeInCurveType(3)
    , m_fadeOutCurveType(3)
    , m_playbackChannels(packChannels(-1, -1))
    , m_uuid(new rurize::CUUID())
    , m_itemHistory(nullptr)
    , m_maxPlaybackChannels(maxPlaybackChannels)
    , m_feederSource(source.get())
    , m_fileContext(nullptr)
    , m_publishedGeneration(0)
    , m_feederSeenGeneration(0)
{
    if (m_source)
        m_mode.store(modeForSourceType(m_source->sourceType()), std::memory_order_relaxed);
    applyChannelRule(-1, -1);
}

// The copy shares the source, the UUID and the retained item history, but not the reading context:
// it makes its own on the first fileContext() call. Fade lengths carry over only where they were
// set as custom.
CAudioSection::CAudioSection(const CAudioSection& other)
    : CSequencedObject(other)
    , m_source(other.m_source)
    , m_mode(other.mode())
    , m_transpose(other.m_transpose)
    , m_offset(other.m_offset)
    , m_durationSeconds(std::max(other.m_durationSeconds, kMinimumDuration))
    , m_offsetSeconds(other.m_offsetSeconds)
    , m_speedMultiplier(other.m_speedMultiplier)
    , m_fadeIn(other.m_hasCustomFadeIn ? other.m_fadeIn : 0.0)
    , m_fadeOut(other.m_hasCustomFadeOut ? other.m_fadeOut : 0.0)
    , m_hasCustomFadeIn(other.m_hasCustomFadeIn)
    , m_hasCustomFadeOut(other.m_hasCustomFadeOut)
    , m_selectedRange(other.m_selectedRange)
    , m_fadeInCurveType(other.m_fadeInCurveType)
    , m_fadeOutCurveType(other.m_fadeOutCurveType)
    , m_playbackChannels(other.m_playbackChannels.load(std::memory_order_relaxed))
    , m_uuid(other.m_uuid)
    , m_itemHistory(other.m_itemHistory ? CFRetain(other.m_itemHistory) : nullptr)
    , m_maxPlaybackChannels(other.m_maxPlaybackChannels)
    , m_feederSource(other.m_source.get())
    , m_fileContext(nullptr)
    , m_publishedGeneration(0)
    , m_feederSeenGeneration(0)
{
    // The base versions are named on purpose: this class's duration() may convert from seconds,
    // and its setDuration() may write seconds back.
    if (CSequencedObject::duration() < kMinimumDuration)
        CSequencedObject::setDuration(kMinimumDuration);
}

CAudioSection::~CAudioSection() noexcept(false)
{
    // m_fileContext is a raw pointer, so the reference taken in fileContext() has to be given back
    // by hand.
    if (IFileContext* context = m_fileContext.exchange(nullptr))
        context->release();
    if (m_itemHistory)
        CFRelease(m_itemHistory);
}

// --- retiring what the feeder may still read ---

void CAudioSection::retire(rurize::CSharedObjectRef<rurize::CSharedObject> object)
{
    // The caller must hold m_controlMutex and must already have replaced the published pointer;
    // otherwise a feeder could report the new generation and still load the old object. fetch_add
    // returns the previous value, so going from 4 to 5 files the object under 5. A null object
    // still advances the generation.
    const std::uint64_t generation = m_publishedGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (object)
        m_retired.emplace_back(generation, std::move(object));
    collectRetired();
}

void CAudioSection::collectRetired()
{
    // With 5 seen, entries 4 and 5 go and 6 stays. This runs when something is retired or a
    // context is made or reset, so an entry may outlast the feeder's use of it for a while.
    const std::uint64_t seen = m_feederSeenGeneration.load(std::memory_order_acquire);
    std::erase_if(m_retired, [seen](const auto& entry) { return entry.first <= seen; });
}

IFileContext* CAudioSection::exchangeContext(IFileContext* context)
{
    // The caller takes over the section's reference to the returned context and has to release it.
    return m_fileContext.exchange(context, std::memory_order_acq_rel);
}

// --- time ---

CLoopModel* CAudioSection::timeModel() const
{
    // A model without a time mapper counts as none, so callers need only one null check before
    // converting.
    CLoopModel* model = sequenceModel();
    return model && model->timeMapper() ? model : nullptr;
}

CRowInstance* CAudioSection::rowInstance() const
{
    return dynamic_cast<CRowInstance*>(owner());
}

void CAudioSection::invalidateOwnerPatternDuration() const
{
    if (CRowInstance* rows = rowInstance())
        rows->invalidatePatternDuration();
}

double CAudioSection::duration() const
{
    // A one-shot lasts a fixed time, so its beats follow the tempo: 3 seconds are 6 beats at a
    // steady 120 beats per minute and 3 beats at 60. The converted value is cached in the base
    // class's duration.
    if (mode() != kModeOneShot)
        return CSequencedObject::duration();
    // Read before converting: a tempo change while converting leaves the cache stale.
    const std::uint64_t count = tempoChangeCount();
    auto* self = const_cast<CAudioSection*>(this);
    const double start = self->position();
    const double seconds = m_durationSeconds;
    const CLoopModel* owning = sequenceModel();
    // The cached beats hold only for the same model, start, seconds and tempo count. The model is
    // loaded first because it is stored last: seeing it with acquire also makes the other keys
    // written before it visible.
    if (owning && m_beatsModel.load(std::memory_order_acquire) == owning
        && m_beatsStart.load(std::memory_order_relaxed) == start
        && m_beatsSeconds.load(std::memory_order_relaxed) == seconds
        && m_beatsCount.load(std::memory_order_acquire) == count)
        return CSequencedObject::duration();
    CLoopModel* model = timeModel();
    if (!model)
        return CSequencedObject::duration();
    const double beats = model->secondsToBeatsAtPosition(seconds, start);
    // The base setter is used because this class's own would convert the beats back into
    // m_durationSeconds and invalidate the pattern's duration during a mere read.
    self->CSequencedObject::setDuration(beats);
    m_beatsStart.store(start, std::memory_order_relaxed);
    m_beatsSeconds.store(seconds, std::memory_order_relaxed);
    m_beatsCount.store(count, std::memory_order_release);
    m_beatsModel.store(model, std::memory_order_release);
    return beats;
}

void CAudioSection::setDuration(double durationInBeats)
{
    // For a one-shot the seconds are what count, since duration() derives its beats from them
    // again.
    if (mode() == kModeOneShot)
        if (CLoopModel* model = timeModel())
            m_durationSeconds = model->beatsToSecondsAtPosition(durationInBeats, position());
    CSequencedObject::setDuration(std::max(durationInBeats, kMinimumDuration));
    invalidateOwnerPatternDuration();
}

double CAudioSection::endPosition() const
{
    // A one-shot's stored beats may be out of date after a tempo change, so its end is computed
    // from duration(), which refreshes them.
    if (mode() != kModeOneShot || !timeModel())
        return CSequencedObject::endPosition();
    return const_cast<CAudioSection*>(this)->position() + duration();
}

double CAudioSection::offset()
{
    // Converted afresh on each call, with no cache, so a tempo change shows at once; m_offset is
    // overwritten as a side effect.
    if (mode() == kModeOneShot)
        if (CLoopModel* model = timeModel())
            m_offset = model->secondsToBeatsAtPosition(m_offsetSeconds, position());
    return m_offset;
}

void CAudioSection::setOffset(double offsetInBeats)
{
    setOffsetAllowingNegativeOffset(std::max(offsetInBeats, 0.0));
}

void CAudioSection::setOffsetAllowingNegativeOffset(double offsetInBeats)
{
    // Without a source there is no length to wrap by, so the offset is kept as given.
    if (!m_source) {
        m_offset = offsetInBeats;
    } else if (mode() == kModeOneShot) {
        m_offset = offsetInBeats;
        if (CLoopModel* model = timeModel())
            m_offsetSeconds = model->beatsToSecondsAtPosition(offsetInBeats, position());
    } else {
        // The wrap length is the source's beats divided by the speed: an 8-beat source at
        // multiplier 2 wraps at 4, so an offset of 5 becomes 1. Negative offsets pass through
        // unchanged.
        m_offset = wrapped(offsetInBeats, m_source->lengthInBeats() / double(m_speedMultiplier));
    }
}

void CAudioSection::setOffsetSeconds(double seconds)
{
    m_offsetSeconds
        = m_source && mode() != kModeOneShot ? wrapped(seconds, m_source->lengthInSeconds()) : seconds;
}

void CAudioSection::setDurationSeconds(double seconds)
{
    // The beats need no update here: duration() finds that m_beatsSeconds no longer matches and
    // converts again.
    m_durationSeconds = std::max(seconds, kMinimumDuration);
    invalidateOwnerPatternDuration();
}

void CAudioSection::setMode(std::uint8_t mode)
{
    const std::uint8_t old = m_mode.load(std::memory_order_relaxed);
    if (mode == old)
        return;
    // Beats stored in another mode are not a one-shot's converted seconds.
    m_beatsModel.store(nullptr, std::memory_order_release);
    m_mode.store(mode, std::memory_order_relaxed);
    // A loop is read decoded in memory, anything else through a converting context: a context
    // made for the old mode would be read at its rate by a feeder made for the new one.
    if ((mode == kModeLoop) != (old == kModeLoop))
        resetPlaybackContext();
}

void CAudioSection::makeOneShot(double seconds)
{
    // setMode alone leaves m_durationSeconds as it was, and duration() would then convert that old
    // value.
    setMode(kModeOneShot);
    m_durationSeconds = std::max(seconds, kMinimumDuration);
}

void CAudioSection::setOffset(double offsetInBeats, CLoopModel* model)
{
    if (mode() != kModeOneShot)
        return setOffset(offsetInBeats);
    // The model is passed in, so this works before the section has one of its own. Only a one-shot
    // needs it, and only then does null raise.
    if (!model)
        rurize::raiseNullPointer("model");
    m_offsetSeconds = model->beatsToSecondsAtPosition(offsetInBeats, position());
}

void CAudioSection::setDuration(double durationInBeats, CLoopModel* model)
{
    if (mode() != kModeOneShot) {
        CSequencedObject::setDuration(std::max(durationInBeats, kMinimumDuration));
    } else {
        if (!model)
            rurize::raiseNullPointer("model");
        // The minimum is applied after conversion, in seconds. The stored beats stay as they are
        // until duration() converts again.
        m_durationSeconds
            = std::max(model->beatsToSecondsAtPosition(durationInBeats, position()), kMinimumDuration);
    }
    invalidateOwnerPatternDuration();
}

// --- takes and pitch ---

std::int32_t CAudioSection::currentTake() const
{
    const std::int32_t takes = m_source ? m_source->numberOfTakes() : 0;
    if (takes <= 0)
        return 0;
    // The scan stops at the first take starting after the offset, so it relies on ascending
    // starts. With starts at 0.5, 4 and 8 seconds, offset 5 gives take 1 and offset 0.2 gives -1,
    // before the first take.
    std::int32_t take = -1;
    for (std::int32_t index = 0; index < takes && m_source->startOfTakeInSeconds(index) <= m_offsetSeconds;
         ++index)
        take = index;
    return take;
}

void CAudioSection::setCurrentTake(std::int32_t take)
{
    const std::int32_t current = currentTake();
    if (!m_source || take < 0 || take >= m_source->numberOfTakes())
        return;
    // Before the first take counts from the start of take 0.
    const double from = m_source->startOfTakeInSeconds(std::max(current, 0));
    // Keeps the distance into the take: with starts at 0, 4 and 8, an offset of 5 is 1 second into
    // take 1, and choosing take 2 gives 5 + 8 - 4 = 9.
    const double seconds = m_offsetSeconds + m_source->startOfTakeInSeconds(take) - from;
    m_offsetSeconds = mode() != kModeOneShot ? wrapped(seconds, m_source->lengthInSeconds()) : seconds;
}

float CAudioSection::pitchAt(double, std::int32_t key) const
{
    const std::int32_t root = m_source ? m_source->midiRootNote() : 0;
    // Truncation goes towards zero, so 2.7 transposes by 2 semitones and -2.7 by -2.
    const float transpose = SemitonesToRatio(std::int32_t(std::trunc(m_transpose)));
    // A root note of 0 is a file without a key: it plays as recorded, never as if it were in C.
    return root == 0 ? transpose : transpose * SemitonesToRatio(KeyDistanceInSemitones(root, key));
}

// --- selection ---

void CAudioSection::setSelectedRange(double startInBeats, double endInBeats)
{
    const double start = std::max(startInBeats, position());
    const double end = std::min(endInBeats, endPosition());
    // The range is clipped to the section, and one left empty or reversed becomes (0, 0), which
    // selectedFrameRange() reads as no selection. For a section from 4 to 8, 2 to 6 becomes 4 to
    // 6, and 9 to 10 becomes (0, 0).
    m_selectedRange = end > start ? std::pair(start, end) : std::pair(0.0, 0.0);
}

std::pair<std::int64_t, std::int64_t> CAudioSection::selectedFrameRange() const
{
    const auto [start, end] = m_selectedRange;
    CLoopModel* model = timeModel();
    if (start == end || !model || !m_source)
        return { 0, 0 };
    const double rate = double(float(m_source->sampleRate()));
    const double sectionStart = const_cast<CAudioSection*>(this)->position();
    // The start is measured from the section's start, not the song's, and the second result is a
    // count, not an end. Each stretch is converted at its own position, as the tempo may differ.
    // At a steady 120 beats per minute and 44,100 Hz, a section at beat 4 with 6 to 8 selected
    // gives 44,100 and 44,100.
    const double startFrame = model->beatsToSecondsAtPosition(start - sectionStart, sectionStart) * rate;
    const double frameCount = model->beatsToSecondsAtPosition(end - start, start) * rate;
    return { std::int64_t(startFrame), std::int64_t(frameCount) };
}

// --- channels ---

void CAudioSection::setPlaybackChannels(std::int32_t count, std::int32_t firstChannel)
{
    applyChannelRule(count, firstChannel);
}

bool CAudioSection::getPlaybackChannels(std::int32_t& count, std::int32_t& firstChannel) const noexcept
{
    unpackChannels(m_playbackChannels.load(std::memory_order_acquire), count, firstChannel);
    // False means no explicit count is set; both outputs are written all the same.
    return count != -1;
}

void CAudioSection::applyChannelRule(std::int32_t count, std::int32_t first)
{
    // Archives may hold anything; the feeders use these as a size and an index.
    count = std::max(count, -1);
    first = std::max(first, -1);
    // With no source, or an offline one, there is no channel count to check against, so the
    // request is stored with only the lower bound applied.
    if (m_source && !m_source->isOffline()) {
        // Capped before the cast so that a huge unsigned count cannot turn negative.
        const auto channels = std::int32_t(std::min<std::uint32_t>(m_source->numberOfChannels(), INT32_MAX));
        // A source with fewer channels than requested drops the whole request, back to -1 for
        // both.
        if (channels < count)
            count = first = -1;
        if (m_maxPlaybackChannels != -1) {
            // A count of -1 stands for all of the source's channels, so the source's own number is
            // held against the limit: 8 channels with a limit of 6 give a count of 6.
            if (count == -1 ? channels > m_maxPlaybackChannels : count > m_maxPlaybackChannels)
                count = m_maxPlaybackChannels;
        }
        const std::int32_t effective = count == -1 ? channels : count;
        // A window running past the last channel moves to the start: of 8 channels, count 2 from 6
        // fits, but from 7 it would reach 9, so first becomes 0. The sum is 64-bit because first
        // may be as large as an int32 allows.
        if (first > 0 && std::int64_t(first) + effective > channels)
            first = 0;
        if (first == -1 && count != -1)
            first = 0;
    }
    m_playbackChannels.store(packChannels(count, first), std::memory_order_release);
}

// --- source and reading context ---

IAudioSourceRef CAudioSection::source() const
{
    return m_source;
}

void CAudioSection::setSource(const IAudioSourceRef& source, std::int32_t maxPlaybackChannels)
{
    // The current window is read before the switch so that it can be checked again against the new
    // source at the end.
    std::int32_t count = -1, first = -1;
    getPlaybackChannels(count, first);
    {
        std::lock_guard lock(m_controlMutex);
        if (source.get() != m_source.get()) {
            // Holds the old source while m_source is overwritten; the feeder may still be using
            // its raw pointer.
            IAudioSourceRef old = m_source;
            m_source = source;
            m_feederSource.store(source.get(), std::memory_order_release);
            // The context reads the old source's data.
            rurize::CSharedObjectRef<rurize::CSharedObject> oldContext;
            if (IFileContext* context = exchangeContext(nullptr)) {
                oldContext = context;
                context->release(); // the reference above keeps it
            }
            // Both pointers have been replaced by now, so one new generation covers both. The old
            // context is filed under that same number instead of being retired separately.
            retire(old);
            if (oldContext)
                m_retired.emplace_back(
                    m_publishedGeneration.load(std::memory_order_relaxed), std::move(oldContext));
        }
        m_maxPlaybackChannels = maxPlaybackChannels;
    }
    applyChannelRule(count, first);
}

IFileContextRef CAudioSection::fileContext()
{
    // The lock keeps two callers from each making a context.
    std::lock_guard lock(m_controlMutex);
    if (IFileContext* context = m_fileContext.load(std::memory_order_acquire))
        return IFileContextRef(context);
    if (!m_source)
        return IFileContextRef();
    const IFileDataRef data = m_source->getFileData();
    if (!data)
        rurize::raiseNullPointer("fileData");
    IFileContextRef context = data->createContext(
        mode() == kModeLoop ? IFileData::kMemoryContext : IFileData::kConvertingContext);
    if (!context)
        rurize::raiseNullPointer("fileContext");
    // The atomic holds a bare pointer and counts nothing, so this reference is separate from the
    // one returned to the caller.
    context->retain(); // the section's own reference
    // Release order makes sure a feeder that sees the pointer also sees a fully built context.
    m_fileContext.store(context.get(), std::memory_order_release);
    collectRetired();
    return context;
}

void CAudioSection::resetPlaybackContext()
{
    std::lock_guard lock(m_controlMutex);
    IFileContext* context = exchangeContext(nullptr);
    if (!context) {
        collectRetired();
        return;
    }
    // Taken before the release below, which could otherwise drop the last reference while the
    // feeder is reading. The next fileContext() call makes a context for the current mode.
    rurize::CSharedObjectRef<rurize::CSharedObject> held(context);
    context->release(); // held keeps it until the feeder is past it
    retire(std::move(held));
}

void CAudioSection::prefetch(std::int64_t startFrame, std::int64_t frameCount, std::uint64_t deadline)
{
    // This makes the context if there is none yet; a section without a source has nothing to
    // prefetch.
    if (IFileContextRef context = fileContext())
        context->prefetch(startFrame, frameCount, 0, deadline);
}

// --- identity ---

const rurize::CUUIDRef& CAudioSection::uuid() const
{
    if (!m_uuid)
        rurize::raiseNullPointer("uuid");
    return m_uuid;
}

void CAudioSection::assignNewUUID()
{
    // Replaces only this section's pointer, so a copy that shared the old UUID keeps it.
    m_uuid = new rurize::CUUID();
}

void CAudioSection::setItemHistory(CFTypeRef history)
{
    // The new value is retained before the old one is released, so passing the history already
    // held cannot free it in between. Null clears it.
    if (history)
        CFRetain(history);
    if (m_itemHistory)
        CFRelease(m_itemHistory);
    m_itemHistory = history;
}

} // namespace loop
