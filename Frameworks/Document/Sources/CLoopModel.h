#pragma once
// loop::CLoopModel: the core peer of a document model. Its sequences point at it (not retained)
// for the conversions between beats and seconds, which go through its time mapper.
//
// Threads: the time shortcuts run on any control thread (they convert through the time mapper);
// the tempo-change time is an atomic that the main thread writes and every thread reads.
// Everything else is main thread, or the model's lock.

#include "CObjectiveCWrappedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"
#include "TimeCode.h"

#include <QuickTime/Movies.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rurize
{
class CMovieInstance;
}

namespace loop
{

class CSequence;
class CTimeMapper;
class IMediaSource;
using IMediaSourceRef = rurize::CSharedObjectRef<IMediaSource>;
using CTimeMapperRef = rurize::CSharedObjectRef<CTimeMapper>;

// What a tempo change asks of a pattern: its cached duration is stale and its crossfades move.
// The model's patterns answer it; the first one listed is the main pattern.
class IPatternTempoFollower
{
public:
    virtual ~IPatternTempoFollower() = default;
    // -1.0: not yet computed.
    virtual void setCachedDuration(double durationInBeats) = 0;
    virtual void regenerateCrossfades() = 0;
};

// What the model's front hears of source use: it holds the sources' front objects, counts their
// document uses and announces "items" on the document's source provider.
class ISourceReferenceObserver
{
public:
    virtual ~ISourceReferenceObserver() = default;
    virtual void sourceReferencesWillChange() = 0;
    virtual void sourceReferencesDidChange() = 0;
    // Entered the map, counted or remembered: hold its front object from now on.
    virtual void sourceEntered(IMediaSource* source) = 0;
    // Its count went from 0 to 1, or from 1 to 0.
    virtual void sourceEnteredUse(IMediaSource* source) = 0;
    virtual void sourceLeftUse(IMediaSource* source) = 0;
    // Forgotten: its front object is held no more.
    virtual void sourceForgotten(IMediaSource* source) = 0;
};

class CLoopModel;
using CLoopModelRef = rurize::CSharedObjectRef<CLoopModel>;
class CPattern;
class CRow;
using CPatternRef = rurize::CSharedObjectRef<CPattern>;
using CRowRef = rurize::CSharedObjectRef<CRow>;
using CSequenceRef = rurize::CSharedObjectRef<CSequence>;

// Beats per measure (numerator) and the note value of one beat (denominator, 4 a quarter note);
// stored as given, unchecked.
struct LoopTimeSignature {
    std::int16_t numerator = 4;
    std::int16_t denominator = 4;
};

// What a timecode archive text reads back to (a TimeCode(-1.0, false) set from it); raises as
// TimeCode::setFromArchivedString does. The reading depends on the text alone: the last few of
// each thread are remembered, as new documents read the same few texts.
TimeCode timecodeFromArchivedString(const rurize::CStringRef& text);

class CLoopModel : public CObjectiveCWrappedObject
{
public:
    // Start timecode 00:00:00;00 at 30/1.001 frames per second, drop frame.
    CLoopModel();
    // Children still linked to this model lose the link.
    ~CLoopModel() noexcept(false) override;

    // The stored reference itself (a caller that keeps it copies it); empty until the front
    // sets one.
    const CTimeMapperRef& timeMapper() const noexcept { return m_timeMapper; }
    void setTimeMapper(const CTimeMapperRef& timeMapper);

    // ---- patterns: pattern 0 is the main pattern. Lookups out of range answer an empty
    // reference; an absent pattern's index is the count; an insertion beyond the count appends.
    std::uint32_t numberOfPatterns() const noexcept { return std::uint32_t(m_patterns.size()); }
    CPatternRef patternAtIndex(std::uint32_t index) const;
    CPatternRef mainPattern() const;
    std::uint32_t indexOfPattern(const CPattern* pattern) const noexcept;
    CPatternRef patternWithName(const std::string& name) const;
    // The pattern joins this model. An empty reference raises and changes nothing.
    void insertPattern(const CPatternRef& pattern, std::uint32_t index);
    void appendPattern(const CPatternRef& pattern);
    // Answers its former index; raises "pattern doesn't exist" when absent.
    std::uint32_t removePattern(const CPattern* pattern);

