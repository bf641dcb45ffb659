/*
 * Puts a front on a core pattern: ordered row instances with a name, a transpose and a length in
 * beats. The core holds the order and the specified length, while this object retains the row
 * instance fronts and adds the scrollable length, the editor's preview and the first movie. The
 * length comes from a soloed preview, else the end of song, else the contents. Walks through the
 * fronts pass over row instances that have none.
 */
#include "LoopPattern.h"

#include "AudioSection.h"
#include "DocumentRuntime.h"
#include "LoopModel.h"
#include "LoopPatternSelectedAudioSectionsEnumerator.h"
#include "LoopRow.h"
#include "PlaybackServices.h"
#include "RowInstance.h"

#include <PreferenceKeys.h>
#include <Tessakit/DEZedViewModule.h>
#include <ZodiZerivazeriz.h>

#include <algorithm>

namespace
{

loop::CPatternRef newCorePattern(const QString& name)
{
    loop::CPatternRef ref(new loop::CPattern(name.toStdString()));
    LWDocumentAssert(ref, "LoopPattern");
    return ref;
}

} // namespace

LoopPattern::LoopPattern()
    : LoopPattern(QString())
{
}

LoopPattern::LoopPattern(const QString& name)
    : LoopPattern(newCorePattern(name))
{
    // Read for patterns created here, with or without a name; wrapping an existing core pattern
    // does not consult the preference.
    m_scrollableDuration = double(ZodiZerivazeriz::floatForKey(kDefaultPatternDurationKey));
}

LoopPattern::LoopPattern(const loop::CPatternRef& patternRef)
    : m_ref(patternRef)
{
    if (!m_ref)
        CallCore([] { rurize::raiseNullPointer("patternRef"); });
    m_ref->setObjectiveCObject(this);
}

LoopPattern::~LoopPattern()
{
    if (m_ref && m_ref->getObjectiveCObject() == this)
        m_ref->setObjectiveCObject(nullptr);
}

loop::CPattern& LoopPattern::core() const
{
    return *m_ref.get();
}

QString LoopPattern::name() const
{
    return QString::fromStdString(core().name());
}

void LoopPattern::setName(const QString& name)
{
    core().setName(name.toStdString());
}

float LoopPattern::transpose() const
{
    return core().transpose();
}

void LoopPattern::setTranspose(float transpose)
{
    core().setTranspose(transpose);
}

bool LoopPattern::needsUIRefresh() const
{
    return core().needsUIRefresh();
}

void LoopPattern::setNeedsUIRefresh(bool needs)
{
    core().setNeedsUIRefresh(needs);
}

double LoopPattern::duration() const
{
    // Looked up every time: the editor may come and go. Without it a soloed preview has no
    // length.
    const std::shared_ptr<DEZedViewModule> module
        = DEZedViewModule::moduleWithIdentifier(QStringLiteral("MWEModule"));
    const std::shared_ptr<PlaybackServices> services = PlaybackServices::current();
    // While the preview is soloed it replaces the length of whichever pattern is asked, ahead of
    // the end of song. A preview section of length 0.0 does not count, and the pattern's own
    // length applies.
    if (services->soloMWEPreview() && services->previewSectionDuration() != 0.0) {
        if (!module)
            return 0.0;
        const std::optional<DEZedAudioFileSelection> selection = module->audioFileSelection();
        // The selection gives the length when it holds frames and the effect preview is soloed:
        // beats 4 to 12 answer 8. Otherwise the whole preview section counts.
        if (selection && selection->numberOfFrames != 0 && services->soloMWEPreviewEffect())
            return selection->beatRangeEnd - selection->beatRangeStart;
        return module->previewSectionDuration();
    }
    const double specified = core().specifiedDuration();
    return specified != 0.0 ? specified : audibleDuration();
}

void LoopPattern::setDuration(double beats)
{
    // A negative length is stored as 0.0, which removes the end of song.
    beats = std::max(beats, 0.0);
    core().setSpecifiedDuration(beats);
    // The scrollable length grows here and never shrinks: from 64, setting 80 gives 80, and
    // setting 32 afterwards leaves 80.
    if (beats > m_scrollableDuration)
        m_scrollableDuration = beats;
}

bool LoopPattern::hasEndOfSong() const
{
    // Asks for the specified length and not duration(), which is also nonzero for a pattern that
    // merely has contents.
    return core().specifiedDuration() > 0.0;
}

