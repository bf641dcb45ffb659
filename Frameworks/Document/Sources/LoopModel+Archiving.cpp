// The root record of a document archive: the model's settings and flags, its buses, sequences,
// patterns, rows, markers and waveform caches. Reading refuses versions it cannot read, migrates
// older documents, and on any failure puts back the class-wide slots it took.

#include "LoopModel.h"

#include "AudioSection.h"
#include "AudioTrack.h"
#include "DocumentArchiving.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "IEngineEffect.h"
#include "LoopEffect.h"
#include "LoopGroup.h"
#include "LoopMarkerContainer.h"
#include "LoopModelDocument.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopPattern.h"
#include "LoopRow.h"
#include "LoopSequence.h"
#include "LoopTimeMapper.h"
#include "LoopTimelineSettings.h"
#include "MTModel.h"
#include "OutputBus.h"
#include "PatternInstance.h"
#include "RowInstance.h"
#include "SendBus.h"
#include "SequencedObject.h"
#include "VideoSection.h"

#include <AudioSource.h>
#include <LongRunningTask.h>
#include <MediaManager.h>
#include <MediaSource.h>
#include <PeaksCache.h>
#include <TimelineMarker.h>
#include <VideoSource.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/Bundle.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <Foundation/FilePathText.h>

namespace
{

// Also the names looked up in the archive. Rows and buses stored under the LoopRow name are mapped
// to other classes while reading, see the setClass calls in decodeRootRecord.
const QString kLoopModelClass = QStringLiteral("LoopModel");
const QString kLoopRowClass = QStringLiteral("LoopRow");

// These strings are the stored format, shared by encodeWithCoder and decodeRootRecord. Changing
// the text of one, even its spelling, makes the value in existing documents unreachable.
const QString kSpecifiedDurationKey = QStringLiteral("specified duration");
const QString kSnappingKey = QStringLiteral("snapping");
const QString kSnapToMarkersKey = QStringLiteral("snap to markers");
const QString kSnapToAdjacentTracksKey = QStringLiteral("snap to adjacent tracks");
const QString kTimeRulerVisibleKey = QStringLiteral("time ruler visible");
const QString kUserFrameRateKey = QStringLiteral("user specified frame rate");
const QString kTimeRulerUnitsKey = QStringLiteral("time ruler units");
const QString kPixelsPerBeatKey = QStringLiteral("pixels per beat");
const QString kVerticalZoomKey = QStringLiteral("vertical zoom factor");
const QString kQuantizationKey = QStringLiteral("quantization");
const QString kNoRulerQuantizationKey = QStringLiteral("no ruler quantization");
const QString kKeyKey = QStringLiteral("key");
const QString kAudioPullDownKey = QStringLiteral("audio pulldown rate");
const QString kVideoPullDownKey = QStringLiteral("vidoe pulldown rate");
const QString kTimeSignatureTopKey = QStringLiteral("time signature top");
const QString kTimeSignatureBottomKey = QStringLiteral("time signature bottom");
const QString kLoopTransportKey = QStringLiteral("loop transport");
const QString kMasterRowKey = QStringLiteral("master row");
const QString kMovieAudioRowKey = QStringLiteral("movie audio row");
const QString kPatternSequenceKey = QStringLiteral("pattern sequence");
const QString kVideoSequenceKey = QStringLiteral("video sequence");
const QString kSplitLocationKey = QStringLiteral("split location");
const QString kSampleRateKey = QStringLiteral("sample rate");
const QString kTimesliceStartKey = QStringLiteral("timeslice start");
const QString kTimesliceEndKey = QStringLiteral("timeslice end");
const QString kMasterTimesliceKey = QStringLiteral("master timeslice");
const QString kLoopRangeStartKey = QStringLiteral("loop range start");
const QString kLoopRangeEndKey = QStringLiteral("loop range end");
const QString kShowMarkerTitleKey = QStringLiteral("show marker title");
const QString kShowMarkerLineKey = QStringLiteral("show marker line");
const QString kShowGridLinesKey = QStringLiteral("show grid lines");
const QString kShowGuideLineKey = QStringLiteral("show guide line");
const QString kShowTrackHeadersKey = QStringLiteral("show track headers");
const QString kMixDestinationKey = QStringLiteral("mix destination");
const QString kMuteMovieAudioKey = QStringLiteral("mute movie audio");
const QString kSaveCoalescedKey = QStringLiteral("save coalesced");
const QString kSaveUnusedCoalescedKey = QStringLiteral("save unused coalesced");
const QString kCoalesceVideoKey = QStringLiteral("coalesce video");
const QString kSaveCompressedKey = QStringLiteral("save compressed");
const QString kCreateMediaLocallyKey = QStringLiteral("create media locally");
const QString kFileWasCollectedKey = QStringLiteral("file was collected");
const QString kWindowFrameKey = QStringLiteral("window frame");
const QString kIncomingSyncKey = QStringLiteral("incoming sync");
const QString kDominantRulerKey = QStringLiteral("dominant ruler");
const QString kEnvelopeSelectionModeKey = QStringLiteral("envelope selection mode");
const QString kAutomationModeKey = QStringLiteral("automation mode");
const QString kAllowsOverlappingClipsKey = QStringLiteral("allows overlapping clips");
const QString kStartTimecodeKey = QStringLiteral("start timecode");
const QString kPlayheadKey = QStringLiteral("playhead location");
const QString kOriginalXMLKey = QStringLiteral("KVZ XML");
const QString kOriginalXMLSequenceNameKey = QStringLiteral("KVZ XML sequence name");
const QString kControlSurfaceDataKey = QStringLiteral("Persistent Control Surface Data");
const QString kUpdateOriginalKey = QStringLiteral("update original file on save");
const QString kOriginalFileKey = QStringLiteral("original file to update");
const QString kNumberOfPatternsKey = QStringLiteral("number of patterns");
const QString kNumberOfRowsKey = QStringLiteral("number of rows");
const QString kOutputBussesKey = QStringLiteral("output busses");
const QString kSendBussesKey = QStringLiteral("send busses");
const QString kUnusedSourcesKey = QStringLiteral("unused sources");
const QString kPeaksCacheKey = QStringLiteral("peaks cache");
const QString kVideoPeaksCacheKey = QStringLiteral("video peaks cache");
const QString kNumberOfMarkersKey = QStringLiteral("number of markers");
const QString kNumberOfPodcastMarkersKey = QStringLiteral("number of podcast markers");
// Looked for only when reading: if present, its number replaces the class version. encodeWithCoder
// does not write it and relies on the class version instead.
const QString kVersionKey = QStringLiteral("version");
const QString kCoalescedRelativePathKey = QStringLiteral("save coalesced relative path");

const QString kAllowOverlappingClipsPreference = QStringLiteral("Allow Overlapping Clips");
const QString kUntitledOutputBus = QStringLiteral("Untitled Output Bus");

// Version 9 is refused, version 10 is read.
constexpr int kOldestReadableVersion = 10;
// The bounds are inclusive: versions 10 and 11 have their effect values, master mix and
// quantization migrated, and versions up to 14 are given a movie audio track at the end of the
// read.
constexpr int kLastVersionWithOldEffectValues = 11;
constexpr int kLastVersionWithoutMovieAudioTrack = 14;
constexpr double kNoQuantization = -2.0;
constexpr std::uint32_t kVolumeParameterID = 0;
constexpr std::uint32_t kTempoParameterID = 6;
constexpr std::uint32_t kOldBPMParameterID = 12;
constexpr OSType kInHouseManufacturer = 'KVRO';
constexpr std::uint8_t kURLMarkerType = 4;
// Podcast markers stored with this type are turned into kChapterMarkerType as they are read.
constexpr std::uint8_t kOldChapterMarkerType = 1;
constexpr std::uint8_t kChapterMarkerType = 8;

std::shared_ptr<LongRunningTask>& dearchiveTaskSlot()
{
    // One slot for the whole class, returned by reference so that decodeRootRecord can replace and
    // later put back its content, while dearchiveLongRunningTask() lets other code look at it.
    static std::shared_ptr<LongRunningTask> task;
    return task;
}

void turn(const std::shared_ptr<LongRunningTask>& task)
{
    // Runs the task's modal session without moving the fraction, so the long read keeps handling
    // events between steps. Without a task, as in a nested read, nothing happens.
    if (task)
        task->runModalSession();
}

void progress(const std::shared_ptr<LongRunningTask>& task, float fraction)
{
    if (task) {
        task->setFractionComplete(fraction);
        task->runModalSession();
    }
}

[[noreturn]] void refuseVersion(const QString& name, const QString& reason)
{
    // raise() must not return, since the function is declared noreturn and its callers go on as if
    // the version had been accepted.
    Foundation::Exception(name, reason).raise();
}

// A name stored in the archive, usable only as one component inside a folder.
bool isPlainFileName(const QString& name)
{
    // "take.wav" passes; an empty name, "..", and "audio/take.wav" do not. Callers join the name
    // to the collected media folder, and the tests keep the result directly inside it.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'));
}

QVariantList objectList(const std::vector<Foundation::ObjectRef>& objects)
{
    QVariantList list;
    list.reserve(qsizetype(objects.size()));
    for (const auto& object : objects)
        list.append(QVariant::fromValue(object));
    return list;
}

template <class T> void registerFactory(const QString& name)
{
    // Wraps the static initWithCoder of T, so each registered class has to offer one whose result
    // converts to an ObjectRef.
    Foundation::KeyedUnarchiver::registerClassFactory(name,
        [](Foundation::KeyedUnarchiver& coder) -> Foundation::ObjectRef { return T::initWithCoder(coder); });
}

bool writesMarker(const TimelineMarker& marker)
{
    // A marker with a URL belongs to a movie, not to the document, so only the document's own
    // markers are stored.
    return marker.URL().isEmpty() && marker.markerType() != kURLMarkerType;
}

void encodeMarkers(
    Foundation::KeyedArchiver& coder, const LoopMarkerContainer* container, const QString& countKey)
{
    // The markers are gathered first because the count goes out ahead of them and the reader
    // decodes exactly that many unkeyed objects. With five markers, two of them from a movie, it
    // writes 3 and then three objects. A missing container writes 0.
    std::vector<std::shared_ptr<TimelineMarker>> written;
    if (container)
        for (std::size_t i = 0, n = container->numberOfMarkers(); i < n; ++i)
            if (auto marker = container->markerAtIndex(i); marker && writesMarker(*marker))
                written.push_back(std::move(marker));
    coder.encodeInt32(std::int32_t(written.size()), countKey);
    for (const auto& marker : written)
        coder.encodeObject(marker);
}

} // namespace

