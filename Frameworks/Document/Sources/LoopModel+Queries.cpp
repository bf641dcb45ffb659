// What windows, the playback framework and the archive ask of a model beyond its lists: objects
// by name and kind, the selection, audibility from solo and mute, temporary envelope points
// around moved sections, and the repairs the archive reader runs after loading.

#include "LoopModel.h"

#include "AudioSection.h"
#include "AudioSource.h"
#include "AudioTrack.h"
#include "CRow.h"
#include "DocumentRuntime.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopEffect.h"
#include "LoopMarkerContainer.h"
#include "LoopPattern.h"
#include "LoopRow.h"
#include "LoopSequence.h"
#include "LoopSequenceSelectionEnumerator.h"
#include "OutputBus.h"
#include "RowInstance.h"
#include "SendBus.h"
#include "VideoSection.h"
#include "VideoSource.h"

#include <Foundation/Exception.h>

#include <typeinfo>
#include <unordered_set>

namespace
{

// The first object of count (walked from 0, or from the last down) for which test answers
// true; a null element is reported as nullName and passed over.
template <class Object, class At, class Test>
std::shared_ptr<Object> findIn(std::uint32_t count, At at, Test test, bool fromLast, const char* nullName)
{
    // The loop has two uses. A real test ends it at the first match, while a test that answers
    // false for every object turns it into a visit of the whole list, as the deselect methods do.
    // The count is read once by the caller, so a test must not add or remove objects.
    for (std::uint32_t step = 0; step < count; ++step) {
        // The step counts up in both directions, so the unsigned index never has to pass below 0.
        // With a count of 3 and fromLast set, the indices are 2, 1, 0.
        const std::uint32_t index = fromLast ? count - 1 - step : step;
        const std::shared_ptr<Object> object = at(index);
        if (!object) {
            Foundation::AssertionHandler::currentHandler().handleFailure(
                "Pyrolith/Frameworks/Document/Sources/LoopModel", __LINE__,
                QStringLiteral("Invalid parameter not satisfying: %1").arg(QString::fromUtf8(nullName)));
            continue;
        }
        if (test(*object))
            return object;
    }
    return nullptr;
}

bool isMuted(const LoopRow& object)
{
    // Parameter 2 mutes only above zero, whereas isSoloed takes any value other than zero,
    // negative ones included.
    return object.parameterValue(2) > 0.0f;
}

bool isSoloed(const LoopRow& object)
{
    return object.parameterValue(3) != 0.0f;
}

// Audible unless muted; null is nothing.
void makeAudibleUnlessMuted(LoopRow* object)
{
    // This only raises the flag and never clears it, so determineAudibleRows has to set every
    // object to inaudible first.
    if (object && !isMuted(*object))
        object->setIsAudible(true);
}

// The output bus an audio track or a send bus plays into; null for other kinds.
std::shared_ptr<OutputBus> outputBusOf(const LoopRow& object)
{
    if (const auto* track = dynamic_cast<const AudioTrack*>(&object))
        return track->outputBus();
    if (const auto* bus = dynamic_cast<const SendBus*>(&object))
        return bus->outputBus();
    return nullptr;
}

// The send buses the object's sends feed, in chain order.
std::vector<std::shared_ptr<LoopRow>> sendBussesFedBy(const LoopRow& object)
{
    std::vector<std::shared_ptr<LoopRow>> busses;
    for (std::uint32_t index = 0, n = object.numberOfEffects(); index < n; ++index) {
        const std::shared_ptr<LoopEffect> effect = object.effectAtIndex(index);
        // The cast gives null both for a null effect and for an effect of another kind, so both
        // are passed over. The send's bus is added unchecked, so callers must be ready for null
        // entries in the result.
        if (const auto* send = dynamic_cast<const LoopSendEffect*>(effect.get()))
            busses.push_back(send->sendBus());
    }
    return busses;
}

} // namespace

// ---- lookups

