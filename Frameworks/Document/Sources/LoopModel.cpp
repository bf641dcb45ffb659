/*
 * Binds a document's model to its core peer: structure lives in the core, while this side keeps
 * the front objects alive and answers callers in terms of fronts. Edits go to the core first and
 * the front is recorded once the core has taken it; lookups ask the core and turn the peer found
 * back into its front. Rows and patterns are kept in step, with one row instance per row in each
 * pattern, at the row's index. Time conversions are handed to a shared time mapper, and an
 * observer on the core counts the document's use of media sources.
 */
#include "LoopModel.h"

#include "AudioSource.h"
#include "AudioTrack.h"
#include "CPattern.h"
#include "CRow.h"
#include "CSequence.h"
#include "DocumentRuntime.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopMarkerContainer.h"
#include "LoopModelDocument.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopPattern.h"
#include "LoopRow.h"
#include "LoopSequence.h"
#include "LoopTimeMapper.h"
#include "LoopTimelineSettings.h"
#include "MediaManager.h"
#include "OutputBus.h"
#include "PreferenceKeys.h"
#include "RowInstance.h"
#include "SendBus.h"
#include "TimeCode.h"
#include "VideoSource.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/Bundle.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>

#include <TimelineMarker.h>

#include <QDebug>

#include <algorithm>
#include <map>

const QString kZodaDidChangeEnvelopeSelectionModeNotification
    = QStringLiteral("Zoda Did Change Envelope Selection Mode");
// Posted by setIncomingSyncEnabled with the model as sender.
const QString kIncomingSyncChangedNotification = QStringLiteral("Incoming Sync Changed");
const QString kLoopDidChangeStartTimecodeNotification
    = QStringLiteral("LoopDidChangeStartTimecodeNotification");

namespace
{

// The source provider's key that is announced as changing around each change to the core's source
// references.
const QString kItemsKey = QStringLiteral("items");

// Hears the core's source counting: holds the sources' fronts, counts their document uses and
// announces the document's sources.
class SourceReferenceFront : public loop::ISourceReferenceObserver
{
public:
    explicit SourceReferenceFront(LoopModel& model)
        : m_model(model)
    {
    }
    void sourceReferencesWillChange() override
    {
        // The provider is looked up afresh on each call, so a model without a document, or a
        // document without a provider, simply announces nothing.
        if (const auto provider = sourceProvider())
            provider->willChangeValueForKey(kItemsKey);
    }
    void sourceReferencesDidChange() override
    {
        if (const auto provider = sourceProvider())
            provider->didChangeValueForKey(kItemsKey);
    }
    void sourceEntered(loop::IMediaSource* source) override
    {
        // The core hands out its front as a raw pointer, so this shared hold keeps the front alive
        // until sourceForgotten. A source that enters twice keeps its first entry, because emplace
        // does not overwrite.
        if (Foundation::Object* front = source->getObjectiveCObject())
            m_heldSources.emplace(source, front->sharedAs<Foundation::Object>());
    }
    void sourceEnteredUse(loop::IMediaSource* source) override
    {
        // Only audio sources are counted; any other front, or none, ends the call here.
        AudioSource* front = audioSourceOf(source);
        if (!front)
            return;
        front->incrementDocumentCount();
        // Sound taken from a movie brings the movie itself into the model; sourceLeftUse undoes
        // both steps for the same source.
        if (const std::shared_ptr<VideoSource> movie = movieOf(*front))
            m_model._addVideoSource(movie);
    }
    void sourceLeftUse(loop::IMediaSource* source) override
    {
        AudioSource* front = audioSourceOf(source);
        if (!front)
            return;
        front->decrementDocumentCount();
        // Removal takes a plain pointer, and the local shared pointer keeps the movie alive until
        // the call returns.
        if (const std::shared_ptr<VideoSource> movie = movieOf(*front))
            m_model._removeVideoSource(movie.get());
    }
    // Drops the hold taken in sourceEntered. Erasing a source that was never held does nothing.
    void sourceForgotten(loop::IMediaSource* source) override { m_heldSources.erase(source); }

private:
    std::shared_ptr<Foundation::Object> sourceProvider() const
    {
        LoopModelDocument* document = m_model.document();
        return document ? document->sourceProvider() : nullptr;
    }
    AudioSource* audioSourceOf(loop::IMediaSource* source) const
    {
        // The cast gives null both for a source without a front and for a front of another type,
        // so callers need a single test.
        return dynamic_cast<AudioSource*>(source->getObjectiveCObject());
    }
    // The movie whose sound track sound plays; null for the sound of a file, or a movie the
    // media registry cannot load.
    static std::shared_ptr<VideoSource> movieOf(AudioSource& sound)
    {
        if (!sound.isFromMovie())
            return nullptr;
        MediaManager* manager = MediaManager::sharedMediaManager();
        try {
            return manager ? std::dynamic_pointer_cast<VideoSource>(
                       manager->loadWithURL(sound.fileURL(), false, false, MediaManager::kHintNone))
                           : nullptr;
        } catch (const Foundation::Exception&) {
            // The failure stops here because the callers are observer callbacks from the core, and
            // by now the use count has already been changed. The sound stays counted and only the
            // movie step is skipped.
            return nullptr;
        }
    }

