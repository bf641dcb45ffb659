/*
 * Implements dictionaries whose retain, release, equality, hash and description behaviour comes
 * from two callback tables copied in at creation. The C functions turn their argument into an
 * internal object, through cf::as to read or mutableDictionary to write, and then work through
 * find, put and remove. Storage is a list that holds the key and value references plus a hash
 * index of iterators into that list, so the two have to change together. The dictionary takes a
 * reference before storing an item and gives it back after unlinking it.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>

#include <cstdio>
#include <list>
#include <unordered_map>
#include <vector>

// Entries keep insertion order (a list) and are found through a hash index. Bad arguments
// (NULL dictionaries, growth past a fixed capacity, changes to an immutable dictionary) are
// refused: the call does nothing, a Create call answers NULL.

namespace
{

// Keys of kCFCopyStringDictionaryKeyCallBacks: a caller's mutable string must not change
// under the dictionary.
const void* copyStringKey(CFAllocatorRef, const void* value)
{
    // Both branches hand back one reference that the dictionary owns, so the shared release
    // callback balances either of them. Keys that are not strings are kept as they are.
    return CFGetTypeID(value) == CFStringGetTypeID()
        ? CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value))
        : CFRetain(value);
}

// With these tables keys and values are plain pointers: nothing is retained or released, and two
// keys match only when their addresses are equal.
const CFDictionaryKeyCallBacks kNullKeyCallBacks = { 0, nullptr, nullptr, nullptr, nullptr, nullptr };
const CFDictionaryValueCallBacks kNullValueCallBacks = { 0, nullptr, nullptr, nullptr, nullptr };

} // namespace

extern "C" {
// describeItem compares against cf::describeCallback by address, so using that callback here is
// also what makes items print as objects.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = { 0, cf::retainCallback, cf::releaseCallback,
    cf::describeCallback, cf::equalCallback, cf::hashCallback };
// Differs from the table above only in its retain callback. A lookup with the caller's own string
// still finds the copied key, because keys are compared by the equal callback and not just by
// address.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks
    = { 0, copyStringKey, cf::releaseCallback, cf::describeCallback, cf::equalCallback, cf::hashCallback };
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks
    = { 0, cf::retainCallback, cf::releaseCallback, cf::describeCallback, cf::equalCallback };
}

struct __CFDictionary : cf::Object {
    static CFTypeID staticTypeID()
    {
        // Registered on the first call and kept, so later calls return the same id.
        static const CFTypeID id = cf::registerType("CFDictionary");
        return id;
    }

    // The stored pointers are what the retain callbacks returned, not necessarily what the caller
    // passed in.
    struct Entry {
        const void* key;
        const void* value;
    };
    using Entries = std::list<Entry>;

    // The callback tables are copied by value, so the caller's tables need not outlive this call.
    // A null table selects the plain pointer behaviour.
    __CFDictionary(const CFDictionaryKeyCallBacks* kcb, const CFDictionaryValueCallBacks* vcb, bool isMutable,
        CFIndex capacityLimit)
        : cf::Object(staticTypeID())
        , keyCallbacks(kcb ? *kcb : kNullKeyCallBacks)
        , valueCallbacks(vcb ? *vcb : kNullValueCallBacks)
        , mutableDictionary(isMutable)
        , capacity(capacityLimit)
    {
    }

    // The index needs no work of its own here: it holds iterators, not references.
    ~__CFDictionary() override
    {
        for (const Entry& e : entries) {
            releaseKey(e.key);
            releaseValue(e.value);
        }
    }

    // The result is the pointer to store, and it can differ from k, as with copyStringKey. Callers
    // must keep the result and not their argument.
    const void* retainKey(const void* k) const
    {
        return keyCallbacks.retain ? keyCallbacks.retain(nullptr, k) : k;
    }
    void releaseKey(const void* k) const
    {
        if (keyCallbacks.release)
            keyCallbacks.release(nullptr, k);
    }
    const void* retainValue(const void* v) const
    {
        return valueCallbacks.retain ? valueCallbacks.retain(nullptr, v) : v;
    }
    void releaseValue(const void* v) const
    {
        if (valueCallbacks.release)
            valueCallbacks.release(nullptr, v);
    }
    // Identical pointers match without calling out. Without an equal callback that is the whole
    // test.
    bool sameValue(const void* a, const void* b) const
    {
        return a == b || (valueCallbacks.equal && valueCallbacks.equal(a, b));
    }

    // Keys compared by an equal callback without a hash callback all share one bucket.
    CFHashCode hashOf(const void* key) const
    {
        if (keyCallbacks.hash)
            return keyCallbacks.hash(key);
        // Without an equal callback keys match by address, so the address is a hash that agrees
        // with the comparison.
        return keyCallbacks.equal ? 0 : reinterpret_cast<CFHashCode>(key);
    }

    // The hash narrows the search to one group of index entries, and the key comparison then
    // decides, since different keys may share a hash.
    Entries::iterator find(const void* key)
    {
        auto [first, last] = index.equal_range(hashOf(key));
        for (auto it = first; it != last; ++it) {
            const void* k = it->second->key;
            if (k == key || (keyCallbacks.equal && keyCallbacks.equal(k, key)))
                return it->second;
        }
        // The end of the list, not of the index, is the mark for "not found" that callers test
        // against.
        return entries.end();
    }
    Entries::const_iterator find(const void* key) const
    {
        // The cast lets both overloads share one search; that search modifies nothing.
        return const_cast<__CFDictionary*>(this)->find(key);
    }

    CFIndex count() const { return static_cast<CFIndex>(entries.size()); }

    // Adds when absent (and mayAdd, and there is room), replaces when present and mayReplace.
    void put(const void* key, const void* value, bool mayAdd, bool mayReplace)
    {
        // Being found or not decides between the two halves: the first adds, the second replaces
        // the value.
        auto it = find(key);
        if (it == entries.end()) {
            // A full dictionary refuses new keys only. With capacity 2 and two entries, a third
            // key is dropped here, while setting one of the two existing keys still reaches the
            // replacement below.
            if (!mayAdd || (capacity != 0 && count() >= capacity))
                return;
            // From here on the stored key counts, since retaining may have produced a copy; the
            // index hash is taken from it for that reason.
            const void* k = retainKey(key);
            entries.push_back({ k, retainValue(value) });
            // List iterators stay valid while other entries come and go, which is what allows the
            // index to keep them.
            index.emplace(hashOf(k), std::prev(entries.end()));
            return;
        }
        if (!mayReplace)
            return;
        // Retain first: the new value may be the one it replaces.
        const void* retained = retainValue(value);
        // The entry already holds the new value when the old one is released, so a release
        // callback that looks at the dictionary finds it consistent. The stored key stays the
        // original one.
        const void* old = it->value;
        it->value = retained;
        releaseValue(old);
    }

    void remove(const void* key)
    {
        auto it = find(key);
        if (it == entries.end())
            return;
        // Other entries may have the same hash, so the index element is picked by the list
        // position it refers to. This must happen before the list entry is erased, because the
        // hash needs its key and the comparison needs a valid iterator.
        auto [first, last] = index.equal_range(hashOf(it->key));
        for (auto i = first; i != last; ++i) {
            if (i->second == it) {
                index.erase(i);
                break;
            }
        }
        // Copied out so that the references can be given back after both structures have dropped
        // the entry.
        const Entry gone = *it;
        entries.erase(it);
        releaseKey(gone.key);
        releaseValue(gone.value);
    }

    // Equal counts plus a match in the other dictionary for each entry here make the two equal,
    // whatever their insertion order. Keys are looked up with the other dictionary's callbacks,
    // values compared with this one's.
    bool equal(const cf::Object& other) const override
    {
        const auto& o = static_cast<const __CFDictionary&>(other);
        if (count() != o.count())
            return false;
        for (const Entry& e : entries) {
            auto it = o.find(e.key);
            if (it == o.entries.end() || !sameValue(e.value, it->value))
                return false;
        }
        return true;
    }

    // Equal dictionaries have equal counts, so this agrees with equal and does not depend on
    // order. Dictionaries of the same size collide.
    CFHashCode hash() const override { return static_cast<CFHashCode>(count()); }

    std::string describe() const override
    {
        std::string text = "{\n";
        for (const Entry& e : entries)
            text += "    " + describeItem(e.key, keyCallbacks.copyDescription) + " = "
                + describeItem(e.value, valueCallbacks.copyDescription) + ";\n";
        return text + "}";
    }

    // An item is described as an object only if its table says so through cf::describeCallback;
    // otherwise it may be an arbitrary pointer, and its address is printed without following it.
    static std::string describeItem(const void* item, CFDictionaryCopyDescriptionCallBack copyDescription)
    {
        if (copyDescription == cf::describeCallback)
            return cf::describe(item);
        char text[32];
        std::snprintf(text, sizeof text, "<%p>", item);
        return text;
    }

    // Constant for the object's life: a different hash or equal callback would no longer fit the
    // index already built.
    const CFDictionaryKeyCallBacks keyCallbacks;
    const CFDictionaryValueCallBacks valueCallbacks;
    const bool mutableDictionary;
    CFIndex capacity; // 0: no limit
    Entries entries;
    std::unordered_multimap<CFHashCode, Entries::iterator> index;
};

namespace
{

// The gate for changes made through the C functions. Immutable dictionaries come back as null,
// which callers treat as nothing to do; put and remove do not check the flag themselves.
__CFDictionary* mutableDictionary(CFMutableDictionaryRef dict)
{
    __CFDictionary* d = cf::asMutable<__CFDictionary>(dict);
    return d && d->mutableDictionary ? d : nullptr;
}

// Entries go through put in list order, so the copy keeps the insertion order and takes its own
// references. The limit is set once the entries are in.
__CFDictionary* copyOf(const __CFDictionary& source, bool isMutable, CFIndex capacity)
{
    auto* copy = new __CFDictionary(&source.keyCallbacks, &source.valueCallbacks, isMutable, 0);
    for (const auto& e : source.entries)
        copy->put(e.key, e.value, true, true);
    copy->capacity = capacity;
    return copy;
}

} // namespace

extern "C" {

CFTypeID CFDictionaryGetTypeID(void)
{
    return __CFDictionary::staticTypeID();
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
    const CFDictionaryKeyCallBacks* keyCallBacks, const CFDictionaryValueCallBacks* valueCallBacks)
{
    // Null arrays are accepted when numValues is 0.
    if (numValues < 0 || (numValues > 0 && (!keys || !values)))
        return nullptr;
    // Filled directly through put, which works although the dictionary is marked immutable. For a
    // duplicate key the first key and the last value remain.
    auto* dict = new __CFDictionary(keyCallBacks, valueCallBacks, false, 0);
    for (CFIndex i = 0; i < numValues; ++i)
        dict->put(keys[i], values[i], true, true);
    return dict;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict)
{
    const __CFDictionary* d = cf::as<__CFDictionary>(theDict);
    return d ? copyOf(*d, false, 0) : nullptr;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
    const CFDictionaryKeyCallBacks* keyCallBacks, const CFDictionaryValueCallBacks* valueCallBacks)
{
    return capacity >= 0 ? new __CFDictionary(keyCallBacks, valueCallBacks, true, capacity) : nullptr;
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(
    CFAllocatorRef, CFIndex capacity, CFDictionaryRef theDict)
{
    const __CFDictionary* d = cf::as<__CFDictionary>(theDict);
    // A source with three entries is refused for capacity 2, but accepted for 3 or for 0, which
    // means no limit.
    if (!d || capacity < 0 || (capacity > 0 && capacity < d->count()))
        return nullptr;
    return copyOf(*d, true, capacity);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict)
{
    const __CFDictionary* d = cf::as<__CFDictionary>(theDict);
    return d ? d->count() : 0;
}

// Tells an absent key from one stored with a null value, which CFDictionaryGetValue cannot. When
// the key is absent *value is left untouched; when present, the value is handed out without an
// extra reference.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value)
{
    const __CFDictionary* d = cf::as<__CFDictionary>(theDict);
    if (!d)
        return false;
    auto it = d->find(key);
    if (it == d->entries.end())
        return false;
    if (value)
        *value = it->value;
    return true;
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key)
{
    const void* value = nullptr;
    return CFDictionaryGetValueIfPresent(theDict, key, &value) ? value : nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key)
{
    return CFDictionaryGetValueIfPresent(theDict, key, nullptr);
}

// A linear scan, since the index covers keys and not values.
Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value)
{
    const __CFDictionary* d = cf::as<__CFDictionary>(theDict);
    if (!d)
        return false;
    for (const auto& e : d->entries) {
        if (d->sameValue(e.value, value))
            return true;
    }
    return false;
}

// Each array passed must have room for CFDictionaryGetCount elements. Position i in both arrays
// belongs to the same entry, in insertion order, and either array may be null.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values)
{
    const __CFDictionary* d = cf::as<__CFDictionary>(theDict);
    if (!d)
        return;
    size_t i = 0;
    for (const auto& e : d->entries) {
        if (keys)
            keys[i] = e.key;
        if (values)
            values[i] = e.value;
        ++i;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context)
{
    const __CFDictionary* d = cf::as<__CFDictionary>(theDict);
    if (!d || !applier)
        return;
    // A snapshot, so an applier that changes the dictionary cannot invalidate our walk.
    std::vector<__CFDictionary::Entry> snapshot(d->entries.begin(), d->entries.end());
    for (const auto& e : snapshot)
        applier(e.key, e.value, context);
}

// An existing key keeps its value.
void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value)
{
    if (__CFDictionary* d = mutableDictionary(theDict))
        d->put(key, value, true, false);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value)
{
    if (__CFDictionary* d = mutableDictionary(theDict))
        d->put(key, value, true, true);
}

// An absent key is not added.
void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value)
{
    if (__CFDictionary* d = mutableDictionary(theDict))
        d->put(key, value, false, true);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key)
{
    if (__CFDictionary* d = mutableDictionary(theDict))
        d->remove(key);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict)
{
    __CFDictionary* d = mutableDictionary(theDict);
    if (!d)
        return;
    // Released after the dictionary is empty: a release callback may look at it.
    __CFDictionary::Entries old;
    old.swap(d->entries);
    // The list nodes now belong to old, so the index must drop its iterators before those nodes
    // are destroyed.
    d->index.clear();
    for (const auto& e : old) {
        d->releaseKey(e.key);
        d->releaseValue(e.value);
    }
}

} // extern "C"
