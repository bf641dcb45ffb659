/*
 * Selects and deselects the audio sections of a pattern by setting flags on the sections
 * themselves, one row instance after another. Queries such as isEmpty and computeSelectionRange
 * walk the same rows and read the flags back, so they also see changes made elsewhere.
 * extendToSection first measures a box in rows and beats, then clears the rows and selects again
 * what fits in the box; toggleSelectionInRange instead flips just what a changed range gained or
 * lost. Menu and toolbar validation rest on isEmpty.
 */
#include "BasicAudioSectionSelection.h"

#include "BasicTimelineAssert.h"

#include <AudioSection.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <RowInstance.h>
#include <SequencedObject.h>

#include <algorithm>

namespace
{
bool require(bool satisfied, const char* expression, int line)
{
    return timelineRequire(satisfied, expression, line, "BasicAudioSectionSelection");
}

// First index of a row instance whose section still reaches beats.
constexpr std::uint8_t kFirstReaching = 2;
} // namespace

// The base class is built before the body runs, so a null pattern has to be handled in the
// initializer as well as checked below. The pattern is held as a plain pointer and must outlive
// the selection.
BasicAudioSectionSelection::BasicAudioSectionSelection(LoopPattern* pattern)
    : BasicLoopSelection(
        pattern && pattern->model() ? pattern->model().get() : nullptr, kBasicAudioSectionSelection)
    , m_pattern(pattern)
{
    require(pattern != nullptr, "pattern", __LINE__);
}

BasicAudioSectionSelection::BasicAudioSectionSelection(LoopPattern* pattern, AudioSection* section)
    : BasicAudioSectionSelection(pattern)
{
    // includeSection refuses a section whose flag is already set, so the section passed here is
    // expected to be unselected.
    if (require(section != nullptr, "section", __LINE__))
        includeSection(section);
}

void BasicAudioSectionSelection::deselectAll()
{
    // A null pattern counts as zero rows, which turns the loop into a no-op.
    const std::uint32_t count = m_pattern ? m_pattern->numberOfRowInstances() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto rowInstance = m_pattern->rowInstanceAtIndex(i);
        if (require(rowInstance != nullptr, "rowInstance", __LINE__)
            && rowInstance->numberOfSelectedObjects() > 0)
            rowInstance->deselectAllObjects();
    }
}

void BasicAudioSectionSelection::selectAll()
{
    if (m_pattern)
        m_pattern->selectAllSections();
}

void BasicAudioSectionSelection::includeSection(AudioSection* section)
{
    // The null check must stand first: the short circuit keeps selected() from being called on a
    // null section.
    if (require(section != nullptr, "section", __LINE__)
        && require(!section->selected(), "![section selected]", __LINE__))
        section->setSelected(true);
}

void BasicAudioSectionSelection::excludeSection(AudioSection* section)
{
    if (require(section != nullptr, "section", __LINE__)
        && require(section->selected(), "[section selected]", __LINE__))
        section->setSelected(false);
}

bool BasicAudioSectionSelection::appliesToSection(const AudioSection* section) const
{
    return require(section != nullptr, "section", __LINE__) && section->selected();
}

bool BasicAudioSectionSelection::isEmpty() const
{
    const std::uint32_t count = m_pattern ? m_pattern->numberOfRowInstances() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto rowInstance = m_pattern->rowInstanceAtIndex(i);
        if (require(rowInstance != nullptr, "rowInstance", __LINE__)
            && rowInstance->numberOfSelectedObjects() > 0)
            return false;
    }
    return true;
}

SelectionRange BasicAudioSectionSelection::computeSelectionRange() const
{
    if (!m_pattern)
        return {};
    const std::uint32_t count = m_pattern->numberOfRowInstances();
    // Starts inside out, so that the first selected section replaces all four values through min
    // and max. With 4 rows and 16 beats the seed is rows 4 to 0 and beats 16 to 0; a lone section
    // in row 2 at beats 3 to 5 makes it rows 2 to 2, beats 3 to 5.
    SelectionRange range { count, 0, m_pattern->duration(), 0 };
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto rowInstance = m_pattern->rowInstanceAtIndex(i);
        if (!rowInstance)
            continue;
        // The first selected object alone supplies the row's start, which counts on the row
        // instance keeping its objects in order of position.
        if (const auto first = rowInstance->firstSelectedObject()) {
            range.startBeat = std::min(range.startBeat, first->position());
            range.endBeat = std::max(range.endBeat, first->endPosition());
            range.firstRowIndex = std::min(range.firstRowIndex, i);
            range.lastRowIndex = std::max(range.lastRowIndex, i);
        }
        if (const auto last = rowInstance->lastSelectedObject())
            range.endBeat = std::max(range.endBeat, last->endPosition());
    }
    return range;
}