    // The model owns this observer through LoopModelData and resets it in its destructor, so the
    // reference does not outlive the model.
    LoopModel& m_model;
    // The core pointers serve only as keys and are not dereferenced through the map; the values
    // are what own something.
    std::map<const loop::IMediaSource*, std::shared_ptr<Foundation::Object>> m_heldSources;
};

// Turns a core reference into a shared pointer to its front. An empty reference and a peer without
// a front both give null, so a null result from the lookups below does not tell the two apart.
template <class Front, class Core> std::shared_ptr<Front> frontOf(const Core& ref)
{
    Foundation::Object* front = ref ? ref->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<Front>() : nullptr;
}

// A null row becomes an empty reference, which leaves it to the core to accept or refuse it.
loop::CRowRef rowRefOf(const std::shared_ptr<LoopRow>& row)
{
    return row ? row->rowRef() : loop::CRowRef();
}

// Hands a broken expectation to the assertion handler. The callers below are written to carry on
// if the handler returns.
void reportFailure(const char* message)
{
    Foundation::AssertionHandler::currentHandler().handleFailure(
        "Pyrolith/Frameworks/Document/Sources/LoopModel", __LINE__, QString::fromUtf8(message));
}

} // namespace

// The core is given only a raw pointer to the observer, so the observer must be unregistered from
// the core before sourceFront is reset or destroyed.
struct LoopModelData {
    loop::CLoopModelRef ref;
    std::unique_ptr<SourceReferenceFront> sourceFront;
};

// A model made without a core reference gets a new core and is filled with the user's defaults;
// one made around an existing reference takes its content as it is.
LoopModel::LoopModel(LoopModelDocument* document)
    : LoopModel(document, std::make_shared<LoopTimelineSettings>())
{
}

LoopModel::LoopModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document)
    : LoopModel(modelRef, document, std::make_shared<LoopTimelineSettings>())
{
}

LoopModel::LoopModel(LoopModelDocument* document, std::shared_ptr<LoopTimelineSettings> settings)
    : LoopModel(loop::CLoopModelRef(new loop::CLoopModel()), document, std::move(settings))
{
    // Runs after the delegated constructor has finished, so the peer link, time mapper and marker
    // containers are already usable. From that point the object counts as constructed, and an
    // exception thrown here runs the destructor.
    buildNewDocument();
}

// The constructor that the others end in. It links both sides, but leaves the master row, the
// movie audio row and the sequences unset; buildNewDocument supplies those for a new document.
LoopModel::LoopModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document,
    std::shared_ptr<LoopTimelineSettings> settings)
    : m_data(std::make_unique<LoopModelData>(LoopModelData { loop::CLoopModelRef(), nullptr }))
    , m_document(document)
    , m_timelineSettings(std::move(settings))
    , m_lock(std::make_unique<Foundation::RecursiveLock>())
{
    // The null reference is raised inside CallCore so that it takes the same route as other core
    // failures. Should control come back, the test below skips the steps that need a peer.
    if (!modelRef)
        CallCore([] { rurize::CSharedObjectRefBase::throwNullReference(); });
    m_data->ref = modelRef;
    m_timeMapper = std::make_shared<LoopTimeMapper>();
    m_timeMapper->setTimelineSettings(m_timelineSettings);
    if (modelRef) {
        // This link is what lets code holding only the core object find its front again; the
        // destructor takes it back.
        modelRef->setObjectiveCObject(this);
        modelRef->setTimeMapper(m_timeMapper->timeMapperRef());
        m_data->sourceFront = std::make_unique<SourceReferenceFront>(*this);
        modelRef->setSourceReferenceObserver(m_data->sourceFront.get());
    }
    // Both containers share the one time mapper. They differ in the podcast flag and in the
    // chapter marker that the podcast container receives below.
    m_markers = std::make_shared<LoopMarkerContainer>(m_timeMapper);
    m_markers->setModel(this);
    m_podcastMarkers = std::make_shared<LoopMarkerContainer>(m_timeMapper);
    m_podcastMarkers->setModel(this);
    m_podcastMarkers->setIsPodcastContainer(true);
    // The podcast container starts with one chapter, whether the model is new or wraps an existing
    // core.
    auto chapter = std::make_shared<TimelineMarker>(std::uint8_t(8));
    chapter->setMarkerUnit(1);
    chapter->setMarkerUnitIsEditable(false);
    chapter->setMarksPodcastChapter(true);
    chapter->setTitle(
        Foundation::Bundle::mainBundle()->localizedStringForKey(QStringLiteral("Untitled Chapter")));
    m_podcastMarkers->addMarker(chapter);
}

LoopModel::~LoopModel()
{
    // A plain pointer is enough, since m_data still holds its reference until after the destructor
    // body has run.
    loop::CLoopModel* peer = m_data->ref.get();
    // Sources first: the core's map goes with the peer, the fronts it held go here. A source
    // still in use leaves it now, or it would count this document for ever.
    if (peer) {
        // The observer is unregistered before anything is released, so that source changes caused
        // by the teardown cannot call back into a model that is being destroyed.
        peer->setSourceReferenceObserver(nullptr);
        // Takes one use off each audio source still in use, however high its count in the core is.
        // With the observer gone, sourceLeftUse will not do it.
        for (const auto& [source, use] : peer->sourceReferences())
            if (use.count > 0)
                if (auto* front = dynamic_cast<AudioSource*>(source->getObjectiveCObject()))
                    front->decrementDocumentCount();
    }
    m_data->sourceFront.reset();
    // Others may still hold these rows, so each is told that its model is gone before this side
    // lets go. The sequences, patterns and mixer objects below are treated the same way.
    for (const std::shared_ptr<LoopRow>* row : { &m_masterRow, &m_movieAudioRow })
        if (*row)
            (*row)->setModel(nullptr);
    m_masterRow.reset();
    m_movieAudioRow.reset();
    for (const auto& container : { m_markers, m_podcastMarkers })
        container->setModel(static_cast<LoopModel*>(nullptr));
    m_markers.reset();
    m_podcastMarkers.reset();
    m_timelineSettings.reset();
    for (const std::shared_ptr<LoopSequence>* sequence : { &m_videoSequence, &m_patternSequence })
        if (*sequence)
            (*sequence)->setModel(nullptr);
    // The mapper is shared with the marker containers and may outlive the model, so it must let go
    // of the video sequence that setVideoSequence gave it.
    if (m_timeMapper)
        m_timeMapper->setVideoSequence(nullptr);
    m_videoSequence.reset();
    m_patternSequence.reset();
    for (const std::shared_ptr<LoopPattern>& pattern : m_patterns)
        pattern->setModel(nullptr);
    m_patterns.clear();
    // Rows, then send buses, then output buses: the list's own order.
    for (const std::shared_ptr<LoopRow>& object : m_mixerObjects)
        object->setModel(nullptr);
    m_mixerObjects.clear();
    m_timeMapper.reset();
    // The peer can live on through other references. Its link is cleared only if it still points
    // here, so a front that has since taken this one's place is left alone.
    if (peer && peer->getObjectiveCObject() == this)
        peer->setObjectiveCObject(nullptr);
}

