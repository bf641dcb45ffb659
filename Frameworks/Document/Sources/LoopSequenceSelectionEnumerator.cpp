/*
 * Steps through a sequence's selected objects on demand, holding the sequence weakly and testing
 * the selection at each call, so a change made between calls shows in what follows.
 */
#include "LoopSequenceSelectionEnumerator.h"

#include "LoopSequence.h"
#include "SequencedObject.h"

LoopSequenceSelectionEnumerator::LoopSequenceSelectionEnumerator(
    const std::shared_ptr<LoopSequence>& sequence)
    : m_sequence(sequence)
    , m_numberOfObjects(sequence ? sequence->count() : 0)
    , m_index(m_numberOfObjects)
{
}

std::shared_ptr<Foundation::Object> LoopSequenceSelectionEnumerator::nextObject()
{
    const std::shared_ptr<LoopSequence> sequence = m_sequence.lock();
    if (!sequence)
        return nullptr;
    std::uint32_t index = m_index == m_numberOfObjects ? sequence->firstSelectedObjectIndex() : m_index + 1;
    for (; index < m_numberOfObjects; ++index) {
        // The sequence may have shrunk since the start, so an index can answer null.
        const SequencedObjectPtr object = sequence->objectAtIndex(index);
        if (object && object->selected()) {
            m_index = index;
            return object;
        }
    }
    return nullptr;
}
