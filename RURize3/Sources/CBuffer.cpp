/*
 * Holds a block of bytes and its size, filled from memory, a Handle, a string, another buffer or a
 * file. m_owned decides whether the destructor frees the block and whether it may be replaced.
 * Growing follows one path: makeResizedBlock checks the request and builds a new block, the caller
 * fills the added part, and after that the old block is deleted and the fields are updated. A
 * failure before that point leaves the buffer unchanged. A null m_data means empty, which the
 * accessors and write refuse but resize, append and appendFile accept as a starting point.
 */
#include "CBuffer.h"

#include "CException.h"
#include "CString.h"

#include <CoreFoundation/RegularFile.h>
#include <CoreServices/MacMemory.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace rurize
{

namespace
{

// Large page-aligned blocks could be remapped instead of copied; a plain copy gives the same
// bytes, so every block copy is one.
void copyBlock(UInt8* destination, const void* source, std::size_t byteCount)
{
    // memcpy needs valid pointers even for a length of zero, so an empty copy skips it.
    if (byteCount > 0)
        std::memcpy(destination, source, byteCount);
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

} // namespace

CBuffer::CBuffer() noexcept
    : m_data(nullptr)
    , m_capacity(0)
    , m_owned(true)
{
}

CBuffer::CBuffer(SInt32 size, bool zeroFill)
    : m_data(nullptr)
    , m_capacity(0)
    , m_owned(true)
{
    m_data = zeroFill ? new UInt8[size]() : new UInt8[size];
    m_capacity = size;
}

CBuffer::CBuffer(const void* data, SInt32 size, bool copy)
    : m_data(nullptr)
    , m_capacity(0)
    , m_owned(copy)
{
    if (!data)
        CNullPointerException("Error: data is null!").raise();
    if (copy) {
        m_data = new UInt8[size];
        copyBlock(m_data, data, std::size_t(size));
    } else {
        // The cast drops const from the borrowed block, so a write through this buffer changes the
        // lender's bytes.
        m_data = static_cast<UInt8*>(const_cast<void*>(data));
    }
    m_capacity = size;
}

// The copy is owned even when the other buffer borrows its bytes, and a copy of an empty buffer is
// empty.
CBuffer::CBuffer(const CBuffer& other)
    : CSharedObject(other)
    , m_data(nullptr)
    , m_capacity(0)
    , m_owned(true)
{
    if (other.m_data) {
        m_data = new UInt8[other.m_capacity];
        copyBlock(m_data, other.m_data, std::size_t(other.m_capacity));
        m_capacity = other.m_capacity;
    }
}

CBuffer::CBuffer(Handle handle)
    : m_data(nullptr)
    , m_capacity(0)
    , m_owned(true)
{
    if (!handle)
        CNullPointerException("Error: handle is null!").raise();
    const Size size = GetHandleSize(handle);
    // Size can be wider than the 32-bit m_capacity, so the limit is checked before narrowing.
    if (size > INT32_MAX)
        CParamException("handle too large for a buffer (%ld bytes)", long(size)).raise();
    m_data = new UInt8[size];
    copyBlock(m_data, *handle, std::size_t(size));
    m_capacity = SInt32(size);
}

CBuffer::CBuffer(const CStringRef& string, CFStringEncoding encoding)
    : m_data(nullptr)
    , m_capacity(0)
    , m_owned(true)
{
    if (string.isNull())
        CNullPointerException("Error: ref is null!").raise();
    const CFStringRef text = string->getCFString();
    // An upper bound worked out from the length, negative when none can be given. The check below
    // also refuses INT32_MAX itself, to leave room for the NUL.
    const CFIndex maxSize = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), encoding);
    if (maxSize < 0 || maxSize >= INT32_MAX)
        CParamException(
            "failed to convert using CFStringGetCString for destinationEncoding = %d", int(encoding))
            .raise();
    // Frees the block if the conversion throws, since the destructor does not run for an object
    // whose constructor failed.
    std::unique_ptr<UInt8[]> block(new UInt8[std::size_t(maxSize) + 1]);
    if (!CFStringGetCString(text, reinterpret_cast<char*>(block.get()), maxSize + 1, encoding))
        CParamException(
            "failed to convert using CFStringGetCString for destinationEncoding = %d", int(encoding))
            .raise();
    // The size runs to the first zero byte and can be smaller than the block: with maxSize 12 and
    // 4 bytes of text, 13 bytes are allocated and m_capacity becomes 4.
    m_capacity = SInt32(std::strlen(reinterpret_cast<const char*>(block.get())));
    m_data = block.release();
}

