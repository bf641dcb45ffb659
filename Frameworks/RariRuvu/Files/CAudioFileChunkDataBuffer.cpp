/*
 * Holds one chunk's ID, size and copied bytes, which setChunk replaces together or not at all.
 */
#include "CAudioFileChunkDataBuffer.h"

#include "CException.h"

#include <climits>

namespace loop
{

CAudioFileChunkDataBuffer::CAudioFileChunkDataBuffer() noexcept
    : m_chunkID(0)
    , m_byteCount(0)
{
}

CAudioFileChunkDataBuffer::~CAudioFileChunkDataBuffer() noexcept(false)
{
    m_bytes.reset();
}

void CAudioFileChunkDataBuffer::setChunk(UInt32 chunkID, const void* bytes, UInt32 byteCount)
{
    if (byteCount == 0)
        return;
    if (!bytes)
        rurize::raiseNullPointer("bytes");
    // The byte buffer takes a signed 32-bit size, which a larger count would not fit.
    if (byteCount > UInt32(INT32_MAX))
        rurize::CParamException("chunk of %u bytes is too large to carry", byteCount).raise();
    // Copied before any field changes, so a throw keeps the previous chunk whole.
    rurize::CBufferRef copy(new rurize::CBuffer(bytes, SInt32(byteCount), true));
    m_chunkID = chunkID;
    m_byteCount = byteCount;
    m_bytes = copy;
}

} // namespace loop
