/*
 * Builds buffers over shared memory and converts between the signed sizes of buffers and the
 * unsigned sizes of memory.
 */
#include "CSharableBuffer.h"

#include "CException.h"

#include <climits>

namespace rurize
{

namespace
{

std::uint32_t checkedSize(SInt32 size)
{
    // Refused before any memory is created; converted unchecked, -1 would ask for 4294967295
    // bytes.
    if (size < 0)
        CParamException("size must not be negative (%d passed in)", static_cast<int>(size)).raise();
    return static_cast<std::uint32_t>(size);
}

SInt32 usableSize(std::uint32_t size)
{
    // Memory of 3000000000 bytes gives a buffer of 2147483647, the largest size SInt32 holds.
    return size > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<SInt32>(size);
}

} // namespace

CSharableBuffer::CSharableBuffer(SInt32 size, std::uint32_t alignment)
    : CSharedMemoryHolder(checkedSize(size), alignment)
    , CBuffer(m_memory.getAlignedAddress(), size, false)
{
}

CSharableBuffer::~CSharableBuffer() noexcept(false) = default;

CSharedBuffer::CSharedBuffer(const CSharedMemory::Descriptor& descriptor)
    : CSharedMemoryHolder(descriptor)
    , CBuffer(m_memory.getAlignedAddress(), usableSize(m_memory.getSize()), false)
{
}

CSharedBuffer::~CSharedBuffer() noexcept(false) = default;

} // namespace rurize
