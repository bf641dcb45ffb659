// The transient and sync-point markers of the tagging window: marker gestures on the timeline
// become undoable edits of the current tag set, and every tag-set change moves the markers back.

#include "KQDocument.h"
#include "KQMainBundle.h"
#include "KQTaggerSettings.h"
#include "KQUIController.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <BasicTimelineCoordinator.h>
#include <Configuration.h>
#include <LoopMarkerContainer.h>
#include <MTModel.h>
#include <TimelineMarker.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/UndoManager.h>

#include <QLineEdit>

#include <algorithm>

namespace
{

constexpr std::uint8_t kTransientMarkerType = 0;
constexpr std::uint8_t kBeatsUnit = 2;
constexpr std::uint8_t kSecondsUnit = 1;
constexpr int kOneShot = 2;
// The batch flags of the beat count and the time signature.
constexpr int kNumberOfBeatsFlag = 22;
constexpr int kTimeSignatureFlag = 21;

bool reportNilMarker(
    const std::shared_ptr<TimelineMarker>& marker, const char* method, const void* object, int line)
{
    if (marker)
        return false;
    Foundation::AssertionHandler::currentHandler().handleFailureInMethod(method, object, __FILE__, line,
        QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral("marker")));
    return true;
}

bool bySample(const KQTransient& a, const KQTransient& b)
{
    return a.sample < b.sample;
}

} // namespace

std::shared_ptr<KQTaggerSettings> KQUIController::firstTagger() const
{
    const auto document = taggingDocument();
    if (!document)
        return nullptr;
    const auto taggers = document->currentTaggers();
    return taggers.empty() ? nullptr : taggers.front();
}

void KQUIController::setUndoActionName(const KQTaggerSettings& tagger, const QString& key) const
{
    // After the edit: the undo manager names the group the edit opened.
    if (Foundation::UndoManager* undo = tagger.undoManager())
        undo->setActionName(KQLocalizedString(key));
}

double KQUIController::transientBeatScale(const KQTaggerSettings& tagger) const
{
    const auto source = tagger.audioSource();
    const double sourceBeats = source ? source->lengthInBeats() : 0.0;
    const double sectionBeats = m_currentSection ? m_currentSection->duration() : 0.0;
    return sourceBeats > 0.0 && sectionBeats > 0.0 ? sectionBeats / sourceBeats : 1.0;
}

std::shared_ptr<TimelineMarker> KQUIController::addTransientMarker(std::int32_t type, double beats)
{
    const auto& markers = m_model->markers();
    if (!markers)
        return nullptr;
    auto marker = std::make_shared<TimelineMarker>(kTransientMarkerType);
    marker->setMarkerUnit(kBeatsUnit);
    marker->setBasicMarkerDisplayType(type);
    marker->setMarkerContainer(markers.get());
    marker->setPosition(beats);
    markers->addMarker(marker);
    return marker;
}

void KQUIController::setTransientType(int type, std::size_t, double beats)
{
    const auto& markers = m_model->markers();
    if (!markers)
        return;
    for (std::size_t i = 0, n = markers->numberOfMarkers(); i < n; ++i)
        if (const auto marker = markers->markerAtIndex(i); marker && marker->position() == beats)
            return;
    addTransientMarker(type, beats);
    redrawTimeline();
}

void KQUIController::removeTransientMarkers()
{
    if (const auto& markers = m_model->markers())
        markers->removeMarkersOfType(kTransientMarkerType);
    m_transientMarkers.clear();
}

void KQUIController::rebuildTransientMarkers(const KQTaggerSettings& tagger)
{
    removeTransientMarkers();
    if (tagger.taggableFileType() != kOneShot) {
        // In the order the tag set keeps (it sorts stably by sample), also while it is mid-change.
        std::vector<KQTransient> sorted = tagger.transients();
        std::stable_sort(sorted.begin(), sorted.end(), bySample);
        const double scale = transientBeatScale(tagger);
        m_transientMarkers.reserve(sorted.size());
        for (const KQTransient& transient : sorted) {
            std::shared_ptr<TimelineMarker> marker;
            if (!m_transientMarkers.empty() && m_transientMarkers.back().sample == transient.sample)
                marker = m_transientMarkers.back().marker;
            else
                marker = addTransientMarker(
                    transient.type, tagger.transientValueToBeats(transient.sample) * scale);
            m_transientMarkers.push_back({ transient.sample, marker });
        }
    }
    redrawTimeline();
}

