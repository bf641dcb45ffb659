/*
 * Keeps audio frames in one resizable byte buffer and copies them in and out by frame position.
 * Allocating, writing and resizing turn frames into bytes through byteBufferSizeOfFrames, which
 * throws on a size that does not fit. The length is not stored but worked out from the byte size
 * and the format, so a resize changes it. Nothing here takes a lock.
 */
#include "CAudioMemoryBuffer.h"

#include "AudioFileProcessing.h"
#include "CException.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace loop
{

SInt32 byteBufferSizeOfFrames(SInt64 frames, const AudioStreamBasicDescription& format)
{
    // 64-bit arithmetic, checked before it can wrap: a wrapped size would make a short buffer
    // that the copy then overruns.
    const SInt64 bytesPerFrame = format.mBytesPerFrame;
    // Dividing the limit avoids the multiplication that could overflow: at 8 bytes per frame, up
    // to 268435455 frames pass. A format with 0 bytes per frame skips the division and gives size
    // 0.
    if (frames < 0 || (bytesPerFrame > 0 && frames > std::numeric_limits<SInt32>::max() / bytesPerFrame))
        rurize::CParamException("newSize is beyond the largest buffer (%lld frames of %lld bytes)",
            static_cast<long long>(frames), static_cast<long long>(bytesPerFrame))
            .raise();
    return SInt32(frames * bytesPerFrame);
}

CAudioMemoryBuffer::CAudioMemoryBuffer(
    const rurize::CBufferRef& buffer, const AudioStreamBasicDescription& format, bool share)
{
    if (!buffer)
        rurize::CNullPointerException("Error: buffer is null!").raise();
    m_format = format;
    // When shared, writes and resizes made here reach the other holders of the buffer, and theirs
    // reach this one.
    m_buffer = share ? buffer : rurize::CBufferRef(new rurize::CBuffer(*buffer));
}

CAudioMemoryBuffer::CAudioMemoryBuffer(
    SInt64 frames, const AudioStreamBasicDescription& format, bool zeroFill)
{
    m_format = format;
    m_buffer = rurize::CBufferRef(new rurize::CBuffer(byteBufferSizeOfFrames(frames, format), zeroFill));
    if (!m_buffer)
        rurize::CNullPointerException("Error: m_buffer is null!").raise();
}

SInt64 CAudioMemoryBuffer::lengthInFrames()
{
    if (m_format.mBytesPerFrame == 0)
        return 0;
    // Whole frames only: 1003 bytes at 8 per frame count as 125 frames.
    return SInt64(UInt32(m_buffer->getSize()) / m_format.mBytesPerFrame);
}

const CURLRef& CAudioMemoryBuffer::url()
{
    // Static, because the caller gets a reference that must outlive this call.
    static const CURLRef none;
    return none;
}

IAudioBufferRef CAudioMemoryBuffer::clone()
{
    return IAudioBufferRef(new CAudioMemoryBuffer(m_buffer, m_format, false));
}

SInt64 CAudioMemoryBuffer::read(SInt64 start, SInt64 count, void* out)
{
    if (out == nullptr)
        rurize::CNullPointerException("Error: outputBuffer is null!").raise();
    if (!m_buffer)
        rurize::CNullPointerException("Error: m_buffer is null!").raise();
    const SInt64 length = lengthInFrames();
    if (start < 0 || count <= 0 || start >= length)
        return 0;
    // The start is already known to lie below the length, so at least one frame remains. With 1000
    // frames held, 512 asked for at 900 become 100.
    count = std::min(count, length - start);
    std::memcpy(out, m_buffer->getBufferPtr() + start * m_format.mBytesPerFrame,
        std::size_t(count) * m_format.mBytesPerFrame);
    return count;
}

void CAudioMemoryBuffer::saveToURL(const CURLRef& url)
{
    if (!m_buffer)
        rurize::CNullPointerException("Error: m_buffer is null!").raise();
    if (!url)
        rurize::CNullPointerException("Error: url is null!").raise();
    writeBufferToFile(m_buffer, m_format, url);
}

void CAudioMemoryBuffer::write(SInt64 start, SInt64 count, const void* in)
{
    if (in == nullptr)
        rurize::CNullPointerException("Error: inputBuffer is null!").raise();
    if (!m_buffer)
        rurize::CNullPointerException("Error: m_buffer is null!").raise();
    if (start < 0 || count <= 0)
        return;
    const SInt64 offset = byteBufferSizeOfFrames(start, m_format);
    const SInt64 bytes = byteBufferSizeOfFrames(count, m_format);
    // Offset and size each fit on their own, but their sum may not; it is formed in 64 bits, so it
    // cannot wrap before this test.
    if (offset + bytes > std::numeric_limits<SInt32>::max())
        rurize::CParamException(
            "newSize is beyond the largest buffer (%lld)", static_cast<long long>(offset + bytes))
            .raise();
    if (bytes == 0)
        return;
    // Only ever grows: with 100 frames held, 50 written at 80 make 130, while 50 written at 10
    // leave the length at 100.
    if (offset + bytes > m_buffer->getSize())
        m_buffer->resize(SInt32(offset + bytes));
    // The pointer is fetched after the resize, so one from before it is never used.
    std::memcpy(m_buffer->getBufferPtr() + offset, in, std::size_t(bytes));
}

void CAudioMemoryBuffer::setLengthInFrames(SInt64 frames)
{
    if (!m_buffer)
        rurize::CNullPointerException("Error: m_buffer is null!").raise();
    // A negative or too large count throws before the buffer is touched.
    m_buffer->resize(byteBufferSizeOfFrames(frames, m_format));
}

} // namespace loop
