#pragma once
// loop::COriginalFileSegment: the segment that delivers the frames of the original file's data
// source, as 32-bit float at the original's channels and rate. Reads that wait and reads that must
// not (the render thread's) go through contexts and mutexes of their own, so a non-waiting read
// never waits behind a disk-bound one: it gives up at once when its context is busy.

#include "CFileSegment.h"
#include "IFileData.h"

namespace loop
{

class COriginalFileSegment : public CFileSegment
{
public:
    COriginalFileSegment(const std::shared_ptr<SegmentParentLink>& parent, const IFileDataRef& original);
    ~COriginalFileSegment() noexcept(false) override;

    std::int64_t readFrames(CSegmentContainer& container, std::int64_t startFrame, std::int64_t frameCount,
        void* buffer, bool wait) override;
    // Through the non-waiting context, and only when no read holds it: skipped when it is busy.
    void prefetch(CSegmentContainer& container, std::int64_t startFrame, std::int64_t frameCount,
        std::uint32_t flags, std::uint64_t deadline) override;
    // Only while no read or prefetch of the edited data runs.
    void updateContexts(double& sampleRate) override;

    const IFileDataRef& originalData() const { return m_original; }

private:
    IFileDataRef m_original;
    rurize::CMutexRef m_access[2]; // 0: reads that do not wait, and prefetches; 1: reads that wait
    IFileContextRef m_contexts[2];
};

} // namespace loop
