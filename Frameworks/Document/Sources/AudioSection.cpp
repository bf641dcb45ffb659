/*
 * Puts an object with shared ownership, undo and notifications in front of a core audio section,
 * which holds the timing, fades, channels and source. Most getters and setters only pass through
 * CallCore to that core object, while the name, colour, flags and conform ID are kept on this
 * side. The constructors all end in the one that takes a core reference, which applies the
 * preferred fade curve, takes hold of the source and starts listening for source changes. A change
 * of source goes to the core first and then to holdSource, so that both sides agree. Renaming and
 * channel changes reach the document through row and model, and a section that is in no row skips
 * the undo and transport steps.
 */
#include "AudioSection.h"

#include "AudioSource.h"
#include "CRowInstance.h"
#include "CStringBridge.h"
#include "DocumentRuntime.h"
#include "LoopModel.h"
#include "LoopModelDocument.h"
#include "LoopRow.h"
#include "LoopSequence.h"
#include "PreferenceKeys.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/Bundle.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UndoManager.h>

#include <algorithm>

// Posted by _setName with the section's model as object, which is null while the section is in no
// row.
const QString DidChangeAudioSectionsNotification = QStringLiteral("Did Change Audio Sections");
// Posted by setPlaybackChannels with the section itself as object. setPlaybackChannelMap does not
// post it.
const QString DidSetAudioSectionPlaybackChannelsNotification
    = QStringLiteral("Did Set Audio Section Playback Channels");

namespace
{

// Posted by the media registry and the format code with the changed source as object.
const QString kSourceChangeNotifications[] = {
    QStringLiteral("Did Rename Media Source"),
    QStringLiteral("Did Reconnect Media Source"),
    QStringLiteral("ZOV Did Change Audio Format"),
};

// A null source becomes an empty core reference, which is how setAudioSource takes the source away
// from a section.
loop::IAudioSourceRef coreOf(const std::shared_ptr<AudioSource>& source)
{
    return source ? source->sourceRef() : loop::IAudioSourceRef();
}

} // namespace

// Starts without a source. The setters fill it in afterwards, as initWithCoder does.
AudioSection::AudioSection()
    : AudioSection(loop::CAudioSectionRef(new loop::CAudioSection()))
{
    m_color = 0;
}

// Lengths below the core's minimum are raised to it, so a request for 0 beats gives the shortest
// allowed section. The source must not be null. The assertion can come after the core object is
// built because coreOf accepts null.
AudioSection::AudioSection(
    const std::shared_ptr<AudioSource>& source, double positionInBeats, double durationInBeats)
    : AudioSection(loop::CAudioSectionRef(new loop::CAudioSection(coreOf(source), positionInBeats,
        std::max(durationInBeats, loop::CAudioSection::kMinimumDuration),
        loop::CAudioSection::kDefaultMaxPlaybackChannels)))
{
    LWDocumentAssert(source, "AudioSection");
    // The delegated constructor may already hold this source through its front object. Holding the
    // same one again changes nothing.
    holdSource(source);
}

// Wraps an existing core section, new or copied. Every other constructor ends here, so the
// observers are added exactly once for each object.
AudioSection::AudioSection(const loop::CAudioSectionRef& sectionRef)
    : SequencedObject(loop::CSequencedObjectRef(sectionRef))
{
    const auto curve = std::int32_t(ZodiZerivazeriz::intForKey(kDefaultFadeCurveKey));
    // This overwrites the curves the core section came with. A caller that wraps a section with
    // curves of its own must set them again, as copy() does.
    CallCore([&] {
        core().setFadeInCurveType(curve);
        core().setFadeOutCurveType(curve);
    });
    // A core source without a front object is left unheld on this side.
    if (loop::IAudioSourceRef source = CallCore([&] { return core().source(); }))
        if (Foundation::Object* front = source->getObjectiveCObject())
            holdSource(front->sharedAs<AudioSource>());
    observeSourceChanges();
}

// The notification handlers capture this, so they must be gone before the object is. The source's
// back pointer is cleared only if it still names this section, since another section may have
// taken it over.
AudioSection::~AudioSection()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_sourceHold && m_sourceHold->sourceClip() == this)
        m_sourceHold->setSourceClip(nullptr);
}

// The local reference only converts the type and ends with the call. The returned reference stays
// valid because the section itself keeps the core object alive.
loop::CAudioSection& AudioSection::core() const
{
    loop::CAudioSectionRef ref(objectRef());
    return *ref.get();
}

loop::CAudioSectionRef AudioSection::sectionRef() const
{
    return loop::CAudioSectionRef(objectRef());
}