loop::CLoopModelRef LoopModel::modelRef() const
{
    return m_data->ref;
}

// The checked way to the peer. Callers in this class use it inside CallCore, so the null reference
// thrown here is handled together with the core's own exceptions.
loop::CLoopModel& LoopModel::core() const
{
    if (!m_data->ref)
        rurize::CSharedObjectRefBase::throwNullReference();
    return *m_data->ref;
}

bool LoopModel::isAudioFileDocument() const
{
    return m_document && m_document->kind() == LoopModelDocument::Kind::AudioFile;
}

// A document of the wrong kind is reported and still returned, so callers must not read a non-null
// result as proof of the kind. A missing document gives null without a report.
LoopModelDocument* LoopModel::multitrackDocument() const
{
    if (m_document && m_document->kind() != LoopModelDocument::Kind::Multitrack)
        reportFailure("Expected multitrack document");
    return m_document;
}

LoopModelDocument* LoopModel::audioFileDocument() const
{
    if (m_document && m_document->kind() != LoopModelDocument::Kind::AudioFile)
        reportFailure("Expected audioFile document");
    return m_document;
}

// ---- new document

void LoopModel::buildNewDocument()
{
    // Its rows ask for the same ranges and defaults: each is read once.
    const DocumentPreferenceScope preferences;
    // Paired with the call at the end of the method, so that observers of this key hear of one
    // change rather than of each step between. A new early return would have to keep the pair
    // balanced.
    willChangeValueForKey(QStringLiteral("document"));
    const bool audioFileDocument = isAudioFileDocument();

    // The main output takes another name when a control surface configuration is present in the
    // preferences.
    const QString outputName = ZodiZerivazeriz::arrayForKey(kDocumentControlSurfaceConfigurationKey).isEmpty()
        ? DocumentLocalizedString(QStringLiteral("Main_Output"))
        : DocumentLocalizedString(QStringLiteral("Main_Output_CS"));
    // The output bus comes first, at index 0; the master gain set below belongs to this bus and
    // not to the master row.
    const std::shared_ptr<LoopRow> masterOutput = createOutputBusWithName(outputName, 0);
    auto masterRow = std::make_shared<LoopRow>(DocumentLocalizedString(QStringLiteral("Master_Row_Title")));
    LWDocumentAssert(masterOutput, "LoopModel");
    if (audioFileDocument && masterOutput)
        masterOutput->addPanParameter();
    setMasterRow(masterRow);

    const float masterGain = ZodiZerivazeriz::floatForKey(kDefaultMasterGainKey);
    if (masterOutput) {
        // The gain is written both to the parameter and to the start of its envelope, so that the
        // two agree from the beginning.
        masterOutput->setParameterValue(0, masterGain);
        const std::shared_ptr<Envelope> masterGainEnvelope = masterOutput->envelopeForParameterID(0);
        LWDocumentAssert(masterGainEnvelope, "LoopModel");
        if (masterGainEnvelope)
            masterGainEnvelope->setInitialValue(masterGain);
    }

    setMovieAudioRow(std::make_shared<AudioTrack>(DocumentLocalizedString(QStringLiteral("Movie Audio"))));
    // The setter also passes this sequence to the time mapper, which answers the frame rate
    // questions asked further down.
    setVideoSequence(std::make_shared<LoopSequence>(this));
    setPatternSequence(std::make_shared<LoopSequence>(this));

    m_timelineSettings->setSnapping(ZodiZerivazeriz::boolForKey(kSnappingKey));
    // Each kind of document has its own marker snapping preference, while the snapping settings
    // around it are shared.
    setSnapToMarkers(ZodiZerivazeriz::boolForKey(
        audioFileDocument ? kAudioFileDocumentSnapToMarkersKey : kMultitrackDocumentSnapToMarkersKey));
    setSnapToAdjacentTracks(ZodiZerivazeriz::boolForKey(kSnapToAllEditsKey));
    setEnvelopeSelectionMode(int(ZodiZerivazeriz::intForKey(kMoveEnvelopePointsWithClipsKey)));
    setKey(int(ZodiZerivazeriz::intForKey(kDefaultBaseKeyKey)));
    setSampleRate(ZodiZerivazeriz::floatForKey(kDefaultSampleRateKey));
    setAutomationMode(int(ZodiZerivazeriz::intForKey(kControlSurfaceAutomationModeKey)));
    setAllowsOverlappingClips(ZodiZerivazeriz::boolForKey(kAllowOverlappingClipsKey));
    setTimeSignature({ std::int16_t(ZodiZerivazeriz::intForKey(kDefaultTimeSignatureTopKey)),
        std::int16_t(ZodiZerivazeriz::intForKey(kDefaultTimeSignatureBottomKey)) });

    // Volume and transposition on the master row are given to multitrack documents only. The
    // transpose envelope takes its range and default from the preferences, is tied to the row's
    // parameter 5, and starts out hidden.
    if (!audioFileDocument) {
        masterRow->addVolumeParameter();
        auto transpose = std::make_shared<Envelope>(DocumentFloatPreference(kMinimumTransposeKey),
            DocumentFloatPreference(kMaximumTransposeKey), DocumentFloatPreference(kDefaultTransposeKey),
            this);
        if (masterRow->parameters())
            transpose->setParameter(masterRow->parameters()->parameterByID(5));
        transpose->setPrimaryLabel(DocumentLocalizedString(QStringLiteral("Transpose")));
        transpose->setVisible(false);
        masterRow->appendEnvelope(transpose);
        if (const std::shared_ptr<EnvelopePoint> first = transpose->envelopePointAtIndex(0))
            first->setCurve(3);
    }
    // The tempo envelope belongs to the time mapper; the master row shows that same object instead
    // of a copy, so an edit made through the row changes the tempo used for conversions. In an
    // audio file document it is kept from the user altogether.
    if (const std::shared_ptr<Envelope> tempo = m_timeMapper->tempoEnvelope()) {
        if (masterRow->parameters() && tempo->parameter())
            masterRow->parameters()->appendParameter(tempo->parameter());
        tempo->setVisible(false);
        if (audioFileDocument)
            tempo->setAlwaysHiddenFromUser(true);
        masterRow->appendEnvelope(tempo);
    }

    setPixelsPerBeat(ZodiZerivazeriz::floatForKey(kDefaultPixelsPerBeatKey));
    const float verticalZoom = ZodiZerivazeriz::floatForKey(kDefaultVerticalZoomKey);
    // Factors below 1 are not taken over: a preference of 0 or 0.8 gives 0.623, while 1.5 stays
    // 1.5.
    setVerticalZoomFactor(verticalZoom >= 1.0f ? verticalZoom : 0.623f);

    m_timelineSplitLocation = 0.0f;
    m_timesliceSelectionRange = {};
    m_isMasterTimeslice = false;
    m_muteMovieAudioOnExport = true;
    m_saveCoalesced = false;
    m_saveUnusedCoalesced = true;
    // Set directly instead of through setIncomingSyncEnabled, so building a document posts no sync
    // notification.
    m_incomingSyncEnabled = false;
    m_originalXML = {};
    m_originalXMLSequenceName = {};
    m_controlSurfaceData = {};

    // The preference holds the rate times 100.
    m_timeMapper->setUserSpecifiedFrameRate(
        double(ZodiZerivazeriz::floatForKey(kDefaultVideoFrameRateKey)) / 100.0);
    m_timelineSettings->setPreferredTimeRepresentationUnits(3);
    m_timelineSettings->setSubdominantTimeRepresentationUnits(4);

    // The text is parsed here as a trial, to choose the ruler units and to learn whether it is
    // usable; the model takes the start timecode itself further down. The frame rate must be set
    // by now, because the choice depends on it.
    const QString startText = ZodiZerivazeriz::stringForKey(kDefaultStartTimecodeKey);
    int rulerUnits = m_timelineSettings->timeRulerUnits();
    bool startParsed = false;
    if (!audioFileDocument && !startText.isNull()) {
        try {
            TimeCode start(-1.0, false);
            start.setFromArchivedString(DocumentCoreString(startText));
            // A start without drop frames gives units 3. A drop-frame start gives 2, but only if
            // the video frame rate can drop frames, and otherwise 3 as well.
            rulerUnits = !start.isDropFrame() ? 3 : videoFrameRateIsDropFrameCapable() ? 2 : 3;
            startParsed = true;
        } catch (const rurize::CException&) {
            // Reported below, where the start timecode is taken.
        }
    }
    // Without a parsed start the units already in the settings are kept, except that 2 falls back
    // to 3 when the frame rate cannot drop frames.
    if (!startParsed && rulerUnits == 2)
        rulerUnits = videoFrameRateIsDropFrameCapable() ? 2 : 3;
    m_timelineSettings->setTimeRulerUnits(rulerUnits);

    // The dominant ruler chosen here later decides the time base of rows: createRow gives seconds
    // for any value but 0, so rows added to an audio file document count in seconds.
    if (audioFileDocument) {
        m_timelineSettings->setDominantRuler(1);
    } else {
        m_timelineSettings->setDominantRuler(int(ZodiZerivazeriz::intForKey(kDefaultTimescaleKey)));
        // A malformed preference must not make every new document fail: keep the default.
        if (startParsed || startText.isNull())
            setStartTimecodeFromArchivedString(startText);
        else
            qWarning("Default Start Timecode \"%s\" is not a timecode; the document starts at 00:00:00;00",
                qUtf8Printable(startText));
    }
    m_coalesceVideo = true;
    setLoopRange({ double(ZodiZerivazeriz::floatForKey(kDefaultZodaRangeStartKey)),
        double(ZodiZerivazeriz::floatForKey(kDefaultZodaRangeEndKey)) });

    // The two kinds of document read different preferences, but the codes are interpreted by the
    // same switch.
    const std::int64_t quantizationCode
        = ZodiZerivazeriz::intForKey(audioFileDocument ? kDefaultAudioFileDocumentQuantizationKey
                                                       : kDefaultMultitrackDocumentQuantizationKey);
    double quantization = 0.0;
    // Codes 4 to 8 halve the step each time, from 1 beat down to 0.0625. Codes 2 and 3 are worked
    // out from the tempo and frame rate of this moment: at a steady 120 beats a minute, code 2
    // gives 2 beats, and at 25 frames a second code 3 gives 2 / 25 = 0.08. The result is stored as
    // a plain number, so nothing here follows a later tempo change. An unlisted code leaves 0.
    switch (quantizationCode) {
    case 2:
        quantization = secondsToBeats(1.0);
        break;
    case 3:
        quantization = secondsToBeats(1.0) / videoFrameRate();
        break;
    case 4:
        quantization = 1.0;
        break;
    case 5:
        quantization = 0.5;
        break;
    case 6:
        quantization = 0.25;
        break;
    case 7:
        quantization = 0.125;
        break;
    case 8:
        quantization = 0.0625;
        break;
    case 9:
        quantization = -1.0;
        break;
    case 16:
        quantization = -2.0;
        break;
    default:
        break;
    }
    m_timelineSettings->setQuantization(quantization);
    // Set last, before the change is announced, so that observers who look at the model find it
    // complete.
    m_valid = true;
    didChangeValueForKey(QStringLiteral("document"));
}

