/*
 * Implements a block that owns a fixed byte area and counts how much of it is in use. The area is
 * allocated once, at construction, and freed with the block. Data is either set from the start or
 * appended behind what is there, and sizes are checked before a byte is copied, so a refused call
 * leaves the contents as they were.
 */
#include "CIOWriteBuffer.h"

#include "CException.h"

#include <cstdlib>
#include <cstring>

namespace loop
{

namespace
{

UInt8* newArea(int bufferSize)
{
    if (bufferSize < 1)
        rurize::CParamException("bufferSize must be positive (got %ld)", long(bufferSize)).raise();
    // Touched now, so that the producer's first copy into it never faults a page in.
    auto* area = static_cast<UInt8*>(std::calloc(std::size_t(bufferSize), 1));
    if (!area)
        rurize::raiseNullPointer("m_bufferData");
    std::memset(area, 0, std::size_t(bufferSize));
    return area;
}

} // namespace

CIOWriteBuffer::CIOWriteBuffer(int bufferSize)
    : m_bufferData(newArea(bufferSize))
    , m_bufferSize(bufferSize)
{
}

CIOWriteBuffer::~CIOWriteBuffer()
{
    std::free(m_bufferData);
}

// Changes the count alone and leaves the bytes as they are. Unlike the copying methods it accepts
// 0.
void CIOWriteBuffer::setDataSize(SInt32 dataSize)
{
    if (dataSize < 0 || dataSize > m_bufferSize)
        rurize::CParamException(
            "size must not be greater than buffer size (got %ld, buffer is %ld bytes big)", long(dataSize),
            long(m_bufferSize))
            .raise();
    m_dataSize = dataSize;
}

void CIOWriteBuffer::checkData(const void* data, int size) const
{
    if (size < 1)
        rurize::CParamException("size must be positive (got %ld)", long(size)).raise();
    if (size > m_bufferSize)
        rurize::CParamException(
            "size must not be greater than buffer size (got %ld, buffer is %ld bytes big)", long(size),
            long(m_bufferSize))
            .raise();
    if (!data)
        rurize::raiseNullPointer("data");
}

void CIOWriteBuffer::setData(const void* data, int size)
{
    checkData(data, size);
    std::memcpy(this->data(), data, std::size_t(size));
    m_dataSize = size;
}

void CIOWriteBuffer::appendData(const void* data, int size)
{
    if (size < 1)
        rurize::CParamException("size must be positive (got %ld)", long(size)).raise();
    // Comparing with the space left avoids a sum that could overflow. With 1000 of 1024 bytes
    // used, 24 more fit and 25 raise. The difference is not negative, because each method here
    // that sets m_dataSize keeps it within m_bufferSize.
    if (size > m_bufferSize - m_dataSize)
        rurize::CParamException(
            "size must not be greater than unused buffer size (got %ld, buffer is %ld bytes big, %ld used)",
            long(size), long(m_bufferSize), long(m_dataSize))
            .raise();
    if (!data)
        rurize::raiseNullPointer("data");
    std::memcpy(this->data() + m_dataSize, data, std::size_t(size));
    m_dataSize += size;
}

UInt8* CIOWriteBuffer::data()
{
    if (!m_bufferData)
        rurize::raiseNullPointer("m_bufferData");
    return m_bufferData;
}

const UInt8* CIOWriteBuffer::data() const
{
    // Shares the null check; the cast is harmless because the other overload changes no member.
    return const_cast<CIOWriteBuffer*>(this)->data();
}

} // namespace loop
