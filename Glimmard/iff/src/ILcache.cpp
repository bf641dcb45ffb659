/*
 * Keeps fixed-size byte stores in memory while a process-wide total fits a budget, and in
 * temporary files beyond it. The constructor picks the place once, and read and write then follow
 * whichever exists. Counted blocks from allocCounted draw on the same memory total. One lock
 * guards the totals and the budget but not a cache's contents or file position, so a single cache
 * needs its callers to take turns.
 */
#include "ILcache.h"

#include "FLerror.h"
#include "FLfile.h"
#include "FLmpipe.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unistd.h>

namespace Glimmard
{

namespace
{

constexpr std::int64_t kFallbackTotal = 0x1000000; // 16 MiB
// Room before a counted block for its size, keeping the block aligned for any type.
constexpr std::size_t kCountedHeader = 16;

struct Accounts {
    std::mutex lock;
    std::int64_t memoryBytes = 0;
    std::int64_t diskBytes = 0;
    std::int64_t budget = -1;
};

Accounts& accounts()
{
    static Accounts totals;
    return totals;
}

// The caller must hold the lock. A negative budget means not yet known, so the memory size is
// looked up on first need and then kept.
std::int64_t budgetLocked(Accounts& totals)
{
    if (totals.budget < 0)
        totals.budget = ILcache::memoryLimitFrom("/proc/meminfo");
    return totals.budget;
}

} // namespace

std::int64_t ILcache::memoryLimitFrom(const char* meminfoPath)
{
    std::int64_t total = kFallbackTotal;
    if (std::FILE* file = std::fopen(meminfoPath, "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, file)) {
            long long kilobytes = 0;
            // The upper bound keeps the multiplication by 1024 from overflowing. A line with
            // 16384000 gives 16777216000 bytes and so a limit of 8388608000; without a usable line
            // the result is 8 MiB.
            if (std::strncmp(line, "MemTotal:", 9) == 0 && std::sscanf(line + 9, "%lld", &kilobytes) == 1
                && kilobytes > 0 && kilobytes < (INT64_MAX >> 11)) {
                total = std::int64_t(kilobytes) * 1024;
                break;
            }
        }
        std::fclose(file);
    }
    return total / 2;
}

std::int64_t ILcache::memoryLimit()
{
    Accounts& totals = accounts();
    std::lock_guard guard(totals.lock);
    return budgetLocked(totals);
}

void ILcache::setMemoryLimit(std::int64_t bytes)
{
    Accounts& totals = accounts();
    std::lock_guard guard(totals.lock);
    // A negative value makes the next query work the limit out again from the system's memory
    // size.
    totals.budget = bytes;
}

std::int64_t ILcache::memoryBytes()
{
    Accounts& totals = accounts();
    std::lock_guard guard(totals.lock);
    return totals.memoryBytes;
}

std::int64_t ILcache::diskBytes()
{
    Accounts& totals = accounts();
    std::lock_guard guard(totals.lock);
    return totals.diskBytes;
}

ILcache::ILcache(std::int64_t sizeInBytes)
    : m_size(sizeInBytes > 0 ? sizeInBytes : 0)
{
    Accounts& totals = accounts();
    bool toDisk = false;
    {
        std::lock_guard guard(totals.lock);
        toDisk = totals.memoryBytes + m_size > budgetLocked(totals);
    }
    if (toDisk) {
        m_descriptor = FLtempFile("ilcf");
        static const char zero = 0;
        // Writing one byte at the last position gives the file its full length, so a read anywhere
        // inside the range finds enough bytes.
        if (m_descriptor < 0 || (m_size > 0 && ::lseek(m_descriptor, m_size - 1, SEEK_SET) < 0)
            || (m_size > 0 && FLwriteFully(m_descriptor, &zero, 1) != 1)
            || ::lseek(m_descriptor, 0, SEEK_SET) < 0)
            FLprintError("cache");
        if (m_descriptor >= 0) {
            std::lock_guard guard(totals.lock);
            totals.diskBytes += m_size;
            return;
        }
    }
    // Also reached when no temporary file could be opened, even though the budget is exceeded. The
    // block is not cleared, so write a range before reading it. If this fails too, reads and
    // writes of a positive length return -1.
    m_memory = new (std::nothrow) unsigned char[std::size_t(m_size ? m_size : 1)];
    if (m_memory) {
        std::lock_guard guard(totals.lock);
        totals.memoryBytes += m_size;
    }
}

ILcache::~ILcache()
{
    Accounts& totals = accounts();
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        std::lock_guard guard(totals.lock);
        totals.diskBytes -= m_size;
    } else if (m_memory) {
        delete[] m_memory;
        std::lock_guard guard(totals.lock);
        totals.memoryBytes -= m_size;
    }
    // Joins the two neighbours to each other. A pointer to the first cache held by the list's
    // owner is not updated here.
    if (previous)
        previous->next = next;
    if (next)
        next->previous = previous;
}

int ILcache::read(void* buffer, std::int64_t length, std::int64_t offset)
{
    if (!buffer || length == 0)
        return 0;
    // Comparing with m_size - offset avoids overflow in offset + length. With a size of 100 and
    // offset 90, a length of 10 passes and 11 fails.
    if (length < 0 || offset < 0 || offset > m_size || length > m_size - offset)
        return -1;
    if (m_memory) {
        std::memcpy(buffer, m_memory + offset, std::size_t(length));
        return 0;
    }
    if (m_descriptor < 0 || ::lseek(m_descriptor, offset, SEEK_SET) < 0)
        return -1;
    return FLreadFully(m_descriptor, buffer, length) == length ? 0 : -1;
}

int ILcache::write(const void* buffer, std::int64_t length, std::int64_t offset)
{
    if (!buffer || length == 0)
        return 0;
    if (length < 0 || offset < 0 || offset > m_size || length > m_size - offset)
        return -1;
    if (m_memory) {
        std::memcpy(m_memory + offset, buffer, std::size_t(length));
        return 0;
    }
    if (m_descriptor < 0 || ::lseek(m_descriptor, offset, SEEK_SET) < 0)
        return -1;
    return FLwriteFully(m_descriptor, buffer, length) == length ? 0 : -1;
}

void* ILcache::allocCounted(std::int64_t size, bool force)
{
    if (size < 0 || std::uint64_t(size) > SIZE_MAX - kCountedHeader)
        return nullptr;
    Accounts& totals = accounts();
    {
        std::lock_guard guard(totals.lock);
        // With a budget of 100 and 90 in use, a request for 20 is refused; with force it is
        // granted and the total becomes 110. Charging under the same lock as the test stops two
        // threads from both taking the last room.
        if (!force && totals.memoryBytes + size > budgetLocked(totals))
            return nullptr;
        totals.memoryBytes += size;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(std::size_t(size) + kCountedHeader));
    if (!block) {
        std::lock_guard guard(totals.lock);
        totals.memoryBytes -= size;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + kCountedHeader;
}

void ILcache::freeCounted(void* pointer)
{
    if (!pointer)
        return;
    // The pointer must come from allocCounted, since the size is read from the header in front of
    // it, and that has to happen before the free.
    unsigned char* block = static_cast<unsigned char*>(pointer) - kCountedHeader;
    std::int64_t size = 0;
    std::memcpy(&size, block, sizeof size);
    std::free(block);
    Accounts& totals = accounts();
    std::lock_guard guard(totals.lock);
    totals.memoryBytes -= size;
}

} // namespace Glimmard