// The observers name no particular object, so every section hears about every changed source.
// updatePlaybackChannels then drops the ones that are not its own.
void AudioSection::observeSourceChanges()
{
    for (const QString& name : kSourceChangeNotifications)
        Foundation::NotificationCenter::defaultCenter().addObserver(
            this, name, nullptr, [this](const Foundation::Notification& notification) {
                // A loop document edits one file: its source is the one that changed. Only a
                // sender posted as an object can be asked; the rest are compared by identity.
                const void* changed = notification.object();
                // A loop document posts itself as the sender rather than its source, so the source
                // has to be looked up before the comparison.
                if (const auto document = notification.sender<LoopModelDocument>();
                    document && document->kind() == LoopModelDocument::Kind::Loop)
                    changed = document->audioSource().get();
                updatePlaybackChannels(changed);
            });
}

// The changed object arrives as a bare address. An object's Foundation::Object base may lie at
// another address than the AudioSource itself, for instance 0x1010 against 0x1000, so either
// address counts as a match.
void AudioSection::updatePlaybackChannels(const void* changedObject)
{
    AudioSource* source = audioSource();
    if (!source
        || (changedObject != static_cast<const void*>(source)
            && changedObject != static_cast<const void*>(static_cast<const Foundation::Object*>(source))))
        return;
    // The channels are read and set again unchanged, which makes the core apply them to the source
    // as it is now. The starting values of -1 are the pair that resetPlaybackChannels uses.
    CallCore([&] {
        std::int32_t count = -1, first = -1;
        core().getPlaybackChannels(count, first);
        core().setPlaybackChannels(count, first);
    });
}

// Lets go of the old source, first clearing its back pointer if that names this section. For the
// same source the pointer is left alone. The new source's back pointer is not set here.
void AudioSection::holdSource(const std::shared_ptr<AudioSource>& source)
{
    if (m_sourceHold && m_sourceHold != source && m_sourceHold->sourceClip() == this)
        m_sourceHold->setSourceClip(nullptr);
    m_sourceHold = source;
}

// Asks the core rather than m_sourceHold, so the answer is the source the core really uses. The
// pointer carries no ownership: do not keep it past a change of source.
AudioSource* AudioSection::audioSource() const
{
    const loop::IAudioSourceRef source = CallCore([&] { return core().source(); });
    return source ? dynamic_cast<AudioSource*>(source->getObjectiveCObject()) : nullptr;
}

void AudioSection::setAudioSource(
    const std::shared_ptr<AudioSource>& source, std::int32_t maxPlaybackChannels)
{
    // The core switches first, so the old source is still held on this side until the core has let
    // it go.
    CallCore([&] { core().setSource(coreOf(source), maxPlaybackChannels); });
    holdSource(source);
}

void AudioSection::setAudioSource(const std::shared_ptr<AudioSource>& source)
{
    setAudioSource(source, loop::CAudioSection::kDefaultMaxPlaybackChannels);
}

// Passes -1 as the limit and then resets the channels. The reset goes through setPlaybackChannels,
// so a playing document is stopped and started again and the notification is posted.
void AudioSection::setAudioSourceWithNoPlaybackChannelLimit(const std::shared_ptr<AudioSource>& source)
{
    setAudioSource(source, -1);
    resetPlaybackChannels();
}

bool AudioSection::readAsSeparateTracks() const
{
    return CallCore([&] {
        const loop::IAudioSourceRef source = core().source();
        return source && source->readAsSeparateTracks();
    });
}

std::int32_t AudioSection::numberOfTakes() const
{
    return CallCore([&] {
        const loop::IAudioSourceRef source = core().source();
        return source ? source->numberOfTakes() : 0;
    });
}

// --- naming ---

QString AudioSection::name() const
{
    // A name given to the section wins. Without one the source's file name shows, and without a
    // source the result is a null string.
    if (m_name)
        return *m_name;
    AudioSource* source = audioSource();
    return source ? source->fileString(false) : QString();
}

// Ignores a name given to the section, so the file can still be seen after a rename.
QString AudioSection::toolTip() const
{
    AudioSource* source = audioSource();
    return source ? source->fileString(false) : QString();
}

// Sets the name without undo, for loading and for setName. The notification is posted even when
// the name did not change.
void AudioSection::_setName(const QString& name)
{
    // An empty name means no name of its own, so unset and empty compare as equal and empty is
    // stored as unset.
    if (name != m_name.value_or(QString()))
        m_name = name.isEmpty() ? std::nullopt : std::optional(name);
    // A name equal to the source's file name is not stored. If the file string is "Kick", naming
    // the section "Kick" leaves m_name unset, and the shown name follows the file if that is
    // renamed later.
    if (AudioSource* source = audioSource(); source && m_name && *m_name == source->fileString(false))
        m_name.reset();
    const std::shared_ptr<LoopModel> owningModel = model();
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        DidChangeAudioSectionsNotification, owningModel.get());
}

