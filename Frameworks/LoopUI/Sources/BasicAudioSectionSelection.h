#pragma once
// A selection of audio sections of one pattern. The set lives in the model itself (each section's
// selected flag); the object keeps no list, so dropping it clears the flags. Main thread only.

#include "BasicLoopSelection.h"

#include <BeatRange.h>

#include <cstdint>

class AudioSection;
class LoopPattern;
class RowInstance;
class SequencedObject;

// The bounding box of some sections: row-instance indices of the pattern and a beat range.
struct SelectionRange {
    std::uint32_t firstRowIndex = 0;
    std::uint32_t lastRowIndex = 0;
    double startBeat = 0;
    double endBeat = 0;

    friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

class BasicAudioSectionSelection : public BasicLoopSelection
{
public:
    explicit BasicAudioSectionSelection(LoopPattern* pattern);
    // Selects section too.
    BasicAudioSectionSelection(LoopPattern* pattern, AudioSection* section);

    LoopPattern* pattern() const { return m_pattern; }

    void deselectAll() override;
    void selectAll();
    // A section is included once and excluded only while selected; both are refused otherwise.
    void includeSection(AudioSection* section);
    void excludeSection(AudioSection* section);
    bool appliesToSection(const AudioSection* section) const;
    // True as soon as no section of the pattern is selected, whoever deselected it.
    bool isEmpty() const override;

    // With nothing selected: rows (count, 0) and beats (the pattern's duration, 0).
    SelectionRange computeSelectionRange() const;
    SelectionRange computeSelectionRangeFrom(const AudioSection* base, const AudioSection* section) const;
    // The selection becomes the sections lying wholly inside the box spanned by the old
    // selection (or base) and section, in the rows of that box.
    void extendToSection(AudioSection* section, const AudioSection* base = nullptr);
    // Overlap with both ends strict: a section touching the range's edge is outside.
    static bool sectionInRange(const BeatRange& range, const SequencedObject& section);
    // Flips the sections of rowInstance whose overlap with the marquee changed from oldRange to
    // range, so a section passed over and back ends as it was.
    void toggleSelectionInRange(const BeatRange& range, const BeatRange& oldRange, RowInstance* rowInstance);

    // Cut, copy, clear and duplicate while something is selected; nothing else.
    bool validateMenuItem(const AppKit::MenuItem& item) override;
    // Only cut, while something is selected.
    bool validateToolbarItem(const QString& action) const;

private:
    LoopPattern* m_pattern;
};
