#pragma once
// loop::CRowInstance: the sections one row plays in one pattern, in position order. While it is
// a primary owner in a pattern of a model it counts its sections' sources in the model and the
// sections that play long one-shots; every change of its sections marks the pattern's audible
// duration stale. Main thread, or the model's lock.

#include "CAudioSection.h"
#include "CSequence.h"

#include <cstdint>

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

    // From a movie, or a one-shot file longer than 30 seconds.
    static bool isLongOneShot(IAudioSource* source);

private:
    bool countsSources() const noexcept { return isPrimaryOwner() && model() != nullptr; }
    void countSection(CSequencedObject* object);
    void uncountSection(CSequencedObject* object);

    CRow* m_row;
    IPatternTempoFollower* m_pattern;
    std::uint32_t m_numberOfLongOneShots;
    bool m_automaticallyCrossfades;
    bool m_needToRegenerateFades;
};

using CRowInstanceRef = rurize::CSharedObjectRef<CRowInstance, CSequence>;

} // namespace loop
