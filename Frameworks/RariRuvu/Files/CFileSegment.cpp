/*
 * Keeps what a segment needs whatever its source: the link to its parent, a copy of the parent's
 * format, and progress. After construction the parent is reached only through the link, under its
 * mutex and after a null check. Progress has its own mutex, and the worker that stores a fraction
 * gets the cancel flag back from the same call. The silence scan pulls its frames through the
 * subclass's readFrames.
 */
#include "CFileSegment.h"

#include "AudioFileProcessing.h"
#include "CAutoMutex.h"
#include "CEditedFileData.h"
#include "CException.h"
#include "CSegmentContainer.h"
#include "DecibelConversions.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cmath>
#include <vector>

namespace loop
{

namespace
{

float silenceThreshold()
{
    static const float threshold = DBToLinear(-96.0f);
    return threshold;
}

} // namespace

std::int64_t CFileSegment::framesBetweenFractionUpdatesFrom(long stored, bool valid)
{
    return valid && stored >= 1 ? std::int64_t(stored) : 5000;
}

std::int64_t CFileSegment::framesBetweenFractionUpdates()
{
    static const std::int64_t frames = [] {
        Boolean valid = false;
        const CFIndex stored
            = CFPreferencesGetAppIntegerValue(CFSTR("Max Frames to Process Between Fraction Updates"),
                kCFPreferencesCurrentApplication, &valid);
        return framesBetweenFractionUpdatesFrom(long(stored), valid);
    }();
    return frames;
}

CFileSegment::CFileSegment(const std::shared_ptr<SegmentParentLink>& parent, const char* typeName)
    : m_parent(parent)
    , m_typeName(new rurize::CString(typeName, kCFStringEncodingUTF8))
    , m_progressMutex(new rurize::CMutex())
{
    CEditedFileData* data = nullptr;
    if (m_parent) {
        std::lock_guard<std::mutex> hold(m_parent->mutex);
        data = m_parent->parent;
    }
    if (!data)
        rurize::CNullPointerException("Error: m_parentFile is null!").raise();
    data->getFormat(m_parentFormat);
}

CFileSegment::~CFileSegment() noexcept(false) = default;

CURLRef CFileSegment::sourceURL() const
{
    if (!m_typeName->isEqualToCString("File"))
        return CURLRef();
    // The link itself needs no null check, since the constructor raises without one; only the
    // parent inside it can go.
    std::lock_guard<std::mutex> hold(m_parent->mutex);
    return m_parent->parent ? m_parent->parent->getURL() : CURLRef();
}

// The link's mutex stays locked through the call and is not recursive, so noteSegmentChange must
// not come back here or into sourceURL on the same thread.
void CFileSegment::notifyParentOfChange()
{
    std::lock_guard<std::mutex> hold(m_parent->mutex);
    if (m_parent->parent)
        m_parent->parent->noteSegmentChange();
}

float CFileSegment::fractionComplete()
{
    rurize::CAutoMutex hold(m_progressMutex);
    return m_fractionComplete;
}

bool CFileSegment::setFractionComplete(float fraction)
{
    rurize::CAutoMutex hold(m_progressMutex);
    m_fractionComplete = fraction;
    return m_cancelled;
}

void CFileSegment::cancel()
{
    rurize::CAutoMutex hold(m_progressMutex);
    m_cancelled = true;
}

// Drops an earlier cancel too, so it belongs before the work starts.
void CFileSegment::resetProgress()
{
    rurize::CAutoMutex hold(m_progressMutex);
    m_fractionComplete = 0;
    m_cancelled = false;
}

// Scans forward in blocks and keeps the latest frame with a channel over the threshold. With an
// initial start of 1000, a length of 500 and fromFrame 100 it reads frames 1100 to 1499; a last
// loud frame at 1250 gives 150. The answer is also 0 when only the first frame is audible.
std::int64_t CFileSegment::lastAudibleFrame(CSegmentContainer& container, std::int64_t fromFrame)
{
    if (container.length() <= fromFrame || container.length() <= 0)
        return 0;
    const std::int64_t first = fromFrame + container.initialStartFrame();
    const std::int64_t end = container.initialStartFrame() + container.length();
    const std::int64_t block = fileProcessingSizeInFrames(m_parentFormat);
    const UInt32 channels = std::max<UInt32>(1, m_parentFormat.mChannelsPerFrame);
    std::vector<float> buffer(std::size_t(block) * channels);
    const float threshold = silenceThreshold();
    std::int64_t last = first;
    for (std::int64_t position = first; position < end;) {
        const std::int64_t wanted = std::min(block, end - position);
        const std::int64_t got = readFrames(container, position, wanted, buffer.data(), true);
        // A failed or empty read ends the scan; so does a read past what was asked for.
        if (got < 1 || got > wanted)
            break;
        for (std::int64_t frame = 0; frame < got; ++frame)
            for (UInt32 c = 0; c < channels; ++c)
                if (std::fabs(buffer[std::size_t(frame) * channels + c]) > threshold)
                    last = position + frame;
        // Moving on by got, not wanted, lets the next read continue after a short one.
        position += got;
    }
    return last - first;
}

} // namespace loop
