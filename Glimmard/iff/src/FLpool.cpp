/*
 * Three allocators that trade single frees or exact sizes for speed. FLmem cuts heap pages into
 * equal elements and recycles them through a free list under its own lock. FLamem rounds an
 * array's length up to a size class, takes the block from that class's FLmem and keeps the length
 * in a header, so freeing needs only the pointer. FLmpool moves a pointer through a chain of pages
 * and takes memory back in bulk. FLamem and FLmpool hold no lock for their own state.
 */
#include "FLpool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Glimmard
{

namespace
{

// Works for any non-zero multiple, not just powers of two: 13 with multiple 8 gives 20 / 8 * 8 =
// 16, and 16 stays 16.
constexpr std::size_t roundUp(std::size_t value, std::size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

// --- FLmem

FLmem::FLmem(std::size_t elementSize, std::size_t elementsPerPage)
    : m_elementSize(roundUp(std::max<std::size_t>(elementSize, sizeof(FreeElement)), 8))
    , m_pageSize(m_elementSize * std::max<std::size_t>(elementsPerPage, 1))
{
}

// Pools outlive their users; freeing the pages here keeps process exit clean.
FLmem::~FLmem()
{
    clear();
}

// Equal sizes after rounding decide between pool and heap, so with 24-byte elements a request for
// 20 bytes is still served from a page. Pages are added only when the free list is empty.
void* FLmem::alloc(std::size_t size)
{
    size = roundUp(size, 8);
    m_lock.lock();
    void* result = nullptr;
    if (size != m_elementSize) {
        // Size 0 lands here too, as an element has at least 8 bytes; it gets a real 8-byte block
        // but adds 0 to the external count, and free() subtracts the same 0.
        result = std::malloc(size ? size : 8);
        if (result)
            m_externalBytes += std::int64_t(size);
    } else {
        if (!m_free) {
            auto* page = static_cast<Page*>(std::malloc(m_pageSize + kPageHeader));
            if (page) {
                page->next = m_pages;
                m_pages = page;
                // Elements start right after the page header and are linked in address order, so a
                // fresh page is handed out from its low end upwards. Elements of 24 bytes at 10
                // per page make a 240-byte page plus header.
                char* first = reinterpret_cast<char*>(page) + kPageHeader;
                const std::size_t count = m_pageSize / m_elementSize;
                for (std::size_t i = 0; i < count; ++i) {
                    auto* element = reinterpret_cast<FreeElement*>(first + i * m_elementSize);
                    element->next = i + 1 < count
                        ? reinterpret_cast<FreeElement*>(first + (i + 1) * m_elementSize)
                        : nullptr;
                }
                m_free = reinterpret_cast<FreeElement*>(first);
            }
        }
        if (m_free) {
            result = m_free;
            m_free = m_free->next;
        }
    }
    m_lock.unlock();
    return result;
}

// The size alone decides where the memory goes, because nothing in the element tells its origin. A
// wrong size would put a heap block on the free list or hand the inside of a page to std::free.
void FLmem::free(void* element, std::size_t size)
{
    if (!element)
        return;
    size = roundUp(size, 8);
    m_lock.lock();
    if (size == m_elementSize) {
        // The link overwrites the first bytes of the element, which is why elements are at least
        // as large as a pointer. The element freed last is handed out first.
        auto* freed = static_cast<FreeElement*>(element);
        freed->next = m_free;
        m_free = freed;
    } else {
        m_externalBytes -= std::int64_t(size);
        std::free(element);
    }
    m_lock.unlock();
}

// Blocks that came from the heap are not on the page list, so they stay valid and stay in the
// external count.
void FLmem::clear()
{
    m_lock.lock();
    while (m_pages) {
        Page* next = m_pages->next;
        std::free(m_pages);
        m_pages = next;
    }
    // The free list points into the pages just released; without this reset the next alloc() would
    // hand out dead memory.
    m_free = nullptr;
    m_lock.unlock();
}

FLmemStats FLmem::getStats()
{
    m_lock.lock();
    FLmemStats stats;
    stats.elementSize = std::int64_t(m_elementSize);
    stats.pageSize = std::int64_t(m_pageSize);
    for (Page* page = m_pages; page; page = page->next)
        stats.allocatedBytes += std::int64_t(m_pageSize + kPageHeader);
    stats.externalBytes = m_externalBytes;
    m_lock.unlock();
    return stats;
}

namespace
{

void printPoolFigures(const FLmemStats& stats)
{
    std::fprintf(stderr,
        "    element size   : %lld\n    page size      : %lld\n    allocated mem  : %lld\n"
        "    external alloc : %lld\n\n",
        static_cast<long long>(stats.elementSize), static_cast<long long>(stats.pageSize),
        static_cast<long long>(stats.allocatedBytes), static_cast<long long>(stats.externalBytes));
}

} // namespace

void FLmem::printStats(const char* className)
{
    // getStats() takes and drops the lock, so the printing below works on a copy and does not hold
    // up other threads.
    const FLmemStats stats = getStats();
    std::fprintf(stderr, "FLmem stats for class %s:\n", className ? className : "unknown");
    printPoolFigures(stats);
}

// --- FLamem

static_assert(FLamem::kHeaderBytes >= sizeof(std::uint32_t) && FLamem::kHeaderBytes % alignof(void*) == 0
    && FLamem::kHeaderBytes % alignof(double) == 0);

FLamem::~FLamem()
{
    destroy();
}

// Can be called again: the old pools go first, which invalidates pooled arrays still in use.
// Counts below their minimum are raised, so granularity is at least 1 and can be divided by.
int FLamem::init(std::size_t elementSize, int lists, int granularity, int elementsPerPage)
{
    destroy();
    m_elementSize = elementSize;
    m_listCount = std::max(lists, 0);
    m_granularity = std::size_t(std::max(granularity, 1));
    m_nonPooledBytes = 0;
    // The extra entry keeps the request non-empty when there are 0 lists, as calloc may answer
    // null for an empty one. If it fails, the list count of 0 sends later arrays to the heap.
    m_lists = static_cast<FLmem**>(std::calloc(std::size_t(m_listCount) + 1, sizeof(FLmem*)));
    if (!m_lists) {
        m_listCount = 0;
        return 0;
    }
    // With 3-byte elements and granularity 4, pool 0 serves blocks of 4 * 3 + 8 = 20 bytes, which
    // FLmem rounds to 24, and pool 1 blocks of 8 * 3 + 8 = 32.
    for (int i = 0; i < m_listCount; ++i)
        m_lists[i] = new FLmem(std::size_t(i + 1) * m_granularity * m_elementSize + kHeaderBytes,
            std::size_t(std::max(elementsPerPage, 1)));
    return m_listCount;
}

// The size depends only on the rounded count, so alloc() and free() arrive at the same figure from
// the count in the header. Counts 5 to 8 with granularity 4 share one size.
std::size_t FLamem::blockBytes(std::size_t count) const
{
    return roundUp(count, m_granularity) * m_elementSize + kHeaderBytes;
}

std::uint32_t FLamem::count(const void* array)
{
    std::uint32_t stored;
    std::memcpy(&stored, static_cast<const char*>(array) - kHeaderBytes, sizeof stored);
    return stored;
}

void* FLamem::alloc(std::size_t count)
{
    // The header has 32 bits for the count, and sizeClass() subtracts 1, which would wrap around
    // for 0.
    if (count == 0 || count > UINT32_MAX)
        return nullptr;
    const std::size_t bytes = blockBytes(count);
    const std::size_t list = sizeClass(count);
    char* block;
    if (list >= std::size_t(m_listCount)) {
        block = static_cast<char*>(std::malloc(bytes));
        if (block)
            m_nonPooledBytes += std::int64_t(bytes);
    } else {
        block = static_cast<char*>(m_lists[list]->alloc(bytes));
    }
    if (!block)
        return nullptr;
    const auto stored = static_cast<std::uint32_t>(count);
    std::memcpy(block, &stored, sizeof stored);
    return block + kHeaderBytes;
}

void FLamem::free(void* array)
{
    if (!array)
        return;
    // Size and list are worked out again from the stored count, so the header must be intact and
    // the granularity and element size unchanged since alloc().
    const std::size_t stored = count(array);
    char* block = static_cast<char*>(array) - kHeaderBytes;
    const std::size_t bytes = blockBytes(stored);
    const std::size_t list = sizeClass(stored);
    if (list >= std::size_t(m_listCount)) {
        m_nonPooledBytes -= std::int64_t(bytes);
        std::free(block);
    } else {
        m_lists[list]->free(block, bytes);
    }
}

// A null array makes this a plain alloc(). After a move the old address is dead, so callers must
// go on with the returned one.
void* FLamem::realloc(void* array, std::size_t count)
{
    if (!array)
        return alloc(count);
    if (count == 0) {
        free(array);
        return nullptr;
    }
    const std::size_t stored = FLamem::count(array);
    // Equal block sizes mean the same size class, so only the header changes. With granularity 4,
    // going from 5 to 8 elements stays in place; 9 needs a larger block and moves.
    if (count <= UINT32_MAX && blockBytes(count) == blockBytes(stored)) {
        const auto updated = static_cast<std::uint32_t>(count);
        std::memcpy(static_cast<char*>(array) - kHeaderBytes, &updated, sizeof updated);
        return array;
    }
    void* moved = alloc(count);
    // The old array and its stored count are untouched here, so a caller that must know whether it
    // grew has to look at count().
    if (!moved)
        return array;
    std::memcpy(moved, array, std::min(count, stored) * m_elementSize);
    free(array);
    return moved;
}

void FLamem::destroy()
{
    if (!m_lists)
        return;
    for (int i = 0; i < m_listCount; ++i) {
        m_lists[i]->clear();
        delete m_lists[i];
    }
    std::free(m_lists);
    m_lists = nullptr;
}

void FLamem::printStats(const char* className)
{
    std::fprintf(stderr,
        "FLamem stats for class %s:\n    element size     : %lld\n    granularity      : %lld\n"
        "    allocation lists : %d\n    max fast array   : %lld\n\n",
        className ? className : "unknown", static_cast<long long>(m_elementSize),
        static_cast<long long>(m_granularity), m_listCount,
        static_cast<long long>(std::size_t(m_listCount) * m_granularity));
    std::int64_t pooled = 0;
    std::int64_t external = 0;
    // The list count survives destroy(), so the null check on the list table is what ends this
    // loop afterwards.
    for (int i = 0; i < m_listCount && m_lists; ++i) {
        const FLmemStats stats = m_lists[i]->getStats();
        std::fprintf(stderr, "    list %d (range %lld-%lld):\n", i,
            static_cast<long long>(std::size_t(i) * m_granularity + 1),
            static_cast<long long>(std::size_t(i + 1) * m_granularity));
        printPoolFigures(stats);
        pooled += stats.allocatedBytes;
        // Blocks are requested at exactly their pool's element size, so this sum stays 0 in normal
        // use; long arrays show up in the non-pooled figure instead.
        external += stats.externalBytes;
    }
    std::fprintf(stderr,
        "    total memory     : %lld\n    total external   : %lld\n    total non fast   : %lld\n\n",
        static_cast<long long>(m_nonPooledBytes + pooled), static_cast<long long>(external),
        static_cast<long long>(m_nonPooledBytes));
}

// --- FLmpool

FLmpool::FLmpool(std::size_t pageSize)
    : m_pageSize(pageSize)
{
}

FLmpool::~FLmpool()
{
    destroy();
}

// Only the current page is tried. Space left on earlier pages is given up until reset().
void* FLmpool::alloc(std::size_t bytes)
{
    bytes = roundUp(bytes, 4);
    auto alignedCurrent = [](const Page* page) {
        const auto address = reinterpret_cast<std::uintptr_t>(page->current);
        return reinterpret_cast<char*>(roundUp(address, kAlignment));
    };
    auto room = [&](const Page* page) -> std::size_t {
        char* start = alignedCurrent(page);
        // The head has null pointers and so no room, which makes the first request fetch a page
        // without a special case. Aligning can also step past the end of a nearly full page.
        return start <= page->end ? std::size_t(page->end - start) : 0;
    };
    // Goes round again after each spare page, since one may be too small for this request; it
    // joins the chain anyway and the next is tried. A new page fits at once.
    while (room(m_current) < bytes) {
        m_current->next = m_spare;
        Page* page;
        if (m_spare) {
            page = m_spare;
            m_spare = page->next;
        } else {
            // The request is added to the page size, so the page holds it and still has about a
            // full page left for later ones.
            const std::size_t blockBytes = bytes + m_pageSize + sizeof(Page);
            page = static_cast<Page*>(std::malloc(blockBytes));
            if (!page)
                return nullptr;
            page->end = reinterpret_cast<char*>(page) + blockBytes;
        }
        page->begin = page->current = reinterpret_cast<char*>(page) + sizeof(Page);
        page->next = nullptr;
        m_current->next = page;
        m_current = page;
    }
    char* result = alignedCurrent(m_current);
    m_current->current = result + bytes;
    return result;
}

// A request to give back 10 bytes returns 8. The only check is against the start of the page, so
// the caller must not give back more than its latest allocation took.
void FLmpool::unget(std::size_t bytes)
{
    if (bytes > 3 && m_current->current - m_current->begin >= std::ptrdiff_t(bytes))
        m_current->current -= bytes / 4 * 4;
}

void FLmpool::reset()
{
    // Older spares are hung behind the chain in use, then the whole chain becomes the spare list.
    // Their fill pointers stay as they are; alloc() rewinds a page when it takes it again.
    m_current->next = m_spare;
    m_spare = m_head.next;
    m_head.next = nullptr;
    m_current = &m_head;
}

void FLmpool::destroy()
{
    // Moves the pages in use onto the spare list, so one loop frees both kinds. The head is a
    // member and is not freed, leaving the arena ready for new requests.
    reset();
    while (m_spare) {
        Page* next = m_spare->next;
        std::free(m_spare);
        m_spare = next;
    }
}

FLmpoolStats FLmpool::getStats() const
{
    FLmpoolStats stats;
    // Walks only the chain in use; pages kept as spares after reset() are not counted.
    for (const Page* page = m_head.next; page; page = page->next) {
        ++stats.pages;
        stats.allocatedBytes += page->end - reinterpret_cast<const char*>(page);
        const std::int64_t left = page->end - page->current;
        if (page->next)
            stats.wastedBytes += left;
        else
            stats.freeBytes = left;
    }
    return stats;
}

void FLmpool::printStats(const char* className) const
{
    const FLmpoolStats stats = getStats();
    std::fprintf(stderr,
        "FLmpool stats for class %s:\n    number of pages : %lld\n    allocated mem   : %lld\n"
        "    free mem        : %lld\n    wasted mem      : %lld\n\n",
        className ? className : "unknown", static_cast<long long>(stats.pages),
        static_cast<long long>(stats.allocatedBytes), static_cast<long long>(stats.freeBytes),
        static_cast<long long>(stats.wastedBytes));
}

} // namespace Glimmard