void LoopModel::registerArchivedClasses()
{
    // The initialiser of a function-local static runs once, so later calls register nothing again.
    static const bool once = [] {
        // This number travels with the archive and comes back through versionForClassName, where
        // it drives the version checks and the migrations.
        Foundation::setClassVersion(kLoopModelClass, kArchiveVersion);
        registerFactory<LoopModel>(kLoopModelClass);
        registerFactory<MTModel>(QStringLiteral("MTModel"));
        registerFactory<LoopRow>(kLoopRowClass);
        registerFactory<AudioTrack>(QStringLiteral("AudioTrack"));
        registerFactory<SendBus>(QStringLiteral("SendBus"));
        registerFactory<OutputBus>(QStringLiteral("OutputBus"));
        registerFactory<LoopGroup>(QStringLiteral("LoopGroup"));
        registerFactory<LoopEffect>(QStringLiteral("LoopEffect"));
        registerFactory<LoopSendEffect>(QStringLiteral("LoopSendEffect"));
        registerFactory<LoopParameterList>(QStringLiteral("LoopParameterList"));
        registerFactory<Envelope>(QStringLiteral("Envelope"));
        registerFactory<EnvelopePoint>(QStringLiteral("EnvelopePoint"));
        registerFactory<SequencedObject>(QStringLiteral("SequencedObject"));
        registerFactory<LoopSequence>(QStringLiteral("LoopSequence"));
        registerFactory<LoopPattern>(QStringLiteral("LoopPattern"));
        registerFactory<PatternInstance>(QStringLiteral("PatternInstance"));
        registerFactory<RowInstance>(QStringLiteral("RowInstance"));
        registerFactory<AudioSection>(QStringLiteral("AudioSection"));
        registerFactory<VideoSection>(QStringLiteral("VideoSection"));
        LoopParameter::registerArchivedClass();
        TimelineMarker::registerArchivedClass();
        PeaksCache::registerArchivedClass();
        MediaSource::registerArchivedClasses();
        return true;
    }();
    (void)once;
}