std::shared_ptr<LoopPattern> LoopModel::patternWithName(const QString& name) const
{
    // Names are compared with case, unlike in patternByPartialPatternName, and where several
    // patterns share a name the lowest index wins.
    return findIn<LoopPattern>(
        numberOfPatterns(), [this](std::uint32_t i) { return patternAtIndex(i); },
        [&](const LoopPattern& pattern) { return pattern.name() == name; }, false, "pattern");
}

std::shared_ptr<LoopRow> LoopModel::mixerObjectWithName(const QString& name) const
{
    return findIn<LoopRow>(
        numberOfMixerObjects(), [this](std::uint32_t i) { return mixerObjectAtIndex(i); },
        [&](const LoopRow& object) { return object.name() == name; }, false, "mixerObject");
}

std::shared_ptr<LoopRow> LoopModel::rowWithName(const QString& name) const
{
    return findIn<LoopRow>(
        numberOfRows(), [this](std::uint32_t i) { return rowAtIndex(i); },
        [&](const LoopRow& row) { return row.name() == name; }, false, "row");
}

std::shared_ptr<SendBus> LoopModel::sendBusWithName(const QString& name) const
{
    return findIn<SendBus>(
        numberOfSendBusses(), [this](std::uint32_t i) { return sendBusAtIndex(i); },
        [&](const SendBus& bus) { return bus.name() == name; }, false, "bus");
}

std::shared_ptr<OutputBus> LoopModel::outputBusWithName(const QString& name) const
{
    return findIn<OutputBus>(
        numberOfOutputBusses(), [this](std::uint32_t i) { return outputBusAtIndex(i); },
        [&](const OutputBus& bus) { return bus.name() == name; }, false, "output");
}

// Completes a typed name. A match that differs at most in case is returned at once; otherwise the
// result is the name that sorts closest after the text. Among "Bass", "Drums" and "Synth", the
// text "dr" gives "Drums". The result need not begin with the text: "dx" gives "Synth". Null comes
// back when every candidate sorts before the text.
std::shared_ptr<LoopPattern> LoopModel::patternByPartialPatternName(const QString& name) const
{
    const std::uint32_t count = numberOfPatterns();
    std::shared_ptr<LoopPattern> best;
    // The main pattern is never a candidate.
    for (std::uint32_t index = 1; index < count; ++index) {
        const std::shared_ptr<LoopPattern> pattern = patternAtIndex(index);
        LWDocumentAssert(pattern, "LoopModel");
        if (!pattern)
            continue;
        const QString candidate = pattern->name();
        const int order = candidate.compare(name, Qt::CaseInsensitive);
        // An exact match ends the scan even if an earlier pattern is already held as best.
        if (order == 0)
            return pattern;
        // The strict comparison keeps the earlier of two candidates whose names differ only in
        // case.
        if (order > 0 && (!best || best->name().compare(candidate, Qt::CaseInsensitive) > 0))
            best = pattern;
    }
    return best;
}

// The index counts within the list of the given kind, not within the whole mixer. An unknown kind
// falls back to the whole mixer list. numberOfMixerObjectsOfKind picks its list by the same cases,
// and the two must stay in step so that a loop bounded by one can index the other.
std::shared_ptr<LoopRow> LoopModel::mixerObjectOfKindAtIndex(int kind, std::uint32_t index) const
{
    switch (kind) {
    case loop::kMixerObjectAudioTrack:
        return rowAtIndex(index);
    case loop::kMixerObjectSendBus:
        return sendBusAtIndex(index);
    case loop::kMixerObjectOutputBus:
        return outputBusAtIndex(index);
    default:
        return mixerObjectAtIndex(index);
    }
}

std::uint32_t LoopModel::numberOfMixerObjectsOfKind(int kind) const
{
    switch (kind) {
    case loop::kMixerObjectAudioTrack:
        return numberOfRows();
    case loop::kMixerObjectSendBus:
        return numberOfSendBusses();
    case loop::kMixerObjectOutputBus:
        return numberOfOutputBusses();
    default:
        return numberOfMixerObjects();
    }
}

