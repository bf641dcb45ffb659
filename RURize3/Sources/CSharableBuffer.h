#pragma once
// rurize::CSharableBuffer and rurize::CSharedBuffer: byte buffers whose bytes lie in named
// shared memory. CSharableBuffer creates the memory under a fresh name; its descriptor lets a
// CSharedBuffer (here or in another process) map the same bytes. The buffers never own their
// bytes and have no lock: take turns through the memory's semaphore.

#include "CBuffer.h"
#include "CSharedMemory.h"

namespace rurize
{

// Holds the memory so it exists before the buffer part is made from it.
struct CSharedMemoryHolder {
    explicit CSharedMemoryHolder(std::uint32_t size, std::uint32_t alignment)
        : m_memory(size, alignment, CStringRef())
    {
    }
    explicit CSharedMemoryHolder(const CSharedMemory::Descriptor& descriptor)
        : m_memory(descriptor)
    {
    }
    CSharedMemory m_memory;
};

class CSharableBuffer : private CSharedMemoryHolder, public CBuffer
{
public:
    CSharableBuffer(SInt32 size, std::uint32_t alignment);
    ~CSharableBuffer() noexcept(false) override;

    CSharedMemory::Descriptor getDescriptor() const { return m_memory.getDescriptor(); }
    CSharedMemory& getSharedMemory() { return m_memory; }
};

class CSharedBuffer : private CSharedMemoryHolder, public CBuffer
{
public:
    explicit CSharedBuffer(const CSharedMemory::Descriptor& descriptor);
    ~CSharedBuffer() noexcept(false) override;

    CSharedMemory& getSharedMemory() { return m_memory; }
};

} // namespace rurize
