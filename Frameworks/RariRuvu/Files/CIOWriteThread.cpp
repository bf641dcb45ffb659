/*
 * Moves audio from one producer thread to a file writer in larger writes of whole frames. Posting
 * fills the next empty block of the ring and publishes it. stepLocked, run under the lock by step
 * or flush, drains the filled blocks into a staging block, and writeStaging passes that on to
 * processBuffer, which writes at m_position or, when deferred, keeps the piece for flush.
 */
#include "CIOWriteThread.h"

#include "CAutoMutex.h"
#include "CException.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace loop
{

namespace
{

constexpr int kCacheLine = 64;

int checkedCount(int buffersToAllocate)
{
    if (buffersToAllocate < 1)
        rurize::CParamException("buffersToAllocate must be positive (got %ld)", long(buffersToAllocate))
            .raise();
    return buffersToAllocate;
}

} // namespace

CIOWriteThread::CIOWriteThread(
    const CCoreAudioFileWriterRef& writer, int buffersToAllocate, int bufferSize, bool deferred)
    : m_writer(writer)
    , m_deferred(deferred)
    // A block larger than the staging block must still fit in it.
    , m_stagingBuffer(std::max<int>(kStagingSize, bufferSize))
    , m_lock(new rurize::CMutex)
{
    m_writer->getFileFormat(m_fileFormat);
    m_writer->getVirtualFormat(m_virtualFormat);
    checkedCount(buffersToAllocate);
    if (bufferSize < 1)
        rurize::CParamException("bufferSize must be positive (got %ld)", long(bufferSize)).raise();
    // The frame size divides byte counts in flush, writeStaging and processBuffer, so zero is
    // refused before any block exists.
    if (m_virtualFormat.mBytesPerFrame == 0)
        rurize::CParamException("the writer's format has no frame size").raise();
    for (int i = 0; i < buffersToAllocate; ++i)
        addBuffer(std::make_unique<CIOWriteBuffer>(bufferSize));
}

CIOWriteThread::~CIOWriteThread() noexcept(false) = default;

void CIOWriteThread::postBuffer(const void* data, int size)
{
    CIOBuffer* buffer = nextEmptyBuffer();
    if (!buffer)
        rurize::CException(
            254, 0, "CIOWriteThread::postBuffer could not post to buffer-- currrent in-buffer is not empty")
            .raise();
    // The ring holds only the write blocks the constructor made.
    static_cast<CIOWriteBuffer*>(buffer)->setData(data, size);
    // Published only after the copy: when setData throws on a bad size or a null source, the block
    // has not been handed over.
    publishFilledBuffer(*buffer);
}

bool CIOWriteThread::tryPostBuffer(const void* data, int size) noexcept
{
    void* block = data ? beginPost(size) : nullptr;
    if (!block)
        return false;
    std::memcpy(block, data, std::size_t(size));
    commitPost(size);
    return true;
}

void* CIOWriteThread::beginPost(int size) noexcept
{
    CIOBuffer* buffer = nextEmptyBuffer();
    if (!buffer || size < 1 || size > buffer->getSize())
        return nullptr;
    return static_cast<CIOWriteBuffer*>(buffer)->data();
}

void CIOWriteThread::commitPost(int size) noexcept
{
    // Must be the block beginPost gave out. It stays the next empty one until it is published, so
    // no other post may come between the two calls.
    CIOBuffer* buffer = nextEmptyBuffer();
    assert(buffer && size >= 1 && size <= buffer->getSize());
    static_cast<CIOWriteBuffer*>(buffer)->setDataSize(size);
    publishFilledBuffer(*buffer);
}

void CIOWriteThread::warmNextPost(int size) noexcept
{
    CIOBuffer* buffer = nextEmptyBuffer();
    if (!buffer)
        return;
    const UInt8* bytes = static_cast<CIOWriteBuffer*>(buffer)->data();
    // A size of 200 in a block of 4096 bytes touches offsets 0, 64, 128 and 192; a size of 0 or
    // less touches none.
    const int count = std::min(size, buffer->getSize());
    for (int at = 0; at < count; at += kCacheLine)
        __builtin_prefetch(bytes + at, 1, 3);
}

void CIOWriteThread::step()
{
    rurize::CAutoMutex guard(m_lock);
    stepLocked();
}

void CIOWriteThread::flush()
{
    rurize::CAutoMutex guard(m_lock);
    stepLocked();
    if (!m_deferred)
        return;
    const UInt32 frameBytes = m_virtualFormat.mBytesPerFrame;
    // Counted from 0 on each call, and the kept pieces are not dropped: a later flush writes the
    // same frames again at the same positions, then those kept since.
    SInt64 position = 0;
    for (const rurize::CBufferRef& kept : m_deferredData) {
        const SInt64 frames = kept->getSize() / SInt64(frameBytes);
        m_writer->write(position, frames, kept->getBufferPtr());
        position += frames;
    }
}

void CIOWriteThread::stepLocked()
{
    emptyBuffers([this](CIOBuffer& buffer) {
        auto& block = static_cast<CIOWriteBuffer&>(buffer);
        const UInt8* bytes = block.data();
        // With 500000 of 524288 bytes held, 24288 are free, so a block of 32768 sends the held
        // bytes out first.
        if (m_stagingBuffer.getSize() - m_stagingBuffer.getDataSize() < block.getDataSize())
            writeStaging();
        if (block.getDataSize() > 0)
            m_stagingBuffer.appendData(bytes, block.getDataSize());
    });
    if (m_stagingBuffer.getDataSize() > 0)
        writeStaging();
}

// A part frame at the end stays for the next write, so the frames that follow keep their channels.
void CIOWriteThread::writeStaging()
{
    // Runs before the count is lowered, since processBuffer works out its frames from it.
    processBuffer(m_stagingBuffer);
    const SInt32 held = m_stagingBuffer.getDataSize();
    // With 8 bytes per frame and 1004 held, 1000 are written and 4 move to the front. With less
    // than one frame held, written is 0 and source and target are the same, which memmove allows.
    const SInt32 written = held - held % SInt32(m_virtualFormat.mBytesPerFrame);
    if (written < held)
        std::memmove(m_stagingBuffer.data(), m_stagingBuffer.data() + written, std::size_t(held - written));
    m_stagingBuffer.setDataSize(held - written);
}

void CIOWriteThread::processBuffer(CIOBuffer& buffer)
{
    auto& block = static_cast<CIOWriteBuffer&>(buffer);
    const UInt8* bytes = block.data();
    const SInt64 frames = block.getDataSize() / SInt64(m_virtualFormat.mBytesPerFrame);
    if (frames == 0)
        return;
    if (m_deferred)
        m_deferredData.push_back(rurize::CBufferRef(
            new rurize::CBuffer(bytes, SInt32(frames * m_virtualFormat.mBytesPerFrame), true)));
    else
        m_writer->write(m_position, frames, bytes);
    // Not reached when the write throws, so the position then still names the first frame of the
    // failed piece.
    m_position += frames;
}

} // namespace loop