// The reverse of mixerObjectOfKindAtIndex: the class of the object decides which list its index is
// counted in. A null pointer fails all three casts and goes on to indexOfMixerObject.
std::uint32_t LoopModel::typeIndexOfMixerObject(const LoopRow* object) const
{
    if (dynamic_cast<const AudioTrack*>(object))
        return indexOfRow(object);
    if (dynamic_cast<const SendBus*>(object))
        return indexOfSendBus(object);
    if (dynamic_cast<const OutputBus*>(object))
        return indexOfOutputBus(object);
    return indexOfMixerObject(object);
}

// ---- collections

void LoopModel::insertObject(const std::shared_ptr<SendBus>& bus, std::uint32_t index)
{
    insertSendBus(bus, index);
}

void LoopModel::removeObjectFromSendBussesAtIndex(std::uint32_t index)
{
    // removeSendBus takes the bus itself, so the index is turned into an object first.
    removeSendBus(objectInSendBussesAtIndex(index));
}

std::uint32_t LoopModel::countOfTracks() const
{
    return countOfAudioTracks() + countOfOutputBusses() + countOfSendBusses();
}

std::shared_ptr<LoopRow> LoopModel::objectInTracksAtIndex(std::uint32_t index) const
{
    // The three lists are joined as audio tracks, send busses, output busses, and the index is
    // reduced by the size of each list it passes. With 3 tracks, 2 send busses and 1 output bus,
    // index 4 becomes 1, the second send bus; index 5 becomes 2 and then 0, the output bus; index
    // 6 raises the range exception.
    if (index < countOfAudioTracks())
        return objectInAudioTracksAtIndex(index);
    index -= countOfAudioTracks();
    if (index < countOfSendBusses())
        return objectInSendBussesAtIndex(index);
    index -= countOfSendBusses();
    if (index < countOfOutputBusses())
        return objectInOutputBussesAtIndex(index);
    Foundation::Exception(Foundation::NSRangeException, QStringLiteral("track index too big!")).raise();
}

// ---- selection

namespace
{
// Taking the base class lets one test serve the searches for rows, send busses and output busses
// alike.
const auto isSelected = [](const LoopRow& object) { return object.selected(); };
}

std::shared_ptr<LoopRow> LoopModel::firstSelectedMixerObject() const
{
    if (auto object = findIn<LoopRow>(
            numberOfMixerObjects(), [this](std::uint32_t i) { return mixerObjectAtIndex(i); }, isSelected,
            false, "mixerObject"))
        return object;
    // The master row counts as the last object of the mixer: it is asked here only when nothing
    // else is selected, and first of all in lastSelectedMixerObject.
    const std::shared_ptr<LoopRow> master = masterRow();
    return master && master->selected() ? master : nullptr;
}

std::shared_ptr<LoopRow> LoopModel::lastSelectedMixerObject() const
{
    if (const std::shared_ptr<LoopRow> master = masterRow(); master && master->selected())
        return master;
    return findIn<LoopRow>(
        numberOfMixerObjects(), [this](std::uint32_t i) { return mixerObjectAtIndex(i); }, isSelected, true,
        "mixerObject");
}

std::vector<std::shared_ptr<LoopRow>> LoopModel::allSelectedMixerObjects() const
{
    std::vector<std::shared_ptr<LoopRow>> selected;
    // The search serves as a visit here and its result is dropped. The master row is not asked
    // separately, so callers that need it must check it themselves.
    findIn<LoopRow>(
        numberOfMixerObjects(), [this](std::uint32_t i) { return mixerObjectAtIndex(i); },
        [&](LoopRow& object) {
            // The visitor is given only a reference, so the shared pointer is obtained from the
            // object itself.
            if (object.selected())
                selected.push_back(object.sharedAs<LoopRow>());
            return false;
        },
        false, "mixerObject");
    return selected;
}

bool LoopModel::multipleSelectedMixerObjectTypes() const
{
    // A plain pointer outlives the shared one of its loop step, so this relies on the model
    // keeping the object alive during the search.
    const LoopRow* first = nullptr;
    // The first selected object sets the type, and the search stops at the first later one whose
    // type differs. Two selected send busses give false; a track and a send bus give true. With
    // none or one selected the answer is false.
    return findIn<LoopRow>(
               numberOfMixerObjects(), [this](std::uint32_t i) { return mixerObjectAtIndex(i); },
               [&](const LoopRow& object) {
                   if (!object.selected())
                       return false;
                   if (!first) {
                       first = &object;
                       return false;
                   }
                   // This compares the exact dynamic classes, so a subclass counts as a different
                   // type from its base.
                   return typeid(object) != typeid(*first);
               },
               false, "mixerObject")
        != nullptr;
}

