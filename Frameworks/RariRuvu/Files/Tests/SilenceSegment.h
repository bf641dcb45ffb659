#pragma once
// A segment of another kind than the original file's: stereo silence with no source file, so that
// a container holding it is rendered rather than referred to.

#include "CFileSegment.h"
#include "CSegmentContainer.h"

#include <algorithm>
#include <cstdint>

namespace looptest
{

class SilenceSegment : public loop::CFileSegment
{
public:
    using loop::CFileSegment::CFileSegment;
    std::int64_t readFrames(
        loop::CSegmentContainer&, std::int64_t, std::int64_t frameCount, void* buffer, bool) override
    {
        std::fill_n(static_cast<float*>(buffer), frameCount * 2, 0.0f);
        return frameCount;
    }
    void prefetch(loop::CSegmentContainer&, std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override
    {
    }
    void updateContexts(double&) override { }
};

} // namespace looptest
