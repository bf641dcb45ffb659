#pragma once
// A list of tagged binary items, the attributes of images and nodes, stored in files big-endian.
// The low 4 bits of a tag give the width of the data's elements for byte-order conversion (2, 4
// or 8; anything else is bytes); tag 0 ends a stored list. Items keep their insertion order.
// One thread at a time.

#include <cstddef>
#include <cstdint>

namespace Glimmard
{

class FLfile;

class FLtaglist
{
public:
    FLtaglist() = default;
    ~FLtaglist();
    FLtaglist(const FLtaglist&) = delete;
    FLtaglist& operator=(const FLtaglist&) = delete;

    // 0 with the item's size and its own data (owned by the list) stored where asked; -1 when
    // no item has the tag.
    int find(std::uint32_t tag, std::uint32_t* size, void** data) const;
    // Stores a copy of size bytes of data under tag (replacing an existing item's data, or
    // appending). Without data or with size 0 the item is removed.
    int set(std::uint32_t tag, std::uint32_t size, const void* data);
    FLtaglist* copy() const;
    // Removes the first item; false when the list is empty.
    bool removeFirst();
    // Bytes the list takes on file.
    std::int64_t byteSize() const;
    // 0, or -1 on a short write. The list is left as it was.
    int write(FLfile* file);
    // Appends the items of a stored list: 0 at its end marker, -1 on a short read or an item
    // larger than what the stream has left (items read before stay).
    int read(FLfile* file);

    // Reverses each whole element of the width the tag gives; trailing bytes stay.
    static void swapElements(std::uint32_t tag, void* data, std::uint32_t size);

private:
    struct Item {
        Item* next;
        std::uint32_t tag;
        std::uint32_t size;
        void* data;
    };
    static Item* newItem(std::uint32_t tag, std::uint32_t size, void* data);
    static void deleteItem(Item* item);
    void append(Item* item);

    Item* m_first = nullptr;
    Item* m_last = nullptr;
};

} // namespace Glimmard