// Renames with undo when the section belongs to a document, and without it otherwise.
void AudioSection::setName(const QString& name)
{
    const std::shared_ptr<LoopModel> owningModel = model();
    LoopModelDocument* document = owningModel ? owningModel->document() : nullptr;
    Foundation::UndoManager* undo = document ? document->undoManager() : nullptr;
    if (undo) {
        // The undo step holds the section weakly, so the undo stack does not keep a removed
        // section alive. The old name is captured before _setName replaces it. Going from unnamed
        // to "Bass" records an empty string, and undoing calls setName with it, which clears the
        // name and registers the redo.
        const std::weak_ptr<AudioSection> self = sharedAs<AudioSection>();
        undo->registerUndoWithTarget(this, [self, previous = m_name.value_or(QString())] {
            if (const auto section = self.lock())
                section->setName(previous);
        });
    }
    _setName(name);
    if (undo)
        undo->setActionName(
            Foundation::Bundle::mainBundle()->localizedStringForKey(QStringLiteral("Rename Audio Clip")));
}

// --- time, offset and mode ---

double AudioSection::offset() const
{
    return CallCore([&] { return core().offset(); });
}

void AudioSection::setOffset(double offsetInBeats)
{
    CallCore([&] { core().setOffset(offsetInBeats); });
}

void AudioSection::setOffsetAllowingNegativeOffset(double offsetInBeats)
{
    CallCore([&] { core().setOffsetAllowingNegativeOffset(offsetInBeats); });
}

double AudioSection::offsetSeconds() const
{
    return CallCore([&] { return core().offsetSeconds(); });
}

void AudioSection::setOffsetSeconds(double seconds)
{
    CallCore([&] { core().setOffsetSeconds(seconds); });
}

double AudioSection::durationSeconds() const
{
    return CallCore([&] { return core().durationSeconds(); });
}

void AudioSection::setDurationSeconds(double seconds)
{
    CallCore([&] { core().setDurationSeconds(seconds); });
}

void AudioSection::setOffset(double offsetInBeats, LoopModel* model)
{
    // With a null model the core gets a null pointer and has to do without one.
    CallCore([&] { core().setOffset(offsetInBeats, model ? model->modelRef().get() : nullptr); });
}

void AudioSection::setDuration(double durationInBeats, LoopModel* model)
{
    CallCore([&] {
        // The same lower bound as in the constructor, so neither path passes the core a shorter
        // length.
        core().setDuration(std::max(durationInBeats, loop::CAudioSection::kMinimumDuration),
            model ? model->modelRef().get() : nullptr);
    });
}

std::uint8_t AudioSection::mode() const
{
    return CallCore([&] { return core().mode(); });
}

void AudioSection::setMode(std::uint8_t mode)
{
    CallCore([&] { core().setMode(mode); });
}

void AudioSection::makeOneshotWithDuration(double seconds)
{
    CallCore([&] { core().makeOneShot(seconds); });
}

std::int32_t AudioSection::currentTake() const
{
    return CallCore([&] { return core().currentTake(); });
}

void AudioSection::setCurrentTake(std::int32_t take)
{
    CallCore([&] { core().setCurrentTake(take); });
}

float AudioSection::speedMultiplier() const
{
    // The neutral speed is 1, so CallCore is given 1.0f to fall back on instead of zero.
    return CallCore([&] { return core().speedMultiplier(); }, 1.0f);
}

void AudioSection::setSpeedMultiplier(float multiplier)
{
    CallCore([&] { core().setSpeedMultiplier(multiplier); });
}

float AudioSection::transpose() const
{
    return CallCore([&] { return core().transpose(); });
}

void AudioSection::setTranspose(float semitones)
{
    CallCore([&] { core().setTranspose(semitones); });
}

float AudioSection::pitchAt(double positionInBeats, std::int32_t globalKey) const
{
    return CallCore([&] { return core().pitchAt(positionInBeats, globalKey); });
}

// --- fades ---