CBuffer::~CBuffer() noexcept(false)
{
    if (m_owned)
        delete[] m_data;
}

const UInt8* CBuffer::getBufferPtr() const
{
    if (!m_data)
        CNullPointerException("Error: m_data is null!").raise();
    return m_data;
}

UInt8* CBuffer::getBufferPtr()
{
    if (!m_data)
        CNullPointerException("Error: m_data is null!").raise();
    return m_data;
}

SInt32 CBuffer::getSize() const
{
    // An empty buffer throws instead of giving 0, so the growing methods read their own m_capacity
    // directly.
    if (!m_data)
        CNullPointerException("Error: m_data is null!").raise();
    return m_capacity;
}

void CBuffer::write(const void* source, SInt32 length, SInt32 offset)
{
    if (!m_data)
        CNullPointerException("Error: m_data is null!").raise();
    if (length < 1)
        CParamException("can't write zero bytes").raise();
    if (offset < 0)
        CParamException("can't write at negative offset").raise();
    // Added in 64 bits because two valid values can pass the 32-bit range, such as offset
    // 2147483647 with length 1. With m_capacity 10, length 4 fits at offset 6 but not at 7.
    if (std::int64_t(offset) + length > m_capacity)
        CParamException("can't write beyond buffer (len = %d, at = %d, m_capacity = %d)", int(length),
            int(offset), int(m_capacity))
            .raise();
    copyBlock(m_data + offset, source, std::size_t(length));
}

namespace
{

// The checks of resize, then a new block holding the common prefix. Nothing changes yet.
std::unique_ptr<UInt8[]> makeResizedBlock(
    const UInt8* data, SInt32 capacity, bool owned, std::int64_t newSize)
{
    if (newSize <= 0)
        CParamException("newSize is not greater than zero (%d)", int(newSize)).raise();
    if (!owned)
        CParamException("cannot resize non-owned buffer").raise();
    // newSize arrives in 64 bits so that a caller's sum beyond INT32_MAX is refused here instead
    // of overflowing.
    if (newSize > INT32_MAX)
        CParamException("newSize is beyond the largest buffer (%lld)", static_cast<long long>(newSize))
            .raise();
    std::unique_ptr<UInt8[]> block(new UInt8[std::size_t(newSize)]);
    // Going from 8 bytes to 5 copies 5; going from 5 to 8 also copies 5 and leaves the last 3
    // uninitialised.
    if (data)
        copyBlock(block.get(), data, std::size_t(std::min<std::int64_t>(capacity, newSize)));
    return block;
}

} // namespace

void CBuffer::resize(SInt32 newSize)
{
    std::unique_ptr<UInt8[]> block = makeResizedBlock(m_data, m_capacity, m_owned, newSize);
    delete[] m_data;
    m_data = block.release();
    m_capacity = newSize;
    m_owned = true;
}