// ---- patterns

std::uint32_t LoopModel::numberOfPatterns() const
{
    // As elsewhere in this class, the count comes from the core and not from the size of the local
    // list, which exists to keep fronts alive.
    return CallCore([&] { return core().numberOfPatterns(); });
}

std::shared_ptr<LoopPattern> LoopModel::patternAtIndex(std::uint32_t index) const
{
    return CallCore([&] { return frontOf<LoopPattern>(core().patternAtIndex(index)); });
}

std::uint32_t LoopModel::indexOfPattern(const LoopPattern* pattern) const
{
    return CallCore([&] { return core().indexOfPattern(pattern ? pattern->patternRef().get() : nullptr); });
}

void LoopModel::insertPattern(const std::shared_ptr<LoopPattern>& pattern, std::uint32_t index)
{
    // The flag is set only once the core call has returned normally, so a pattern the core refused
    // with an exception is not recorded as belonging to the model.
    bool inserted = false;
    CallCore([&] {
        core().insertPattern(pattern ? pattern->patternRef() : loop::CPatternRef(), index);
        inserted = true;
    });
    // This hold keeps the front alive while the core refers to it. The list is in order of
    // insertion and not of index, so positions must be asked of the core.
    if (inserted)
        m_patterns.push_back(pattern);
}