double AudioSection::fadeIn() const
{
    return CallCore([&] { return core().fadeIn(); });
}
void AudioSection::setFadeIn(double beats)
{
    CallCore([&] { core().setFadeIn(beats); });
}
double AudioSection::fadeOut() const
{
    return CallCore([&] { return core().fadeOut(); });
}
void AudioSection::setFadeOut(double beats)
{
    CallCore([&] { core().setFadeOut(beats); });
}
bool AudioSection::hasCustomFadeIn() const
{
    return CallCore([&] { return core().hasCustomFadeIn(); });
}
void AudioSection::setHasCustomFadeIn(bool custom)
{
    CallCore([&] { core().setHasCustomFadeIn(custom); });
}
bool AudioSection::hasCustomFadeOut() const
{
    return CallCore([&] { return core().hasCustomFadeOut(); });
}
void AudioSection::setHasCustomFadeOut(bool custom)
{
    CallCore([&] { core().setHasCustomFadeOut(custom); });
}
std::int32_t AudioSection::fadeInCurveType() const
{
    return CallCore([&] { return core().fadeInCurveType(); });
}
void AudioSection::setFadeInCurveType(std::int32_t type)
{
    CallCore([&] { core().setFadeInCurveType(type); });
}
std::int32_t AudioSection::fadeOutCurveType() const
{
    return CallCore([&] { return core().fadeOutCurveType(); });
}
void AudioSection::setFadeOutCurveType(std::int32_t type)
{
    CallCore([&] { core().setFadeOutCurveType(type); });
}

// --- selection ---

BeatRange AudioSection::selectedRange() const
{
    // The core returns a start and an end in beats.
    const auto [start, end] = CallCore([&] { return core().selectedRange(); });
    return BeatRange { start, end };
}

void AudioSection::setSelectedRange(const BeatRange& range)
{
    CallCore([&] { core().setSelectedRange(range.start, range.end); });
}

FrameRange AudioSection::selectedFrameRange() const
{
    // Here the second number is a count, not an end: frames 100 up to 150 come as 100 and 50.
    const auto [start, count] = CallCore([&] { return core().selectedFrameRange(); });
    return FrameRange { start, count };
}

// --- playback channels ---

void AudioSection::setPlaybackChannels(std::int32_t count, std::int32_t firstChannel)
{
    const std::shared_ptr<LoopModel> owningModel = model();
    LoopModelDocument* document = owningModel ? owningModel->document() : nullptr;
    // The transport is stopped around the change, so the channels are not switched under running
    // playback. It is started again only if it was running before, and after the observers have
    // been told.
    const bool wasPlaying = document && document->isPlaying();
    if (wasPlaying)
        document->stopTransport(nullptr);
    CallCore([&] { core().setPlaybackChannels(count, firstChannel); });
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        DidSetAudioSectionPlaybackChannelsNotification, this);
    if (wasPlaying)
        document->startTransport(nullptr);
}

bool AudioSection::getPlaybackChannels(std::int32_t& count, std::int32_t& firstChannel) const
{
    return CallCore([&] { return core().getPlaybackChannels(count, firstChannel); });
}

// The pair -1, -1 stands for no chosen range, so all channels play. setPlaybackChannelMap passes
// the same pair for an empty map.
void AudioSection::resetPlaybackChannels()
{
    setPlaybackChannels(-1, -1);
}

// Only the size and the first entry are used, because the core keeps a run of consecutive
// channels. A map of 3, 4, 5 becomes count 3 from channel 3. Unlike setPlaybackChannels this
// neither touches the transport nor posts a notification, which suits a section still being
// decoded.
void AudioSection::setPlaybackChannelMap(const std::optional<std::vector<std::int32_t>>& map)
{
    // An empty map (only a damaged archive holds one) plays all channels.
    const bool window = map && !map->empty();
    const auto count = window ? std::int32_t(std::min<std::size_t>(map->size(), INT32_MAX)) : -1;
    const std::int32_t first = window ? map->front() : -1;
    CallCore([&] { core().setPlaybackChannels(count, first); });
}

// Rebuilds the list from count and first channel: count 3 from channel 3 gives 3, 4, 5. No value
// comes back when the core reports no range.
std::optional<std::vector<std::int32_t>> AudioSection::playbackChannelMap() const
{
    std::int32_t count = -1, first = -1;
    if (!getPlaybackChannels(count, first))
        return std::nullopt;
    // The clamp comes before the cast, since a count of -1 would otherwise turn into an enormous
    // size.
    std::vector<std::int32_t> map(std::size_t(std::max(count, 0)));
    for (std::size_t index = 0; index < map.size(); ++index)
        map[index] = first + std::int32_t(index);
    return map;
}

void AudioSection::resetPlaybackContext()
{
    CallCore([&] { core().resetPlaybackContext(); });
}

