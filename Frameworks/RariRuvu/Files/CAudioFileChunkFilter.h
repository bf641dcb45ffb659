#pragma once
// loop::CAudioFileChunkFilter: decides which chunks of a parsed file are carried into a
// rewritten one, and into which kinds of file they may go. Immutable: any thread.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/MacTypes.h>

namespace loop
{

class CAudioFileChunkFilter : public rurize::CSharedObject
{
public:
    ~CAudioFileChunkFilter() noexcept(false) override;

    // chunkID: the user-data ID (big-endian bytes spell the code).
    virtual bool shouldPreserveChunk(UInt32 chunkID) const = 0;
    // fileType: the Audio Toolbox type of the file being written.
    virtual bool acceptsFileType(UInt32 fileType) const = 0;
};

using CAudioFileChunkFilterRef = rurize::CSharedObjectRef<CAudioFileChunkFilter>;

} // namespace loop