    // ---- mixer objects: every audio track (type 1), then every send bus (2), then every output
    // bus (3). List indices count the whole list; kind indices count within one type. Every
    // refusal raises before the list changes.
    std::uint32_t numberOfMixerObjects() const noexcept { return std::uint32_t(m_mixerObjects.size()); }
    CRowRef mixerObjectAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfMixerObject(const CRow* object) const noexcept;
    // The object joins this model. An empty reference raises and changes nothing.
    void insertMixerObject(const CRowRef& object, std::uint32_t index);
    void appendMixerObject(const CRowRef& object);
    // Answers its former list index; raises "mixer object doesn't exist" when absent.
    std::uint32_t removeMixerObject(const CRow* object);
    bool hasMixerObjectOfType(std::int32_t type) const;
    // The count when there is none.
    std::uint32_t firstIndexOfType(std::int32_t type) const;
    // Raises when there is none.
    std::uint32_t lastIndexOfType(std::int32_t type) const;
    // Where an object of the type goes after the last one of its kind.
    std::uint32_t insertionPointForType(std::int32_t type) const;
    // Raises when the types are out of order.
    void validateMixerObjects() const;

    std::uint32_t numberOfRows() const { return numberOfKind(1); }
    CRowRef rowAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfRow(const CRow* row) const { return indexOfKind(1, row); }
    void insertRow(const CRowRef& row, std::uint32_t index) { insertKind(1, row, index); }
    void appendRow(const CRowRef& row) { insertRow(row, numberOfRows()); }
    // Answers the list index, which is the row index.
    std::uint32_t removeRow(const CRow* row) { return removeMixerObject(row); }

    std::uint32_t numberOfSendBusses() const { return numberOfKind(2); }
    CRowRef sendBusAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfSendBus(const CRow* bus) const { return indexOfKind(2, bus); }
    void insertSendBus(const CRowRef& bus, std::uint32_t index) { insertKind(2, bus, index); }
    void appendSendBus(const CRowRef& bus) { insertSendBus(bus, numberOfSendBusses()); }
    // Answers the kind index.
    std::uint32_t removeSendBus(const CRow* bus) { return removeKind(2, bus); }

    std::uint32_t numberOfOutputBusses() const { return numberOfKind(3); }
    CRowRef outputBusAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfOutputBus(const CRow* bus) const { return indexOfKind(3, bus); }
    void insertOutputBus(const CRowRef& bus, std::uint32_t index) { insertKind(3, bus, index); }
    void appendOutputBus(const CRowRef& bus) { insertOutputBus(bus, numberOfOutputBusses()); }
    // Answers the kind index.
    std::uint32_t removeOutputBus(const CRow* bus) { return removeKind(3, bus); }

    // ---- the two rows outside the list and the two sequences. Each setter stores, then links
    // the object to this model; an empty reference is stored and then raises.
    const CRowRef& masterRow() const noexcept { return m_masterRow; }
    void setMasterRow(const CRowRef& row);
    const CRowRef& movieAudioRow() const noexcept { return m_movieAudioRow; }
    void setMovieAudioRow(const CRowRef& row);
    const CSequenceRef& videoSequence() const noexcept { return m_videoSequence; }
    // The audio sequences of the video sections in it join this model too.
    void setVideoSequence(const CSequenceRef& sequence);
    // The pattern instances on the timeline; null for none.
    CSequence* patternSequence() const noexcept { return m_patternSequence.get(); }
    const CSequenceRef& patternSequenceRef() const noexcept { return m_patternSequence; }
    void setPatternSequence(const CSequenceRef& sequence);

    // ---- start timecode and reel name
    // Null when there is none.
    const TimeCode* startTimecode() const noexcept { return m_startTimecode.get(); }
    // Keeps a copy made through the archived text (rate to three decimals, frame number, drop
    // flag).
    void setStartTimecode(const TimeCode& timecode);
    void invalidateTimeCode() noexcept { m_startTimecode.reset(); }
    const rurize::CStringRef& reelName() const noexcept { return m_reelName; }
    void setReelName(const rurize::CStringRef& name) { m_reelName = name; }
    // The reel name the movie reports (empty for none) and, when it has a timecode track, the
    // start timecode of that track. The movie is wrapped without being taken over.
    void setTimeCodeAndReelNameFromMovie(Movie movie);
    void setTimeCodeAndReelNameFromMovieInstance(rurize::CMovieInstance& movie);

