// The typed access to the video sequence's sections.

#include "LoopSequence.h"

#include "VideoSection.h"

std::shared_ptr<VideoSection> LoopSequence::videoSectionAtIndex(std::uint32_t index) const
{
    return std::dynamic_pointer_cast<VideoSection>(objectAtIndex(index));
}

std::shared_ptr<AppKit::Movie> LoopSequence::referenceMovie() const
{
    // Only index 0 is looked at: when that object is no VideoSection the answer is null, even if a
    // later one is.
    const std::shared_ptr<VideoSection> first = videoSectionAtIndex(0);
    return first ? first->movie() : nullptr;
}