void CBuffer::append(const CBufferRef& buffer, SInt32 byteCount)
{
    if (buffer.isNull())
        CNullPointerException("Error: buff is null!").raise();
    if (byteCount <= 0)
        CParamException("byteCountToAppend is not greater than zero (%d)", int(byteCount)).raise();
    const SInt32 available = buffer->getSize();
    if (byteCount > available)
        CParamException(
            "byteCountToAppend is beyond the other buffer (%d, size = %d)", int(byteCount), int(available))
            .raise();
    // With 10 bytes held and 4 to append, the new block has 14 and the added bytes land at 10 to
    // 13.
    const SInt32 oldSize = m_capacity;
    std::unique_ptr<UInt8[]> block
        = makeResizedBlock(m_data, m_capacity, m_owned, std::int64_t(oldSize) + byteCount);
    // Read the source before the old block goes: it may be this very buffer.
    copyBlock(block.get() + oldSize, buffer->getBufferPtr(), std::size_t(byteCount));
    delete[] m_data;
    m_data = block.release();
    m_capacity = oldSize + byteCount;
    m_owned = true;
}

void CBuffer::appendFile(const CStringRef& path, bool addZeros)
{
    // File names on this system are UTF-8.
    const char* fileName = path->getUTF8String();
    // Only a regular file: a named pipe would block the open for ever, and a directory answers
    // any size its file system likes (ext4: 2^63-1) while holding no bytes a buffer could take.
    const int fd = regularfile::open(fileName, O_RDONLY);
    // Two errno values get a message of their own; other open failures reach the null fp exception
    // below.
    if (fd < 0 && errno == EISDIR) {
        CFileException exception(CFileException::kSeekOrSize);
        exception.appendMessage("file too large for a buffer (a directory): %s", fileName);
        exception.raise();
    }
    if (fd < 0 && errno == EINVAL) {
        CFileException exception(CFileException::kOpen);
        exception.appendMessage("not a regular file: %s", fileName);
        exception.raise();
    }
    // Once fdopen succeeds, fclose closes the descriptor too. If it fails, the descriptor is still
    // open and is closed by hand.
    std::unique_ptr<std::FILE, FileCloser> file(fd >= 0 ? ::fdopen(fd, "rb") : nullptr);
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        CNullPointerException("Error: fp is null!").raise();
    }
    if (fseeko(file.get(), 0, SEEK_END) != 0) {
        CFileException exception(CFileException::kSeekOrSize);
        exception.appendMessage("failed to seek to the end of %s", fileName);
        exception.raise();
    }
    const off_t fileSize = ftello(file.get());
    if (fileSize < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) {
        CFileException exception(CFileException::kSeekOrSize);
        exception.appendMessage("failed to find the size of %s", fileName);
        exception.raise();
    }
    // Compared before adding: the size may be anything up to 2^63-1.
    const std::int64_t zeros = addZeros ? 2 : 0;
    // With 100 bytes held and the two zeros wanted, the largest file accepted is 2147483647 - 100
    // - 2 = 2147483545 bytes.
    if (fileSize > std::int64_t(INT32_MAX) - m_capacity - zeros) {
        CFileException exception(CFileException::kSeekOrSize);
        exception.appendMessage(
            "file too large for a buffer (%lld bytes): %s", static_cast<long long>(fileSize), fileName);
        exception.raise();
    }
    const std::int64_t newSize = std::int64_t(m_capacity) + fileSize + zeros;

    const SInt32 oldSize = m_capacity;
    // An empty file added to an empty buffer without the zeros makes newSize 0, which is refused
    // here; with them it is 2 and passes.
    std::unique_ptr<UInt8[]> block = makeResizedBlock(m_data, m_capacity, m_owned, newSize);
    // A short read, as when the file shrank after it was measured, drops the new block and keeps
    // the old contents.
    if (fileSize > 0
        && std::fread(block.get() + oldSize, 1, std::size_t(fileSize), file.get()) != std::size_t(fileSize)) {
        CFileException exception(CFileException::kRead);
        exception.appendMessage(
            "failed to read %lld bytes from %s", static_cast<long long>(fileSize), fileName);
        exception.raise();
    }
    if (addZeros) {
        block[std::size_t(newSize) - 2] = 0;
        block[std::size_t(newSize) - 1] = 0;
    }
    delete[] m_data;
    m_data = block.release();
    m_capacity = SInt32(newSize);
    m_owned = true;
}

} // namespace rurize
