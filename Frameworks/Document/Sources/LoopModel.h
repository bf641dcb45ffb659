#pragma once
// LoopModel: the document model's root front object over loop::CLoopModel. Holds the fronts of
// its patterns, of every row, send bus and output bus in the mixer-object list, of the master
// and movie-audio rows and of both sequences, and links each to itself while it holds it. Adds
// the time mapper, the timeline settings, the two marker containers, the model lock and the
// document flags. None of the list methods announces a change or registers undo: callers do.
//
// Threads: main thread. Readers and editors on other threads hold the model lock around their
// work; nothing here takes it.

#include "BeatRange.h"
#include "CLoopModel.h"

#include <Foundation/KeyedArchiver.h>
#include <Foundation/Object.h>
#include <Foundation/RecursiveLock.h>

#include <DEZedTimecode.h>

#include <QByteArray>
#include <QDateTime>
#include <QRectF>
#include <QString>

#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

// The movie stand-in's opaque handle, as its header declares it.
struct MovieType;
typedef MovieType** Movie;

class AudioSection;
class AudioSource;
class AudioTrack;
class Envelope;
class LoopMarkerContainer;
class LoopModelDocument;
class LoopPattern;
class LoopRow;
class LoopSequence;
class LongRunningTask;
class LoopTimeMapper;
class LoopTimelineSettings;
class MediaSource;
class OutputBus;
class RowInstance;
class SendBus;
class TimeCode;
class VideoSource;
struct LoopModelData;

// Posted with the model as object.
extern const QString kZodaDidChangeEnvelopeSelectionModeNotification; // on a new mode
extern const QString kIncomingSyncChangedNotification; // on every set
extern const QString kLoopDidChangeStartTimecodeNotification; // on every set from text
// Posted on the main thread, after a change handed over by another thread, coalesced by name.
extern const QString kTempoDidChangeNotification; // "Tempo Did Change"
extern const QString kDidToggleZodaTransportNotification; // "Did Toggle Zoda Transport"

// The loop status handed to the main thread: transport on, start and end in beats.
struct LoopStuffForSetAndUpdate {
    bool on = false;
    double start = 0.0;
    double end = 0.0;
};

class LoopModel : public Foundation::Object, public Foundation::Coding
{
public:
    // A new, empty document built from the preferences: one output bus, the master and
    // movie-audio rows, both sequences, no rows and no patterns. document is not retained (it
    // owns the model); null for a model without one.
    explicit LoopModel(LoopModelDocument* document = nullptr);
    // Wraps a filled peer (archives): its lists stay as they are. An empty reference raises.
    explicit LoopModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document = nullptr);
    // Every held object loses its link to the model before it is released.
    ~LoopModel() override;

    // ---- document archive (LoopModel+Archiving.cpp). The root record of a document; reading
    // refuses versions it cannot read ("file version error", "unsupported future file format")
    // and migrates older ones. A failed read puts the class-wide slots back and raises.
    static constexpr int kArchiveVersion = 17;
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<LoopModel> initWithCoder(Foundation::KeyedUnarchiver& coder);
    // The progress task of the outermost read in progress; null otherwise.
    static std::shared_ptr<LongRunningTask> dearchiveLongRunningTask();
    // The parameter values of in-house effects are stored in the old value form.
    bool odraParametersNeedValueConversion() const noexcept { return m_odraParametersNeedValueConversion; }
    void setODRAParametersNeedValueConversion(bool needed) noexcept
    {
        m_odraParametersNeedValueConversion = needed;
    }
    // Brings the envelope points of in-house effects' parameters to the new value form, through
    // each effect's engine effect (an effect without one keeps its points), and removes the
    // envelopes of the old tempo-linked "BPM" parameter (ID 12) that belong to no effect. Main
    // thread; nothing calls it on reading.
    void convertODRAEnvelopes();
    // The factories and class version of every class of the document archive; idempotent.
    static void registerArchivedClasses();

protected:
    // Reads the root record into this new model (whose peer is fresh).
    void decodeRootRecord(Foundation::KeyedUnarchiver& coder);
    bool m_odraParametersNeedValueConversion = false;