// Brings envelopes of older documents to the present parameter values, mixer object by mixer
// object. Envelopes of in-house effects have each point converted by the engine effect; envelopes
// without an effect that still carry the old BPM parameter are removed. Effects of other
// manufacturers are left untouched.
void LoopModel::convertODRAEnvelopes()
{
    // Counts are read again on each step: a conversion may reach back into the model.
    for (std::uint32_t m = 0; m < numberOfMixerObjects(); ++m) {
        const std::shared_ptr<LoopRow> row = mixerObjectAtIndex(m);
        if (!row)
            continue;
        // Collected here and removed after the loop, because removing an envelope while walking by
        // index would shift the next one into the place just visited.
        std::vector<std::shared_ptr<Envelope>> orphanedBPM;
        for (std::uint32_t e = 0; e < row->numberOfEnvelopes(); ++e) {
            const std::shared_ptr<Envelope> envelope = row->envelopeAtIndex(e);
            const std::shared_ptr<LoopParameter> parameter = envelope ? envelope->parameter() : nullptr;
            if (!parameter)
                continue;
            if (const std::shared_ptr<LoopEffect> effect = envelope->effect()) {
                if (effect->componentDescription().componentManufacturer != kInHouseManufacturer)
                    continue;
                for (std::uint32_t p = 0; p < envelope->numberOfEnvelopePoints(); ++p) {
                    const loop::IEngineEffectRef engineEffect = effect->engineEffect();
                    const std::shared_ptr<EnvelopePoint> point = envelope->envelopePointAtIndex(p);
                    if (!engineEffect || !point)
                        continue;
                    // The envelope takes over the parameter's present name and range before the
                    // converted value is stored. Sitting inside the point loop, this happens only
                    // for an envelope that has a point and a reachable engine effect.
                    envelope->setSecondaryLabel(parameter->name());
                    envelope->setMinimumValue(parameter->minimumValue());
                    envelope->setMaximumValue(parameter->maximumValue());
                    point->setValue(engineEffect->convertODRA2ParameterValue(
                        int(parameter->parameterID()), point->value()));
                }
                // Done once after the points, so that the parameter follows the converted
                // envelope.
                parameter->forceSynchronizeValue();
            } else if (parameter->parameterID() == kOldBPMParameterID
                && parameter->name() == QLatin1String("BPM")) {
                orphanedBPM.push_back(envelope);
            }
        }
        for (const auto& envelope : orphanedBPM)
            row->removeEnvelope(envelope);
    }
}

std::shared_ptr<LongRunningTask> LoopModel::dearchiveLongRunningTask()
{
    return dearchiveTaskSlot();
}

QString LoopModel::archiveClassName() const
{
    return kLoopModelClass;
}

QStringList LoopModel::archiveSuperclassNames() const
{
    return { QStringLiteral("NSObject") };
}

