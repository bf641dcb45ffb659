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
    // Both constructors check the object's size once more after mapping it, so that another
    // party that shrinks it meanwhile is refused here rather than met as SIGBUS on a read.

    // Removes the name from the system. The mapping stays until the process ends, so pointers
    // into it stay valid, unless it was released.
    ~CSharedMemory() noexcept(false) override;

    // Hands the mapping over to the caller, who lets it go with unmap once nothing reads it; the
    // object keeps its name (until destroyed) and maps nothing any more.
    struct Mapping {
        void* address = nullptr;
        std::uint64_t bytes = 0;
    };
    Mapping releaseMapping();
    static void unmap(const Mapping& mapping) noexcept;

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
    std::uint64_t m_mappedBytes = 0;
    std::uint32_t m_size;
    CSemaphoreRef m_semaphore;
};

} // namespace rurize