void LoopModel::appendPattern(const std::shared_ptr<LoopPattern>& pattern)
{
    // The count before the insertion is the index just past the last pattern.
    insertPattern(pattern, numberOfPatterns());
}

std::uint32_t LoopModel::removePattern(const std::shared_ptr<LoopPattern>& pattern)
{
    bool removed = false;
    const std::uint32_t index = CallCore([&] {
        const std::uint32_t at = core().removePattern(pattern ? pattern->patternRef().get() : nullptr);
        removed = true;
        return at;
    });
    // The hold is released only after the core has let the pattern go; if the removal throws, the
    // front stays alive together with its peer.
    if (removed)
        std::erase(m_patterns, pattern);
    return index;
}

// ---- mixer objects

std::uint32_t LoopModel::numberOfMixerObjects() const
{
    return CallCore([&] { return core().numberOfMixerObjects(); });
}

std::shared_ptr<LoopRow> LoopModel::mixerObjectAtIndex(std::uint32_t index) const
{
    return CallCore([&] { return frontOf<LoopRow>(core().mixerObjectAtIndex(index)); });
}

std::uint32_t LoopModel::indexOfMixerObject(const LoopRow* mixerObject) const
{
    // A null object is reported, and then still passed to the core as a null peer, so that the
    // core decides the result.
    if (!mixerObject)
        reportFailure("indexOfMixerObject: mixerObject can't be nil!");
    return CallCore(
        [&] { return core().indexOfMixerObject(mixerObject ? mixerObject->rowRef().get() : nullptr); });
}

std::uint32_t LoopModel::numberOfRows() const
{
    return CallCore([&] { return core().numberOfRows(); });
}

std::shared_ptr<LoopRow> LoopModel::rowAtIndex(std::uint32_t index) const
{
    return CallCore([&] { return frontOf<LoopRow>(core().rowAtIndex(index)); });
}

std::uint32_t LoopModel::indexOfRow(const LoopRow* row) const
{
    return CallCore([&] { return core().indexOfRow(row ? row->rowRef().get() : nullptr); });
}

std::uint32_t LoopModel::numberOfSendBusses() const
{
    return CallCore([&] { return core().numberOfSendBusses(); });
}

std::shared_ptr<SendBus> LoopModel::sendBusAtIndex(std::uint32_t index) const
{
    return CallCore([&] { return frontOf<SendBus>(core().sendBusAtIndex(index)); });
}

std::uint32_t LoopModel::indexOfSendBus(const LoopRow* bus) const
{
    // No bus gives the count, an index just past the end: with three send buses the answer is 3.
    // Callers test for a result below the count, not for a negative one.
    if (!bus)
        return numberOfSendBusses();
    return CallCore([&] { return core().indexOfSendBus(bus->rowRef().get()); });
}

std::uint32_t LoopModel::numberOfOutputBusses() const
{
    return CallCore([&] { return core().numberOfOutputBusses(); });
}

std::shared_ptr<OutputBus> LoopModel::outputBusAtIndex(std::uint32_t index) const
{
    return CallCore([&] { return frontOf<OutputBus>(core().outputBusAtIndex(index)); });
}

std::uint32_t LoopModel::indexOfOutputBus(const LoopRow* bus) const
{
    // Same convention as indexOfSendBus: null gives the number of buses.
    if (!bus)
        return numberOfOutputBusses();
    return CallCore([&] { return core().indexOfOutputBus(bus->rowRef().get()); });
}