// Writes the keyed settings first and then four runs of unkeyed objects: patterns, rows, markers
// and podcast markers. Unkeyed objects are found again only by their order, so decodeRootRecord
// has to read the same runs in the same sequence, with the counts stored under keys beforehand.
void LoopModel::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    // Marks this model as the one being written for as long as the function runs. The destructor
    // clears the slot even when an encoding step raises. The cast is needed because the slot takes
    // a non-const model.
    struct WrittenModel {
        explicit WrittenModel(LoopModel* model) { setModelBeingWritten(model); }
        ~WrittenModel() { setModelBeingWritten(nullptr); }
        WrittenModel(const WrittenModel&) = delete;
        WrittenModel& operator=(const WrittenModel&) = delete;
    } written(const_cast<LoopModel*>(this));

    const LoopTimelineSettings& settings = *m_timelineSettings;
    // Written only when the song has a set end. Without the key the reader does not call
    // setDuration.
    if (hasEndOfSong())
        coder.encodeDouble(duration(), kSpecifiedDurationKey);
    coder.encodeBool(settings.snapping(), kSnappingKey);
    coder.encodeBool(snapToMarkers(), kSnapToMarkersKey);
    coder.encodeBool(snapToAdjacentTracks(), kSnapToAdjacentTracksKey);
    coder.encodeBool(timeRulerVisible(), kTimeRulerVisibleKey);
    coder.encodeDouble(m_timeMapper->userSpecifiedFrameRate(), kUserFrameRateKey);
    coder.encodeInt32(settings.timeRulerUnits(), kTimeRulerUnitsKey);
    coder.encodeFloat(pixelsPerBeat(), kPixelsPerBeatKey);
    coder.encodeFloat(verticalZoomFactor(), kVerticalZoomKey);
    // For the value -2.0 the archive gets 0.0 plus the flag, which the reader turns back into
    // -2.0. A grid of 0.25 is stored as it is and no flag is written, and a plain 0.0 stays
    // distinguishable by the missing flag.
    const bool noQuantization = settings.quantization() == kNoQuantization;
    coder.encodeDouble(noQuantization ? 0.0 : settings.quantization(), kQuantizationKey);
    if (noQuantization)
        coder.encodeBool(true, kNoRulerQuantizationKey);
    coder.encodeInt32(key(), kKeyKey);
    coder.encodeFloat(audioPullDown(), kAudioPullDownKey);
    coder.encodeFloat(videoPullDown(), kVideoPullDownKey);
    const loop::LoopTimeSignature signature = timeSignature();
    coder.encodeInt32(signature.numerator, kTimeSignatureTopKey);
    coder.encodeInt32(signature.denominator, kTimeSignatureBottomKey);
    coder.encodeBool(loopTransport(), kLoopTransportKey);
    coder.encodeObject(m_masterRow, kMasterRowKey);
    coder.encodeObject(m_movieAudioRow, kMovieAudioRowKey);
    coder.encodeObject(m_patternSequence, kPatternSequenceKey);
    coder.encodeObject(m_videoSequence, kVideoSequenceKey);
    coder.encodeFloat(m_timelineSplitLocation, kSplitLocationKey);
    coder.encodeFloat(sampleRate(), kSampleRateKey);
    coder.encodeDouble(m_timesliceSelectionRange.start, kTimesliceStartKey);
    coder.encodeDouble(m_timesliceSelectionRange.end, kTimesliceEndKey);
    coder.encodeBool(m_isMasterTimeslice, kMasterTimesliceKey);
    coder.encodeDouble(loopRangeStart(), kLoopRangeStartKey);
    coder.encodeDouble(loopRangeEnd(), kLoopRangeEndKey);
    coder.encodeBool(showMarkerTitle(), kShowMarkerTitleKey);
    coder.encodeBool(showMarkerLine(), kShowMarkerLineKey);
    coder.encodeBool(showGridLines(), kShowGridLinesKey);
    coder.encodeBool(settings.showGuideLine(), kShowGuideLineKey);
    coder.encodeBool(showTrackHeaders(), kShowTrackHeadersKey);
    archiving::encodeString(coder, m_mixDestination, kMixDestinationKey);
    coder.encodeBool(m_muteMovieAudioOnExport, kMuteMovieAudioKey);
    coder.encodeBool(m_saveCoalesced, kSaveCoalescedKey);
    coder.encodeBool(m_saveUnusedCoalesced, kSaveUnusedCoalescedKey);
    coder.encodeBool(m_coalesceVideo, kCoalesceVideoKey);
    coder.encodeBool(m_saveCompressed, kSaveCompressedKey);
    coder.encodeBool(m_shouldCreateNewMediaLocally, kCreateMediaLocallyKey);
    coder.encodeBool(m_fileWasCollected, kFileWasCollectedKey);
    coder.encodeValue(Foundation::stringFromRect(m_windowFrame), kWindowFrameKey);
    coder.encodeBool(m_incomingSyncEnabled, kIncomingSyncKey);
    coder.encodeInt32(settings.dominantRuler(), kDominantRulerKey);
    coder.encodeInt32(envelopeSelectionMode(), kEnvelopeSelectionModeKey);
    coder.encodeInt32(automationMode(), kAutomationModeKey);
    coder.encodeBool(allowsOverlappingClips(), kAllowsOverlappingClipsKey);
    archiving::encodeString(coder, startTimecodeAsArchivedString(), kStartTimecodeKey);
    // The playhead belongs to the document object; a model without one stores 0.0.
    coder.encodeDouble(m_document ? m_document->playhead() : 0.0, kPlayheadKey);
    // A null byte array is stored as a null value, which keeps it apart from data that is present
    // but empty.
    coder.encodeValue(m_originalXML.isNull() ? QVariant() : QVariant(m_originalXML), kOriginalXMLKey);
    archiving::encodeString(coder, m_originalXMLSequenceName, kOriginalXMLSequenceNameKey);
    coder.encodeValue(
        m_controlSurfaceData.isNull() ? QVariant() : QVariant(m_controlSurfaceData), kControlSurfaceDataKey);
    coder.encodeBool(m_updateOriginalFileOnSave, kUpdateOriginalKey);
    archiving::encodeString(coder, m_originalFileToUpdate, kOriginalFileKey);
    // Taken once and used again for the loops near the end, so the stored counts and the number of
    // objects written agree.
    const std::uint32_t patterns = numberOfPatterns();
    const std::uint32_t rows = numberOfRows();
    coder.encodeInt32(std::int32_t(patterns), kNumberOfPatternsKey);
    coder.encodeInt32(std::int32_t(rows), kNumberOfRowsKey);

    std::vector<Foundation::ObjectRef> buses;
    for (std::uint32_t i = 0, n = numberOfOutputBusses(); i < n; ++i)
        buses.push_back(outputBusAtIndex(i));
    coder.encodeValue(objectList(buses), kOutputBussesKey);
    buses.clear();
    for (std::uint32_t i = 0, n = numberOfSendBusses(); i < n; ++i)
        buses.push_back(sendBusAtIndex(i));
    coder.encodeValue(objectList(buses), kSendBussesKey);

    QVariantList unused;
    // Only the file URLs of unused sources are stored, not the sources. The reader remembers the
    // URLs without loading the media.
    for (const auto& source : unusedAudioSources())
        if (source)
            unused.append(Foundation::fileURLOfPath(source->userFilePath()));
    coder.encodeValue(unused, kUnusedSourcesKey);

    // A compressed document carries no waveform caches at all; the reader then has no overviews to
    // apply.
    if (!m_saveCompressed) {
        std::vector<Foundation::ObjectRef> caches;
        if (const auto used = const_cast<LoopModel*>(this)->usedAudioSources())
            for (const auto& source : *used)
                if (source && source->escapedProjectPath().isNull())
                    if (auto cache = PeaksCache::initWithAudioSource(*source); cache && cache->isCacheValid())
                        caches.push_back(std::move(cache));
        coder.encodeValue(objectList(caches), kPeaksCacheKey);
        // The movie's own audio is stored under a separate key and without a reference to its
        // source. The reader reaches the same source by the same path: first video section, its
        // movie, that movie's audio.
        if (m_videoSequence)
            if (const auto section = m_videoSequence->videoSectionAtIndex(0))
                if (const auto movie = section->videoSource(); movie && movie->hasAudio())
                    if (const auto audio = movie->audio())
                        if (auto cache = PeaksCache::initWithAudioSource(*audio);
                            cache && cache->isCacheValid())
                            coder.encodeObject(cache, kVideoPeaksCacheKey);
    }

    // From here on the order is the format. Inserting another unkeyed object between these loops
    // would shift everything the reader decodes after it.
    for (std::uint32_t i = 0; i < patterns; ++i)
        coder.encodeObject(patternAtIndex(i));
    for (std::uint32_t i = 0; i < rows; ++i)
        coder.encodeObject(rowAtIndex(i));
    encodeMarkers(coder, m_markers.get(), kNumberOfMarkersKey);
    encodeMarkers(coder, m_podcastMarkers.get(), kNumberOfPodcastMarkersKey);
}