double LoopPattern::audibleDuration() const
{
    double beats = CallCore([&] { return core().audibleDuration(); });
    // A song with a movie lasts at least as long as its first movie.
    const std::shared_ptr<LoopModel> owner = model();
    // Applies to the main sequence of a model that is not an audio editor's, and looks at the
    // object at index 0 alone. With contents up to 40 beats and a first movie of 60, the answer is
    // 60.
    if (owner && !owner->isAudioEditorModel() && owner->mainSequence().get() == this)
        if (const std::shared_ptr<LoopSequence> video = owner->videoSequence())
            if (const SequencedObjectPtr first = video->objectAtIndex(0))
                beats = std::max(beats, first->duration());
    return beats;
}

void LoopPattern::invalidateAudibleDuration()
{
    core().invalidateAudibleDuration();
}

bool LoopPattern::isEmpty() const
{
    return core().isEmpty();
}

std::uint32_t LoopPattern::numberOfRowInstances() const
{
    return core().numberOfRowInstances();
}

std::shared_ptr<RowInstance> LoopPattern::rowInstanceAtIndex(std::uint32_t index) const
{
    const loop::CRowInstanceRef ref = core().rowInstanceAtIndex(index);
    Foundation::Object* front = ref ? ref->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<RowInstance>() : nullptr;
}

std::uint32_t LoopPattern::indexOfRowInstance(const RowInstance* rowInstance) const
{
    // Null answers 0, which is also the first position, so a caller that may hold null has to test
    // it beforehand.
    if (!rowInstance)
        return 0;
    const loop::CRowInstanceRef ref = rowInstance->rowInstanceRef();
    return core().indexOfRowInstance(ref.get());
}

void LoopPattern::appendRowInstance(const std::shared_ptr<RowInstance>& rowInstance)
{
    insertRowInstance(rowInstance, numberOfRowInstances());
}

void LoopPattern::insertRowInstance(const std::shared_ptr<RowInstance>& rowInstance, std::uint32_t index)
{
    if (!rowInstance)
        CallCore([] { rurize::raiseNullPointer("rowInstance"); });
    CallCore([&] { core().insertRowInstance(rowInstance->rowInstanceRef(), index); });
    m_rowInstances.push_back(rowInstance);
}

void LoopPattern::removeRowInstanceAtIndex(std::uint32_t index)
{
    // Fetched before the removal, since afterwards the index no longer names this row instance.
    // Nothing is removed when the index leads to no front.
    const std::shared_ptr<RowInstance> rowInstance = rowInstanceAtIndex(index);
    if (!rowInstance)
        return;
    CallCore([&] { core().removeRowInstanceAtIndex(index); });
    std::erase(m_rowInstances, rowInstance);
}

std::uint32_t LoopPattern::removeRowInstance(const RowInstance* rowInstance)
{
    if (!rowInstance)
        CallCore([] { rurize::raiseNullPointer("rowInstance"); });
    const loop::CRowInstanceRef ref = rowInstance->rowInstanceRef();
    const std::uint32_t index = CallCore([&] { return core().removeRowInstance(ref.get()); });
    // The vector may hold the last reference to the front, so the caller's pointer can dangle once
    // this is done.
    std::erase_if(m_rowInstances, [rowInstance](const auto& held) { return held.get() == rowInstance; });
    return index;
}

std::vector<std::shared_ptr<RowInstance>> LoopPattern::selectedRowInstances() const
{
    std::vector<std::shared_ptr<RowInstance>> selected;
    for (std::uint32_t index = 0; index < numberOfRowInstances(); ++index) {
        std::shared_ptr<RowInstance> rowInstance = rowInstanceAtIndex(index);
        if (!rowInstance)
            continue;
        const std::shared_ptr<LoopRow> row = rowInstance->row();
        // The selection that counts here is the row's, whether or not any of its sections are
        // selected.
        if (row && row->selected())
            selected.push_back(std::move(rowInstance));
    }
    return selected;
}

void LoopPattern::selectAllSections()
{
    CallCore([&] {
        // Works on the core objects directly, so row instances without a front are selected too.
        for (std::uint32_t index = 0; index < core().numberOfRowInstances(); ++index)
            core().rowInstanceAtIndex(index)->selectAllObjects();
    });
}

