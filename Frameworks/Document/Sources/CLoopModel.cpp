/*
 * Holds a document's patterns, mixer objects, outside rows and sequences, and links what is put in
 * to this model. Mixer objects of all kinds share one vector; the kind methods turn an index
 * within a type into a list index, so they depend on objects of one type standing side by side.
 * Time conversions pass to the time mapper, which must be set first. A tempo update rebuilds the
 * mapper's map, then stamps the change and tells the patterns. Media sources sit in a counted map
 * whose changes reach an observer between a will and a did call.
 */
#include "CLoopModel.h"

#include "CMovieInstance.h"
#include "CPattern.h"
#include "CRow.h"
#include "CSequence.h"
#include "CTimeMapper.h"
#include "CVideoSection.h"
#include "IMediaSource.h"

#include <CException.h>

#include <mach/mach_time.h>

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string>

namespace loop
{

namespace
{

const char* const kWrongRowPlace = "trying to insert a row in the wrong place";
const char* const kWrongSendPlace = "trying to insert a send bus in the wrong place";
const char* const kWrongOutputPlace = "trying to insert an output in the wrong place";

// Being noreturn, it lets callers go on below a check as if the condition held.
[[noreturn]] void raiseListError(const char* message)
{
    rurize::CException(1, message).raise();
}

} // namespace

// 30000 / 1001 is about 29.97 frames per second. Going through setStartTimecode stores the value
// as its archive text gives it back, not at full precision.
CLoopModel::CLoopModel()
    : m_tempoChangeTime(0)
{
    setStartTimecode(TimeCode(30000.0 / 1001.0, true));
}

CLoopModel::~CLoopModel() noexcept(false)
{
    // A child that outlives its model must not keep a dangling link. Children are linked
    // through references to this model, which cannot be made any more: clear them directly.
    for (const CPatternRef& pattern : m_patterns)
        if (pattern && pattern->model() == this)
            pattern->setModel(CLoopModelRef());
    // The comparison with this spares a row that has since been given to another model, as for the
    // patterns above and the sequences below.
    for (const CRowRef& row : m_mixerObjects)
        if (row && row->model() == this)
            row->setModel(CLoopModelRef());
    for (const CRowRef* row : { &m_masterRow, &m_movieAudioRow })
        if (*row && (*row)->model() == this)
            (*row)->setModel(CLoopModelRef());
    for (const CSequenceRef* sequence : { &m_videoSequence, &m_patternSequence })
        if (*sequence && (*sequence)->model() == this)
            (*sequence)->setModel(CLoopModelRef());
}

// Looks the text up among four readings kept per thread and parses it only on a miss. A null text
// is neither looked up nor remembered.
TimeCode timecodeFromArchivedString(const rurize::CStringRef& text)
{
    struct Reading {
        std::string text;
        std::optional<TimeCode> timecode;
    };
    thread_local std::array<Reading, 4> readings;
    thread_local std::size_t next = 0;
    const char* utf8 = text.isNull() ? nullptr : text->getUTF8String();
    if (utf8)
        for (const Reading& reading : readings)
            if (reading.timecode && reading.text == utf8)
                return *reading.timecode;
    // Parsed before a slot is touched, so a text that raises is not remembered and pushes no other
    // reading out.
    TimeCode timecode(-1.0, false);
    timecode.setFromArchivedString(text);
    if (utf8) {
        Reading& reading = readings[next];
        // The slots are refilled in turn, 0, 1, 2, 3 and 0 again, so a fifth new text replaces the
        // first.
        next = (next + 1) % readings.size();
        reading.text = utf8;
        reading.timecode = timecode;
    }
    return timecode;
}

CLoopModelRef CLoopModel::self()
{
    return CLoopModelRef(this);
}

// Setting the same mapper again counts no change. m_tempoChangeTime is not touched here;
// updateTempoMap stamps it.
void CLoopModel::setTimeMapper(const CTimeMapperRef& timeMapper)
{
    // Another mapper converts with another tempo map.
    if (timeMapper.get() != m_timeMapper.get())
        CSequencedObject::countTempoChange();
    m_timeMapper = timeMapper;
}

// ---- patterns

CPatternRef CLoopModel::patternAtIndex(std::uint32_t index) const
{
    return index < m_patterns.size() ? m_patterns[index] : CPatternRef();
}

// Being main is a matter of place, not of a flag: inserting at 0 or removing the first pattern
// changes which one updateTempoMap marks stale. Without patterns the answer is empty.
CPatternRef CLoopModel::mainPattern() const
{
    return patternAtIndex(0);
}

std::uint32_t CLoopModel::indexOfPattern(const CPattern* pattern) const noexcept
{
    const auto found = std::find(m_patterns.begin(), m_patterns.end(), pattern);
    return std::uint32_t(found - m_patterns.begin());
}

// Insertion does not check names for duplicates; the first match in list order wins.
CPatternRef CLoopModel::patternWithName(const std::string& name) const
{
    for (const CPatternRef& pattern : m_patterns)
        if (pattern->name() == name)
            return pattern;
    return CPatternRef();
}

void CLoopModel::insertPattern(const CPatternRef& pattern, std::uint32_t index)
{
    if (!pattern)
        rurize::CSharedObjectRefBase::throwNullReference();
    // Clamping keeps the iterator inside the vector: with 3 patterns, index 9 becomes 3 and
    // appends.
    const auto at = std::min<std::size_t>(index, m_patterns.size());
    m_patterns.insert(m_patterns.begin() + std::ptrdiff_t(at), pattern);
    pattern->setModel(self());
}

void CLoopModel::appendPattern(const CPatternRef& pattern)
{
    insertPattern(pattern, numberOfPatterns());
}

std::uint32_t CLoopModel::removePattern(const CPattern* pattern)
{
    const std::uint32_t index = indexOfPattern(pattern);
    if (index >= m_patterns.size())
        raiseListError("pattern doesn't exist");
    // Holds the pattern until return, so if the list had the last reference, its destructor runs
    // after the vector has closed the gap.
    const CPatternRef held = m_patterns[index];
    held->setModel(CLoopModelRef());
    m_patterns.erase(m_patterns.begin() + index);
    return index;
}

// ---- mixer objects

CRowRef CLoopModel::mixerObjectAtIndex(std::uint32_t index) const
{
    return index < m_mixerObjects.size() ? m_mixerObjects[index] : CRowRef();
}

std::uint32_t CLoopModel::indexOfMixerObject(const CRow* object) const noexcept
{
    const auto found = std::find(m_mixerObjects.begin(), m_mixerObjects.end(), object);
    return std::uint32_t(found - m_mixerObjects.begin());
}

// Clamps the index but does not look at the type. Keeping tracks, sends and outputs in order is up
// to the caller; insertionPointForType finds a fitting place and validateMixerObjects checks the
// result.
void CLoopModel::insertMixerObject(const CRowRef& object, std::uint32_t index)
{
    // Checked first: an empty element would break every later scan of the list.
    if (!object)
        rurize::CSharedObjectRefBase::throwNullReference();
    const auto at = std::min<std::size_t>(index, m_mixerObjects.size());
    m_mixerObjects.insert(m_mixerObjects.begin() + std::ptrdiff_t(at), object);
    object->setModel(self());
}

void CLoopModel::appendMixerObject(const CRowRef& object)
{
    insertMixerObject(object, numberOfMixerObjects());
}

std::uint32_t CLoopModel::removeMixerObject(const CRow* object)
{
    const std::uint32_t index = indexOfMixerObject(object);
    if (index >= m_mixerObjects.size())
        raiseListError("mixer object doesn't exist");
    const CRowRef held = m_mixerObjects[index];
    held->setModel(CLoopModelRef());
    m_mixerObjects.erase(m_mixerObjects.begin() + index);
    return index;
}

bool CLoopModel::hasMixerObjectOfType(std::int32_t type) const
{
    return firstIndexOfType(type) < m_mixerObjects.size();
}

std::uint32_t CLoopModel::firstIndexOfType(std::int32_t type) const
{
    const auto found = std::find_if(m_mixerObjects.begin(), m_mixerObjects.end(),
        [type](const CRowRef& object) { return object->mixerObjectType() == type; });
    return std::uint32_t(found - m_mixerObjects.begin());
}

// Walks on from the first match while the type stays the same, so it finds the end of one unbroken
// run: types 1, 1, 2, 3 give index 1 for type 1. An object of that type beyond another type would
// not be reached.
std::uint32_t CLoopModel::lastIndexOfType(std::int32_t type) const
{
    std::uint32_t index = firstIndexOfType(type);
    if (index >= m_mixerObjects.size())
        raiseListError("can't find last item of this type (or any for that matter)");
    while (index + 1 < m_mixerObjects.size() && m_mixerObjects[index + 1]->mixerObjectType() == type)
        ++index;
    return index;
}

std::uint32_t CLoopModel::insertionPointForType(std::int32_t type) const
{
    // Checked first, since the default branch below would otherwise answer the end of the list for
    // an unknown type.
    if (type < kMixerObjectAudioTrack || type > kMixerObjectOutputBus)
        raiseListError("trying to find insertion point for unknown MixerObjectType");
    if (hasMixerObjectOfType(type))
        return lastIndexOfType(type) + 1;
    // With no object of the type yet, the place follows from the order of the kinds. For types 1,
    // 1, 3 a first send takes the insertion point for tracks, 2, just before the output; with no
    // tracks either, that is 0.
    switch (type) {
    case kMixerObjectAudioTrack:
        return 0;
    case kMixerObjectSendBus:
        return insertionPointForType(kMixerObjectAudioTrack);
    default:
        return numberOfMixerObjects();
    }
}

void CLoopModel::validateMixerObjects() const
{
    // afterBus means that no track may follow, afterOutput that no send may. An output sets both,
    // so types 1, 3, 1 raise at the last track even with no send between them. An empty list
    // passes.
    bool afterBus = false;
    bool afterOutput = false;
    for (const CRowRef& object : m_mixerObjects) {
        switch (object->mixerObjectType()) {
        case kMixerObjectAudioTrack:
            if (afterBus)
                raiseListError("Mixer objects: row is in the wrong place");
            break;
        case kMixerObjectSendBus:
            if (afterOutput)
                raiseListError("Mixer objects: send is in the wrong place");
            afterBus = true;
            break;
        case kMixerObjectOutputBus:
            afterBus = afterOutput = true;
            break;
        default:
            raiseListError("Mixer objects: unknown type in list");
        }
    }
}

std::uint32_t CLoopModel::numberOfKind(std::int32_t type) const
{
    // The test comes first because lastIndexOfType raises for an absent type. For types 1, 1, 2,
    // 3, type 1 spans indices 0 to 1 and counts 1 - 0 + 1 = 2.
    if (!hasMixerObjectOfType(type))
        return 0;
    return lastIndexOfType(type) - firstIndexOfType(type) + 1;
}

CRowRef CLoopModel::kindAtIndex(std::int32_t type, std::uint32_t index) const
{
    // The bound is the kind's own count, not the list's: with types 1, 1, 2, 3, track 2 must
    // answer empty instead of the send bus at list index 2.
    if (index >= numberOfKind(type))
        return CRowRef();
    return mixerObjectAtIndex(firstIndexOfType(type) + index);
}

CRowRef CLoopModel::rowAtIndex(std::uint32_t index) const
{
    return kindAtIndex(kMixerObjectAudioTrack, index);
}

CRowRef CLoopModel::sendBusAtIndex(std::uint32_t index) const
{
    return kindAtIndex(kMixerObjectSendBus, index);
}

CRowRef CLoopModel::outputBusAtIndex(std::uint32_t index) const
{
    return kindAtIndex(kMixerObjectOutputBus, index);
}

std::uint32_t CLoopModel::indexOfKind(std::int32_t type, const CRow* object) const
{
    // The object is dereferenced only once it has been found in the list, so an absent pointer is
    // not followed. With types 1, 1, 2, 3, the output at list index 3 answers 3 - 3 = 0.
    const std::uint32_t index = indexOfMixerObject(object);
    // An object of another kind is not one of this kind.
    if (index >= m_mixerObjects.size() || object->mixerObjectType() != type)
        return numberOfKind(type);
    return index - firstIndexOfType(type);
}

void CLoopModel::insertKind(std::int32_t type, const CRowRef& object, std::uint32_t index)
{
    // With the kind present, its first index is the base: for types 1, 1, 2, 3, a send at kind
    // index 1 goes to 2 + 1 = 3, after the existing send and before the output.
    if (hasMixerObjectOfType(type)) {
        insertMixerObject(object, firstIndexOfType(type) + index);
        return;
    }
    // The first object of a kind has no neighbours to count from, so 0 is the one index accepted.
    if (index != 0)
        raiseListError(type == kMixerObjectAudioTrack ? kWrongRowPlace
                : type == kMixerObjectSendBus         ? kWrongSendPlace
                                                      : kWrongOutputPlace);
    insertMixerObject(object, insertionPointForType(type));
}

std::uint32_t CLoopModel::removeKind(std::int32_t type, const CRow* object)
{
    // Taken before the removal: once the last object of the kind has gone, firstIndexOfType would
    // answer the list's size. For types 1, 1, 2, 3, removing the send answers 2 - 2 = 0.
    const std::uint32_t first = firstIndexOfType(type);
    return removeMixerObject(object) - first;
}

// ---- rows outside the list and sequences

void CLoopModel::setMasterRow(const CRowRef& row)
{
    m_masterRow = row;
    m_masterRow->setModel(self());
}

void CLoopModel::setMovieAudioRow(const CRowRef& row)
{
    m_movieAudioRow = row;
    m_movieAudioRow->setModel(self());
}

void CLoopModel::setVideoSequence(const CSequenceRef& sequence)
{
    m_videoSequence = sequence;
    m_videoSequence->setModel(self());
    // Reaches the sections that are in the sequence now. Objects that are not video sections, and
    // sections without an audio sequence, are passed over.
    for (std::uint32_t index = 0; index < m_videoSequence->count(); ++index)
        if (auto* section = dynamic_cast<CVideoSection*>(m_videoSequence->objectPointerAtIndex(index)))
            if (const CSequenceRef& audio = section->audioSequence())
                audio->setModel(self());
}

void CLoopModel::setPatternSequence(const CSequenceRef& sequence)
{
    m_patternSequence = sequence;
    m_patternSequence->setModel(self());
}

void CLoopModel::setStartTimecode(const TimeCode& timecode)
{
    // Kept as its archive text reads back. The text is made of the rate, the frame number and the
    // drop flag alone, so the last few readings of this thread are found by those.
    struct Reading {
        std::uint64_t rateBits;
        std::int64_t frameNumber;
        bool dropFrame;
        TimeCode readBack;
    };
    thread_local std::array<std::optional<Reading>, 4> readings;
    thread_local std::size_t next = 0;
    // Compared by its bits, so a remembered reading is reused only for exactly the same rate.
    const auto rateBits = std::bit_cast<std::uint64_t>(timecode.getRate());
    const std::int64_t frameNumber = timecode.getFrameNumber();
    const bool dropFrame = timecode.isDropFrame();
    for (const std::optional<Reading>& reading : readings)
        if (reading && reading->rateBits == rateBits && reading->frameNumber == frameNumber
            && reading->dropFrame == dropFrame) {
            m_startTimecode = std::make_unique<TimeCode>(reading->readBack);
            return;
        }
    // On a miss the text goes through the other function's memory as well, so two rates that give
    // the same text can share one parse. If the reading raises, the present start timecode stays.
    const TimeCode readBack = timecodeFromArchivedString(timecode.getArchivedString());
    readings[next] = Reading { rateBits, frameNumber, dropFrame, readBack };
    next = (next + 1) % readings.size();
    m_startTimecode = std::make_unique<TimeCode>(readBack);
}

void CLoopModel::setTimeCodeAndReelNameFromMovie(Movie movie)
{
    const rurize::CMovieInstanceRef instance(new rurize::CMovieInstance(movie, true));
    setTimeCodeAndReelNameFromMovieInstance(*instance);
}

void CLoopModel::setTimeCodeAndReelNameFromMovieInstance(rurize::CMovieInstance& movie)
{
    // The reel name is replaced in either case, but a movie without a timecode track leaves the
    // present start timecode as it was.
    m_reelName = movie.getTimeCodeSourceName();
    if (movie.hasTimeCodeTrack())
        setStartTimecode(TimeCode(movie.getStartTimeCode()));
}

void CLoopModel::updateTempoMap()
{
    // Rebuilt before the rest, since the crossfades regenerated below depend on the new tempo.
    // Without a main pattern the map is still rebuilt, but no change is stamped or counted.
    m_timeMapper->updateTempoMap();
    const CPatternRef main = mainPattern();
    if (!main)
        return;
    // The release store pairs with the acquire load in tempoChangeTime: a thread that reads this
    // stamp also sees what was written before it, the rebuilt map included.
    m_tempoChangeTime.store(mach_absolute_time(), std::memory_order_release);
    CSequencedObject::countTempoChange();
    // Marked stale before the crossfades are regenerated, so that work cannot pick up the duration
    // from the old tempo.
    main->setCachedDuration(-1.0);
    // A copy: a pattern's crossfades may not touch the list, but nothing here relies on it.
    const std::vector<CPatternRef> patterns = m_patterns;
    for (const CPatternRef& pattern : patterns)
        pattern->regenerateCrossfades();
}

void CLoopModel::setSuspendUpdatingTempoMap(bool suspend)
{
    CTempoMapRef(m_timeMapper->tempoMap())->setSuspendUpdating(suspend);
}

double CLoopModel::beatsToSeconds(double beats) const
{
    return m_timeMapper->beatsToSeconds(beats);
}

// The duration goes first and the position second. Both are doubles, so a swapped call would
// compile; secondsToBeatsAtPosition keeps the same order.
double CLoopModel::beatsToSecondsAtPosition(double durationInBeats, double positionInBeats) const
{
    return m_timeMapper->beatsToSeconds(durationInBeats, positionInBeats);
}

double CLoopModel::secondsToBeats(double seconds) const
{
    return m_timeMapper->secondsToBeats(seconds);
}

double CLoopModel::secondsToBeatsAtPosition(double durationInSeconds, double positionInBeats) const
{
    return m_timeMapper->secondsToBeats(durationInSeconds, positionInBeats);
}

std::int64_t CLoopModel::secondsToFrames(double seconds) const
{
    return m_timeMapper->secondsToFrames(seconds);
}

double CLoopModel::framesToSeconds(std::int64_t frames) const
{
    return m_timeMapper->framesToSeconds(frames);
}

double CLoopModel::framesToBeats(std::int64_t frames) const
{
    return m_timeMapper->framesToBeats(frames);
}

std::int64_t CLoopModel::beatsToFrames(double beats) const
{
    return m_timeMapper->beatsToFrames(beats);
}

float CLoopModel::tempoAtBeat(double beats) const
{
    return m_timeMapper->tempoAtBeat(beats);
}

float CLoopModel::tempoEventAtBeat(double beats) const
{
    return m_timeMapper->tempoEventAtBeat(beats);
}

namespace
{

// Will before, did after, also when the map does not change.
class SourceItemsAnnouncement
{
public:
    // Keeps the observer it was given, so the did call reaches the one that heard the will call
    // even if the model's observer is replaced in between.
    explicit SourceItemsAnnouncement(ISourceReferenceObserver* observer)
        : m_observer(observer)
    {
        if (m_observer)
            m_observer->sourceReferencesWillChange();
    }
    // Runs on early returns too, which keeps will and did paired on each way out of the methods
    // below.
    ~SourceItemsAnnouncement()
    {
        if (m_observer)
            m_observer->sourceReferencesDidChange();
    }
    // A copy would send a second did call for one will call.
    SourceItemsAnnouncement(const SourceItemsAnnouncement&) = delete;
    SourceItemsAnnouncement& operator=(const SourceItemsAnnouncement&) = delete;

private:
    ISourceReferenceObserver* m_observer;
};

} // namespace

void CLoopModel::addSourceReference(const IMediaSourceRef& source)
{
    // With counting off or an empty source, it leaves before the announcement, so the observer
    // hears nothing.
    if (!m_countingSourceReferences || !source)
        return;
    SourceItemsAnnouncement announcement(m_sourceObserver);
    // Keyed by the source's address. A source that is already there, counted or merely remembered,
    // keeps its entry and count, and entered is false, so sourceEntered is not sent again.
    auto [entry, entered] = m_sourceReferences.try_emplace(source.get(), SourceUse { source, 0 });
    if (entered && m_sourceObserver)
        m_sourceObserver->sourceEntered(source.get());
    // The old count decides: the first use takes 0 to 1 and moves the change count, a second takes
    // 1 to 2 and tells no one. A remembered source enters use here as well.
    if (entry->second.count++ == 0) {
        ++m_sourceChangeCount;
        if (m_sourceObserver)
            m_sourceObserver->sourceEnteredUse(source.get());
    }
}

void CLoopModel::removeSourceReference(const IMediaSourceRef& source)
{
    if (!m_countingSourceReferences || !source)
        return;
    SourceItemsAnnouncement announcement(m_sourceObserver);
    const auto entry = m_sourceReferences.find(source.get());
    // A remembered source (count 0) has no use to give up.
    if (entry == m_sourceReferences.end() || entry->second.count == 0)
        return;
    // Going from 2 to 1 is silent; from 1 to 0 the source leaves use. Its entry stays in the map
    // until forgetSource or forgetUnusedSources takes it out.
    if (--entry->second.count == 0) {
        ++m_sourceChangeCount;
        if (m_sourceObserver)
            m_sourceObserver->sourceLeftUse(source.get());
    }
}

void CLoopModel::rememberSource(const IMediaSourceRef& source)
{
    // Tested before the announcement, so remembering a known source is silent and leaves its count
    // alone.
    if (!source || m_sourceReferences.contains(source.get()))
        return;
    SourceItemsAnnouncement announcement(m_sourceObserver);
    m_sourceReferences.emplace(source.get(), SourceUse { source, 0 });
    ++m_sourceChangeCount;
    if (m_sourceObserver)
        m_sourceObserver->sourceEntered(source.get());
}

void CLoopModel::forgetSource(const IMediaSourceRef& source)
{
    // An empty source is mapped to end(), so one test covers empty, unknown and still used
    // sources.
    const auto entry = source ? m_sourceReferences.find(source.get()) : m_sourceReferences.end();
    if (entry == m_sourceReferences.end() || entry->second.count != 0)
        return;
    SourceItemsAnnouncement announcement(m_sourceObserver);
    // The entry's reference keeps the source alive until its front has been let go.
    const IMediaSourceRef held = entry->second.source;
    // The argument may be the map's own reference, which ends with the entry; from here on the
    // code uses held.
    m_sourceReferences.erase(entry);
    ++m_sourceChangeCount;
    if (m_sourceObserver)
        m_sourceObserver->sourceForgotten(held.get());
}

void CLoopModel::forgetUnusedSources()
{
    SourceItemsAnnouncement announcement(m_sourceObserver);
    // The step forward differs by branch: a used entry is passed with ++, while erase returns the
    // next entry itself, since the erased iterator can no longer be advanced.
    for (auto entry = m_sourceReferences.begin(); entry != m_sourceReferences.end();) {
        if (entry->second.count != 0) {
            ++entry;
            continue;
        }
        // Declared inside the loop, so each source is released right after its sourceForgotten
        // call, not at the end of the sweep.
        const IMediaSourceRef held = entry->second.source;
        entry = m_sourceReferences.erase(entry);
        if (m_sourceObserver)
            m_sourceObserver->sourceForgotten(held.get());
    }
    ++m_sourceChangeCount;
}

} // namespace loop
