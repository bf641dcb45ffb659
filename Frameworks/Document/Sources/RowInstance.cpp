/*
 * Forwards each query to the core row instance through CallCore and turns core pointers back into
 * front objects. The sections themselves are kept by the sequence base class and reached by index.
 * The rename handling is the one larger piece of logic: it walks the sections, converts those
 * whose mode no longer fits their source, and then has the core recount its long one-shots.
 */
#include "RowInstance.h"

#include "AudioSection.h"
#include "AudioSource.h"
#include "DocumentRuntime.h"
#include "LoopModel.h"
#include "LoopRow.h"

namespace
{

} // namespace

RowInstance::RowInstance()
    : RowInstance(loop::CRowInstanceRef(new loop::CRowInstance()))
{
}

RowInstance::RowInstance(const loop::CRowInstanceRef& rowInstanceRef)
    : LoopSequence(loop::CSequenceRef(rowInstanceRef))
{
    LWDocumentAssert(rowInstanceRef, "RowInstance");
}

RowInstance::~RowInstance() = default;

loop::CRowInstanceRef RowInstance::rowInstanceRef() const
{
    return loop::CRowInstanceRef(sequenceRef());
}

loop::CRowInstance& RowInstance::core() const
{
    loop::CRowInstanceRef ref(sequenceRef());
    return *ref.get();
}

std::shared_ptr<LoopRow> RowInstance::row() const
{
    // Null comes back both when no row is linked and when the core row has no front object.
    loop::CRow* row = CallCore([&] { return core().row(); });
    Foundation::Object* front = row ? row->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<LoopRow>() : nullptr;
}

void RowInstance::setRow(LoopRow* row)
{
    CallCore([&] { core().setRow(row ? row->rowRef().get() : nullptr); });
    if (row) {
        // The check runs after the link is made and passes while no model is set, so set the model
        // first if the row is to be compared with it.
        const std::shared_ptr<LoopModel> own = model();
        LWDocumentAssert(own == nullptr || own == row->model(), "RowInstance");
    }
}

std::shared_ptr<AudioSection> RowInstance::audioSectionAtIndex(std::uint32_t index) const
{
    return std::dynamic_pointer_cast<AudioSection>(objectAtIndex(index));
}

bool RowInstance::hasLongOneShots() const
{
    return CallCore([&] { return core().numberOfLongOneShots() != 0; });
}

bool RowInstance::automaticallyCrossfades() const
{
    return CallCore([&] { return core().automaticallyCrossfades(); });
}

void RowInstance::setAutomaticallyCrossfades(bool automatically)
{
    CallCore([&] { core().setAutomaticallyCrossfades(automatically); });
}

bool RowInstance::needToRegenerateFades() const
{
    return CallCore([&] { return core().needToRegenerateFades(); });
}

bool RowInstance::didRenameAudioSource(AudioSource* source)
{
    bool playsSource = false;
    const std::shared_ptr<LoopModel> owningModel = model();
    for (std::uint32_t index = 0, n = count(); index < n; ++index) {
        const std::shared_ptr<AudioSection> section = audioSectionAtIndex(index);
        // A null source matches no section, so the result is then false, though the recount below
        // still runs.
        if (!section || !source || section->audioSource() != source)
            continue;
        playsSource = true;
        // Read again for each section, since makeLoopable below acts on the source that the
        // sections share.
        const std::uint8_t type = source->sourceType();
        if (type == loop::IAudioSource::kSourceTypeOneShot
            && section->mode() == loop::CAudioSection::kModeLoop) {
            // The looped section stays a loop if the source can be made loopable; otherwise the
            // section becomes a one-shot.
            if (source->canBeMadeLoopable() && source->makeLoopable()) {
                // The length in beats is read before the mode changes and written back after, so
                // the section keeps its place on the timeline.
                const double beats = section->duration();
                section->setMode(loop::CAudioSection::kModeLoop);
                section->setDuration(beats);
                // With an 8-beat source an offset of 11 goes back to 0, while one of exactly 8 is
                // kept.
                if (section->offset() > source->lengthInBeats())
                    section->setOffset(0.0);
            } else {
                const double beats = section->duration();
                // One-shots are measured in seconds: at 120 bpm, 4 beats become 2 seconds. Without
                // a model there is no tempo to convert with, and 0 is passed.
                section->makeOneshotWithDuration(owningModel ? owningModel->beatsToSeconds(beats) : 0.0);
                section->setSpeedMultiplier(1.0f);
                section->setTranspose(0.0f);
                section->setOffsetSeconds(0.0);
            }
        } else if (type == loop::IAudioSource::kSourceTypeLoop
            && section->mode() != loop::CAudioSection::kModeLoop) {
            const double beats = section->duration();
            section->setMode(loop::CAudioSection::kModeLoop);
            section->setDuration(beats);
            section->setOffset(0.0);
        }
    }
    // Counted again from the sections: a count kept by adding never comes down.
    CallCore([&] { core().recountLongOneShots(); });
    return playsSource;
}

std::shared_ptr<LoopSequence> RowInstance::newEmptySequence() const
{
    auto copy = std::make_shared<RowInstance>();
    CallCore([&] {
        // Set core to core, past the front's setRow and its model check. The last-played fields of
        // the copy keep their defaults.
        copy->core().setRow(core().row());
        copy->core().setPattern(core().pattern(), nullptr);
    });
    return copy;
}

QString RowInstance::description() const
{
    const std::shared_ptr<LoopRow> owningRow = row();
    const bool hasPattern = CallCore([&] { return core().pattern() != nullptr; });
    QString text = QStringLiteral("row=%1 pattern=%2 #sections=%3, #selected=%4")
                       .arg(owningRow ? owningRow->name() : QStringLiteral("nil"))
                       .arg(hasPattern ? QStringLiteral("pattern") : QStringLiteral("nil"))
                       .arg(count())
                       .arg(numberOfSelectedObjects());
    for (std::uint32_t index = 0, n = count(); index < n; ++index) {
        const SequencedObjectPtr object = objectAtIndex(index);
        text += QStringLiteral("\n\t%1: ").arg(index)
            + (object ? object->description() : QStringLiteral("(null)"));
    }
    return text;
}
