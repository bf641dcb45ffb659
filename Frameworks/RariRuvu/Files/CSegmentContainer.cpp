/*
 * Keeps the position, length and frame offset of one piece of edited data, next to the values it
 * was made with. Edits change the current values and revert restores the initial ones. Reads and
 * prefetches go to the segment together with this container, so the segment can use its placement.
 */
#include "CSegmentContainer.h"

#include "CException.h"
#include "CFileSegment.h"

namespace loop
{

CSegmentContainer::CSegmentContainer(
    const CFileSegmentRef& segment, std::int64_t startFrame, std::int64_t length)
    : m_segment(segment)
    , m_startFrame(startFrame)
    , m_length(length)
    , m_initialStartFrame(startFrame)
    , m_initialLength(length)
{
}

// The copy also takes the initial values, so reverting it goes back to what the other container
// was made with, not to its state when copied.
CSegmentContainer::CSegmentContainer(const CSegmentContainer& other)
    : rurize::CSharedObject()
    , m_segment(other.m_segment)
    , m_startFrame(other.m_startFrame)
    , m_length(other.m_length)
    , m_frameOffset(other.m_frameOffset)
    , m_initialStartFrame(other.m_initialStartFrame)
    , m_initialLength(other.m_initialLength)
    , m_initialFrameOffset(other.m_initialFrameOffset)
{
}

CSegmentContainer::~CSegmentContainer() noexcept(false) = default;

void CSegmentContainer::offsetStartFrame(std::int64_t delta)
{
    // From start 100, a delta of -100 is accepted and gives 0, while -101 raises. The length
    // stays, so the end moves too; neighbouring containers are left to the caller.
    if (m_startFrame + delta < 0)
        rurize::CParamException("CSegmentContainer::offsetStartFrame offset makes start negative.").raise();
    m_startFrame += delta;
}

void CSegmentContainer::changeLength(std::int64_t delta)
{
    // At least one frame must remain: from length 50, a delta of -49 leaves 1 and -50 raises.
    if (m_length + delta <= 0)
        rurize::CParamException("CSegmentContainer::changeLength length change makes length <= 0").raise();
    m_length += delta;
}

std::int64_t CSegmentContainer::offsetFrameOffset(std::int64_t delta)
{
    m_frameOffset += delta;
    // Returns the delta applied, not the resulting offset.
    return delta;
}

void CSegmentContainer::revert()
{
    m_startFrame = m_initialStartFrame;
    m_length = m_initialLength;
    m_frameOffset = m_initialFrameOffset;
}

std::int64_t CSegmentContainer::readFrames(
    std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait)
{
    // Without a segment, 0 frames are reported and buffer is left as it was.
    return m_segment ? m_segment->readFrames(*this, startFrame, frameCount, buffer, wait) : 0;
}

void CSegmentContainer::prefetch(
    std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
{
    if (m_segment)
        m_segment->prefetch(*this, startFrame, frameCount, flags, deadline);
}

} // namespace loop
