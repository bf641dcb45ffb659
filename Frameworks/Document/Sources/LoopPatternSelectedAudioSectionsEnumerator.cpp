/*
 * Yields a pattern's selected sections one at a time in two nested walks: nextObject drains the
 * current row instance's selection enumerator, and when that is empty startRowInstanceFrom moves
 * on to the next row instance with a selection. The pattern is locked only during a call, so an
 * unfinished walk does not keep it alive.
 */
#include "LoopPatternSelectedAudioSectionsEnumerator.h"

#include "LoopPattern.h"
#include "LoopSequenceSelectionEnumerator.h"
#include "RowInstance.h"

LoopPatternSelectedAudioSectionsEnumerator::LoopPatternSelectedAudioSectionsEnumerator(
    const std::shared_ptr<LoopPattern>& pattern)
    : m_pattern(pattern)
    , m_numberOfRowInstances(pattern ? pattern->numberOfRowInstances() : 0)
{
}

bool LoopPatternSelectedAudioSectionsEnumerator::startRowInstanceFrom(
    const LoopPattern& pattern, std::uint32_t index)
{
    // The bound is the count at construction; if the pattern has shrunk since, the null row
    // instances are skipped.
    for (; index < m_numberOfRowInstances; ++index) {
        std::shared_ptr<RowInstance> rowInstance = pattern.rowInstanceAtIndex(index);
        if (rowInstance && rowInstance->numberOfSelectedObjects() != 0) {
            m_rowInstanceIndex = index;
            m_sequenceEnumerator = rowInstance->selectedObjectsEnumerator();
            m_rowInstance = std::move(rowInstance);
            return true;
        }
    }
    // Clearing the enumerator makes the end final: later calls skip the loop in nextObject and
    // return null.
    m_rowInstanceIndex = m_numberOfRowInstances;
    m_sequenceEnumerator = nullptr;
    m_rowInstance = nullptr;
    return false;
}

std::shared_ptr<Foundation::Object> LoopPatternSelectedAudioSectionsEnumerator::nextObject()
{
    const std::shared_ptr<LoopPattern> pattern = m_pattern.lock();
    if (!pattern)
        return nullptr;
    if (!m_started) {
        m_started = true;
        if (!startRowInstanceFrom(*pattern, 0))
            return nullptr;
    }
    while (m_sequenceEnumerator) {
        if (std::shared_ptr<Foundation::Object> section = m_sequenceEnumerator->nextObject())
            return section;
        if (!startRowInstanceFrom(*pattern, m_rowInstanceIndex + 1))
            return nullptr;
    }
    return nullptr;
}
