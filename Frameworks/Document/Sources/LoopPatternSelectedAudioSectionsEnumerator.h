#pragma once
// LoopPatternSelectedAudioSectionsEnumerator: walks the selected sections of a pattern, row
// instance by row instance in pattern order, among the row instances it held when the
// enumerator was made.

#include <Foundation/Enumerator.h>

#include <cstdint>
#include <memory>

class LoopPattern;
class LoopSequenceSelectionEnumerator;
class RowInstance;

class LoopPatternSelectedAudioSectionsEnumerator : public Foundation::Enumerator
{
public:
    explicit LoopPatternSelectedAudioSectionsEnumerator(const std::shared_ptr<LoopPattern>& pattern);

    // The next selected section (an AudioSection); null at the end or once the pattern is gone.
    std::shared_ptr<Foundation::Object> nextObject() override;

private:
    // Moves to the first row instance from index on that has a selection; false when none.
    bool startRowInstanceFrom(const LoopPattern& pattern, std::uint32_t index);

    std::weak_ptr<LoopPattern> m_pattern;
    std::shared_ptr<RowInstance> m_rowInstance;
    std::shared_ptr<LoopSequenceSelectionEnumerator> m_sequenceEnumerator;
    std::uint32_t m_numberOfRowInstances;
    std::uint32_t m_rowInstanceIndex = 0;
    bool m_started = false;
};