// The common path for inserting rows, send buses and output buses, which share one list of holds
// but have separate indices in the core. Any kind other than the first two is inserted as an
// output bus.
void LoopModel::insertKind(int kind, const std::shared_ptr<LoopRow>& object, std::uint32_t index)
{
    bool inserted = false;
    CallCore([&] {
        const loop::CRowRef ref = rowRefOf(object);
        switch (kind) {
        case loop::kMixerObjectAudioTrack:
            core().insertRow(ref, index);
            break;
        case loop::kMixerObjectSendBus:
            core().insertSendBus(ref, index);
            break;
        default:
            core().insertOutputBus(ref, index);
            break;
        }
        inserted = true;
    });
    // As with patterns, the list follows the order of insertion across all three kinds and says
    // nothing about indices.
    if (inserted)
        m_mixerObjects.push_back(object);
}

void LoopModel::insertRow(const std::shared_ptr<LoopRow>& row, std::uint32_t index)
{
    insertKind(loop::kMixerObjectAudioTrack, row, index);
}

void LoopModel::appendRow(const std::shared_ptr<LoopRow>& row)
{
    insertRow(row, numberOfRows());
}

void LoopModel::insertSendBus(const std::shared_ptr<LoopRow>& bus, std::uint32_t index)
{
    insertKind(loop::kMixerObjectSendBus, bus, index);
}

void LoopModel::appendSendBus(const std::shared_ptr<LoopRow>& bus)
{
    insertSendBus(bus, numberOfSendBusses());
}

void LoopModel::insertOutputBus(const std::shared_ptr<LoopRow>& bus, std::uint32_t index)
{
    insertKind(loop::kMixerObjectOutputBus, bus, index);
}

void LoopModel::appendOutputBus(const std::shared_ptr<LoopRow>& bus)
{
    insertOutputBus(bus, numberOfOutputBusses());
}

template <class Front> std::uint32_t LoopModel::removeBus(int kind, const std::shared_ptr<LoopRow>& bus)
{
    // The count must be read before the removal. Taking out the last of three buses gives index 2,
    // which is below 3 and counts as removed; compared with the new count of 2 it would look like
    // a failure.
    const std::uint32_t count
        = kind == loop::kMixerObjectSendBus ? numberOfSendBusses() : numberOfOutputBusses();
    const std::uint32_t index = CallCore(
        [&] {
            const loop::CRow* peer = bus ? bus->rowRef().get() : nullptr;
            return kind == loop::kMixerObjectSendBus ? core().removeSendBus(peer)
                                                     : core().removeOutputBus(peer);
        },
        count);
    // An index at or past the old count means that nothing was removed, so the hold on the bus is
    // kept.
    if (index < count)
        std::erase(m_mixerObjects, bus);
    return index;
}

std::uint32_t LoopModel::removeSendBus(const std::shared_ptr<LoopRow>& bus)
{
    return removeBus<SendBus>(loop::kMixerObjectSendBus, bus);
}

std::uint32_t LoopModel::removeOutputBus(const std::shared_ptr<LoopRow>& bus)
{
    return removeBus<OutputBus>(loop::kMixerObjectOutputBus, bus);
}

std::uint32_t LoopModel::removeRow(const std::shared_ptr<LoopRow>& row)
{
    // Read before the removal for the same reason as in removeBus; it also stands for the result
    // when the core call fails.
    const std::uint32_t count = numberOfRows();
    const std::uint32_t index
        = CallCore([&] { return core().removeRow(row ? row->rowRef().get() : nullptr); }, count);
    if (index >= count)
        return index;
    // Each pattern has a row instance at the row's index. Removing row 1 therefore removes
    // instance 1 everywhere; leaving one behind would pair the later instances of that pattern
    // with the wrong rows.
    for (std::uint32_t patternIndex = 0, n = numberOfPatterns(); patternIndex < n; ++patternIndex) {
        const std::shared_ptr<LoopPattern> pattern = patternAtIndex(patternIndex);
        LWDocumentAssert(pattern, "LoopModel");
        if (pattern)
            pattern->removeRowInstanceAtIndex(index);
    }
    // Comes last because row instances are tied to their row by a plain pointer, so the row is
    // held until the patterns have dropped theirs.
    std::erase(m_mixerObjects, row);
    return index;
}

// ---- create operations

std::shared_ptr<LoopRow> LoopModel::createRow(const std::shared_ptr<LoopRow>& row, std::uint32_t index)
{
    // Inserts the row and then does what insertRow leaves out: routing, row instances and time
    // base. Callers who use insertRow directly must see to these themselves.
    insertRow(row, index);
    // A row the core does not list was not inserted. It is returned unchanged, and no pattern
    // receives an instance for it.
    if (indexOfRow(row.get()) >= numberOfRows())
        return row;
    // Only audio tracks are routed to the master output here; another kind of row keeps the
    // routing it came with.
    if (auto* track = dynamic_cast<AudioTrack*>(row.get()))
        track->setOutputBus(masterOutput().get());
    for (std::uint32_t patternIndex = 0, n = numberOfPatterns(); patternIndex < n; ++patternIndex) {
        const std::shared_ptr<LoopPattern> pattern = patternAtIndex(patternIndex);
        LWDocumentAssert(pattern, "LoopModel");
        if (!pattern)
            continue;
        // Each pattern gets an instance of its own, at the same index as the row, which is the
        // pairing removeRow relies on.
        auto rowInstance = std::make_shared<RowInstance>();
        rowInstance->setRow(row.get());
        pattern->insertRowInstance(rowInstance, index);
    }
    // Any dominant ruler other than 0 makes the row count in seconds, and 0 makes it count in
    // beats. The ruler is read once, so nothing here updates the row if the ruler changes later.
    row->setTimeBase(
        m_timelineSettings->dominantRuler() != 0 ? loop::kTimeBaseSeconds : loop::kTimeBaseBeats);
    return row;
}