    // ---- document settings, stored as given
    LoopTimeSignature timeSignature() const noexcept { return m_timeSignature; }
    void setTimeSignature(LoopTimeSignature signature) noexcept { m_timeSignature = signature; }
    std::int32_t key() const noexcept { return m_key; }
    void setKey(std::int32_t key) noexcept { m_key = key; }
    bool snapToMarkers() const noexcept { return m_snapToMarkers; }
    void setSnapToMarkers(bool snap) noexcept { m_snapToMarkers = snap; }
    bool snapToAdjacentTracks() const noexcept { return m_snapToAdjacentTracks; }
    void setSnapToAdjacentTracks(bool snap) noexcept { m_snapToAdjacentTracks = snap; }
    bool timeRulerVisible() const noexcept { return m_timeRulerVisible; }
    void setTimeRulerVisible(bool visible) noexcept { m_timeRulerVisible = visible; }
    std::int32_t envelopeSelectionMode() const noexcept { return m_envelopeSelectionMode; }
    void setEnvelopeSelectionMode(std::int32_t mode) noexcept { m_envelopeSelectionMode = mode; }
    float pixelsPerBeat() const noexcept { return m_pixelsPerBeat; }
    void setPixelsPerBeat(float pixels) noexcept { m_pixelsPerBeat = pixels; }
    float verticalZoomFactor() const noexcept { return m_verticalZoomFactor; }
    void setVerticalZoomFactor(float factor) noexcept { m_verticalZoomFactor = factor; }
    bool loopTransport() const noexcept { return m_loopTransport; }
    void setLoopTransport(bool loops) noexcept { m_loopTransport = loops; }
    // In beats; not ordered.
    double loopRangeStart() const noexcept { return m_loopRangeStart; }
    double loopRangeEnd() const noexcept { return m_loopRangeEnd; }
    void setLoopRange(double startInBeats, double endInBeats) noexcept
    {
        m_loopRangeStart = startInBeats;
        m_loopRangeEnd = endInBeats;
    }
    bool showMarkerTitle() const noexcept { return m_showMarkerTitle; }
    void setShowMarkerTitle(bool show) noexcept { m_showMarkerTitle = show; }
    bool showMarkerLine() const noexcept { return m_showMarkerLine; }
    void setShowMarkerLine(bool show) noexcept { m_showMarkerLine = show; }
    bool showGridLines() const noexcept { return m_showGridLines; }
    void setShowGridLines(bool show) noexcept { m_showGridLines = show; }
    bool showTrackHeaders() const noexcept { return m_showTrackHeaders; }
    void setShowTrackHeaders(bool show) noexcept { m_showTrackHeaders = show; }
    std::int32_t automationMode() const noexcept { return m_automationMode; }
    void setAutomationMode(std::int32_t mode) noexcept { m_automationMode = mode; }
    bool isAudioEditorModel() const noexcept { return m_isAudioEditorModel; }
    void setIsAudioEditorModel(bool isAudioEditor) noexcept { m_isAudioEditorModel = isAudioEditor; }
    // Whether the sections of one row may overlap; overlaps then crossfade. Off for a new model.
    bool allowsOverlappingClips() const noexcept { return m_allowsOverlappingClips; }
    void setAllowsOverlappingClips(bool allows) noexcept { m_allowsOverlappingClips = allows; }

    // Host time (mach absolute time) of the last rebuild of the tempo map made while the model
    // had a main pattern; 0 before any. Sequenced objects re-derive their cached times when it
    // is not before their own stamp.
    std::uint64_t tempoChangeTime() const noexcept
    {
        return m_tempoChangeTime.load(std::memory_order_acquire);
    }

    // Rebuilds the tempo steps; with a main pattern, records the tempo-change time, marks the
    // main pattern's duration stale and lets every pattern regenerate its crossfades.
    void updateTempoMap();
    void setSuspendUpdatingTempoMap(bool suspend);

