/*
 * Keeps text properties in a doubly linked list between two fixed end nodes, with records from a
 * shared pool and keys and values on the heap. define adds or replaces an entry, while set only
 * replaces one this list already has. Both work on this list alone; get and holds go on through
 * the chain of parents, so a local entry hides a parent's.
 */
#include "ILproplist.h"

#include "FLpool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Glimmard
{

namespace
{

// Entries of every list come from one pool, so a node graph built and torn down again and
// again reuses the same records.
FLmem& entryPool()
{
    static FLmem pool(sizeof(ILproplist::Entry), 64);
    return pool;
}

// Folds ASCII letters only, whatever the locale. Neither key may be null.
bool sameKey(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

// Null means either no text or no memory; callers tell them apart by looking at the source.
char* copyText(const char* text)
{
    if (!text)
        return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

} // namespace

ILproplist::ILproplist()
{
    // With both end nodes in place, linking and unlinking need no case for an empty list.
    m_head.next = &m_tail;
    m_tail.previous = &m_head;
}

ILproplist::~ILproplist()
{
    while (Entry* entry = first())
        erase(entry);
}

ILproplist::Entry* ILproplist::find(const char* key) const
{
    if (!key)
        return nullptr;
    for (Entry* entry = first(); entry; entry = next(entry))
        if (sameKey(entry->key, key))
            return entry;
    return nullptr;
}

bool ILproplist::replaceValue(Entry* entry, const char* value)
{
    // Copies before freeing, so a failed allocation keeps the old value and the new text may even
    // be the old one.
    char* copy = copyText(value);
    if (value && !copy)
        return false;
    std::free(entry->value);
    entry->value = copy;
    return true;
}

int ILproplist::define(const char* key, const char* value)
{
    if (!key)
        return -1;
    if (Entry* entry = find(key))
        return replaceValue(entry, value) ? 0 : -1;
    auto* entry = static_cast<Entry*>(entryPool().alloc(sizeof(Entry)));
    if (!entry)
        return -1;
    *entry = Entry {};
    entry->key = copyText(key);
    // The entry is not linked yet, so erase, which follows its neighbours, cannot be used here.
    if (!entry->key || !replaceValue(entry, value)) {
        std::free(entry->key);
        entryPool().free(entry, sizeof(Entry));
        return -1;
    }
    entry->previous = &m_head;
    entry->next = m_head.next;
    m_head.next->previous = entry;
    m_head.next = entry;
    return 0;
}

int ILproplist::defineInt(const char* key, int value)
{
    // The longest int, -2147483648, takes 12 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return define(key, text);
}

int ILproplist::defineFloat(const char* key, float value)
{
    char text[32];
    // Keeps six significant digits: 0.1234567 is stored as 0.123457.
    std::snprintf(text, sizeof text, "%g", double(value));
    return define(key, text);
}

int ILproplist::set(const char* key, const char* value)
{
    Entry* entry = find(key);
    if (!entry) {
        std::fprintf(stderr, "internal warning: setting an unknown property (%s)\n", key ? key : "");
        return -1;
    }
    return replaceValue(entry, value) ? 0 : -1;
}

int ILproplist::setInt(const char* key, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return set(key, text);
}

int ILproplist::setFloat(const char* key, float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return set(key, text);
}

const char* ILproplist::get(const char* key) const
{
    for (const ILproplist* list = this; list; list = list->m_parent)
        if (const Entry* entry = list->find(key))
            return entry->value;
    return nullptr;
}

bool ILproplist::holds(const char* key) const
{
    for (const ILproplist* list = this; list; list = list->m_parent)
        if (list->find(key))
            return true;
    return false;
}

int ILproplist::inherit(const ILproplist& other)
{
    // Takes the other list's parent, not the other list itself, so later changes to its entries do
    // not show here.
    m_parent = other.m_parent;
    // Oldest first, so the copies keep the other list's order.
    int status = 0;
    // define inserts at the front, hence the walk from the tail. One failed copy does not stop the
    // rest.
    for (const Entry* entry = other.m_tail.previous; entry != &other.m_head; entry = entry->previous)
        if (define(entry->key, entry->value) != 0)
            status = -1;
    return status;
}

// The entry must be linked, since both neighbours are written to. The record itself stays for
// erase to return.
void ILproplist::freeEntry(Entry* entry)
{
    std::free(entry->key);
    std::free(entry->value);
    entry->key = entry->value = nullptr;
    entry->previous->next = entry->next;
    entry->next->previous = entry->previous;
    entry->next = entry->previous = nullptr;
}

void ILproplist::erase(Entry* entry)
{
    freeEntry(entry);
    entryPool().free(entry, sizeof(Entry));
}

} // namespace Glimmard
