#pragma once
// loop::CPattern: one arrangement of the model's content, one row instance per row of the model
// in row order. Caches its audible duration (the end of its last section; for the main pattern
// also the end of the pattern sequence). loop::CPatternInstance places a pattern on the
// timeline. Main thread, or the model's lock.

#include "CLoopModel.h"
#include "CObjectiveCWrappedObject.h"
#include "CRowInstance.h"
#include "CSequencedObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace loop
{

class CPattern : public CObjectiveCWrappedObject, public IPatternTempoFollower
{
public:
    explicit CPattern(std::string name = {});
    ~CPattern() noexcept override;

    std::uint32_t numberOfRowInstances() const noexcept { return std::uint32_t(m_rowInstances.size()); }
    // Empty when index is not below the count.
    CRowInstanceRef rowInstanceAtIndex(std::uint32_t index) const;
    // The same without taking a reference, for passes that must not touch the count (the pattern
    // keeps it alive while the model's lock is held); null when index is not below the count.
    CRowInstance* rowInstancePointerAtIndex(std::uint32_t index) const noexcept
    {
        return index < m_rowInstances.size() ? m_rowInstances[index].get() : nullptr;
    }
    // By identity; 0 when absent, as callers have always been told.
    std::uint32_t indexOfRowInstance(const CRowInstance* rowInstance) const noexcept;
    // Appends when index is beyond the count; the row instance joins this pattern and its model.
    void insertRowInstance(const CRowInstanceRef& rowInstance, std::uint32_t index);
    // An index not below the count changes nothing.
    void removeRowInstanceAtIndex(std::uint32_t index);
    // Answers the index it had; raises "rowInstance doesn't exist" (type 1) when absent.
    std::uint32_t removeRowInstance(const CRowInstance* rowInstance);

    CLoopModel* model() const noexcept { return m_model; }
    // Also every row instance's model; sources are not recounted.
    void setModel(const CLoopModelRef& model);

    double specifiedDuration() const noexcept { return m_specifiedDuration; }
    // A negative value is ignored.
    void setSpecifiedDuration(double beats) noexcept;
    double audibleDuration();
    void invalidateAudibleDuration() noexcept { m_audibleDuration = -1.0; }
    bool isEmpty() const noexcept;

    float transpose() const noexcept { return m_transpose; }
    void setTranspose(float transpose) noexcept { m_transpose = transpose; }
    const std::string& name() const noexcept { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }
    bool needsUIRefresh() const noexcept { return m_needsUIRefresh; }
    void setNeedsUIRefresh(bool needs) noexcept { m_needsUIRefresh = needs; }

    void setCachedDuration(double durationInBeats) override { m_audibleDuration = durationInBeats; }
    // After a tempo change every row instance works out its fades at the new positions.
    void regenerateCrossfades() override;

private:
    std::vector<CRowInstanceRef> m_rowInstances;
    CLoopModel* m_model;
    double m_specifiedDuration;
    double m_audibleDuration;
    float m_transpose;
    std::string m_name;
    bool m_needsUIRefresh;
};

using CPatternRef = rurize::CSharedObjectRef<CPattern>;

class CPatternInstance : public CSequencedObject
{
public:
    CPatternInstance() noexcept;
    CPatternInstance(const CPatternInstance& other) noexcept;
    ~CPatternInstance() noexcept(false) override;

    // Not owned: the model owns its patterns.
    CPattern* pattern() const noexcept { return m_pattern; }
    void setPattern(CPattern* pattern) noexcept { m_pattern = pattern; }

private:
    CPattern* m_pattern;
};

using CPatternInstanceRef = rurize::CSharedObjectRef<CPatternInstance, CSequencedObject>;

} // namespace loop