std::shared_ptr<LoopModel> LoopModel::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    // The model is owned by a shared_ptr before decoding starts, so weak_from_this() already works
    // for objects that link to it during the read.
    auto model
        = std::make_shared<LoopModel>(CallCore([] { return loop::CLoopModelRef(new loop::CLoopModel()); }));
    // Announced before the record is read, because objects nested in the record can refer back to
    // the model while it is still incomplete.
    coder.setObjectBeingDecoded(model);
    model->decodeRootRecord(coder);
    return model;
}

// Reads in an order where later steps lean on earlier ones: the version decides the migrations,
// the master row supplies the tempo, the tempo makes time conversion possible, and patterns and
// rows must both exist before they are checked against each other. Everything after the slots are
// taken runs inside one try block, so a refusal or a failed decode puts the slots back and passes
// the exception on. The partly filled model is not rolled back.
void LoopModel::decodeRootRecord(Foundation::KeyedUnarchiver& coder)
{
    // Nothing is taken before the coder is known to be readable.
    if (!coder.allowsKeyedCoding())
        archiving::refuse(QStringLiteral("a document is read only from a keyed archive"));
    MediaManager* manager = MediaManager::sharedMediaManager();
    // Paired with endOpeningProject() in restore, which has to run on success and on failure
    // alike.
    manager->beginOpeningProject();

    // The outer model and task are saved because decoding one document can start the reading of
    // another, and the outer read has to find its own values again.
    LoopModel* const outerModel = modelBeingRead();
    const std::shared_ptr<LongRunningTask> outerTask = dearchiveTaskSlot();
    setModelBeingRead(this);
    // A read nested in another one shows no progress of its own.
    dearchiveTaskSlot() = outerTask ? nullptr : LongRunningTask::currentLongRunningTask();
    const std::shared_ptr<LongRunningTask> task = dearchiveTaskSlot();
    // Says whether an endSubtask() is still owed, so the handler at the end neither forgets it nor
    // ends a subtask begun by someone else.
    bool begunSubtask = false;
    auto restore = [&] {
        setModelBeingRead(outerModel);
        dearchiveTaskSlot() = outerTask;
        manager->endOpeningProject();
    };
    try {
        progress(task, 0.0f);
        LoopTimelineSettings& settings = *m_timelineSettings;

        // Versions.
        int version = coder.versionForClassName(kLoopModelClass);
        if (version < kOldestReadableVersion)
            refuseVersion(QStringLiteral("file version error"), QStringLiteral("File version not supported"));
        if (coder.containsValueForKey(kVersionKey)) {
            version = coder.decodeInt32ForKey(kVersionKey);
            if (version < kOldestReadableVersion)
                refuseVersion(
                    QStringLiteral("file version error"), QStringLiteral("File version not supported"));
            if (version > kArchiveVersion)
                refuseVersion(QStringLiteral("unsupported future file format"),
                    QStringLiteral("unsupported future file format"));
            // True for version 11, false for version 12. It is set before any row is decoded, so
            // effects read from here on can consult it.
            setODRAParametersNeedValueConversion(version <= kLastVersionWithOldEffectValues);
        }

        // Master row and buses.
        setMasterRow(archiving::required<LoopRow>(coder.decodeObjectForKey(kMasterRowKey), "master row"));
        turn(task);
        // Kept for later: when the archive lists no buses, the rows read further down need an
        // output assigned.
        const bool hasOutputBusses = coder.containsValueForKey(kOutputBussesKey);
        if (hasOutputBusses) {
            // Objects stored under the LoopRow name are built as output buses from here on. The
            // mapping is changed to SendBus and then AudioTrack as the read moves on, so each
            // group has to be decoded while its own mapping is in force.
            coder.setClass(QStringLiteral("OutputBus"), kLoopRowClass);
            for (const QVariant& bus : archiving::decodeList(coder, kOutputBussesKey))
                appendOutputBus(
                    archiving::required<LoopRow>(archiving::objectOf<LoopRow>(bus), "output bus"));
        } else {
            // A document without stored buses gets one, named with the localised text followed by
            // 1.
            const QString name
                = QStringLiteral("%1 %2")
                      .arg(Foundation::Bundle::mainBundle()->localizedStringForKey(kUntitledOutputBus))
                      .arg(1);
            const std::shared_ptr<LoopRow> bus = createOutputBusWithName(name, 0);
            if (version <= kLastVersionWithOldEffectValues && bus) {
                // Older documents processed the master mix on the master row itself.
                const std::shared_ptr<LoopRow> master = m_masterRow;
                // The new bus's own volume envelope makes way for the one from the master row, so
                // the bus ends up with a single volume envelope. It is taken off the master before
                // it is inserted, and goes to the front at index 0.
                if (const auto volume = master->envelopeForParameterID(kVolumeParameterID)) {
                    if (const auto own = bus->envelopeForParameterID(kVolumeParameterID))
                        bus->removeEnvelope(own);
                    master->removeEnvelope(volume);
                    bus->insertEnvelope(volume, 0);
                }
                // Taking the first effect until none is left keeps their order: A, B on the master
                // become A, B on the bus. The row is set afterwards so that the effect names its
                // new owner.
                while (master->numberOfEffects() > 0) {
                    const auto effect = master->effectAtIndex(0);
                    master->removeEffect(effect);
                    bus->appendEffect(effect);
                    effect->setRow(bus.get());
                }
                std::vector<std::shared_ptr<Envelope>> effectEnvelopes;
                // Gathered before anything is moved, because a removal changes the indexes.
                // Envelopes without an effect stay on the master row, among them the tempo
                // envelope that is looked up there below.
                for (std::uint32_t i = 0, n = master->numberOfEnvelopes(); i < n; ++i)
                    if (auto envelope = master->envelopeAtIndex(i); envelope && envelope->effect())
                        effectEnvelopes.push_back(std::move(envelope));
                for (const auto& envelope : effectEnvelopes) {
                    master->removeEnvelope(envelope);
                    bus->appendEnvelope(envelope);
                }
            }
        }
        turn(task);
        // Optional: an archive without this key simply has no send buses.
        if (coder.containsValueForKey(kSendBussesKey)) {
            coder.setClass(QStringLiteral("SendBus"), kLoopRowClass);
            for (const QVariant& bus : archiving::decodeList(coder, kSendBussesKey))
                appendSendBus(archiving::required<LoopRow>(archiving::objectOf<LoopRow>(bus), "send bus"));
        }
        turn(task);
        // Only an MTModel is given a missing master volume here; the test runs after the migration
        // above, which may have moved the volume to the bus.
        if (dynamic_cast<MTModel*>(this) && !m_masterRow->envelopeForParameterID(kVolumeParameterID))
            m_masterRow->addVolumeParameter();
        turn(task);

        // Tempo: without it no time converts.
        const std::shared_ptr<Envelope> tempo = m_masterRow->envelopeForParameterID(kTempoParameterID);
        if (!tempo || !tempo->isTempoEnvelope())
            archiving::refuse(QStringLiteral("the document has no tempo envelope"));
        m_timeMapper->setTempoEnvelope(tempo);

        // Collected media.
        setFileWasCollected(coder.decodeBoolForKey(kFileWasCollectedKey));
        setSaveCoalesced(coder.decodeBoolForKey(kSaveCoalescedKey));
        // Absent in the archive means true, so documents that never stored the choice go on
        // keeping their unused media.
        setSaveUnusedCoalesced(coder.containsValueForKey(kSaveUnusedCoalescedKey)
                ? coder.decodeBoolForKey(kSaveUnusedCoalescedKey)
                : true);
        if (coder.containsValueForKey(kCoalescedRelativePathKey)) {
            // The stored name replaces the folder only if a folder is already known and the name
            // is a single component; with a folder of /Song and the name Audio the path becomes
            // /Song/Audio. Anything else leaves the path alone.
            const QString relative = archiving::decodeString(coder, kCoalescedRelativePathKey);
            if (!coalescePath().isEmpty() && isPlainFileName(relative))
                setCoalescePath(QDir(coalescePath()).filePath(relative));
        }
        setCoalesceVideo(coder.decodeBoolForKey(kCoalesceVideoKey));
        setSaveCompressed(coder.decodeBoolForKey(kSaveCompressedKey));
        setShouldCreateNewMediaLocally(coder.decodeBoolForKey(kCreateMediaLocallyKey));
        setWindowFrame(Foundation::rectFromString(archiving::decodeString(coder, kWindowFrameKey)));
        setIncomingSyncEnabled(coder.decodeBoolForKey(kIncomingSyncKey));
        for (const QVariant& value : archiving::decodeList(coder, kUnusedSourcesKey)) {
            // Entries that are not URLs are skipped, not refused, so one odd entry does not cost
            // the document.
            if (value.typeId() != QMetaType::QUrl)
                continue;
            const QUrl url = value.toUrl();
            const QString name = QFileInfo(url.path()).fileName();
            const QString collected = isPlainFileName(name) && !coalescePath().isEmpty()
                ? QDir(coalescePath()).filePath(name)
                : QString();
            // A copy in the collected folder wins over the stored location. For /Music/take.wav
            // and a folder /Song/Audio, /Song/Audio/take.wav is remembered if it exists, otherwise
            // the stored URL. It depends on the collect setting and the folder, which is why both
            // are read earlier.
            if (saveCoalesced() && !collected.isEmpty() && QFile::exists(collected))
                rememberMediaURL(Foundation::fileURLOfPath(collected));
            else
                rememberMediaURL(url);
        }

        // Settings and view state.
        turn(task);
        // finiteOr replaces a value that is not finite with 0.0, here and for the other stored
        // times, so that no such number reaches later time arithmetic.
        if (coder.containsValueForKey(kSpecifiedDurationKey))
            setDuration(archiving::finiteOr(coder.decodeDoubleForKey(kSpecifiedDurationKey), 0.0));
        settings.setSnapping(coder.decodeBoolForKey(kSnappingKey));
        setSnapToMarkers(coder.decodeBoolForKey(kSnapToMarkersKey));
        setSnapToAdjacentTracks(coder.decodeBoolForKey(kSnapToAdjacentTracksKey));
        setTimeRulerVisible(coder.decodeBoolForKey(kTimeRulerVisibleKey));
        if (coder.containsValueForKey(kUserFrameRateKey))
            m_timeMapper->setUserSpecifiedFrameRate(coder.decodeDoubleForKey(kUserFrameRateKey));
        settings.setTimeRulerUnits(coder.decodeInt32ForKey(kTimeRulerUnitsKey));
        // Set only when stored; otherwise the model keeps the rate it was created with.
        if (coder.containsValueForKey(kAudioPullDownKey))
            setAudioPullDown(coder.decodeFloatForKey(kAudioPullDownKey));
        if (coder.containsValueForKey(kVideoPullDownKey))
            setVideoPullDown(coder.decodeFloatForKey(kVideoPullDownKey));
        setPixelsPerBeat(coder.decodeFloatForKey(kPixelsPerBeatKey));
        setVerticalZoomFactor(coder.decodeFloatForKey(kVerticalZoomKey));
        setKey(coder.decodeInt32ForKey(kKeyKey));
        setLoopTransport(coder.decodeBoolForKey(kLoopTransportKey));
        // The pattern sequence reaches the rows through its patterns' row instances: old
        // documents named those tracks "LoopRow" too (the buses are read by now).
        coder.setClass(QStringLiteral("AudioTrack"), kLoopRowClass);
        // An absent sequence, or an object of another class, leaves the model's present sequence
        // in place and does not fail the read.
        if (auto sequence
            = std::dynamic_pointer_cast<LoopSequence>(coder.decodeObjectForKey(kPatternSequenceKey)))
            setPatternSequence(sequence);
        if (auto sequence
            = std::dynamic_pointer_cast<LoopSequence>(coder.decodeObjectForKey(kVideoSequenceKey)))
            setVideoSequence(sequence);
        setTimelineSplitLocation(coder.decodeFloatForKey(kSplitLocationKey));
        setSampleRate(coder.decodeFloatForKey(kSampleRateKey));
        setLoopRangeStart(archiving::finiteOr(coder.decodeDoubleForKey(kLoopRangeStartKey), 0.0));
        setLoopRangeEnd(archiving::finiteOr(coder.decodeDoubleForKey(kLoopRangeEndKey), 0.0));

        coder.setClass(QStringLiteral("AudioTrack"), kLoopRowClass);
        if (auto row = std::dynamic_pointer_cast<LoopRow>(coder.decodeObjectForKey(kMovieAudioRowKey)))
            setMovieAudioRow(row);
        turn(task);

        double quantization = coder.decodeDoubleForKey(kQuantizationKey);
        // A version 11 document with the value 4.0 gets snapping switched on and quantization 0.0.
        // This has to follow the plain reading of the snapping flag above, which would otherwise
        // overwrite it.
        if (version <= kLastVersionWithOldEffectValues && quantization > 1.0) {
            settings.setSnapping(true);
            quantization = 0.0;
        } else if (quantization == 0.0 && coder.decodeBoolForKey(kNoRulerQuantizationKey)) {
            quantization = kNoQuantization;
        }
        settings.setQuantization(archiving::finiteOr(quantization, 0.0));

        m_timesliceSelectionRange = { archiving::finiteOr(coder.decodeDoubleForKey(kTimesliceStartKey), 0.0),
            archiving::finiteOr(coder.decodeDoubleForKey(kTimesliceEndKey), 0.0) };
        setIsMasterTimeslice(coder.decodeBoolForKey(kMasterTimesliceKey));
        loop::LoopTimeSignature signature;
        // The archive holds 32-bit integers while the signature's fields take 16 bits, hence the
        // narrowing.
        signature.numerator = std::int16_t(coder.decodeInt32ForKey(kTimeSignatureTopKey));
        signature.denominator = std::int16_t(coder.decodeInt32ForKey(kTimeSignatureBottomKey));
        setTimeSignature(signature);
        setShowMarkerTitle(coder.decodeBoolForKey(kShowMarkerTitleKey));
        setShowMarkerLine(coder.decodeBoolForKey(kShowMarkerLineKey));
        // Grid lines, the guide line and the track headers are shown when the document does not
        // say otherwise.
        setShowGridLines(
            coder.containsValueForKey(kShowGridLinesKey) ? coder.decodeBoolForKey(kShowGridLinesKey) : true);
        settings.setShowGuideLine(
            coder.containsValueForKey(kShowGuideLineKey) ? coder.decodeBoolForKey(kShowGuideLineKey) : true);
        setShowTrackHeaders(coder.containsValueForKey(kShowTrackHeadersKey)
                ? coder.decodeBoolForKey(kShowTrackHeadersKey)
                : true);

        // The counts are keyed and can be read at any time, but the objects they count are decoded
        // further down in the order they were written.
        const std::int32_t patterns = coder.decodeInt32ForKey(kNumberOfPatternsKey);
        const std::int32_t rows = coder.decodeInt32ForKey(kNumberOfRowsKey);
        const std::int32_t markers = coder.decodeInt32ForKey(kNumberOfMarkersKey);
        const std::int32_t podcastMarkers = coder.decodeInt32ForKey(kNumberOfPodcastMarkersKey);
        setMixDestination(archiving::decodeString(coder, kMixDestinationKey));
        setMuteMovieAudioOnExport(coder.decodeBoolForKey(kMuteMovieAudioKey));
        if (coder.containsValueForKey(kAutomationModeKey))
            setAutomationMode(coder.decodeInt32ForKey(kAutomationModeKey));
        // A document that does not store the choice follows the user's preference at the time it
        // is opened.
        setAllowsOverlappingClips(coder.containsValueForKey(kAllowsOverlappingClipsKey)
                ? coder.decodeBoolForKey(kAllowsOverlappingClipsKey)
                : ZodiZerivazeriz::boolForKey(kAllowOverlappingClipsPreference));

        settings.setPreferredTimeRepresentationUnits(3);
        settings.setDominantRuler(coder.decodeInt32ForKey(kDominantRulerKey));
        setEnvelopeSelectionMode(coder.decodeInt32ForKey(kEnvelopeSelectionModeKey));
        const QString startTimecode = archiving::decodeString(coder, kStartTimecodeKey);
        if (!startTimecode.isNull()) {
            try {
                setStartTimecodeFromArchivedString(startTimecode);
            } catch (const Foundation::Exception&) {
                // A start timecode that does not parse leaves the document without one.
            }
        }
        setOriginalXML(archiving::decodeData(coder, kOriginalXMLKey));
        setOriginalXMLSequenceName(archiving::decodeString(coder, kOriginalXMLSequenceNameKey));
        setControlSurfaceData(archiving::decodeData(coder, kControlSurfaceDataKey));
        setUpdateOriginalFileOnSave(coder.decodeBoolForKey(kUpdateOriginalKey));
        setOriginalFileToUpdate(archiving::decodeString(coder, kOriginalFileKey));

        progress(task, 0.05f);
        // The patterns report progress through a subtask of weight 0.9. If the task already has a
        // subtask, none is begun, and begunSubtask stays false so that none is ended here.
        if (task && !task->haveSubtask()) {
            task->setSubtaskWeight(0.9f);
            task->beginSubtask();
            begunSubtask = true;
        }
        archiving::decodeUnkeyedObjects(
            coder, patterns, [&](const Foundation::ObjectRef& decoded, std::int32_t) {
                appendPattern(archiving::required<LoopPattern>(decoded, "pattern"));
            });
        if (begunSubtask) {
            // Cleared before the call, so that if endSubtask() raises, the handler does not end
            // the subtask a second time.
            begunSubtask = false;
            task->endSubtask();
        }

        coder.setClass(QStringLiteral("AudioTrack"), kLoopRowClass);
        archiving::decodeUnkeyedObjects(coder, rows, [&](const Foundation::ObjectRef& decoded, std::int32_t) {
            const auto row = archiving::required<LoopRow>(decoded, "row");
            // Without stored buses the tracks are routed to the master output. This is done before
            // appendRow, so a track joins the model with its output already set.
            if (!hasOutputBusses)
                if (const auto track = std::dynamic_pointer_cast<AudioTrack>(row))
                    track->setOutputBus(masterOutput().get());
            appendRow(row);
            turn(task);
        });
        // Rows and row instances stay in line: each pattern holds one instance per row, in order.
        for (std::uint32_t p = 0, n = numberOfPatterns(); p < n; ++p) {
            const auto pattern = patternAtIndex(p);
            if (pattern->numberOfRowInstances() != numberOfRows())
                archiving::refuse(
                    QStringLiteral("a pattern of the document does not hold one row instance per row"));
            for (std::uint32_t r = 0, count = numberOfRows(); r < count; ++r) {
                const auto instance = pattern->rowInstanceAtIndex(r);
                if (!instance || instance->row() != rowAtIndex(r))
                    archiving::refuse(QStringLiteral("a row instance of the document names another row"));
            }
        }
        // Pattern instances play the document's own patterns.
        if (m_patternSequence)
            for (std::uint32_t i = 0, n = m_patternSequence->numberOfObjects(); i < n; ++i)
                if (const auto instance
                    = std::dynamic_pointer_cast<PatternInstance>(m_patternSequence->objectAtIndex(i)))
                    if (const auto pattern = instance->pattern();
                        pattern && indexOfPattern(pattern.get()) >= numberOfPatterns())
                        archiving::refuse(
                            QStringLiteral("a pattern instance of the document plays no pattern of it"));

        // Markers.
        archiving::decodeUnkeyedObjects(
            coder, markers, [&](const Foundation::ObjectRef& decoded, std::int32_t) {
                // addMarker sorts each marker into place, so the stored order does not matter
                // except between markers at the same position. Seconds markers need the time
                // mapper, whose tempo was set earlier.
                m_markers->addMarker(archiving::required<TimelineMarker>(decoded, "marker"));
            });
        // Emptied first so that the stored podcast markers replace whatever the container already
        // had instead of joining it.
        if (m_podcastMarkers)
            m_podcastMarkers->clearAllMarkers();
        archiving::decodeUnkeyedObjects(
            coder, podcastMarkers, [&](const Foundation::ObjectRef& decoded, std::int32_t) {
                // The markers are decoded even when there is no podcast container and then
                // dropped. The type is changed before the marker is added, so the container never
                // sees the old value.
                const auto marker = archiving::required<TimelineMarker>(decoded, "marker");
                if (marker->markerType() == kOldChapterMarkerType)
                    marker->setMarkerType(kChapterMarkerType);
                if (m_podcastMarkers)
                    m_podcastMarkers->addMarker(marker);
            });

        // Waveform overviews of the sources.
        for (const QVariant& value : archiving::decodeList(coder, kPeaksCacheKey)) {
            if (const auto cache = archiving::objectOf<PeaksCache>(value)) {
                try {
                    // The cache stores where its source lies. The source is loaded first, and for
                    // a movie the cache's track index then picks the audio track it describes. The
                    // try block sits inside the loop, so one source that cannot be loaded does not
                    // stop the caches after it.
                    const auto loaded = loadMediaSourceUsingCoalescePathAndURL(cache->url(), false, 1);
                    std::shared_ptr<AudioSource> source;
                    if (const auto movie = std::dynamic_pointer_cast<VideoSource>(loaded))
                        source = movie->audioForTrackIndex(cache->trackIndex());
                    else
                        source = std::dynamic_pointer_cast<AudioSource>(loaded);
                    if (source)
                        cache->applyPeaksToSource(source.get());
                } catch (const Foundation::Exception&) {
                    // A source that cannot be loaded keeps no overview.
                }
            }
            turn(task);
        }
        // Applied to the audio of the first section's movie, the same one encodeWithCoder took it
        // from. If any part of that path is missing, the cache is ignored.
        if (const auto cache
            = std::dynamic_pointer_cast<PeaksCache>(coder.decodeObjectForKey(kVideoPeaksCacheKey)))
            if (m_videoSequence)
                if (const auto section = m_videoSequence->videoSectionAtIndex(0))
                    if (const auto movie = section->videoSource(); movie && movie->hasAudio())
                        if (const auto audio = movie->audio())
                            cache->applyPeaksToSource(audio.get());

        // True for version 14, false for version 15. It runs after the rows have been checked
        // against the patterns.
        if (version <= kLastVersionWithoutMovieAudioTrack)
            _addVideoAudioTrack();
        turn(task);
        // The scrollable length covers whichever is longer: with a duration of 64 and audible
        // content up to 80 it becomes 80.
        if (const auto main = mainSequence())
            main->setScrollableDuration(std::max(main->duration(), main->audibleDuration()));
        // Only stored in the model here; no playhead is moved during the read.
        if (coder.containsValueForKey(kPlayheadKey))
            m_savedPlayhead = archiving::finiteOr(coder.decodeDoubleForKey(kPlayheadKey), 0.0);
        // Placed after the video sequence and the stored markers have been read. Markers with a
        // URL were left out on writing, so the stored ones do not include the movie's.
        _restoreVideoMarkers();
        // Left to the end because it needs the complete set of rows.
        determineAudibleRows();
        progress(task, 0.99f);
    } catch (...) {
        // Ends the subtask if it is still open, then gives back the slots and lets the original
        // exception travel on to the caller.
        if (begunSubtask)
            task->endSubtask();
        restore();
        throw;
    }
    // The success path gives the slots back here, outside the try block, so restore() is not run a
    // second time by the handler.
    restore();
}
