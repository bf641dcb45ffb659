/*
 * Keeps tagged data items in a singly linked list and converts that list to and from its
 * big-endian stored form. Nodes come from one pool shared by the lists of the process, while each
 * item's data is a separate malloc block that the item owns. In memory the data stays in host byte
 * order: write swaps it just for the duration of the file call, and read swaps it before the item
 * joins the list. Both pad data to a multiple of 4 bytes and take a header with tag 0 as the end.
 */
#include "FLtaglist.h"

#include "FLbytes.h"
#include "FLfile.h"
#include "FLpool.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace Glimmard
{

namespace
{

// The pool is built on the first call, so later calls ignore itemBytes; the callers here pass
// sizeof(Item) each time.
FLmem& itemPool(std::size_t itemBytes)
{
    static FLmem pool(itemBytes, 32);
    return pool;
}

constexpr bool kHostIsBigEndian = std::endian::native == std::endian::big;

// Reads a stored item's data in growing pieces so that a size the file merely claims never
// becomes one large allocation: memory stays in proportion to the bytes actually there.
void* readData(FLfile* file, std::uint32_t size)
{
    // With size 200000 the capacity goes 65536, 131072, 200000, and each step is taken only once
    // the previous piece has been filled from the file.
    constexpr std::size_t kFirstPiece = 64 * 1024;
    std::size_t capacity = std::min<std::size_t>(size, kFirstPiece);
    auto* data = static_cast<char*>(std::malloc(capacity ? capacity : 1));
    std::size_t have = 0;
    while (data && have < size) {
        if (have == capacity) {
            capacity = std::min<std::size_t>(size, 2 * capacity);
            auto* grown = static_cast<char*>(std::realloc(data, capacity));
            // A failed realloc leaves the old block allocated. data still points at it, so the
            // free at the end releases it.
            if (!grown)
                break;
            data = grown;
        }
        const std::int64_t got = file->read(data + have, std::int64_t(capacity - have));
        if (got <= 0)
            break;
        have += std::size_t(got);
    }
    if (data && have == size)
        return data;
    std::free(data);
    return nullptr;
}

} // namespace

FLtaglist::~FLtaglist()
{
    while (removeFirst()) { }
}

FLtaglist::Item* FLtaglist::newItem(std::uint32_t tag, std::uint32_t size, void* data)
{
    auto* item = static_cast<Item*>(itemPool(sizeof(Item)).alloc(sizeof(Item)));
    if (!item)
        std::abort();
    item->next = nullptr;
    item->tag = tag;
    item->size = size;
    item->data = data;
    return item;
}

void FLtaglist::deleteItem(Item* item)
{
    std::free(item->data);
    itemPool(sizeof(Item)).free(item, sizeof(Item));
}

void FLtaglist::append(Item* item)
{
    if (m_last)
        m_last->next = item;
    else
        m_first = item;
    m_last = item;
}

int FLtaglist::find(std::uint32_t tag, std::uint32_t* size, void** data) const
{
    for (Item* item = m_first; item; item = item->next) {
        if (item->tag != tag)
            continue;
        if (size)
            *size = item->size;
        if (data)
            *data = item->data;
        return 0;
    }
    return -1;
}

int FLtaglist::set(std::uint32_t tag, std::uint32_t size, const void* data)
{
    const bool storing = size != 0 && data != nullptr;
    void* copied = nullptr;
    if (storing) {
        // The copy is made before the search frees anything, because data may point into the very
        // item being replaced, as a pointer got from find does.
        copied = std::malloc(size);
        if (!copied)
            std::abort();
        std::memcpy(copied, data, size);
    }
    Item* previous = nullptr;
    for (Item* item = m_first; item; previous = item, item = item->next) {
        if (item->tag != tag)
            continue;
        if (storing) {
            std::free(item->data);
            item->data = copied;
            item->size = size;
            return 0;
        }
        (previous ? previous->next : m_first) = item->next;
        // Removing the last item moves m_last back to its predecessor, or to null when the list
        // becomes empty; append would otherwise write through a freed node.
        if (m_last == item)
            m_last = previous;
        deleteItem(item);
        return 0;
    }
    if (storing)
        append(newItem(tag, size, copied));
    return 0;
}

FLtaglist* FLtaglist::copy() const
{
    auto* list = new FLtaglist;
    for (Item* item = m_first; item; item = item->next) {
        void* data = nullptr;
        if (item->size) {
            data = std::malloc(item->size);
            if (!data)
                std::abort();
            std::memcpy(data, item->data, item->size);
        }
        list->append(newItem(item->tag, item->size, data));
    }
    return list;
}

bool FLtaglist::removeFirst()
{
    Item* item = m_first;
    if (!item)
        return false;
    m_first = item->next;
    if (!m_first)
        m_last = nullptr;
    deleteItem(item);
    return true;
}

std::int64_t FLtaglist::byteSize() const
{
    // The first 8 bytes are the end marker. One item of 5 bytes adds an 8-byte header and 8 bytes
    // of padded data, 24 in all.
    std::int64_t bytes = 8;
    for (Item* item = m_first; item; item = item->next)
        bytes += 8 + ((std::int64_t(item->size) + 3) & ~std::int64_t(3));
    return bytes;
}

void FLtaglist::swapElements(std::uint32_t tag, void* data, std::uint32_t size)
{
    const std::uint32_t width = tag & 0xF;
    if (width != 2 && width != 4 && width != 8)
        return;
    auto* bytes = static_cast<unsigned char*>(data);
    for (std::uint32_t at = 0; at + width <= size; at += width)
        std::reverse(bytes + at, bytes + at + width);
}

int FLtaglist::write(FLfile* file)
{
    static const unsigned char kZeros[8] = {};
    for (Item* item = m_first; item; item = item->next) {
        unsigned char header[8];
        FLputBigEndian32(header, item->tag);
        FLputBigEndian32(header + 4, item->size);
        if (file->write(header, 8) != 8)
            return -1;
        // The data is swapped in place, without a second buffer, and swapped back before the
        // result is checked, so a failed write also leaves the item in host order.
        if (!kHostIsBigEndian)
            swapElements(item->tag, item->data, item->size);
        const bool whole = file->write(item->data, item->size) == std::int64_t(item->size);
        if (!kHostIsBigEndian)
            swapElements(item->tag, item->data, item->size);
        if (!whole)
            return -1;
        // Size 5 gives 3 bytes of padding; size 8 gives 4, which the outer remainder turns into 0.
        const std::uint32_t padding = (4 - item->size % 4) % 4;
        if (padding && file->write(kZeros, padding) != padding)
            return -1;
    }
    return file->write(kZeros, 8) == 8 ? 0 : -1;
}

int FLtaglist::read(FLfile* file)
{
    for (;;) {
        unsigned char header[8];
        if (file->read(header, 8) != 8)
            return -1;
        const std::uint32_t tag = FLbigEndian32(header);
        const std::uint32_t size = FLbigEndian32(header + 4);
        if (tag == 0)
            return 0;
        const std::int64_t total = file->size();
        // Refuses an oversized item before anything is allocated, when the file's length is known.
        // For other streams readData finds the shortage by running out of bytes.
        if (total >= 0 && total != FLfile::kUnknownSize && std::int64_t(size) > total - file->tell())
            return -1;
        void* data = size ? readData(file, size) : nullptr;
        if (size && !data)
            return -1;
        const std::uint32_t padding = (4 - size % 4) % 4;
        unsigned char skipped[4];
        if (padding && file->read(skipped, padding) != padding) {
            std::free(data);
            return -1;
        }
        if (!kHostIsBigEndian)
            swapElements(tag, data, size);
        append(newItem(tag, size, data));
    }
}

} // namespace Glimmard
