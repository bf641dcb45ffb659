#pragma once
// LoopSequenceSelectionEnumerator: walks the selected objects of a sequence, among the objects
// it held when the enumerator was made.

#include <Foundation/Enumerator.h>

#include <cstdint>
#include <memory>

class LoopSequence;

class LoopSequenceSelectionEnumerator : public Foundation::Enumerator
{
public:
    explicit LoopSequenceSelectionEnumerator(const std::shared_ptr<LoopSequence>& sequence);

    // The next selected object (a SequencedObject); null at the end or once the sequence is gone.
    std::shared_ptr<Foundation::Object> nextObject() override;

private:
    std::weak_ptr<LoopSequence> m_sequence;
    std::uint32_t m_numberOfObjects;
    // Equal to m_numberOfObjects until the first object is found.
    std::uint32_t m_index;
};
