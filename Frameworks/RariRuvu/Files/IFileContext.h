#pragma once
// loop::IFileContext: one reader's view of a file-data source, delivering frames converted to
// the client format the reader chooses, keeping the reader's position. Holds its data source
// while it lives. One reader at a time; start frames and counts are client frames.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>

namespace loop
{

class IFileContext : public rurize::CSharedObject
{
public:
    ~IFileContext() noexcept(false) override;

    virtual void setClientFormat(const AudioStreamBasicDescription& format) = 0;
    // One source channel index per client channel (-1: silence); nothing without a converter.
    virtual void setChannelMap(const SInt32* map) = 0;
    virtual std::int64_t lengthInFrames() = 0;
    // Into one interleaved buffer; a non-interleaved client format of more than one channel
    // raises CParamException.
    virtual std::int64_t readFrames(
        std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait);
    // Up to frameCount frames from startFrame: -1 for a negative start or count, 0 at the end.
    // wait is false on the render thread: frames not cached yet are delivered as silence.
    virtual std::int64_t readBuffers(
        std::int64_t startFrame, std::int64_t frameCount, AudioBufferList& buffers, bool wait)
        = 0;
    virtual void prefetch(
        std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags, std::uint64_t deadline)
    {
        (void)startFrame, (void)frameCount, (void)flags, (void)deadline;
    }
    // Picks up audio that changed since it was loaded (memory contexts).
    virtual void refresh() { }

    void getFormat(AudioStreamBasicDescription& out) const { out = m_clientFormat; }

protected:
    AudioStreamBasicDescription m_clientFormat {};
};

using IFileContextRef = rurize::CSharedObjectRef<IFileContext>;

} // namespace loop
