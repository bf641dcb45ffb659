#pragma once
// loop::IFileContext: one reader's view of a file-data source, delivering frames in the
// context's own stream description. Holds its data source while it lives. One thread at a time.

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

    virtual void getFormat(AudioStreamBasicDescription& out) = 0;
    // Up to frameCount frames from startFrame into buffers (one interleaved buffer). Answers the
    // frames delivered: 0 at the end, negative on failure. blocking is handed to the data reads.
    virtual std::int64_t read(
        std::int64_t startFrame, std::uint32_t frameCount, AudioBufferList& buffers, bool blocking)
        = 0;
    // Frames at the context's sample rate.
    virtual std::int64_t lengthInFrames() = 0;
};

using IFileContextRef = rurize::CSharedObjectRef<IFileContext>;

} // namespace loop