void LoopModel::deselectAllMixerObjects()
{
    findIn<LoopRow>(
        numberOfMixerObjects(), [this](std::uint32_t i) { return mixerObjectAtIndex(i); },
        [](LoopRow& object) {
            object.setSelected(false);
            return false;
        },
        false, "mixerObject");
}

std::shared_ptr<LoopRow> LoopModel::firstSelectedRow() const
{
    return findIn<LoopRow>(
        numberOfRows(), [this](std::uint32_t i) { return rowAtIndex(i); }, isSelected, false, "row");
}

std::shared_ptr<LoopRow> LoopModel::lastSelectedRow() const
{
    return findIn<LoopRow>(
        numberOfRows(), [this](std::uint32_t i) { return rowAtIndex(i); }, isSelected, true, "row");
}

std::shared_ptr<SendBus> LoopModel::firstSelectedSendBus() const
{
    return findIn<SendBus>(
        numberOfSendBusses(), [this](std::uint32_t i) { return sendBusAtIndex(i); }, isSelected, false,
        "row");
}

std::shared_ptr<SendBus> LoopModel::lastSelectedSendBus() const
{
    return findIn<SendBus>(
        numberOfSendBusses(), [this](std::uint32_t i) { return sendBusAtIndex(i); }, isSelected, true, "row");
}

std::shared_ptr<OutputBus> LoopModel::firstSelectedOutputBus() const
{
    return findIn<OutputBus>(
        numberOfOutputBusses(), [this](std::uint32_t i) { return outputBusAtIndex(i); }, isSelected, false,
        "row");
}

std::shared_ptr<OutputBus> LoopModel::lastSelectedOutputBus() const
{
    return findIn<OutputBus>(
        numberOfOutputBusses(), [this](std::uint32_t i) { return outputBusAtIndex(i); }, isSelected, true,
        "row");
}

void LoopModel::deselectAllRows()
{
    findIn<LoopRow>(
        numberOfRows(), [this](std::uint32_t i) { return rowAtIndex(i); },
        [](LoopRow& row) {
            row.setSelected(false);
            return false;
        },
        false, "row");
}

// ---- other queries

QStringList LoopModel::sendBusNames() const
{
    QStringList names;
    const std::uint32_t count = numberOfSendBusses();
    names.reserve(qsizetype(count) + 1);
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::shared_ptr<SendBus> bus = sendBusAtIndex(index);
        // A null bus still takes a place in the list, so that positions keep matching the send bus
        // indices.
        names.append(bus ? bus->name() : QString());
    }
    return names;
}

// The result is the largest sum of base channel and channel count: busses of 2 channels at bases 0
// and 2 give 4. No busses at all gives -1, while a list holding only null busses gives 0.
int LoopModel::highestOutputJackUsed() const
{
    const std::uint32_t count = numberOfOutputBusses();
    if (count == 0)
        return -1;
    int highest = 0;
    for (std::uint32_t index = 0; index < count; ++index)
        if (const std::shared_ptr<OutputBus> bus = outputBusAtIndex(index))
            highest = std::max(highest, bus->baseChannel() + bus->numberOfChannels());
    return highest;
}

// ---- mixer state