public:
    LoopModelDocument* document() const noexcept { return m_document; }
    void setDocument(LoopModelDocument* document) noexcept { m_document = document; }
    bool isAudioFileDocument() const;
    // The document; one of another kind is reported ("Expected multitrack document" /
    // "Expected audioFile document") and answered anyway. Null answers null.
    LoopModelDocument* multitrackDocument() const;
    LoopModelDocument* audioFileDocument() const;
    loop::CLoopModelRef modelRef() const;

    // Made with the model; also the core peer's time mapper.
    const std::shared_ptr<LoopTimeMapper>& timeMapper() const noexcept { return m_timeMapper; }
    const std::shared_ptr<LoopTimelineSettings>& timelineSettings() const noexcept
    {
        return m_timelineSettings;
    }
    const std::shared_ptr<LoopMarkerContainer>& markers() const noexcept { return m_markers; }
    const std::shared_ptr<LoopMarkerContainer>& podcastMarkers() const noexcept { return m_podcastMarkers; }
    bool valid() const noexcept { return m_valid; }
    void setValid(bool valid) noexcept { m_valid = valid; }

    // ---- the model lock (recursive)
    void lock() { m_lock->lock(); }
    void unlock() { m_lock->unlock(); }
    bool tryLock() { return m_lock->tryLock(); }
    bool lockBeforeDate(const QDateTime& limit) { return m_lock->lockBeforeDate(limit); }

    // ---- patterns (pattern 0 is the main pattern); lookups out of range answer null
    std::uint32_t numberOfPatterns() const;
    std::shared_ptr<LoopPattern> patternAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfPattern(const LoopPattern* pattern) const;
    void insertPattern(const std::shared_ptr<LoopPattern>& pattern, std::uint32_t index);
    void appendPattern(const std::shared_ptr<LoopPattern>& pattern);
    std::uint32_t removePattern(const std::shared_ptr<LoopPattern>& pattern);

    // ---- mixer objects: rows, then send buses, then output buses. Kind indices count within
    // one kind; an absent object's index is its kind's count.
    std::uint32_t numberOfMixerObjects() const;
    std::shared_ptr<LoopRow> mixerObjectAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfMixerObject(const LoopRow* mixerObject) const;
    std::uint32_t numberOfRows() const;
    std::shared_ptr<LoopRow> rowAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfRow(const LoopRow* row) const;
    std::uint32_t numberOfSendBusses() const;
    std::shared_ptr<SendBus> sendBusAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfSendBus(const LoopRow* bus) const;
    std::uint32_t numberOfOutputBusses() const;
    std::shared_ptr<OutputBus> outputBusAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfOutputBus(const LoopRow* bus) const;
    // Insertions take the object; a refused one raises and keeps nothing.
    void insertRow(const std::shared_ptr<LoopRow>& row, std::uint32_t index);
    void appendRow(const std::shared_ptr<LoopRow>& row);
    void insertSendBus(const std::shared_ptr<LoopRow>& bus, std::uint32_t index);
    void appendSendBus(const std::shared_ptr<LoopRow>& bus);
    void insertOutputBus(const std::shared_ptr<LoopRow>& bus, std::uint32_t index);
    void appendOutputBus(const std::shared_ptr<LoopRow>& bus);
    // Answer the kind index the object had; an absent one raises and releases nothing.
    std::uint32_t removeSendBus(const std::shared_ptr<LoopRow>& bus);
    std::uint32_t removeOutputBus(const std::shared_ptr<LoopRow>& bus);
    // Also removes the row's row instance from every pattern.
    std::uint32_t removeRow(const std::shared_ptr<LoopRow>& row);

    // ---- create operations: rows and row instances stay index-aligned in every pattern
    std::shared_ptr<LoopRow> createRow(const std::shared_ptr<LoopRow>& row, std::uint32_t index);
    std::shared_ptr<LoopPattern> createPattern(const QString& name, std::uint32_t index);
    std::shared_ptr<LoopRow> createSendBus(const std::shared_ptr<LoopRow>& bus, std::uint32_t index);
    std::shared_ptr<LoopRow> createOutputBus(const std::shared_ptr<LoopRow>& bus, std::uint32_t index);
    std::shared_ptr<LoopRow> createRowWithName(const QString& name, std::uint32_t index);
    std::shared_ptr<LoopRow> createSendBusWithName(const QString& name, std::uint32_t index);
    std::shared_ptr<LoopRow> createOutputBusWithName(const QString& name, std::uint32_t index);

    // ---- rows outside the list and the sequences
    std::shared_ptr<LoopRow> masterRow() const { return m_masterRow; }
    void setMasterRow(const std::shared_ptr<LoopRow>& row);
    std::shared_ptr<LoopRow> movieAudioRow() const { return m_movieAudioRow; }
    void setMovieAudioRow(const std::shared_ptr<LoopRow>& row);
    std::shared_ptr<LoopSequence> patternSequence() const { return m_patternSequence; }
    void setPatternSequence(const std::shared_ptr<LoopSequence>& sequence);
    std::shared_ptr<LoopSequence> videoSequence() const { return m_videoSequence; }
    // The time mapper reads the video frame rate from it.
    void setVideoSequence(const std::shared_ptr<LoopSequence>& sequence);

    // ---- forwarding accessors
    float tempo() const;
    void setTempo(float tempo);
    std::shared_ptr<Envelope> tempoEnvelope() const;
    std::shared_ptr<LoopPattern> mainSequence() const { return patternAtIndex(0); }
    bool hasEndOfSong() const;
    double duration() const;
    void setDuration(double beats);
    std::shared_ptr<OutputBus> masterOutput() const { return outputBusAtIndex(0); }
    std::shared_ptr<LoopRow> masterEnvelopesRow() const { return masterRow(); }
    bool useMiniViewForZoom() const { return verticalZoomFactor() < 1.0f; }
    // In beats; stored as given, not ordered.
    BeatRange loopRange() const;
    void setLoopRange(const BeatRange& range);
    double loopRangeStart() const { return loopRange().start; }
    double loopRangeEnd() const { return loopRange().end; }
    double loopRangeDuration() const { return loopRange().end - loopRange().start; }
    void setLoopRangeStart(double beats) { setLoopRange({ beats, loopRangeEnd() }); }
    void setLoopRangeEnd(double beats) { setLoopRange({ loopRangeStart(), beats }); }
    void setLoopRangeDuration(double beats) { setLoopRange({ loopRangeStart(), loopRangeStart() + beats }); }

    // ---- document flags and plain properties
    QString mixDestination() const { return m_mixDestination; }
    void setMixDestination(const QString& destination) { m_mixDestination = destination; }
    bool muteMovieAudioOnExport() const noexcept { return m_muteMovieAudioOnExport; }
    void setMuteMovieAudioOnExport(bool mute) noexcept { m_muteMovieAudioOnExport = mute; }
    bool fileWasCollected() const noexcept { return m_fileWasCollected; }
    void setFileWasCollected(bool collected) noexcept { m_fileWasCollected = collected; }
    bool saveCoalesced() const noexcept { return m_saveCoalesced; }
    void setSaveCoalesced(bool coalesced) noexcept { m_saveCoalesced = coalesced; }
    bool saveUnusedCoalesced() const noexcept { return m_saveUnusedCoalesced; }
    void setSaveUnusedCoalesced(bool coalesced) noexcept { m_saveUnusedCoalesced = coalesced; }
    bool coalesceVideo() const noexcept { return m_coalesceVideo; }
    void setCoalesceVideo(bool coalesce) noexcept { m_coalesceVideo = coalesce; }
    bool saveCompressed() const noexcept { return m_saveCompressed; }
    void setSaveCompressed(bool compressed) noexcept { m_saveCompressed = compressed; }
    bool shouldCreateNewMediaLocally() const noexcept { return m_shouldCreateNewMediaLocally; }
    void setShouldCreateNewMediaLocally(bool locally) noexcept { m_shouldCreateNewMediaLocally = locally; }
    // Interchange XML kept with the document; null when none.
    const QByteArray& originalXML() const noexcept { return m_originalXML; }
    void setOriginalXML(const QByteArray& xml) { m_originalXML = xml; }
    const QString& originalXMLSequenceName() const noexcept { return m_originalXMLSequenceName; }
    void setOriginalXMLSequenceName(const QString& name) { m_originalXMLSequenceName = name; }
    const QByteArray& controlSurfaceData() const noexcept { return m_controlSurfaceData; }
    void setControlSurfaceData(const QByteArray& data) { m_controlSurfaceData = data; }
    // Set only with a file to update.
    bool updateOriginalFileOnSave() const
    {
        return m_updateOriginalFileOnSave && !m_originalFileToUpdate.isNull();
    }
    void setUpdateOriginalFileOnSave(bool update) noexcept { m_updateOriginalFileOnSave = update; }
    const QString& originalFileToUpdate() const noexcept { return m_originalFileToUpdate; }
    void setOriginalFileToUpdate(const QString& path) { m_originalFileToUpdate = path; }
    double savedPlayhead() const noexcept { return m_savedPlayhead; }
    float timelineSplitLocation() const noexcept { return m_timelineSplitLocation; }
    void setTimelineSplitLocation(float location) noexcept { m_timelineSplitLocation = location; }
    const QRectF& windowFrame() const noexcept { return m_windowFrame; }
    void setWindowFrame(const QRectF& frame) { m_windowFrame = frame; }
    const BeatRange& timesliceSelectionRange() const noexcept { return m_timesliceSelectionRange; }
    void setTimesliceSelectionRange(const BeatRange& range) noexcept { m_timesliceSelectionRange = range; }
    bool isMasterTimeslice() const noexcept { return m_isMasterTimeslice; }
    void setIsMasterTimeslice(bool isMaster) noexcept { m_isMasterTimeslice = isMaster; }
    bool incomingSyncEnabled() const noexcept { return m_incomingSyncEnabled; }
    void setIncomingSyncEnabled(bool enabled);

    // ---- document settings (LoopModel+Settings.cpp); stored as given
    loop::LoopTimeSignature timeSignature() const;
    void setTimeSignature(loop::LoopTimeSignature signature);
    unsigned numberOfBeatsPerMeasure() const;
    // Keeps the bottom of the signature.
    void setNumberOfBeatsPerMeasure(unsigned beats);
    // Beats of the signature's note value per model beat (a quarter note).
    double beatsMultiplier() const;
    int key() const;
    void setKey(int key);
    bool loopTransport() const;
    void setLoopTransport(bool loops);
    bool snapToMarkers() const;
    void setSnapToMarkers(bool snap);
    bool snapToAdjacentTracks() const;
    void setSnapToAdjacentTracks(bool snap);
    bool allowsOverlappingClips() const;
    void setAllowsOverlappingClips(bool allows);
    int envelopeSelectionMode() const;
    // Posts only on a change.
    void setEnvelopeSelectionMode(int mode);
    int automationMode() const;
    void setAutomationMode(int mode);
    bool isAudioEditorModel() const;
    void setIsAudioEditorModel(bool isAudioEditor);
    bool showTrackHeaders() const;
    void setShowTrackHeaders(bool show);
    // Also the timeline settings' grid lines.
    bool showGridLines() const;
    void setShowGridLines(bool show);
    bool showMarkerLine() const;
    void setShowMarkerLine(bool show);
    bool showMarkerTitle() const;
    void setShowMarkerTitle(bool show);
    bool timeRulerVisible() const;
    void setTimeRulerVisible(bool visible);
    float verticalZoomFactor() const;
    void setVerticalZoomFactor(float factor);
    float pixelsPerBeat() const;
    void setPixelsPerBeat(float pixels);
    // Derived from the pixels per beat and the tempo at beat 0.
    float pixelsPerSecond() const;
    void setPixelsPerSecond(float pixels);

    // ---- time strings and start timecode (LoopModel+TimeStrings.cpp)
    static int timecodeModeForFrameRate(double framesPerSecond, bool dropFrame);
    int timecodeMode() const;
    DEZedTimecode beatsToDEZedTimecode(double beats) const;
    DEZedTimecode secondsToDEZedTimecode(double seconds) const;
    QString secondsToString(double seconds) const;
    // "HH:MM:SS;FF" (";" for drop frame, ":" otherwise); at the rate 100.0 "HH:MM:SS.hh".
    static QString secondsToString(double seconds, double framesPerSecond, bool dropFrame);
    // "measure.beat.subbeat", the sub-beat rounded to precision digits; positions count from 1.
    QString beatsToString(double beats, int subBeatPrecision = 1, bool isDuration = false) const;
    double stringToBeats(const QString& text, bool isDuration = false) const;
    bool isValidBeatsString(const QString& text) const;
    bool isValidSecondsString(const QString& text) const;
    // Whatever a failed parse leaves: check isValidSecondsString first.
    double stringToSeconds(const QString& text, bool dropFrame) const;
    // Bit n allows time-representation unit n.
    int possibleTimeRepresentationUnits() const;
    // A null text only posts; malformed text raises and keeps the old start timecode. The
    // clock fields of the text are kept at the document's own frame rate.
    void setStartTimecodeFromArchivedString(const QString& text);
    void setStartTimecodeFromDEZedTimecode(const DEZedTimecode& timecode);
    // Null when there is none.
    QString startTimecodeAsArchivedString() const;
    // The movie's reel name, and its start timecode when it has a timecode track.
    void setTimeCodeAndReelNameFromMovie(Movie movie);
    // Empty when there is none.
    std::optional<DEZedTimecode> startTimecodeAsDEZedTimecode() const;
    // In seconds; 0.0 when there is none.
    double startTimecode() const;
    void invalidateTimeCode();

    // ---- time mapper (forwarded; see LoopTimeMapper)
    float audioPullDown() const;
    void setAudioPullDown(float factor);
    float videoPullDown() const;
    void setVideoPullDown(float factor);
    float sampleRate() const;
    void setSampleRate(float sampleRate);
    double beatsToSeconds(double beats) const;
    double beatsToSeconds(double durationInBeats, double atPositionInBeats) const;
    std::int64_t beatsToFrames(double beats) const;
    double secondsToBeats(double seconds) const;
    double secondsToBeats(double durationInSeconds, double atPositionInBeats) const;
    std::int64_t secondsToFrames(double seconds) const;
    double framesToBeats(std::int64_t frames) const;
    double framesToSeconds(std::int64_t frames) const;
    float tempoAtBeat(double beats) const;
    float tempoEventAtBeat(double beats) const;
    double videoFrameRate() const;
    bool videoFrameRateIsDropFrameCapable() const;
    bool videoIsDropFrame() const;
    std::int64_t toPullDownFrames(std::int64_t frames) const;
    std::int64_t fromPullDownFrames(std::int64_t frames) const;
    double toPullDownSeconds(double seconds) const;
    double fromPullDownSeconds(double seconds) const;
    double toPullDownBeats(double beats) const;
    double fromPullDownBeats(double beats) const;
    // Both factors exactly 1.0; observers of it hear of either factor's change.
    bool playsAtNativeSpeed() const;
    QStringList keysAffectingValueForKey(const QString& key) const override;
    // Through the core model: rebuilds the tempo steps, then the patterns follow.
    void updateTempoMap();
    void setSuspendUpdatingTempoMap(bool suspend);

    void setNeedToUpdateSourceSectionMapping(bool needToUpdate) noexcept
    {
        m_needToUpdateMapping = needToUpdate;
    }
    bool needToUpdateSourceSectionMapping() const noexcept { return m_needToUpdateMapping; }

    // ---- lookups (LoopModel+Queries.cpp): the first whose name is exactly name; null for none
    std::shared_ptr<LoopPattern> patternWithName(const QString& name) const;
    std::shared_ptr<LoopRow> mixerObjectWithName(const QString& name) const;
    std::shared_ptr<LoopRow> rowWithName(const QString& name) const;
    std::shared_ptr<SendBus> sendBusWithName(const QString& name) const;
    std::shared_ptr<OutputBus> outputBusWithName(const QString& name) const;
    // Among the patterns after the main one: the first whose name equals name ignoring case,
    // else the one with the smallest name after it (the earlier of equals); null for none.
    std::shared_ptr<LoopPattern> patternByPartialPatternName(const QString& name) const;

    // Class is AudioTrack, SendBus, OutputBus (or a subclass of one: rows, send buses, output
    // buses), or any other row class for the whole list.
    template <class Class> std::shared_ptr<LoopRow> mixerObjectAtIndex(std::uint32_t index) const
    {
        return mixerObjectOfKindAtIndex(kindOfClass<Class>(), index);
    }
    template <class Class> std::uint32_t numberOfMixerObjectsOfClass() const
    {
        return numberOfMixerObjectsOfKind(kindOfClass<Class>());
    }
    // The object's index among those of its kind (the whole list for another class).
    std::uint32_t typeIndexOfMixerObject(const LoopRow* object) const;

    // ---- collections by key: audio tracks, send buses, output buses, and all of them as tracks
    std::uint32_t countOfAudioTracks() const { return numberOfRows(); }
    std::shared_ptr<LoopRow> objectInAudioTracksAtIndex(std::uint32_t index) const
    {
        return rowAtIndex(index);
    }
    std::uint32_t countOfSendBusses() const { return numberOfSendBusses(); }
    std::shared_ptr<SendBus> objectInSendBussesAtIndex(std::uint32_t index) const
    {
        return sendBusAtIndex(index);
    }
    // Into and out of the send buses.
    void insertObject(const std::shared_ptr<SendBus>& bus, std::uint32_t index);
    void removeObjectFromSendBussesAtIndex(std::uint32_t index);
    std::uint32_t countOfOutputBusses() const { return numberOfOutputBusses(); }
    std::shared_ptr<OutputBus> objectInOutputBussesAtIndex(std::uint32_t index) const
    {
        return outputBusAtIndex(index);
    }
    std::uint32_t countOfTracks() const;
    // Audio tracks, then send buses, then output buses. Past the end raises NSRangeException
    // "track index too big!".
    std::shared_ptr<LoopRow> objectInTracksAtIndex(std::uint32_t index) const;

    // ---- selection; the master row counts as following the last mixer object
    std::shared_ptr<LoopRow> firstSelectedMixerObject() const;
    std::shared_ptr<LoopRow> lastSelectedMixerObject() const;
    // In list order, never the master row.
    std::vector<std::shared_ptr<LoopRow>> allSelectedMixerObjects() const;
    // Two selected mixer objects of different classes.
    bool multipleSelectedMixerObjectTypes() const;
    // Not the master row.
    void deselectAllMixerObjects();
    std::shared_ptr<LoopRow> firstSelectedRow() const;
    std::shared_ptr<LoopRow> lastSelectedRow() const;
    std::shared_ptr<SendBus> firstSelectedSendBus() const;
    std::shared_ptr<SendBus> lastSelectedSendBus() const;
    std::shared_ptr<OutputBus> firstSelectedOutputBus() const;
    std::shared_ptr<OutputBus> lastSelectedOutputBus() const;
    void deselectAllRows();

    QStringList sendBusNames() const;
    // One past the highest output channel of any output bus; -1 without output buses.
    int highestOutputJackUsed() const;

    // Marks every mixer object audible or not from the solo (parameter 3) and mute (parameter
    // 2) values: with nothing soloed the unmuted ones; else the unmuted soloed ones and what
    // they play through or are fed by.
    void determineAudibleRows();
    // For every selected section of rowInstance, a temporary point at each edge where envelope
    // has a point at that edge and different values around it, so that moving the section
    // keeps the envelope's shape there. A missing edge point is reported and that edge skipped.
    void addTemporaryPointsToPreserveTimelineForEnvelope(
        const std::shared_ptr<Envelope>& envelope, const std::shared_ptr<RowInstance>& rowInstance);
    // For old documents: the movie's sound moves from the movie-audio row to an ordinary row at
    // index 0 (the old movie-audio row), as a one-shot section of the first video section's
    // sound in the main pattern; a new movie-audio row takes its place.
    void _addVideoAudioTrack();
    // Every video section's movie adds its markers to the document's markers.
    void _restoreVideoMarkers();

    // ---- handing tempo and loop status to the main thread (LoopModel+SetAndUpdate.cpp).
    // Any thread: they do not wait. The model changes on the main thread, which then posts
    // "Tempo Did Change" / "Did Toggle Zoda Transport" once per turn of its event loop.
    void setThreadsafeUITempo(float tempo);
    void setThreadsafeUILoopStatus(bool on, double startInBeats, double endInBeats);
    // Main thread.
    void setUITempo(float tempo);
    void setUILoopStatus(const LoopStuffForSetAndUpdate& status);

    // ---- media references (LoopModel+MediaReferences.cpp). Sources are counted while sections
    // use them; a source stays listed with count 0 until forgotten.
    bool countingAudioSourceReferences() const;
    // While false, placing and removing sections changes no count.
    void setCountAudioSourceReferences(bool counting);
    // Moves whenever the set of listed or used sources may have changed.
    std::uint32_t audioSourceUseCountChangeState() const;
    // -1 when the source is not listed (also for null).
    int changeCountForSource(const AudioSource* source) const;
    // Every listed source, used or not, by display name ignoring case; built again only after
    // the state moved. Null for a model whose list never changed.
    std::shared_ptr<const std::vector<std::shared_ptr<AudioSource>>> usedAudioSources();
    std::vector<std::shared_ptr<AudioSource>> unusedAudioSources() const;
    bool hasOfflineSources();
    // Lists the medium at url without a use: a movie by the source of its first sound track.
    // Nothing for a URL the media registry does not know; failures are dropped.
    void rememberMediaURL(const QUrl& url);
    // Sources given to rememberMediaURL, in call order, once per call.
    const std::vector<std::shared_ptr<AudioSource>>& rememberedSources() const noexcept
    {
        return m_rememberedSources;
    }
    // An unused source leaves the list; a used or unlisted one stays as it is.
    void forgetSource(const AudioSource* source);
    void forgetUnusedSources();
    // Movie sources whose sound is in use, once per use that began.
    void _addVideoSource(const std::shared_ptr<VideoSource>& source);
    void _removeVideoSource(const VideoSource* source);
    const std::vector<std::shared_ptr<VideoSource>>& videoSources() const noexcept { return m_videoSources; }
    bool hasVideo() const;

    // The sections of the main pattern by source: all of them for null, else one source's
    // (kept only when it has some).
    void calculateSectionsForSource(const AudioSource* source);
    // The main pattern's sections of source, in row-instance order.
    const std::vector<std::shared_ptr<AudioSection>>& audioSectionsForAudioSource(const AudioSource* source);
    std::vector<std::shared_ptr<AudioSection>> allAudioSections();
    // Counted directly in the main pattern.
    int numberOfAudioSections() const;
    // Any pattern plays the renamed source.
    bool didRenameAudioSource(AudioSource* source);

    // ---- collected projects: media copied into a folder beside the document
    static void setCoalescePath(const QString& path);
    static const QString& coalescePath();
    // The folder of the project file, then "Media".
    static QString coalescePathRelativeToProjectPath(const QString& projectPath);
    static void setAudioProjectPath(const QString& path);
    // Set by the archive reader for one read; null otherwise.
    static void setModelBeingRead(LoopModel* model);
    static LoopModel* modelBeingRead();
    static void setModelBeingWritten(LoopModel* model);
    static bool savingCoalesced();
    static bool savingVideoCoalesced();
    // The medium of a section read from a document (hint 1 audio, 2 video), from the collected
    // media folder when the document was collected; null when the registry has none.
    static std::shared_ptr<MediaSource> loadMediaSourceUsingCoalescePathAndURL(
        const QUrl& url, bool showOfflineDialog, std::int32_t hint);
    // The URL such a medium is loaded from.
    static QUrl coalescedMediaURL(const QUrl& url, std::int32_t hint);

    // Logs the lists, one object a line.
    void printMixerObjects() const;
    // "rows=%d, patterns=%d, sendBusses=%d, outputBusses=%d", after printMixerObjects.
    QString description() const override;