void KQUIController::reloadTransients()
{
    const auto document = taggingDocument();
    if (!document || document->taggingState() != KQDocument::kOneFile
        || document->currentTaggers().size() != 1)
        return;
    rebuildTransientMarkers(*document->currentTaggers().front());
}

void KQUIController::reloadSyncMarkers(const std::shared_ptr<KQTaggerSettings>& tagger)
{
    const auto& markers = m_model->markers();
    if (!tagger || !markers)
        return;
    // The timeline shows exactly the tag set's sync points: an undo can add one back or take one away.
    const auto wanted = tagger->syncMarkers();
    for (const auto& shown : markers->markersOfType(KQTaggerSettings::kSyncPointMarkerType))
        if (std::find(wanted.begin(), wanted.end(), shown) == wanted.end())
            markers->removeMarker(shown);
    for (const auto& marker : wanted)
        if (marker && !markers->isMarkerInModel(marker))
            markers->addMarker(marker);
    redrawTimeline();
}

void KQUIController::insertSyncPointMarker()
{
    const auto tagger = firstTagger();
    const auto& markers = m_model->markers();
    if (!tagger || !markers)
        return;
    auto marker = std::make_shared<TimelineMarker>(KQTaggerSettings::kSyncPointMarkerType);
    marker->setMarkerUnit(kSecondsUnit);
    marker->setBasicMarkerDisplayType(KQTaggerSettings::kSyncPointMarkerType);
    marker->setMarkerContainer(markers.get());
    markers->addMarker(marker);
    const auto configuration = sharedConfiguration();
    const double playhead = configuration ? configuration->getDisplayPlayheadLocation() : m_pausedPlayhead;
    marker->setPositionInSeconds(m_model->beatsToSeconds(playhead));
    tagger->addSyncMarker(marker);
    setUndoActionName(*tagger, QStringLiteral("KQ_INSERT_SYNC_POINT_MARKER"));
    redrawTimeline();
}

std::shared_ptr<TimelineMarker> KQUIController::markerForTransientAtIndex(std::size_t index) const
{
    return index < m_transientMarkers.size() ? m_transientMarkers[index].marker : nullptr;
}

// ---- the timeline's marker delegate

bool KQUIController::shouldCreateMarker()
{
    const auto document = taggingDocument();
    const auto tagger = firstTagger();
    return document && document->taggingState() == KQDocument::kOneFile && tagger
        && tagger->taggableFileType() != kOneShot;
}

void KQUIController::didCreateMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    if (reportNilMarker(marker, "didCreateMarker:", this, __LINE__))
        return;
    const auto document = taggingDocument();
    const auto tagger = firstTagger();
    if (!document || document->taggingState() != KQDocument::kOneFile || !tagger)
        return;
    const std::int32_t sample
        = tagger->beatsToTransientValue(marker->position() / transientBeatScale(*tagger));
    m_createdMarker = marker;
    tagger->insertTransientValue(sample, 1);
    m_createdMarker.reset();
    setUndoActionName(*tagger, QStringLiteral("KQ_ADD_TRANSIENT"));
}

bool KQUIController::shouldRemoveMarker()
{
    const auto document = taggingDocument();
    return document && document->taggingState() == KQDocument::kOneFile;
}

void KQUIController::didRemoveMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    if (reportNilMarker(marker, "didRemoveMarker:", this, __LINE__))
        return;
    const auto document = taggingDocument();
    const auto tagger = firstTagger();
    if (!document || document->taggingState() != KQDocument::kOneFile || !tagger)
        return;
    if (marker->markerType() == KQTaggerSettings::kSyncPointMarkerType) {
        tagger->removeSyncMarker(marker);
        setUndoActionName(*tagger, QStringLiteral("KQ_REMOVE_SYNC_POINT_MARKER"));
        return;
    }
    // The sample the marker stands for, not one recomputed from where it is drawn.
    const auto held = std::find_if(m_transientMarkers.begin(), m_transientMarkers.end(),
        [&marker](const TransientMarker& entry) { return entry.marker == marker; });
    const std::int32_t sample = held != m_transientMarkers.end()
        ? held->sample
        : tagger->beatsToTransientValue(marker->position() / transientBeatScale(*tagger));
    tagger->removeTransientWithValue(sample);
    setUndoActionName(*tagger, QStringLiteral("KQ_REMOVE_TRANSIENT"));
}

