#pragma once
// The named parameters of image nodes and graphs: text keys, looked up without regard to the case
// of ASCII letters, with text values (or none). A key the list does not hold is answered by its
// parent list, then the parent's parent. Numbers are stored as their text. One thread at a time.

namespace Glimmard
{

class ILproplist
{
public:
    struct Entry {
        Entry* next;
        Entry* previous;
        char* key; // owned
        char* value; // owned, or none
    };

    ILproplist();
    // Frees every entry; the parent is not touched.
    ~ILproplist();
    ILproplist(const ILproplist&) = delete;
    ILproplist& operator=(const ILproplist&) = delete;

    // Sets the key's value in this list (a copy, or none), adding the key at the front when
    // this list does not hold it. 0, or -1 when the heap is exhausted.
    int define(const char* key, const char* value);
    int defineInt(const char* key, int value);
    int defineFloat(const char* key, float value);
    // Changes a key this list already holds; for any other key (parents are not searched)
    // prints a warning and answers -1.
    int set(const char* key, const char* value);
    int setInt(const char* key, int value);
    int setFloat(const char* key, float value);
    // The value from the first list up the parent chain that holds the key (it may be none);
    // none when no list holds it.
    const char* get(const char* key) const;
    // True when this list or a parent holds the key, whatever its value.
    bool holds(const char* key) const;

    void setParent(ILproplist* parent) { m_parent = parent; }
    ILproplist* parent() const { return m_parent; }
    // Takes other's parent and defines a copy of each of its entries here.
    int inherit(const ILproplist& other);
    // Frees the key and value and unlinks the entry; the record goes back with the caller.
    void freeEntry(Entry* entry);
    // Unlinks, frees and gives back the entry's record.
    void erase(Entry* entry);

    // Entries most recently added first; the end is the sentinel, answered as none.
    Entry* first() const { return m_head.next == &m_tail ? nullptr : m_head.next; }
    Entry* next(const Entry* entry) const { return entry->next == &m_tail ? nullptr : entry->next; }
    // This list's own entry for the key, or none.
    Entry* find(const char* key) const;

private:
    static bool replaceValue(Entry* entry, const char* value);

    Entry m_head {};
    Entry m_tail {};
    ILproplist* m_parent = nullptr;
};

} // namespace Glimmard