void LoopModel::determineAudibleRows()
{
    // Works in two passes. The first silences every object and gathers the soloed ones; the second
    // raises the flag again, either for everything unmuted when nothing is soloed, or only along
    // the signal paths of the soloed objects. As the second pass only raises flags in the solo
    // case, several solos add up and their order does not matter.
    const std::uint32_t count = numberOfMixerObjects();
    if (count == 0)
        return;
    std::vector<std::shared_ptr<LoopRow>> objects;
    std::vector<std::shared_ptr<LoopRow>> soloed;
    objects.reserve(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::shared_ptr<LoopRow> object = mixerObjectAtIndex(index);
        if (!object)
            continue;
        object->setIsAudible(false);
        objects.push_back(object);
        if (isSoloed(*object))
            soloed.push_back(object);
    }
    // Without a solo, mute alone decides, and no routing is followed.
    if (soloed.empty()) {
        for (const std::shared_ptr<LoopRow>& object : objects)
            object->setIsAudible(!isMuted(*object));
        return;
    }
    for (const std::shared_ptr<LoopRow>& solo : soloed) {
        // A muted solo opens no path but has already counted as a solo. If the only soloed track
        // is also muted, everything stays inaudible.
        if (isMuted(*solo))
            continue;
        solo->setIsAudible(true);
        // Downstream of the solo: its own output bus, the send busses it feeds, and their output
        // busses. Sends on those send busses are not followed further.
        if (solo->isAudioTrack() || solo->isSendBus()) {
            makeAudibleUnlessMuted(outputBusOf(*solo).get());
            for (const std::shared_ptr<LoopRow>& bus : sendBussesFedBy(*solo)) {
                makeAudibleUnlessMuted(bus.get());
                if (bus)
                    makeAudibleUnlessMuted(outputBusOf(*bus).get());
            }
        }
        // Upstream of a soloed send bus: without the rows that feed it, the bus would have nothing
        // to play. Only the rows are raised here, not their output busses.
        if (solo->isSendBus()) {
            for (std::uint32_t index = 0, n = numberOfRows(); index < n; ++index) {
                const std::shared_ptr<LoopRow> row = rowAtIndex(index);
                if (!row)
                    continue;
                for (const std::shared_ptr<LoopRow>& bus : sendBussesFedBy(*row))
                    if (bus == solo)
                        makeAudibleUnlessMuted(row.get());
            }
        } else if (solo->isOutputBus()) {
            // Upstream of a soloed output bus: both the rows and the send busses that play into it
            // are its sources, so each list is walked.
            for (std::uint32_t index = 0, n = numberOfRows(); index < n; ++index)
                if (const std::shared_ptr<LoopRow> row = rowAtIndex(index); row && outputBusOf(*row) == solo)
                    makeAudibleUnlessMuted(row.get());
            for (std::uint32_t index = 0, n = numberOfSendBusses(); index < n; ++index)
                if (const std::shared_ptr<SendBus> bus = sendBusAtIndex(index);
                    bus && outputBusOf(*bus) == solo)
                    makeAudibleUnlessMuted(bus.get());
        }
    }
}