void LoopPattern::deselectAllSections()
{
    CallCore([&] {
        for (std::uint32_t index = 0; index < core().numberOfRowInstances(); ++index)
            core().rowInstanceAtIndex(index)->deselectAllObjects();
    });
}

std::shared_ptr<AudioSection> LoopPattern::firstSelectedSection() const
{
    for (std::uint32_t index = 0; index < numberOfRowInstances(); ++index) {
        const std::shared_ptr<RowInstance> rowInstance = rowInstanceAtIndex(index);
        if (!rowInstance)
            continue;
        const std::uint32_t first
            = CallCore([&] { return rowInstance->rowInstanceRef()->firstSelectedObjectIndex(); });
        // An index at or past the count means that nothing is selected in this row instance. The
        // first row instance with a selection wins, even if a later one holds a section that
        // starts earlier.
        if (first < rowInstance->rowInstanceRef()->count())
            return rowInstance->audioSectionAtIndex(first);
    }
    return nullptr;
}

std::shared_ptr<LoopPatternSelectedAudioSectionsEnumerator> LoopPattern::selectedSectionsEnumerator()
{
    return std::make_shared<LoopPatternSelectedAudioSectionsEnumerator>(sharedAs<LoopPattern>());
}

void LoopPattern::performOnSelectedObjects(
    const std::function<void(const std::shared_ptr<AudioSection>&)>& action)
{
    const std::shared_ptr<LoopPatternSelectedAudioSectionsEnumerator> selection
        = selectedSectionsEnumerator();
    // The unchecked cast relies on the enumerator handing out audio sections and nothing else;
    // null ends the loop.
    while (const std::shared_ptr<Foundation::Object> object = selection->nextObject())
        action(std::static_pointer_cast<AudioSection>(object));
}

void LoopPattern::refreshAudioSectionsForDecompressedAudioSource(AudioSource* audioSource)
{
    LWDocumentAssert(audioSource, "LoopPattern");
    if (!audioSource)
        return;
    for (std::uint32_t index = 0; index < numberOfRowInstances(); ++index) {
        const std::shared_ptr<RowInstance> rowInstance = rowInstanceAtIndex(index);
        if (!rowInstance)
            continue;
        for (std::uint32_t at = 0; at < rowInstance->count(); ++at)
            if (const std::shared_ptr<AudioSection> section = rowInstance->audioSectionAtIndex(at))
                if (section->audioSource() == audioSource)
                    section->resetPlaybackContext();
    }
}

bool LoopPattern::didRenameAudioSource(AudioSource* source)
{
    bool anyPlaysIt = false;
    // The call stands left of the || so that each row instance hears of the rename; with the
    // operands swapped, the first hit would short-circuit the rest.
    for (std::uint32_t index = 0; index < numberOfRowInstances(); ++index)
        if (const std::shared_ptr<RowInstance> rowInstance = rowInstanceAtIndex(index))
            anyPlaysIt = rowInstance->didRenameAudioSource(source) || anyPlaysIt;
    return anyPlaysIt;
}

std::shared_ptr<LoopModel> LoopPattern::model() const
{
    loop::CLoopModel* model = core().model();
    Foundation::Object* front = model ? model->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<LoopModel>() : nullptr;
}

void LoopPattern::setModel(LoopModel* model)
{
    core().setModel(model ? model->modelRef() : loop::CLoopModelRef());
}

std::shared_ptr<LoopPattern> LoopPattern::copy() const
{
    const auto copy = std::make_shared<LoopPattern>(name());
    copy->setModel(model().get());
    // Set just when there is an end of song, since duration() would otherwise turn the length of
    // the contents into a fixed one. The scrollable length is not copied; it starts from the
    // preference and grows if this length is beyond it.
    if (hasEndOfSong())
        copy->setDuration(duration());
    copy->setTranspose(transpose());
    for (std::uint32_t index = 0; index < numberOfRowInstances(); ++index) {
        const std::shared_ptr<RowInstance> original = rowInstanceAtIndex(index);
        const auto rowCopy = original ? std::dynamic_pointer_cast<RowInstance>(original->copy()) : nullptr;
        LWDocumentAssert(rowCopy, "LoopPattern");
        // A row instance that cannot be copied is left out, so the copy can hold fewer of them and
        // later ones move up.
        if (!rowCopy)
            continue;
        copy->appendRowInstance(rowCopy);
    }
    return copy;
}

QString LoopPattern::description() const
{
    return name();
}