    // Conversions through the time mapper; each raises the null-reference exception when the
    // model has none. Frames at its sample rate, computed in double.
    double beatsToSeconds(double beats) const;
    double beatsToSecondsAtPosition(double durationInBeats, double positionInBeats) const;
    double secondsToBeats(double seconds) const;
    double secondsToBeatsAtPosition(double durationInSeconds, double positionInBeats) const;
    std::int64_t secondsToFrames(double seconds) const;
    double framesToSeconds(std::int64_t frames) const;
    double framesToBeats(std::int64_t frames) const;
    std::int64_t beatsToFrames(double beats) const;
    float tempoAtBeat(double beats) const;
    float tempoEventAtBeat(double beats) const;

    // Uses of each media source by placed sections. A source stays in the map (and held) after
    // its count falls to 0. Counting is on at first; remembering ignores the flag.
    struct SourceUse {
        IMediaSourceRef source;
        std::uint32_t count = 0;
    };
    void addSourceReference(const IMediaSourceRef& source);
    void removeSourceReference(const IMediaSourceRef& source);
    void rememberSource(const IMediaSourceRef& source);
    // A source in the map with count 0 leaves it; any other source is left alone, unannounced.
    void forgetSource(const IMediaSourceRef& source);
    // Every source with count 0 leaves the map; the change count moves once, also for none.
    void forgetUnusedSources();
    void setCountingSourceReferences(bool counting) noexcept { m_countingSourceReferences = counting; }
    bool isCountingSourceReferences() const noexcept { return m_countingSourceReferences; }
    // Moves whenever a source enters the map, enters use, leaves use or leaves the map.
    std::uint32_t sourceChangeCount() const noexcept { return m_sourceChangeCount; }
    const std::map<const IMediaSource*, SourceUse>& sourceReferences() const noexcept
    {
        return m_sourceReferences;
    }
    // Not owned; null for none.
    void setSourceReferenceObserver(ISourceReferenceObserver* observer) noexcept
    {
        m_sourceObserver = observer;
    }

private:
    std::uint32_t numberOfKind(std::int32_t type) const;
    CRowRef kindAtIndex(std::int32_t type, std::uint32_t index) const;
    std::uint32_t indexOfKind(std::int32_t type, const CRow* object) const;
    void insertKind(std::int32_t type, const CRowRef& object, std::uint32_t index);
    std::uint32_t removeKind(std::int32_t type, const CRow* object);
    CLoopModelRef self();

    CTimeMapperRef m_timeMapper;
    std::vector<CPatternRef> m_patterns;
    std::vector<CRowRef> m_mixerObjects;
    CRowRef m_masterRow;
    CRowRef m_movieAudioRow;
    bool m_snapToMarkers = false;
    bool m_snapToAdjacentTracks = false;
    bool m_timeRulerVisible = true;
    std::int32_t m_envelopeSelectionMode = 0;
    float m_pixelsPerBeat = 1.0f;
    float m_verticalZoomFactor = 1.0f;
    std::int32_t m_key = 0;
    LoopTimeSignature m_timeSignature;
    bool m_loopTransport = true;
    CSequenceRef m_videoSequence;
    CSequenceRef m_patternSequence;
    std::map<const IMediaSource*, SourceUse> m_sourceReferences;
    std::uint32_t m_sourceChangeCount = 0;
    double m_loopRangeStart = 0.0;
    double m_loopRangeEnd = 0.0;
    bool m_showMarkerTitle = true;
    bool m_showMarkerLine = true;
    bool m_showGridLines = true;
    bool m_showTrackHeaders = true;
    std::atomic<std::uint64_t> m_tempoChangeTime;
    std::unique_ptr<TimeCode> m_startTimecode;
    rurize::CStringRef m_reelName;
    bool m_allowsOverlappingClips = false;
    std::int32_t m_automationMode = 0;
    bool m_isAudioEditorModel = false;
    bool m_countingSourceReferences = true;
    ISourceReferenceObserver* m_sourceObserver = nullptr;
};

using CLoopModelRef = rurize::CSharedObjectRef<CLoopModel>;

} // namespace loop
