/*
 * Keeps one counted reference to the marker's URL, taken in the setter and given back on
 * replacement or destruction.
 */
#include "CTimelineMarker.h"

namespace loop
{

CTimelineMarker::CTimelineMarker() noexcept
    : m_markerType(0)
    , m_markerUnit(0)
    , m_basicMarkerDisplayType(0)
    , m_position(0.0)
    , m_positionInFrames(0)
    , m_duration(0.0)
    , m_URL(nullptr)
{
}

CTimelineMarker::~CTimelineMarker() noexcept(false)
{
    // CFRelease crashes on null, which a marker without a URL holds.
    if (m_URL)
        CFRelease(m_URL);
}

void CTimelineMarker::setURL(CFURLRef url) noexcept
{
    if (url == m_URL)
        return;
    if (url)
        CFRetain(url);
    if (m_URL)
        CFRelease(m_URL);
    m_URL = url;
}

} // namespace loop
