#pragma once
// loop::CFileSegment: a source of frames that containers of edited data place. A segment reaches
// the edited data that made it through a shared link, which the edited data clears when it goes:
// a segment never keeps its parent alive, so edited data and its original are freed together.

#include "CMutex.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"
#include "CURL.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace loop
{

class CEditedFileData;
class CSegmentContainer;

// The edited data a segment belongs to; null once that data is gone.
struct SegmentParentLink {
    std::mutex mutex;
    CEditedFileData* parent = nullptr;
};

class CFileSegment : public rurize::CSharedObject
{
public:
    // A null link or parent raises CNullPointerException "Error: m_parentFile is null!".
    CFileSegment(const std::shared_ptr<SegmentParentLink>& parent, const char* typeName);
    ~CFileSegment() noexcept(false) override;

    // The original file's URL for a "File" segment whose parent is alive; else empty.
    virtual CURLRef sourceURL() const;
    // Frames of the container at edited frames [startFrame, startFrame + frameCount): the count
    // delivered, negative on a failed read.
    virtual std::int64_t readFrames(CSegmentContainer& container, std::int64_t startFrame,
        std::int64_t frameCount, void* buffer, bool wait)
        = 0;
    virtual void prefetch(CSegmentContainer& container, std::int64_t startFrame, std::int64_t frameCount,
        std::uint32_t flags, std::uint64_t deadline)
        = 0;
    // Makes the segment deliver its frames at sampleRate.
    virtual void updateContexts(double& sampleRate) = 0;

    // Tells the edited data, when it is still there, that a map holding this segment changed.
    void notifyParentOfChange();

    float fractionComplete();
    // Stores the fraction; answers whether the work was cancelled.
    bool setFractionComplete(float fraction);
    void cancel();
    void resetProgress();

    // Frames from the container's fromFrame to the last frame above -96 dB, scanning no further
    // than the container's end; 0 for a silent range.
    std::int64_t lastAudibleFrame(CSegmentContainer& container, std::int64_t fromFrame);

    // How many frames long work on a segment processes between two progress reports: the
    // application preference "Max Frames to Process Between Fraction Updates", read once per
    // process. Any thread.
    static std::int64_t framesBetweenFractionUpdates();
    // The rule behind it: the stored value when there is one of at least 1, else 5000.
    static std::int64_t framesBetweenFractionUpdatesFrom(long stored, bool valid);

    const AudioStreamBasicDescription& parentFormat() const { return m_parentFormat; }
    const rurize::CStringRef& typeName() const { return m_typeName; }

private:
    std::shared_ptr<SegmentParentLink> m_parent;
    AudioStreamBasicDescription m_parentFormat {};
    rurize::CStringRef m_typeName;
    float m_fractionComplete = 0;
    bool m_cancelled = false;
    rurize::CMutexRef m_progressMutex;
};

using CFileSegmentRef = rurize::CSharedObjectRef<CFileSegment>;

} // namespace loop
