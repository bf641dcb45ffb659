#pragma once
// The image library's storage: pools of fixed-size records (FLmem), an allocator of arrays of
// one element size in size classes built from such pools (FLamem), and a page arena (FLmpool).
// Everything they hand out is aligned for pointers and doubles.

#include "FLlock.h"

#include <cstddef>
#include <cstdint>

namespace Glimmard
{

// Byte counts a pool reports; printStats prints the same figures.
struct FLmemStats {
    std::int64_t elementSize = 0;
    std::int64_t pageSize = 0;
    std::int64_t allocatedBytes = 0; // pages x (page size + page header)
    std::int64_t externalBytes = 0; // handed out from the heap, not yet freed
};

// Pool of elements of one size. Thread-safe: every operation holds the pool's own lock.
class FLmem
{
public:
    // elementSize is rounded up to a multiple of 8.
    FLmem(std::size_t elementSize, std::size_t elementsPerPage);
    // Releases the lock only; pages go back to the heap through clear().
    ~FLmem();
    FLmem(const FLmem&) = delete;
    FLmem& operator=(const FLmem&) = delete;

    // A request whose size (rounded up to 8) is not the element size comes from the heap and
    // counts as external until freed. None when the heap is exhausted.
    void* alloc(std::size_t size);
    // size must be the size given to alloc.
    void free(void* element, std::size_t size);
    // Returns every page to the heap; elements still in use become invalid.
    void clear();
    FLmemStats getStats();
    void printStats(const char* className);

    std::size_t elementSize() const { return m_elementSize; }

private:
    struct Page {
        Page* next;
    };
    struct FreeElement {
        FreeElement* next;
    };
    static constexpr std::size_t kPageHeader = sizeof(Page);

    FLsema m_lock { 1 };
    Page* m_pages = nullptr;
    FreeElement* m_free = nullptr;
    std::size_t m_elementSize;
    std::size_t m_pageSize;
    std::int64_t m_externalBytes = 0;
};

// Arrays of elements of one size. Size class i serves i x granularity + 1 to (i + 1) x
// granularity elements from its own pool; longer arrays come from the heap. Each block starts
// with a header holding the element count; callers get the address after it. One thread at a
// time.
class FLamem
{
public:
    FLamem() = default;
    ~FLamem();
    FLamem(const FLamem&) = delete;
    FLamem& operator=(const FLamem&) = delete;

    // Answers the number of lists.
    int init(std::size_t elementSize, int lists, int granularity, int elementsPerPage);
    // None for 0 elements or an exhausted heap.
    void* alloc(std::size_t count);
    void free(void* array);
    // Keeps the block when the new count needs the same block size; otherwise moves and copies
    // min(count, old count) elements. 0 frees. When no new block can be had, answers array.
    void* realloc(void* array, std::size_t count);
    void destroy();
    void printStats(const char* className);

    // The element count stored in a block's header.
    static std::uint32_t count(const void* array);
    std::int64_t nonPooledBytes() const { return m_nonPooledBytes; }

    // The header keeps the count in its first 32 bits and is sized so the elements after it
    // stay aligned for pointers and doubles.
    static constexpr std::size_t kHeaderBytes = 8;

private:
    std::size_t blockBytes(std::size_t count) const;
    std::size_t sizeClass(std::size_t count) const { return (count - 1) / m_granularity; }

    FLmem** m_lists = nullptr;
    std::size_t m_elementSize = 0;
    int m_listCount = 0;
    std::size_t m_granularity = 1;
    std::int64_t m_nonPooledBytes = 0;
};

struct FLmpoolStats {
    std::int64_t pages = 0;
    std::int64_t allocatedBytes = 0;
    std::int64_t freeBytes = 0; // left on the last page of the chain
    std::int64_t wastedBytes = 0; // left on every other page
};

// Page arena: allocations are carved from pages and never freed one by one; reset() keeps the
// pages for reuse, destroy() returns them. One thread at a time.
class FLmpool
{
public:
    explicit FLmpool(std::size_t pageSize);
    ~FLmpool();
    FLmpool(const FLmpool&) = delete;
    FLmpool& operator=(const FLmpool&) = delete;

    // Requests are rounded up to a multiple of 4 and start on an 8-byte boundary; a request
    // larger than the page size gets a page of its own size. None when the heap is exhausted.
    void* alloc(std::size_t bytes);
    // Gives back the last bytes of the latest allocation (rounded down to a multiple of 4;
    // fewer than 4 do nothing).
    void unget(std::size_t bytes);
    void reset();
    void destroy();
    FLmpoolStats getStats() const;
    void printStats(const char* className) const;

    static constexpr std::size_t kAlignment = 8;

private:
    struct Page {
        Page* next;
        char* begin;
        char* end;
        char* current;
    };

    Page m_head {};
    Page* m_spare = nullptr;
    Page* m_current = &m_head;
    std::size_t m_pageSize;
};

} // namespace Glimmard
