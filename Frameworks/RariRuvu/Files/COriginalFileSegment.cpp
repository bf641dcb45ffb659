/*
 * Serves the original file's frames through two independent lanes, each a mutex with a context of
 * its own, chosen by whether the caller may wait. A waiting read locks its lane; a non-waiting
 * read or a prefetch only tries the other one and gives up when it is taken. Positions are shifted
 * from the container's frames to the file's on the way.
 */
#include "COriginalFileSegment.h"

#include "CAutoMutex.h"
#include "CSegmentContainer.h"

namespace loop
{

COriginalFileSegment::COriginalFileSegment(
    const std::shared_ptr<SegmentParentLink>& parent, const IFileDataRef& original)
    : CFileSegment(parent, "File")
    , m_original(original)
{
    for (int i = 0; i < 2; ++i) {
        m_access[i] = rurize::CMutexRef(new rurize::CMutex());
        m_contexts[i] = m_original->createContext(IFileData::kConvertingContext);
    }
}

COriginalFileSegment::~COriginalFileSegment() noexcept(false) = default;

std::int64_t COriginalFileSegment::readFrames(
    CSegmentContainer& container, std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait)
{
    const int i = wait ? 1 : 0;
    rurize::CAutoMutex guard(m_access[i], false);
    if (wait)
        guard.lock();
    else if (!guard.tryLock())
        return 0;
    // With a frame offset of 1000, container frame 1500 is frame 500 of the file.
    return m_contexts[i]->readFrames(startFrame - container.frameOffset(), frameCount, buffer, wait);
}

void COriginalFileSegment::prefetch(CSegmentContainer& container, std::int64_t startFrame,
    std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
{
    // A context serves one reader at a time: a render read may hold this one.
    rurize::CAutoMutex guard(m_access[0], false);
    if (!guard.tryLock())
        return;
    m_contexts[0]->prefetch(startFrame - container.frameOffset(), frameCount, flags, deadline);
}

void COriginalFileSegment::updateContexts(double& sampleRate)
{
    for (const IFileContextRef& context : m_contexts) {
        AudioStreamBasicDescription format {};
        context->getFormat(format);
        // Only the rate is replaced; the other fields go back as reported.
        format.mSampleRate = sampleRate;
        context->setClientFormat(format);
    }
}

} // namespace loop