protected:
    // settings: the timeline settings of the model's class.
    LoopModel(LoopModelDocument* document, std::shared_ptr<LoopTimelineSettings> settings);
    LoopModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document,
        std::shared_ptr<LoopTimelineSettings> settings);

private:
    loop::CLoopModel& core() const;
    void buildNewDocument();
    void insertKind(int kind, const std::shared_ptr<LoopRow>& object, std::uint32_t index);
    template <class Class> static constexpr int kindOfClass()
    {
        if constexpr (std::is_base_of_v<AudioTrack, Class>)
            return 1;
        else if constexpr (std::is_base_of_v<SendBus, Class>)
            return 2;
        else if constexpr (std::is_base_of_v<OutputBus, Class>)
            return 3;
        else
            return 0;
    }
    std::shared_ptr<LoopRow> mixerObjectOfKindAtIndex(int kind, std::uint32_t index) const;
    std::uint32_t numberOfMixerObjectsOfKind(int kind) const;
    template <class Front> std::uint32_t removeBus(int kind, const std::shared_ptr<LoopRow>& bus);

    std::unique_ptr<LoopModelData> m_data;
    LoopModelDocument* m_document;
    std::shared_ptr<LoopTimeMapper> m_timeMapper;
    std::shared_ptr<LoopTimelineSettings> m_timelineSettings;
    std::shared_ptr<LoopMarkerContainer> m_markers;
    std::shared_ptr<LoopMarkerContainer> m_podcastMarkers;
    std::unique_ptr<Foundation::RecursiveLock> m_lock;
    // Fronts held while their peers are in the model.
    std::vector<std::shared_ptr<LoopPattern>> m_patterns;
    std::vector<std::shared_ptr<LoopRow>> m_mixerObjects;
    std::shared_ptr<LoopRow> m_masterRow;
    std::shared_ptr<LoopRow> m_movieAudioRow;
    std::shared_ptr<LoopSequence> m_videoSequence;
    std::shared_ptr<LoopSequence> m_patternSequence;

    float m_timelineSplitLocation = 0.0f;
    BeatRange m_timesliceSelectionRange;
    bool m_isMasterTimeslice = false;
    QString m_mixDestination;
    bool m_muteMovieAudioOnExport = false;
    bool m_fileWasCollected = false;
    bool m_saveCoalesced = false;
    bool m_saveUnusedCoalesced = false;
    bool m_coalesceVideo = false;
    bool m_saveCompressed = false;
    bool m_shouldCreateNewMediaLocally = false;
    QRectF m_windowFrame;
    bool m_incomingSyncEnabled = false;
    bool m_valid = false;
    QByteArray m_originalXML;
    QString m_originalXMLSequenceName;
    QByteArray m_controlSurfaceData;
    double m_savedPlayhead = 0.0;
    bool m_updateOriginalFileOnSave = false;
    QString m_originalFileToUpdate;
    bool m_needToUpdateMapping = true;
    std::uint32_t m_usedAudioSourcesChangeCount = 0;
    std::shared_ptr<const std::vector<std::shared_ptr<AudioSource>>> m_usedAudioSources;
    std::vector<std::shared_ptr<AudioSource>> m_rememberedSources;
    std::vector<std::shared_ptr<VideoSource>> m_videoSources;
    // Sections by source (not owned as a key), in walk order; the key of null for sections
    // without source.
    std::unordered_map<const AudioSource*, std::vector<std::shared_ptr<AudioSection>>>
        m_audioSourceSectionMapping;
};