// ---- the model's and the tag set's notifications

void KQUIController::updateMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    const auto tagger = firstTagger();
    if (!tagger || !marker)
        return;
    if (marker->markerType() == KQTaggerSettings::kSyncPointMarkerType) {
        tagger->updateSyncMarkerPosition(marker, marker->positionInSeconds());
        setUndoActionName(*tagger, QStringLiteral("KQ_CHANGE_SYNC_POINT_MARKER"));
        return;
    }
    const auto held = std::find_if(m_transientMarkers.begin(), m_transientMarkers.end(),
        [&marker](const TransientMarker& entry) { return entry.marker == marker; });
    if (held == m_transientMarkers.end() || m_transientMarkers.size() != tagger->numberOfTransients())
        return;
    // The tag set moves the first transient at the sample: that one takes the dragged marker.
    const auto first = std::find_if(m_transientMarkers.begin(), held,
        [sample = held->sample](const TransientMarker& entry) { return entry.sample == sample; });
    std::swap(first->marker, held->marker);
    const auto index = std::int64_t(first - m_transientMarkers.begin());
    tagger->setTransientValue(
        tagger->beatsToTransientValue(marker->position() / transientBeatScale(*tagger)), index);
    setUndoActionName(*tagger, QStringLiteral("KQ_CHANGE_TRANSIENT"));
}

void KQUIController::updateAddTransient(std::int32_t sample, std::int32_t type)
{
    const auto document = taggingDocument();
    if (!document || document->taggingState() != KQDocument::kOneFile
        || document->currentTaggers().size() != 1)
        return;
    const auto tagger = document->currentTaggers().front();
    if (tagger->taggableFileType() == kOneShot)
        return;
    if (m_transientMarkers.size() + 1 != tagger->numberOfTransients()) {
        rebuildTransientMarkers(*tagger);
        return;
    }
    // The tag set puts the new transient after those at the same sample.
    const auto at = std::upper_bound(m_transientMarkers.begin(), m_transientMarkers.end(), sample,
        [](std::int32_t value, const TransientMarker& entry) { return value < entry.sample; });
    std::shared_ptr<TimelineMarker> marker = m_createdMarker;
    if (!marker && at != m_transientMarkers.begin() && std::prev(at)->sample == sample)
        marker = std::prev(at)->marker;
    if (!marker)
        marker
            = addTransientMarker(type, tagger->transientValueToBeats(sample) * transientBeatScale(*tagger));
    m_transientMarkers.insert(at, { sample, marker });
    redrawTimeline();
}

void KQUIController::updateRemoveTransient(std::int32_t sample)
{
    const auto document = taggingDocument();
    if (!document || document->taggingState() != KQDocument::kOneFile
        || document->currentTaggers().size() != 1)
        return;
    const auto tagger = document->currentTaggers().front();
    const auto found = std::find_if(m_transientMarkers.begin(), m_transientMarkers.end(),
        [sample](const TransientMarker& entry) { return entry.sample == sample; });
    if (found == m_transientMarkers.end() || m_transientMarkers.size() != tagger->numberOfTransients() + 1) {
        rebuildTransientMarkers(*tagger);
        return;
    }
    const auto marker = found->marker;
    m_transientMarkers.erase(found);
    const bool shared = std::any_of(m_transientMarkers.begin(), m_transientMarkers.end(),
        [&marker](const TransientMarker& entry) { return entry.marker == marker; });
    const auto& markers = m_model->markers();
    if (marker && !shared && markers && markers->isMarkerInModel(marker))
        markers->removeMarker(marker);
    redrawTimeline();
}

