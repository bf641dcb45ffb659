#pragma once
// loop::CAudioFileChunkDataBuffer: one carried chunk, its ID and a private copy of its body.

#include "CBuffer.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/MacTypes.h>

namespace loop
{

class CAudioFileChunkDataBuffer : public rurize::CSharedObject
{
public:
    CAudioFileChunkDataBuffer() noexcept;
    ~CAudioFileChunkDataBuffer() noexcept(false) override;

    // Copies the bytes; a count of 0 changes nothing.
    void setChunk(UInt32 chunkID, const void* bytes, UInt32 byteCount);

    UInt32 chunkID() const noexcept { return m_chunkID; }
    UInt32 byteCount() const noexcept { return m_byteCount; }
    // Empty until a chunk is set.
    const rurize::CBufferRef& bytes() const noexcept { return m_bytes; }

private:
    UInt32 m_chunkID;
    UInt32 m_byteCount;
    rurize::CBufferRef m_bytes;
};

using CAudioFileChunkDataBufferRef = rurize::CSharedObjectRef<CAudioFileChunkDataBuffer>;

} // namespace loop
