#pragma once
// loop::CRowInstance: the sections one row plays in one pattern, in position order. While it is
// a primary owner in a pattern of a model it counts its sections' sources in the model and the
// sections that play long one-shots; every change of its sections marks the pattern's audible
// duration stale. Main thread, or the model's lock.

#include "CAudioSection.h"
#include "CSequence.h"

#include <cstdint>
#include <vector>

namespace loop
{

class CRow;

class CRowInstance : public CSequence
{
public:
    CRowInstance() noexcept;
    ~CRowInstance() noexcept(false) override;

    void insertObject(const CSequencedObjectRef& object, std::uint32_t index) override;
    std::uint32_t moveObject(const CSequencedObjectRef& object, double positionInBeats) override;
    CSequencedObjectRef removeObjectAtIndex(std::uint32_t index) override;
    CSequencedObjectRef replaceObjectAtIndex(std::uint32_t index, const CSequencedObjectRef& object) override;
    // Leaves the model's source counts as they are.
    void removeAllObjects() override;
    void markAsModified() override;

    // Not owned.
    CRow* row() const noexcept { return m_row; }
    void setRow(CRow* row) noexcept { m_row = row; }
    // The pattern (not owned); its model, when it has one, becomes this sequence's model.
    IPatternTempoFollower* pattern() const noexcept { return m_pattern; }
    void setPattern(IPatternTempoFollower* pattern, CLoopModel* patternModel);
    // The pattern inserted it: as setPattern, then its sections are counted.
    void attachToPattern(IPatternTempoFollower* pattern, CLoopModel* patternModel);
    // The pattern removed it: its sections are uncounted; no pattern and no model afterwards.
    void detachFromPattern();
    void invalidatePatternDuration();

    std::uint32_t numberOfLongOneShots() const noexcept { return m_numberOfLongOneShots; }
    // Counts again, from the sections, those that play a long one-shot.
    void recountLongOneShots();
    bool automaticallyCrossfades() const noexcept { return m_automaticallyCrossfades; }
    void setAutomaticallyCrossfades(bool automatically) noexcept
    {
        m_automaticallyCrossfades = automatically;
    }
    bool needToRegenerateFades() const noexcept { return m_needToRegenerateFades; }
    // A crossfade regeneration ran.
    void clearNeedToRegenerateFades() noexcept { m_needToRegenerateFades = false; }

    // An earlier section fading out while a later one fades in, over beats [m_start, m_end),
    // less m_endTrim at the end.
    struct CCrossfade {
        double m_start;
        double m_end;
        double m_endTrim;
        std::uint32_t m_laterIndex;
        std::uint32_t m_earlierIndex;
        CRowInstance* m_rowInstance;

        double effectiveEnd() const noexcept { return m_end - m_endTrim; }
        double length() const noexcept { return m_end - m_start - m_endTrim; }
        bool startsWithin(double position) const noexcept
        {
            return m_start <= position && position < effectiveEnd();
        }
        bool containsStrictly(const CCrossfade& other) const noexcept;
        // A trim longer than the whole region collapses it to its end.
        void setEndTrim(double trim) noexcept;
        double overlapEnd(const CCrossfade& other) const noexcept;
        // Its row instance exists and holds both sections.
        bool isUsable() const noexcept;
        void apply() const;
        void clearCustomFlags() const;
        // The order of the crossfade set.
        bool before(const CCrossfade& other) const;
    };

    // Overlaps are allowed by the model, or without one by the application preference.
    bool allowsOverlappingClips() const;
    // Rebuilds the crossfades (generate, or when the sections changed since the last time) or
    // reapplies the stored ones; with one section only its automatic fade-out is reset.
    void resetCrossfade(const CSequencedObjectRef& section, bool generate);
    // Clears the custom fades of the crossfades at the section at index.
    void checkCustomFade(std::uint32_t index, double offsetInBeats);
    void regenerateAllCrossfades();
    // In set order, as the last detection left them.
    const std::vector<CCrossfade>& crossfades() const noexcept { return m_crossfades; }

    // From a movie, or a one-shot file longer than 30 seconds.
    static bool isLongOneShot(IAudioSource* source);

private:
    bool countsSources() const noexcept { return isPrimaryOwner() && model() != nullptr; }
    void countSection(CSequencedObject* object);
    void uncountSection(CSequencedObject* object);
    // Raises the null-reference exception for an empty slot; null for an object that is not a
    // section.
    CAudioSection* sectionAtIndex(std::uint32_t index) const;
    void detectCrossfades(double offsetInBeats);
    void resolveCrossfades();
    void reapplyCrossfades();
    void trimCrossfade(CCrossfade& crossfade);

    CRow* m_row;
    IPatternTempoFollower* m_pattern;
    std::uint32_t m_numberOfLongOneShots;
    bool m_automaticallyCrossfades;
    bool m_needToRegenerateFades;
    // Sorted once after each detection; the walk changes starts and trims in place.
    std::vector<CCrossfade> m_crossfades;
};

using CRowInstanceRef = rurize::CSharedObjectRef<CRowInstance, CSequence>;

} // namespace loop
