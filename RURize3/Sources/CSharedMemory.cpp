/*
 * Creates or opens a named shared-memory object, checks its size, maps it and then closes the
 * descriptor. The address and mapped length are stored last, once every check has passed, and feed
 * the aligned address and releaseMapping. Locking goes through a separate named semaphore, which
 * is opened on first use and derives its name from the memory's name. Errors on the way close the
 * descriptor before they throw.
 */
#include "CSharedMemory.h"

#include "CException.h"

#include <CoreFoundation/UniqueName.h>
#include <CoreServices/PosixIPCName.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rurize
{

namespace
{

[[noreturn]] void throwMemoryFailure(int error, const char* sentence, const char* name)
{
    CSharedMemoryException failure(error);
    failure.appendMessage(sentence, name);
    failure.raise();
}

// Another party may shrink the object between our size check and our mapping; reading past its
// end would then raise SIGBUS. Checked again once mapped: the object is then at least needed
// bytes, or the mapping is let go.
void requireSizeAfterMapping(int fd, void* address, std::uint64_t needed, const char* name)
{
    struct stat info;
    if (fstat(fd, &info) == 0 && std::uint64_t(info.st_size) >= needed)
        return;
    // Both callers pass the length they mapped as needed, so this removes the whole mapping.
    munmap(address, static_cast<size_t>(needed));
    close(fd);
    CSharedMemoryException failure(EINVAL);
    failure.appendMessage("memory mapped file %s shrank below %llu bytes while it was mapped", name,
        static_cast<unsigned long long>(needed));
    failure.raise();
}

// The process id separates processes, and the counter separates calls in one process that see the
// same clock value.
std::string temporaryName()
{
    static std::atomic<unsigned> counter { 0 };
    char name[64];
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::snprintf(name, sizeof name, "/lw-shm-%d-%u-%llx", static_cast<int>(getpid()), counter.fetch_add(1),
        static_cast<unsigned long long>(ticks));
    return name;
}

} // namespace

CSharedMemory::CSharedMemory(
    std::uint32_t size, std::uint32_t alignment, const CStringRef& name, unsigned mode)
    : m_alignment(alignment)
    , m_address(nullptr)
    , m_size(size)
    , m_semaphore(new CSemaphore())
{
    // Added in 64 bits: in 32 bits, size 4294967295 plus alignment 16 would wrap to 15.
    const std::uint64_t mappedBytes = std::uint64_t(size) + alignment;
    int fd = -1;
    std::string given;
    if (!name.isNull()) {
        given = name->getUTF8String();
        // Without O_EXCL a given name may open an object that already exists; the checks below
        // decide whether it can be used.
        fd = shm_open(PosixIPCName(given).c_str(), O_RDWR | O_CREAT, static_cast<mode_t>(mode));
    } else {
        uniquename::firstFree([](long) { return temporaryName(); },
            [&](const std::string& candidate) {
                given = candidate;
                // O_EXCL makes the test for a free name and its creation one step, so two
                // processes cannot both get the same candidate. The descriptor is kept in fd for
                // the code after the search.
                fd = shm_open(
                    PosixIPCName(given).c_str(), O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
                if (fd >= 0)
                    return uniquename::Look::free;
                return errno == EEXIST ? uniquename::Look::taken : uniquename::Look::failed;
            },
            std::numeric_limits<long>::max());
    }
    if (fd < 0)
        throwMemoryFailure(errno, "Failed to create memory mapped file %s", given.c_str());
    m_name = CStringRef(new CString(given.c_str(), kCFStringEncodingUTF8));

    struct stat info;
    if (fstat(fd, &info) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        close(fd);
        throwMemoryFailure(error, "Failed to get get size of mapped file %s", given.c_str());
    }
    // Applies to a mode such as 0600, where 0600 & 077 is 0; the default 0777 skips it. It
    // examines the open descriptor, so the object checked is the one that gets mapped.
    if ((mode & 077) == 0 && (info.st_uid != geteuid() || (info.st_mode & 077) != 0)) {
        close(fd);
        CSharedMemoryException failure(EACCES);
        failure.appendMessage("Failed to create memory mapped file %s", given.c_str());
        failure.raise();
    }
    // A new object has length zero and must be given its size before its pages can be used. Size
    // 4096 with alignment 16 makes it 4112 bytes.
    if (info.st_size == 0) {
        if (ftruncate(fd, static_cast<off_t>(mappedBytes)) != 0) {
            const int error = errno;
            close(fd);
            CSharedMemoryException failure(error);
            failure.appendMessage("Failed to set size of memory mapped file %s, euid=%d", given.c_str(),
                static_cast<int>(geteuid()));
            failure.raise();
        }
    } else if (std::uint64_t(info.st_size) < mappedBytes) {
        close(fd);
        CSharedMemoryException failure(EINVAL);
        failure.appendMessage("Programming Error: existing memory mapped file %s size (%d bytes) is less "
                              "than request (%d bytes)",
            given.c_str(), static_cast<int>(info.st_size), static_cast<int>(mappedBytes));
        failure.raise();
    }
    // Maps only the requested length, even when an existing object is larger.
    void* address = mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    if (address == MAP_FAILED) {
        close(fd);
        throwMemoryFailure(error, "Failed to get pointer from mapped file %s", given.c_str());
    }
    requireSizeAfterMapping(fd, address, mappedBytes, given.c_str());
    // The mapping keeps the object; the descriptor is no longer needed.
    close(fd);
    m_address = address;
    m_mappedBytes = mappedBytes;
}

CSharedMemory::CSharedMemory(const Descriptor& descriptor)
    : m_name(descriptor.name)
    , m_alignment(descriptor.alignment)
    , m_address(nullptr)
    , m_size(0)
    , m_semaphore(new CSemaphore())
{
    if (m_name.isNull())
        CNullPointerException("Error: name is null!").raise();
    const char* given = nameText();
    // Without O_CREAT a missing name is an error, and the permission argument has no effect.
    const int fd = shm_open(PosixIPCName(given).c_str(), O_RDWR, CSemaphore::kPermissionBits);
    if (fd < 0)
        throwMemoryFailure(errno, "Failed to open memory mapped file %s", given);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        throwMemoryFailure(error, "Failed to get get size of mapped file %s", given);
    }
    // A foreign object smaller than the alignment has no usable bytes at all.
    if (std::uint64_t(info.st_size) < m_alignment || std::uint64_t(info.st_size) - m_alignment > UINT32_MAX) {
        close(fd);
        CSharedMemoryException failure(EINVAL);
        failure.appendMessage("memory mapped file %s size (%lld bytes) does not fit alignment (%u bytes)",
            given, static_cast<long long>(info.st_size), m_alignment);
        failure.raise();
    }
    // The range check above keeps this from going below zero or past 32 bits: an object of 4112
    // bytes with alignment 16 gives 4096.
    m_size = static_cast<std::uint32_t>(std::uint64_t(info.st_size) - m_alignment);
    void* address
        = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    if (address == MAP_FAILED) {
        close(fd);
        throwMemoryFailure(error, "Failed to get pointer from mapped file %s", given);
    }
    requireSizeAfterMapping(fd, address, std::uint64_t(info.st_size), given);
    close(fd);
    m_address = address;
    m_mappedBytes = std::uint64_t(info.st_size);
}

CSharedMemory::~CSharedMemory() noexcept(false)
{
    // Runs for objects opened from a descriptor too, so the first one destroyed removes the name.
    // Mappings already made keep working, but the memory can no longer be opened by that name.
    shm_unlink(PosixIPCName(nameText()).c_str());
    m_semaphore.reset();
    m_name.reset();
}

CSharedMemory::Mapping CSharedMemory::releaseMapping()
{
    // A second call returns a null address, which unmap ignores.
    const Mapping mapping { m_address, m_mappedBytes };
    m_address = nullptr;
    m_mappedBytes = 0;
    return mapping;
}

void CSharedMemory::unmap(const Mapping& mapping) noexcept
{
    if (mapping.address)
        munmap(mapping.address, static_cast<size_t>(mapping.bytes));
}

const char* CSharedMemory::nameText() const
{
    return m_name.isNull() ? "" : m_name->getUTF8String();
}

void* CSharedMemory::getAlignedAddress() const
{
    // Alignment 0 must leave here, before the division below.
    if (m_alignment == 0 || m_address == nullptr)
        return m_address;
    const auto address = reinterpret_cast<std::uintptr_t>(m_address);
    // Rounds up to the next multiple: address 4100 with alignment 16 gives 4115 / 16 = 257, times
    // 16 = 4112. At most alignment - 1 bytes are skipped, which the extra mapped bytes cover.
    const std::uintptr_t aligned = (address + m_alignment - 1) / m_alignment * m_alignment;
    return reinterpret_cast<void*>(aligned);
}

void CSharedMemory::allocateSemaphore(int concurrentUsers)
{
    if (concurrentUsers <= 0)
        CParamException("concurrentUsers must be greater than one (%d passed in)", concurrentUsers).raise();
    // Built from the memory's name, so each object that maps this memory reaches the same
    // semaphore.
    const std::string semaphoreName = std::string("/vossel semaphore ") + nameText();
    m_semaphore->open(semaphoreName.c_str(), concurrentUsers);
}

CSemaphoreRef& CSharedMemory::getSemaphore()
{
    // The 1 takes effect only if this call creates the semaphore; one that exists keeps its count.
    if (!m_semaphore->isOpen())
        allocateSemaphore(1);
    return m_semaphore;
}

void CSharedMemory::lock()
{
    getSemaphore()->lock();
}

bool CSharedMemory::tryLock()
{
    return getSemaphore()->tryLock();
}

void CSharedMemory::unlock()
{
    // Unlike lock, this does not open the semaphore: without a handle this object cannot hold a
    // count.
    if (!m_semaphore->isOpen())
        CParamException("CSharedMemory::unlock: semaphore not allocated!").raise();
    m_semaphore->unlock();
}

} // namespace rurize
