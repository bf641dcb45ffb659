#pragma once
// loop::CSegmentContainer: places a range of a segment at a position of edited data. The edited
// frame p inside the container is the segment's frame p - frameOffset. Frames, at the edited
// data's rate.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <cstdint>
#include <vector>

namespace loop
{

class CFileSegment;
class CEditedFileData;
using CFileSegmentRef = rurize::CSharedObjectRef<CFileSegment>;

class CSegmentContainer : public rurize::CSharedObject
{
public:
    CSegmentContainer(const CFileSegmentRef& segment, std::int64_t startFrame, std::int64_t length);
    // Shares the segment; copies the six numbers.
    CSegmentContainer(const CSegmentContainer& other);
    ~CSegmentContainer() noexcept(false) override;
    CSegmentContainer& operator=(const CSegmentContainer&) = delete;

    // A start made negative raises CParamException and changes nothing.
    virtual void offsetStartFrame(std::int64_t delta);
    // A length made 0 or less raises CParamException and changes nothing.
    virtual void changeLength(std::int64_t delta);
    virtual std::int64_t offsetFrameOffset(std::int64_t delta);
    // Back to the values it was made with.
    virtual void revert();

    const CFileSegmentRef& segment() const { return m_segment; }
    std::int64_t startFrame() const { return m_startFrame; }
    std::int64_t length() const { return m_length; }
    std::int64_t endFrame() const { return m_startFrame + m_length; }
    std::int64_t frameOffset() const { return m_frameOffset; }
    std::int64_t initialStartFrame() const { return m_initialStartFrame; }
    std::int64_t initialLength() const { return m_initialLength; }
    std::int64_t initialFrameOffset() const { return m_initialFrameOffset; }

    // Forwarded to the segment with this container.
    std::int64_t readFrames(std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait);
    void prefetch(
        std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline);

private:
    CFileSegmentRef m_segment;
    std::int64_t m_startFrame = 0;
    std::int64_t m_length = 0;
    std::int64_t m_frameOffset = 0;
    std::int64_t m_initialStartFrame = 0;
    std::int64_t m_initialLength = 0;
    std::int64_t m_initialFrameOffset = 0;
};

using CSegmentContainerRef = rurize::CSharedObjectRef<CSegmentContainer>;
// Containers in increasing start frame, the first at 0, each starting where the one before ends.
using SegmentMap = std::vector<CSegmentContainerRef>;

} // namespace loop