void LoopModel::addTemporaryPointsToPreserveTimelineForEnvelope(
    const std::shared_ptr<Envelope>& envelope, const std::shared_ptr<RowInstance>& rowInstance)
{
    // For each selected section, the envelope points exactly at its start and end get a twin on
    // the outer side, so the curve outside keeps its shape when the section's own points move.
    // Points at beats 0, 4, 8 and 12 with a section from 4 to 8 become 0, 4, 4, 8, 8, 12, provided
    // the neighbouring values differ as tested below.
    if (!envelope || !rowInstance)
        return;
    const std::shared_ptr<LoopSequenceSelectionEnumerator> selected
        = rowInstance->selectedObjectsEnumerator();
    while (const auto next = selected->nextObject()) {
        const auto section = std::dynamic_pointer_cast<SequencedObject>(next);
        if (!section)
            continue;
        const double start = section->position();
        const std::uint32_t startIndex
            = envelope->objectIndexAtPosition(start, loop::kRelativityStartAtOrBefore);
        const std::shared_ptr<EnvelopePoint> startPoint = envelope->envelopePointAtIndex(startIndex);
        LWDocumentAssert(startPoint && (startPoint->position() == section->position()), "LoopModel");
        // Without a point exactly at the start, the whole section is passed over, its end
        // included.
        if (!startPoint || startPoint->position() != start)
            continue;
        {
            const std::shared_ptr<EnvelopePoint> previousPoint
                = startIndex > 0 ? envelope->envelopePointAtIndex(startIndex - 1) : nullptr;
            const std::shared_ptr<EnvelopePoint> nextPoint = envelope->envelopePointAtIndex(startIndex + 1);
            LWDocumentAssert(previousPoint, "LoopModel");
            LWDocumentAssert(nextPoint, "LoopModel");
            // A next point at the same position means the spot is already doubled. Neighbours of
            // equal value also get no twin. Both neighbours must exist, so a start at the
            // envelope's first point adds nothing.
            if (previousPoint && nextPoint && nextPoint->position() != start
                && previousPoint->value() != nextPoint->value())
                envelope->insertTemporaryPointAtIndex(startIndex, start, startPoint->value());
        }

        const double end = section->endPosition();
        // The end is looked up only after the start's twin may have gone in, because that
        // insertion shifts later indices by one.
        const std::uint32_t endIndex = envelope->objectIndexAtPosition(end, loop::kRelativityFirstReaching);
        const std::shared_ptr<EnvelopePoint> endPoint = envelope->envelopePointAtIndex(endIndex);
        LWDocumentAssert(endPoint && (endPoint->position() == section->endPosition()), "LoopModel");
        if (!endPoint || endPoint->position() != end)
            continue;
        const std::shared_ptr<EnvelopePoint> before
            = endIndex > 0 ? envelope->envelopePointAtIndex(endIndex - 1) : nullptr;
        const std::shared_ptr<EnvelopePoint> after = envelope->envelopePointAtIndex(endIndex + 1);
        // Mirrors the test at the start: here the previous point reveals a doubled spot, and
        // endIndex + 1 puts the twin after the section's own point.
        if (before && after && before->position() != end && before->value() != after->value())
            envelope->insertTemporaryPointAtIndex(endIndex + 1, end, endPoint->value());
    }
}

// ---- repairs after reading

void LoopModel::_addVideoAudioTrack()
{
    // Only the first video section is considered. Any missing link in the chain, or a source
    // without audio, leaves the model as it was.
    const std::shared_ptr<LoopSequence> video = videoSequence();
    const std::shared_ptr<VideoSection> first = video ? video->videoSectionAtIndex(0) : nullptr;
    const std::shared_ptr<VideoSource> source = first ? first->videoSource() : nullptr;
    if (!source || !source->hasAudio())
        return;
    const std::shared_ptr<AudioSource> sound = source->audio();
    if (!sound)
        return;

    // The old row must be fetched before setMovieAudioRow replaces it, or it could no longer be
    // passed to createRow below.
    const std::shared_ptr<LoopRow> kept = movieAudioRow();
    auto placeholder = std::make_shared<AudioTrack>(DocumentLocalizedString(QStringLiteral("Movie Audio")));
    LWDocumentAssert(placeholder, "LoopModel");
    setMovieAudioRow(placeholder);
    if (kept)
        createRow(kept, 0);

    auto audioSection = std::make_shared<AudioSection>(sound, 0.0, 0.0);
    LWDocumentAssert(audioSection, "LoopModel");
    audioSection->makeOneshotWithDuration(sound->lengthInSeconds());
    // For an offline source, the length taken from the sound is overwritten by the duration of the
    // video section.
    if (source->offline())
        audioSection->setDurationSeconds(first->durationSeconds());
    const std::shared_ptr<LoopPattern> main = mainSequence();
    // The row instance is looked up after the row changes above, so index 0 refers to the rows as
    // those changes leave them.
    if (const std::shared_ptr<RowInstance> rowInstance = main ? main->rowInstanceAtIndex(0) : nullptr)
        rowInstance->addObject(audioSection);
}

void LoopModel::_restoreVideoMarkers()
{
    const std::shared_ptr<LoopSequence> video = videoSequence();
    LWDocumentAssert(video, "LoopModel");
    if (!video)
        return;
    // Markers are gathered per section, not per source, so a source used by two sections is handed
    // over twice.
    for (std::uint32_t index = 0, n = video->count(); index < n; ++index) {
        const std::shared_ptr<VideoSection> videoSection = video->videoSectionAtIndex(index);
        LWDocumentAssert(videoSection, "LoopModel");
        if (videoSection)
            m_markers->addMarkersFromVideoSource(videoSection->videoSource().get());
    }
}
