/*
 * Manages a pattern's row instances and caches the beat at which its content ends. Inserting and
 * removing attach or detach the row instance and drop the cached duration, which audibleDuration
 * then works out again on the next call. A negative cached value means unknown. The model is held
 * by plain pointer and passed on to the row instances.
 */
#include "CPattern.h"

#include "CException.h"
#include "CSequence.h"

#include <algorithm>

namespace loop
{

CPattern::CPattern(std::string name)
    : m_model(nullptr)
    , m_specifiedDuration(0.0)
    , m_audibleDuration(-1.0)
    , m_transpose(0.0f)
    , m_name(std::move(name))
    , m_needsUIRefresh(false)
{
}

CPattern::~CPattern() noexcept
{
    // A row instance may be referenced elsewhere and outlive the pattern, so its pointer back is
    // cleared, but only if it still names this pattern.
    for (const CRowInstanceRef& rowInstance : m_rowInstances)
        if (rowInstance && rowInstance->pattern() == this)
            rowInstance->setPattern(nullptr, nullptr);
}

CRowInstanceRef CPattern::rowInstanceAtIndex(std::uint32_t index) const
{
    return index < m_rowInstances.size() ? m_rowInstances[index] : CRowInstanceRef();
}

std::uint32_t CPattern::indexOfRowInstance(const CRowInstance* rowInstance) const noexcept
{
    for (std::uint32_t index = 0; index < m_rowInstances.size(); ++index)
        if (m_rowInstances[index].get() == rowInstance)
            return index;
    return 0;
}

void CPattern::insertRowInstance(const CRowInstanceRef& rowInstance, std::uint32_t index)
{
    if (!rowInstance)
        rurize::raiseNullPointer("rowInstance");
    // Clamped to the size: index 10 in a list of three inserts at 3, the end.
    const auto at = m_rowInstances.begin() + std::min<std::size_t>(index, m_rowInstances.size());
    m_rowInstances.insert(at, rowInstance);
    rowInstance->attachToPattern(this, m_model);
    invalidateAudibleDuration();
}

void CPattern::removeRowInstanceAtIndex(std::uint32_t index)
{
    if (index >= m_rowInstances.size())
        return;
    // The copied reference keeps the row instance alive until the function returns, even after the
    // erase.
    const CRowInstanceRef removed = m_rowInstances[index];
    removed->detachFromPattern();
    m_rowInstances.erase(m_rowInstances.begin() + index);
    invalidateAudibleDuration();
}

std::uint32_t CPattern::removeRowInstance(const CRowInstance* rowInstance)
{
    // Searches on its own because indexOfRowInstance answers 0 both for the first row instance and
    // for an absent one, which would remove the wrong entry.
    const auto found = std::find_if(m_rowInstances.begin(), m_rowInstances.end(),
        [rowInstance](const CRowInstanceRef& held) { return held.get() == rowInstance; });
    if (found == m_rowInstances.end())
        rurize::CException(1, "rowInstance doesn't exist").raise();
    const auto index = std::uint32_t(found - m_rowInstances.begin());
    removeRowInstanceAtIndex(index);
    return index;
}

void CPattern::setModel(const CLoopModelRef& model)
{
    m_model = model.get();
    for (const CRowInstanceRef& rowInstance : m_rowInstances)
        rowInstance->setModel(model);
}

void CPattern::setSpecifiedDuration(double beats) noexcept
{
    // NaN fails this comparison too and is ignored.
    if (beats >= 0.0)
        m_specifiedDuration = beats;
}

bool CPattern::isEmpty() const noexcept
{
    return std::all_of(m_rowInstances.begin(), m_rowInstances.end(),
        [](const CRowInstanceRef& rowInstance) { return !rowInstance || rowInstance->count() == 0; });
}

double CPattern::audibleDuration()
{
    // Zero counts as known, so an empty pattern is not scanned again.
    if (m_audibleDuration >= 0.0)
        return m_audibleDuration;
    double end = 0.0;
    for (const CRowInstanceRef& rowInstance : m_rowInstances) {
        // Testing before the decrement lets the unsigned index run from count - 1 down to 0 and
        // skips an empty row instance.
        for (std::uint32_t index = rowInstance->count(); index-- > 0;) {
            CSequencedObject* section = rowInstance->objectPointerAtIndex(index);
            if (!section)
                rurize::raiseNullPointer("section");
            section->position(); // brings a seconds-based section's beats up to date
            end = std::max(end, section->endPosition());
        }
    }
    // Sections ending at 8 and 12 give 12; if this is the main pattern and the last sequence entry
    // ends at 16, the result is 16.
    if (m_model && m_model->mainPattern() == this)
        if (CSequence* sequence = m_model->patternSequence(); sequence && sequence->count() > 0)
            if (CSequencedObject* last = sequence->objectPointerAtIndex(sequence->count() - 1))
                end = std::max(end, last->endPosition());
    // Stored only after the full scan, so a raise on the way leaves the duration unknown.
    m_audibleDuration = end;
    return end;
}

void CPattern::regenerateCrossfades()
{
    for (const CRowInstanceRef& rowInstance : m_rowInstances)
        if (rowInstance)
            rowInstance->regenerateAllCrossfades();
}

CPatternInstance::CPatternInstance() noexcept
    : m_pattern(nullptr)
{
}

// The copy points at the same pattern; the pattern itself is not duplicated.
CPatternInstance::CPatternInstance(const CPatternInstance& other) noexcept
    : CSequencedObject(other)
    , m_pattern(other.m_pattern)
{
}

CPatternInstance::~CPatternInstance() noexcept(false) = default;

} // namespace loop
