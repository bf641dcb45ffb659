#pragma once
// A block of cache storage of a fixed size: in memory while the library's cache budget allows,
// else in an unlinked temporary file. Counted allocations draw on the same budget. The totals
// are process-wide and locked; one block belongs to one thread at a time.

#include <cstdint>

namespace Glimmard
{

class ILcache
{
public:
    explicit ILcache(std::int64_t sizeInBytes);
    virtual ~ILcache();
    ILcache(const ILcache&) = delete;
    ILcache& operator=(const ILcache&) = delete;

    // 0, or -1 when the bytes cannot be moved. A missing buffer or a length of 0 answers 0.
    virtual int read(void* buffer, std::int64_t length, std::int64_t offset);
    virtual int write(const void* buffer, std::int64_t length, std::int64_t offset);

    bool inMemory() const { return m_memory != nullptr; }
    std::int64_t size() const { return m_size; }

    // The budget in bytes: half the machine's memory ("MemTotal:" of /proc/meminfo), or half of
    // 16 MiB when that cannot be learnt. Computed once.
    static std::int64_t memoryLimit();
    // The budget a meminfo file of that path gives.
    static std::int64_t memoryLimitFrom(const char* meminfoPath);
    // Replaces the budget (tests use a small one).
    static void setMemoryLimit(std::int64_t bytes);
    static std::int64_t memoryBytes();
    static std::int64_t diskBytes();

    // A block of size bytes counted against the budget, aligned for any type; none when it would
    // pass the budget (unless force) or the heap fails. Release with freeCounted.
    static void* allocCounted(std::int64_t size, bool force);
    static void freeCounted(void* pointer);

    // The owner's list of blocks.
    ILcache* next = nullptr;
    ILcache* previous = nullptr;

private:
    int m_descriptor = -1;
    unsigned char* m_memory = nullptr;
    std::int64_t m_size = 0;
};

} // namespace Glimmard