void AudioSection::prefetchFrom(std::int64_t startFrame, std::int64_t frameCount)
{
    // Passes 0 where the overload below passes a deadline worked out from its expiration time.
    CallCore([&] { core().prefetch(startFrame, frameCount, 0); });
}

void AudioSection::prefetchFrom(std::int64_t startFrame, std::int64_t frameCount, double expirationSeconds)
{
    CallCore(
        [&] { core().prefetch(startFrame, frameCount, AudioSource::prefetchDeadline(expirationSeconds)); });
}

// --- identity ---

QString AudioSection::uuidString() const
{
    return CallCore([&] { return NSStringFromCStringRef(core().uuid()->getString()); });
}

void AudioSection::setUUIDWithString(const QString& text)
{
    CallCore([&] { core().setUUID(rurize::CUUIDRef(new rurize::CUUID(DocumentCoreString(text)))); });
}

CFTypeRef AudioSection::itemHistory() const
{
    return CallCore([&] { return core().itemHistory(); });
}

void AudioSection::setItemHistory(CFTypeRef history)
{
    CallCore([&] { core().setItemHistory(history); });
}

void AudioSection::assignNewUUID()
{
    CallCore([&] { core().assignNewUUID(); });
    // The conform ID belongs to the old identity and goes with it. copy(), in contrast, carries it
    // over.
    m_conformID = 0;
}

// --- place in the document ---

std::shared_ptr<LoopRow> AudioSection::loopRow() const
{
    // Each link may be missing: a section in no row, or a core row without a front object, gives
    // null.
    const loop::CRowInstance* rows = CallCore([&] { return core().rowInstance(); });
    loop::CRow* row = rows ? rows->row() : nullptr;
    Foundation::Object* front = row ? row->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<LoopRow>() : nullptr;
}

// Found through the row, so it is null until the section is placed in one. Callers must test it.
std::shared_ptr<LoopModel> AudioSection::model() const
{
    const std::shared_ptr<LoopRow> row = loopRow();
    return row ? row->model() : nullptr;
}

bool AudioSection::clipOrTrackIsLocked() const
{
    // The section's own lock answers without a row lookup. A section in no row counts only this
    // lock.
    if (m_locked)
        return true;
    const std::shared_ptr<LoopRow> row = loopRow();
    return row && row->isLocked();
}

void AudioSection::setAnimationValue(float value) noexcept
{
    // Values outside the range are pinned to its ends: 1.5 becomes 1 and -0.2 becomes 0.
    m_animationValue = std::clamp(value, 0.0f, 1.0f);
}

// The core section is duplicated by its copy constructor, and wrapping the duplicate takes hold of
// the source and adds its own observers. The fields kept on this side are then carried over one by
// one, so a new field has to be added here to be copied.
std::shared_ptr<SequencedObject> AudioSection::copy() const
{
    const loop::CAudioSectionRef copied
        = CallCore([&] { return loop::CAudioSectionRef(new loop::CAudioSection(core())); });
    LWDocumentAssert(copied, "AudioSection");
    auto section = std::make_shared<AudioSection>(copied);
    section->m_conformID = m_conformID;
    // Needed because the wrapping constructor has just replaced the copied curves with the
    // preferred one.
    section->setFadeInCurveType(fadeInCurveType());
    section->setFadeOutCurveType(fadeOutCurveType());
    section->m_enabled = m_enabled;
    section->m_locked = m_locked;
    section->m_color = m_color;
    section->m_selectedWhenDropped = m_selectedWhenDropped;
    section->m_name = m_name;
    return section;
}

QString AudioSection::description() const
{
    const bool owned = model() != nullptr;
    QString text = QString::asprintf("<%p> pos=%.2f, ", static_cast<const void*>(this), position());
    // Length and offset in beats are printed only when the section has a model, otherwise they are
    // given as unknown.
    if (owned)
        text += QString::asprintf("dur=%.2f, offset=%.2f, ", duration(), offset());
    else
        text += QStringLiteral("dur=unknown, offset=unknown, ");
    const std::shared_ptr<LoopSequence> owning = owner();
    // The name is joined on between two formatted pieces instead of passing through the format, so
    // a percent sign in it stays plain text.
    text += QString::asprintf(
                "fadein=%.2f, fadeOut=%.2f, selected=%d, name=", fadeIn(), fadeOut(), int(selected()))
        + name() + QString::asprintf(", owner=<%p>", static_cast<const void*>(owning.get()));
    // A one-shot also shows its length in seconds, with or without a model.
    if (mode() == loop::CAudioSection::kModeOneShot)
        text += QString::asprintf(" OneShot secs=%f", durationSeconds());
    return text;
}