std::shared_ptr<LoopPattern> LoopModel::createPattern(const QString& name, std::uint32_t index)
{
    auto pattern = std::make_shared<LoopPattern>(name);
    insertPattern(pattern, index);
    // A pattern that was not inserted is returned without row instances.
    if (indexOfPattern(pattern.get()) >= numberOfPatterns())
        return pattern;
    // The counterpart of createRow: the new pattern gets one instance per existing row. Appending
    // in row order makes instance 0 belong to row 0, instance 1 to row 1, and so on.
    for (std::uint32_t rowIndex = 0, n = numberOfRows(); rowIndex < n; ++rowIndex) {
        const std::shared_ptr<LoopRow> row = rowAtIndex(rowIndex);
        LWDocumentAssert(row, "LoopModel");
        auto rowInstance = std::make_shared<RowInstance>();
        rowInstance->setRow(row.get());
        pattern->appendRowInstance(rowInstance);
    }
    return pattern;
}

std::shared_ptr<LoopRow> LoopModel::createSendBus(const std::shared_ptr<LoopRow>& bus, std::uint32_t index)
{
    insertSendBus(bus, index);
    // Send buses feed the master output, as audio tracks do. Unlike rows, they get no instances in
    // the patterns.
    if (auto* send = dynamic_cast<SendBus*>(bus.get()))
        send->setOutputBus(masterOutput().get());
    return bus;
}

std::shared_ptr<LoopRow> LoopModel::createOutputBus(const std::shared_ptr<LoopRow>& bus, std::uint32_t index)
{
    // An output bus needs no further setup here: it is not routed to the master output and has no
    // row instances.
    insertOutputBus(bus, index);
    return bus;
}

std::shared_ptr<LoopRow> LoopModel::createRowWithName(const QString& name, std::uint32_t index)
{
    // The row is made as an AudioTrack, so createRow also routes it to the master output.
    return createRow(std::make_shared<AudioTrack>(name), index);
}

std::shared_ptr<LoopRow> LoopModel::createSendBusWithName(const QString& name, std::uint32_t index)
{
    return createSendBus(std::make_shared<SendBus>(name), index);
}

std::shared_ptr<LoopRow> LoopModel::createOutputBusWithName(const QString& name, std::uint32_t index)
{
    return createOutputBus(std::make_shared<OutputBus>(name), index);
}

// ---- rows outside the list and sequences

void LoopModel::setMasterRow(const std::shared_ptr<LoopRow>& row)
{
    // The previous row is held until the method ends, so it is not destroyed before the core has
    // been given the new one. The other three setters below do the same.
    const std::shared_ptr<LoopRow> old = std::exchange(m_masterRow, row);
    CallCore([&] { core().setMasterRow(rowRefOf(row)); });
}

void LoopModel::setMovieAudioRow(const std::shared_ptr<LoopRow>& row)
{
    const std::shared_ptr<LoopRow> old = std::exchange(m_movieAudioRow, row);
    CallCore([&] { core().setMovieAudioRow(rowRefOf(row)); });
}

void LoopModel::setPatternSequence(const std::shared_ptr<LoopSequence>& sequence)
{
    const std::shared_ptr<LoopSequence> old = std::exchange(m_patternSequence, sequence);
    CallCore([&] { core().setPatternSequence(sequence ? sequence->sequenceRef() : loop::CSequenceRef()); });
}

void LoopModel::setVideoSequence(const std::shared_ptr<LoopSequence>& sequence)
{
    const std::shared_ptr<LoopSequence> old = std::exchange(m_videoSequence, sequence);
    CallCore([&] { core().setVideoSequence(sequence ? sequence->sequenceRef() : loop::CSequenceRef()); });
    // The mapper needs the sequence as well as the core does, so replacing the video sequence must
    // go through this setter to keep the two in agreement.
    m_timeMapper->setVideoSequence(sequence);
}

// ---- forwarding accessors

float LoopModel::tempo() const
{
    // The time mapper is made in the constructor and kept until the destructor, so the forwarding
    // methods use it without a null test.
    return m_timeMapper->tempo();
}

void LoopModel::setTempo(float tempo)
{
    m_timeMapper->setTempo(tempo);
}

std::shared_ptr<Envelope> LoopModel::tempoEnvelope() const
{
    return m_timeMapper->tempoEnvelope();
}

bool LoopModel::hasEndOfSong() const
{
    // The end of song and the duration belong to the main sequence. Without one the model reports
    // no end and a duration of 0, and setDuration has no effect.
    const std::shared_ptr<LoopPattern> main = mainSequence();
    return main && main->hasEndOfSong();
}

double LoopModel::duration() const
{
    const std::shared_ptr<LoopPattern> main = mainSequence();
    return main ? main->duration() : 0.0;
}

void LoopModel::setDuration(double beats)
{
    if (const std::shared_ptr<LoopPattern> main = mainSequence())
        main->setDuration(beats);
}

BeatRange LoopModel::loopRange() const
{
    return CallCore([&] { return BeatRange { core().loopRangeStart(), core().loopRangeEnd() }; });
}

void LoopModel::setLoopRange(const BeatRange& range)
{
    CallCore([&] { core().setLoopRange(range.start, range.end); });
}

void LoopModel::setIncomingSyncEnabled(bool enabled)
{
    // The flag changes before the notification goes out, so observers read the new value. It is
    // posted on every call, even when the value stays the same.
    m_incomingSyncEnabled = enabled;
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        kIncomingSyncChangedNotification, this);
}

// ---- debug text

