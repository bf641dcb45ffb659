#pragma once
// rurize::CSharedMemory: a named POSIX shared-memory object, mapped for reading and writing.
// The usable bytes start at a multiple of the alignment (a power of two, 0 for none); the
// mapping is size + alignment bytes so they always fit. A descriptor (name, alignment) is what
// another object, in this process or another, needs to map the same memory. The memory has no
// lock of its own: writers take turns through the named semaphore "/vossel semaphore <name>".
// One thread per object.

#include "CSemaphore.h"
#include "CString.h"

#include <cstdint>

namespace rurize
{

class CSharedMemory;
using CSharedMemoryRef = CSharedObjectRef<CSharedMemory>;

class CSharedMemory : public CSharedObject
{
public:
    struct Descriptor {
        CStringRef name;
        std::uint32_t alignment = 0;
    };

    // Creates the named object (or reuses one of at least size + alignment bytes); an empty
    // name takes a fresh unique name. A new object gets `mode` (less the umask). With a mode that
    // gives group and others nothing, an existing object must be ours and closed to them too, so
    // another local user cannot plant one we would then share.
    CSharedMemory(std::uint32_t size, std::uint32_t alignment, const CStringRef& name,
        unsigned mode = CSemaphore::kPermissionBits);
    // Opens an existing object; its usable size is its size minus the alignment.
    explicit CSharedMemory(const Descriptor& descriptor);
    // Removes the name from the system when mapped. The mapping stays until the process ends,
    // so pointers into it stay valid.
    ~CSharedMemory() noexcept(false) override;

    void* getAlignedAddress() const;
    void* getMappedAddress() const { return m_address; }
    std::uint32_t getSize() const { return m_size; }
    Descriptor getDescriptor() const { return Descriptor { m_name, m_alignment }; }
    const CStringRef& getName() const { return m_name; }

    // Opens the semaphore for concurrentUsers at once.
    void allocateSemaphore(int concurrentUsers);
    // Opens the semaphore for one user when it is not open yet.
    CSemaphoreRef& getSemaphore();
    void lock();
    bool tryLock();
    void unlock();

private:
    const char* nameText() const;

    CStringRef m_name;
    std::uint32_t m_alignment;
    void* m_address;
    std::uint32_t m_size;
    CSemaphoreRef m_semaphore;
};

} // namespace rurize
