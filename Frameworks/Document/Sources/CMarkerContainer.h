#pragma once
// loop::CMarkerContainer: the core of a marker container, the timeline markers of one owner in
// time order. Markers in seconds and in sample frames are ordered through the time mapper, so
// their order follows the tempo; its front object is a LoopMarkerContainer. Main thread (or
// under the model lock); nothing here locks.

#include "CObjectiveCWrappedObject.h"
#include "CTimeMapper.h"

#include <CTimelineMarker.h>

#include <cstddef>
#include <vector>

namespace loop
{

class CMarkerContainer : public CObjectiveCWrappedObject
{
public:
    CMarkerContainer() noexcept;
    explicit CMarkerContainer(const CTimeMapperRef& timeMapper) noexcept;
    // The references are kept in the given order; no time mapper (an archive sets it later).
    explicit CMarkerContainer(const std::vector<CTimelineMarkerRef>& markerRefs);
    ~CMarkerContainer() noexcept(false) override;

    // The position the order compares, in beats: a seconds marker's seconds and a samples
    // marker's frames through the time mapper, a beats marker's beats (or any other unit's
    // position) as they stand. Without a time mapper a seconds marker raises the null-reference
    // exception and a samples marker answers its frames.
    double sortPosition(const CTimelineMarker& marker) const;

    // After every marker whose sort position is not greater: equal markers keep the order in
    // which they came. An empty reference raises the null-reference exception.
    void insertMarker(const CTimelineMarkerRef& marker);
    // Found by identity; answers its former index. Raises CParamException "marker doesn't exist"
    // when it is not held (nothing changes).
    std::size_t removeMarker(const CTimelineMarkerRef& marker);
    // By identity; the count when absent.
    std::size_t indexOfMarker(const CTimelineMarkerRef& marker) const noexcept;
    // An empty reference when out of range.
    CTimelineMarkerRef markerAtIndex(std::size_t index) const noexcept;
    std::size_t numberOfMarkers() const noexcept { return m_markerRefs.size(); }
    const std::vector<CTimelineMarkerRef>& markerRefs() const noexcept { return m_markerRefs; }
    void removeAllMarkers() noexcept;

    // True when some marker's time is held in seconds (unit seconds or samples), so that its
    // place changes with the tempo.
    bool hasSecondsMarkers() const noexcept;
    // Re-sorts every marker by sort position at once, after a tempo change; a stable sort, so
    // markers at the same position keep their order. When a sort position raises, the order
    // stays as it was.
    void updateSecondsMarkers();

    const CTimeMapperRef& timeMapper() const noexcept { return m_timeMapper; }
    void setTimeMapper(const CTimeMapperRef& timeMapper) noexcept { m_timeMapper = timeMapper; }

private:
    std::vector<CTimelineMarkerRef> m_markerRefs;
    CTimeMapperRef m_timeMapper;
};

using CMarkerContainerRef = rurize::CSharedObjectRef<CMarkerContainer>;

} // namespace loop