void LoopModel::printMixerObjects() const
{
    qDebug("-----Printing mixer objects:");
    // The lambda takes the lookup as an argument, so one loop serves all three kinds. Indices
    // whose lookup gives no front are skipped, so fewer lines than the count may appear.
    const auto print = [](const char* title, std::uint32_t count, auto at) {
        qDebug("%s", title);
        for (std::uint32_t index = 0; index < count; ++index)
            if (const auto object = at(index))
                qDebug(
                    "%p %s", static_cast<const void*>(object.get()), qUtf8Printable(object->description()));
    };
    print("rows:", numberOfRows(), [this](std::uint32_t i) { return rowAtIndex(i); });
    print("send busses:", numberOfSendBusses(), [this](std::uint32_t i) { return sendBusAtIndex(i); });
    print("output busses:", numberOfOutputBusses(), [this](std::uint32_t i) { return outputBusAtIndex(i); });
    qDebug("-----done printing mixer objects");
}

QString LoopModel::description() const
{
    // Asking for the description also writes the whole mixer list to the debug log, which matters
    // when it is called often.
    printMixerObjects();
    return QStringLiteral("rows=%1, patterns=%2, sendBusses=%3, outputBusses=%4")
        .arg(numberOfRows())
        .arg(numberOfPatterns())
        .arg(numberOfSendBusses())
        .arg(numberOfOutputBusses());
}

// ---- time mapper

float LoopModel::audioPullDown() const
{
    return m_timeMapper->audioPullDown();
}

void LoopModel::setAudioPullDown(float factor)
{
    m_timeMapper->setAudioPullDown(factor);
}

float LoopModel::videoPullDown() const
{
    return m_timeMapper->videoPullDown();
}

void LoopModel::setVideoPullDown(float factor)
{
    m_timeMapper->setVideoPullDown(factor);
}

float LoopModel::sampleRate() const
{
    return m_timeMapper->sampleRate();
}

void LoopModel::setSampleRate(float sampleRate)
{
    m_timeMapper->setSampleRate(sampleRate);
}

double LoopModel::beatsToSeconds(double beats) const
{
    return m_timeMapper->beatsToSeconds(beats);
}

double LoopModel::beatsToSeconds(double durationInBeats, double atPositionInBeats) const
{
    // The position matters because the tempo can vary along the song: two beats last one second
    // where the tempo holds at 120 a minute, but two seconds where it holds at 60.
    return m_timeMapper->beatsToSeconds(durationInBeats, atPositionInBeats);
}

std::int64_t LoopModel::beatsToFrames(double beats) const
{
    return m_timeMapper->beatsToFrames(beats);
}

double LoopModel::secondsToBeats(double seconds) const
{
    return m_timeMapper->secondsToBeats(seconds);
}

double LoopModel::secondsToBeats(double durationInSeconds, double atPositionInBeats) const
{
    // The units are mixed on purpose: the length is in seconds, while the place where it starts is
    // in beats.
    return m_timeMapper->secondsToBeats(durationInSeconds, atPositionInBeats);
}

std::int64_t LoopModel::secondsToFrames(double seconds) const
{
    return m_timeMapper->secondsToFrames(seconds);
}

double LoopModel::framesToBeats(std::int64_t frames) const
{
    return m_timeMapper->framesToBeats(frames);
}

double LoopModel::framesToSeconds(std::int64_t frames) const
{
    return m_timeMapper->framesToSeconds(frames);
}

float LoopModel::tempoAtBeat(double beats) const
{
    return m_timeMapper->tempoAtBeat(beats);
}

float LoopModel::tempoEventAtBeat(double beats) const
{
    return m_timeMapper->tempoEventAtBeat(beats);
}

double LoopModel::videoFrameRate() const
{
    return m_timeMapper->videoFrameRate();
}

bool LoopModel::videoFrameRateIsDropFrameCapable() const
{
    return m_timeMapper->videoFrameRateIsDropFrameCapable();
}

bool LoopModel::videoIsDropFrame() const
{
    return m_timeMapper->videoIsDropFrame();
}

std::int64_t LoopModel::toPullDownFrames(std::int64_t frames) const
{
    return m_timeMapper->toPullDownFrames(frames);
}

std::int64_t LoopModel::fromPullDownFrames(std::int64_t frames) const
{
    return m_timeMapper->fromPullDownFrames(frames);
}

double LoopModel::toPullDownSeconds(double seconds) const
{
    return m_timeMapper->toPullDownSeconds(seconds);
}

double LoopModel::fromPullDownSeconds(double seconds) const
{
    return m_timeMapper->fromPullDownSeconds(seconds);
}

double LoopModel::toPullDownBeats(double beats) const
{
    return m_timeMapper->toPullDownBeats(beats);
}

double LoopModel::fromPullDownBeats(double beats) const
{
    return m_timeMapper->fromPullDownBeats(beats);
}

bool LoopModel::playsAtNativeSpeed() const
{
    return m_timeMapper->playsAtNativeSpeed();
}

QStringList LoopModel::keysAffectingValueForKey(const QString& key) const
{
    QStringList keys = Foundation::Object::keysAffectingValueForKey(key);
    // The value depends on both pull-down factors, so observers of it are also told when either of
    // those changes. The keys are added to those of the base class, not put in their place.
    if (key == QLatin1String("playsAtNativeSpeed"))
        keys << QStringLiteral("audioPullDown") << QStringLiteral("videoPullDown");
    return keys;
}

void LoopModel::updateTempoMap()
{
    CallCore([&] { core().updateTempoMap(); });
}

void LoopModel::setSuspendUpdatingTempoMap(bool suspend)
{
    // The flag is passed on as it is, with no nesting count kept here: after two calls with true,
    // a single call with false is what the core sees last.
    CallCore([&] { core().setSuspendUpdatingTempoMap(suspend); });
}