SelectionRange BasicAudioSectionSelection::computeSelectionRangeFrom(
    const AudioSection* base, const AudioSection* section) const
{
    if (!m_pattern || !base || !section)
        return {};
    // A section knows its row instance only as its owner, so the row index is found by casting the
    // owner and asking the pattern.
    const auto rowOf = [this](const AudioSection* s) {
        const auto owner = std::dynamic_pointer_cast<RowInstance>(s->owner());
        return m_pattern->indexOfRowInstance(owner.get());
    };
    const std::uint32_t a = rowOf(base);
    const std::uint32_t b = rowOf(section);
    // Either section may be the upper or the earlier one. A base in row 3 at beats 8 to 10 and a
    // section in row 1 at beats 2 to 4 give rows 1 to 3, beats 2 to 10.
    return { std::min(a, b), std::max(a, b), std::min(base->position(), section->position()),
        std::max(base->endPosition(), section->endPosition()) };
}

void BasicAudioSectionSelection::extendToSection(AudioSection* section, const AudioSection* base)
{
    if (!require(m_pattern != nullptr, "m_pattern", __LINE__) || !section)
        return;
    SelectionRange range;
    if (base) {
        range = computeSelectionRangeFrom(base, section);
    } else {
        // Without a base the section is selected first, so that the range measured next covers the
        // old selection and the section together.
        section->setSelected(true);
        range = computeSelectionRange();
    }
    const std::uint32_t count = m_pattern->numberOfRowInstances();
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto rowInstance = m_pattern->rowInstanceAtIndex(i);
        if (!require(rowInstance != nullptr, "rowInstance", __LINE__))
            continue;
        // Clearing may start only now that the range is known, since computeSelectionRange reads
        // these very flags. Rows outside the box are cleared too and then skipped.
        if (rowInstance->numberOfSelectedObjects() > 0)
            rowInstance->deselectAllObjects();
        if (i < range.firstRowIndex || i > range.lastRowIndex)
            continue;
        const std::uint32_t objects = rowInstance->numberOfObjects();
        // The search may return a section that began before the box and reaches into it, hence the
        // position check in the loop. For a box of beats 4 to 8, a section at 2 to 5 is passed
        // over, one at 5 to 7 is selected and one at 7 to 9 ends the row.
        for (std::uint32_t k = rowInstance->objectIndexAtPosition(range.startBeat, kFirstReaching);
             k < objects; ++k) {
            const auto object = rowInstance->objectAtIndex(k);
            if (!require(object != nullptr, "section", __LINE__))
                continue;
            if (object->position() < range.startBeat)
                continue;
            // Stopping here relies on the end positions rising with the index, as they do when the
            // sections of a row are in order and do not overlap.
            if (object->endPosition() > range.endBeat)
                break;
            object->setSelected(true);
        }
    }
}

// A range of no length still hits a section it lies strictly within: 4 to 4 overlaps a section at
// 2 to 6, but not one at 4 to 6.
bool BasicAudioSectionSelection::sectionInRange(const BeatRange& range, const SequencedObject& section)
{
    return range.end > section.position() && section.endPosition() > range.start;
}

void BasicAudioSectionSelection::toggleSelectionInRange(
    const BeatRange& range, const BeatRange& oldRange, RowInstance* rowInstance)
{
    if (!rowInstance)
        return;
    // The walk covers both ranges, because a section can change by leaving the old one as well as
    // by entering the new one. When the range grows from 0 to 4 into 0 to 6, a section at 5 to 7
    // flips, while one at 1 to 2 lies in both and keeps its state.
    const double lo = std::min(range.start, oldRange.start);
    const double hi = std::max(range.end, oldRange.end);
    const std::uint32_t objects = rowInstance->numberOfObjects();
    for (std::uint32_t k = rowInstance->objectIndexAtPosition(lo, kFirstReaching); k < objects; ++k) {
        const auto object = rowInstance->objectAtIndex(k);
        if (!require(object != nullptr, "section", __LINE__))
            continue;
        if (object->position() >= hi)
            break;
        if (sectionInRange(range, *object) != sectionInRange(oldRange, *object))
            object->setSelected(!object->selected());
    }
}

bool BasicAudioSectionSelection::validateMenuItem(const AppKit::MenuItem& item)
{
    static const QString kEnabledWhileSelected[] = { QStringLiteral("cut:"), QStringLiteral("copy:"),
        QStringLiteral("clear:"), QStringLiteral("duplicate:") };
    // The name is compared first, so the rows are walked only for the four listed actions.
    return std::find(std::begin(kEnabledWhileSelected), std::end(kEnabledWhileSelected), item.action)
        != std::end(kEnabledWhileSelected)
        && !isEmpty();
}

bool BasicAudioSectionSelection::validateToolbarItem(const QString& action) const
{
    return action == QStringLiteral("cut:") && !isEmpty();
}