void KQUIController::updateTransient(std::int64_t index)
{
    const auto tagger = firstTagger();
    if (!tagger)
        return;
    if (index < 0 || std::uint64_t(index) >= m_transientMarkers.size()
        || m_transientMarkers.size() != tagger->numberOfTransients()) {
        rebuildTransientMarkers(*tagger);
        return;
    }
    TransientMarker& entry = m_transientMarkers[std::size_t(index)];
    const std::int32_t oldSample = entry.sample;
    const std::int32_t newSample = tagger->transientValueAtIndex(index);
    const double scale = transientBeatScale(*tagger);
    const double beats = tagger->transientValueToBeats(newSample) * scale;
    entry.sample = newSample;
    auto marker = entry.marker;
    // Transients left at the old sample keep a marker of their own there.
    // Transients already at the new sample take the moved marker: one marker per sample.
    std::shared_ptr<TimelineMarker> left;
    std::vector<std::shared_ptr<TimelineMarker>> merged;
    for (TransientMarker& other : m_transientMarkers) {
        if (&other == &entry)
            continue;
        if (other.sample == newSample && other.marker != marker) {
            merged.push_back(other.marker);
            other.marker = marker;
        } else if (other.sample == oldSample && other.marker == marker && marker) {
            if (!left)
                left = addTransientMarker(1, tagger->transientValueToBeats(oldSample) * scale);
            other.marker = left;
        }
    }
    if (const auto& markers = m_model->markers())
        for (const auto& gone : merged)
            if (gone && markers->isMarkerInModel(gone))
                markers->removeMarker(gone);
    std::stable_sort(m_transientMarkers.begin(), m_transientMarkers.end(),
        [](const TransientMarker& a, const TransientMarker& b) { return a.sample < b.sample; });
    if (marker) {
        marker->setBasicMarkerDisplayType(1);
        marker->setPosition(beats);
        // The model's list stays in position order.
        if (const auto& markers = m_model->markers(); markers && markers->isMarkerInModel(marker)) {
            markers->removeMarker(marker);
            markers->addMarker(marker);
        }
    }
    if (m_controls.timeline)
        m_controls.timeline->scrollBeatsIntoView(beats);
    redrawTimeline();
}

void KQUIController::updateNumberBeats(int beats)
{
    const auto document = taggingDocument();
    if (!document)
        return;
    const bool oneFile = document->taggingState() == KQDocument::kOneFile;
    setNumberBeatsState(oneFile || document->shouldBatchModifyTag(kNumberOfBeatsFlag), beats);
    const auto tagger = firstTagger();
    if (!oneFile || !m_currentSection || !tagger)
        return;
    recomputeSection(*tagger, beats);
}

void KQUIController::updateTimeSignature(int tag)
{
    const auto document = taggingDocument();
    if (!document)
        return;
    setTimeSignatureState(document->taggingState() == KQDocument::kOneFile
            || document->shouldBatchModifyTag(kTimeSignatureFlag),
        tag);
    if (!m_currentSection || document->currentTaggers().size() != 1)
        return;
    recomputeSection(
        *document->currentTaggers().front(), document->currentTaggers().front()->numberOfBeats());
}

void KQUIController::recomputeSection(const KQTaggerSettings& tagger, int beats)
{
    AudioSource* source = m_currentSection->audioSource();
    const int denominator = std::max<int>(1, tagger.timeSignatureBottom());
    const double duration = beats * 4.0 / denominator;
    const double seconds = source ? source->lengthInSeconds() : 0.0;
    if (seconds > 0.0) {
        const float tempo = float(duration * 60.0 / seconds);
        changeTempo(KQNumber { tempo });
        if (m_controls.fileTempoField)
            m_controls.fileTempoField->setText(QString::number(double(tempo), 'f', 3));
    }
    m_currentSection->setDuration(duration, m_model.get());
    // The source measures its length in quarter notes from here on.
    const loop::IAudioSourceRef core = source ? source->sourceRef() : loop::IAudioSourceRef();
    const loop::IFileParserRef parser = core ? core->getParser() : loop::IFileParserRef();
    if (!parser)
        rurize::CSharedObjectRefBase::throwNullReference();
    parser->setNumberOfBeats(std::uint32_t(std::max(0, beats)));
    parser->setTimeSignature(4, 4);
    // The engine measured the section when it took it: it takes it again, stopped, so that the
    // next play has the new length at the new tempo.
    if (m_engineIsPlaying)
        stop();
    if (const auto configuration = sharedConfiguration()) {
        configuration->forgetAudioSection(m_currentSection.get(), 0);
        configuration->newAudioSection(m_currentSection.get(), 0);
    }
    if (m_coordinator)
        m_coordinator->zoomToFitSection(duration);
    loopPreviewOverSection();
    rebuildTransientMarkers(tagger);
}
