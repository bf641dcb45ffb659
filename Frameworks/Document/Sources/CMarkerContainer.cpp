/*
 * Keeps markers in a vector sorted by a beats position that sortPosition works out on demand and
 * that is never stored with the marker. insertMarker relies on the list already being in order,
 * while updateSecondsMarkers rebuilds the order from scratch. Neither setting a time mapper nor
 * constructing from a vector sorts anything, so updateSecondsMarkers has to follow when the
 * positions may have changed. Lookups compare pointers, not times.
 */
#include "CMarkerContainer.h"

#include <CException.h>

#include <algorithm>
#include <utility>

namespace loop
{

CMarkerContainer::CMarkerContainer() noexcept = default;

CMarkerContainer::CMarkerContainer(const CTimeMapperRef& timeMapper) noexcept
    : m_timeMapper(timeMapper)
{
}

CMarkerContainer::CMarkerContainer(const std::vector<CTimelineMarkerRef>& markerRefs)
    : m_markerRefs(markerRefs)
{
}

CMarkerContainer::~CMarkerContainer() noexcept(false) = default;

double CMarkerContainer::sortPosition(const CTimelineMarker& marker) const
{
    switch (marker.markerUnit()) {
    case kSecondsMarkerUnit:
        if (!m_timeMapper)
            rurize::CSharedObjectRefBase::throwNullReference();
        return m_timeMapper->secondsToBeats(marker.position());
    case kSampleMarkerUnit:
        // The frames are the marker's exact time; comparing them raw against beats would put
        // a samples marker out of time order.
        return m_timeMapper ? m_timeMapper->framesToBeats(marker.positionInFrames())
                            : double(marker.positionInFrames());
    default:
        return marker.position();
    }
}

void CMarkerContainer::insertMarker(const CTimelineMarkerRef& marker)
{
    if (!marker)
        rurize::CSharedObjectRefBase::throwNullReference();
    // Worked out before the list is touched, so a conversion that raises leaves it unchanged.
    const double position = sortPosition(*marker);
    auto after = m_markerRefs.begin();
    // Stops at the first marker that is strictly later: a marker at 4 put into 2, 4, 8 passes both
    // 2 and 4 and lands at index 2.
    while (after != m_markerRefs.end() && !(sortPosition(**after) > position))
        ++after;
    m_markerRefs.insert(after, marker);
}

std::size_t CMarkerContainer::removeMarker(const CTimelineMarkerRef& marker)
{
    const std::size_t index = indexOfMarker(marker);
    if (index == m_markerRefs.size())
        rurize::CParamException("marker doesn't exist").raise();
    m_markerRefs.erase(m_markerRefs.begin() + std::ptrdiff_t(index));
    return index;
}

std::size_t CMarkerContainer::indexOfMarker(const CTimelineMarkerRef& marker) const noexcept
{
    const auto found = std::find_if(m_markerRefs.begin(), m_markerRefs.end(),
        [&](const CTimelineMarkerRef& held) { return held.get() == marker.get(); });
    // When nothing matches, found is the end, so the difference equals the size; removeMarker
    // tests for exactly that value.
    return std::size_t(found - m_markerRefs.begin());
}

CTimelineMarkerRef CMarkerContainer::markerAtIndex(std::size_t index) const noexcept
{
    return index < m_markerRefs.size() ? m_markerRefs[index] : CTimelineMarkerRef();
}

void CMarkerContainer::removeAllMarkers() noexcept
{
    m_markerRefs.clear();
}

bool CMarkerContainer::hasSecondsMarkers() const noexcept
{
    // The vector constructor takes references unchecked, so an empty one is skipped here.
    return std::any_of(m_markerRefs.begin(), m_markerRefs.end(), [](const CTimelineMarkerRef& marker) {
        return marker
            && (marker->markerUnit() == kSecondsMarkerUnit || marker->markerUnit() == kSampleMarkerUnit);
    });
}

void CMarkerContainer::updateSecondsMarkers()
{
    // All positions first: a conversion that raises leaves the order untouched. Re-inserting one
    // marker at a time into a list whose others are not yet in place could leave it out of order.
    std::vector<std::pair<double, CTimelineMarkerRef>> keyed;
    keyed.reserve(m_markerRefs.size());
    // An empty reference gets key 0.0 and sorts among the markers at beat zero.
    for (const CTimelineMarkerRef& marker : m_markerRefs)
        keyed.emplace_back(marker ? sortPosition(*marker) : 0.0, marker);
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // keyed has one entry per marker, so every slot is overwritten and the size stays the same.
    for (std::size_t i = 0; i < keyed.size(); ++i)
        m_markerRefs[i] = std::move(keyed[i].second);
}

} // namespace loop
