/*
 * Implements the CFArray calls over a vector of raw pointers whose ownership is delegated to the
 * callbacks given at creation. Each exported function first turns its reference into the internal
 * object, checks indexes, range and capacity, and only then touches the vector. Changes go through
 * a helper that yields nothing for an immutable array. A stored pointer accounts for one call of
 * the retain callback, matched by one release when it is replaced, removed or the array is
 * destroyed.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFArray.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// Bad arguments (NULL arrays, indexes or ranges outside the array, growth past a fixed
// capacity, changes to an immutable array) are refused: the call does nothing or answers
// nothing, a Create call answers NULL.

namespace
{

// Stands in when the caller passes no callbacks: values are then stored as bare pointers, never
// retained or released, and compared by address alone.
const CFArrayCallBacks kNullCallBacks = { 0, nullptr, nullptr, nullptr, nullptr };

} // namespace

// The extern is needed because a const object at namespace scope would otherwise be private to
// this source file.
extern "C" const CFArrayCallBacks kCFTypeArrayCallBacks
    = { 0, cf::retainCallback, cf::releaseCallback, cf::describeCallback, cf::equalCallback };

struct __CFArray : cf::Object {
    static CFTypeID staticTypeID()
    {
        // A function-local static, so the type is registered on first use, exactly once even when
        // several threads create their first array together.
        static const CFTypeID id = cf::registerType("CFArray");
        return id;
    }

    __CFArray(const CFArrayCallBacks* cb, bool isMutable, CFIndex capacityLimit)
        : cf::Object(staticTypeID())
        , callbacks(cb ? *cb : kNullCallBacks)
        , mutableArray(isMutable)
        , capacity(capacityLimit)
    {
    }

    ~__CFArray() override
    {
        for (const void* v : values)
            release(v);
    }

    // What the callback returns is what gets stored, so callers must keep the result and not the
    // pointer they passed in.
    const void* retain(const void* v) const { return callbacks.retain ? callbacks.retain(nullptr, v) : v; }
    void release(const void* v) const
    {
        if (callbacks.release)
            callbacks.release(nullptr, v);
    }
    bool same(const void* a, const void* b) const
    {
        // Identical pointers match without asking the callback, which also lets a null value match
        // itself without being handed to the callback.
        return a == b || (callbacks.equal && callbacks.equal(a, b));
    }

    CFIndex count() const { return static_cast<CFIndex>(values.size()); }
    // With capacity 4, a fourth value fits and a fifth does not.
    bool fits(CFIndex newCount) const { return capacity == 0 || newCount <= capacity; }
    bool rangeValid(CFRange r) const
    {
        // The length is compared with what remains after location, because location + length could
        // overflow. With 5 values, {3, 2} passes since 2 <= 5 - 3, {3, 3} fails, and the empty
        // range {5, 0} is valid.
        return r.location >= 0 && r.length >= 0 && r.location <= count() && r.length <= count() - r.location;
    }

    bool equal(const cf::Object& other) const override
    {
        // The cast is unchecked, so the caller must already have established that both objects are
        // arrays. This array's equal callback decides; the other's is not consulted.
        const auto& o = static_cast<const __CFArray&>(other);
        if (count() != o.count())
            return false;
        for (size_t i = 0; i < values.size(); ++i) {
            if (!same(values[i], o.values[i]))
                return false;
        }
        return true;
    }

    // Equal arrays have equal counts, so they hash alike as equality requires. Contents are
    // ignored, and the hash of a mutable array changes as it grows or shrinks.
    CFHashCode hash() const override { return static_cast<CFHashCode>(count()); }

    std::string describe() const override
    {
        std::string text = "(\n";
        for (size_t i = 0; i < values.size(); ++i) {
            text += "    " + describeValue(values[i]);
            text += i + 1 < values.size() ? ",\n" : "\n";
        }
        return text + ")";
    }

    std::string describeValue(const void* v) const
    {
        // Only this callback shows that the values are CF objects. Others may be integers or
        // foreign pointers, so they are printed as an address and never dereferenced.
        if (callbacks.copyDescription == cf::describeCallback)
            return cf::describe(v);
        char text[32];
        std::snprintf(text, sizeof text, "<%p>", v);
        return text;
    }

    const CFArrayCallBacks callbacks;
    const bool mutableArray;
    const CFIndex capacity; // 0: no limit
    std::vector<const void*> values;
};

namespace
{

// The gate for all changes: null for an immutable array as well as for a reference that does not
// convert, so callers need one test.
__CFArray* mutableArray(CFMutableArrayRef array)
{
    __CFArray* a = cf::asMutable<__CFArray>(array);
    return a && a->mutableArray ? a : nullptr;
}

// Copies the pointers, not the objects behind them: the copy shares the source's callbacks and
// takes its own retain on each value.
__CFArray* copyOf(const __CFArray& source, bool isMutable, CFIndex capacity)
{
    auto* copy = new __CFArray(&source.callbacks, isMutable, capacity);
    copy->values.reserve(source.values.size());
    for (const void* v : source.values)
        copy->values.push_back(copy->retain(v));
    return copy;
}

} // namespace

extern "C" {

CFTypeID CFArrayGetTypeID(void)
{
    return __CFArray::staticTypeID();
}

CFArrayRef CFArrayCreate(
    CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks)
{
    // A null values pointer is accepted when numValues is 0, which gives an empty array.
    if (numValues < 0 || (numValues > 0 && !values))
        return nullptr;
    auto* array = new __CFArray(callBacks, false, 0);
    array->values.reserve(size_t(numValues));
    for (CFIndex i = 0; i < numValues; ++i)
        array->values.push_back(array->retain(values[i]));
    return array;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray)
{
    const __CFArray* a = cf::as<__CFArray>(theArray);
    return a ? copyOf(*a, false, 0) : nullptr;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks)
{
    return capacity >= 0 ? new __CFArray(callBacks, true, capacity) : nullptr;
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray)
{
    const __CFArray* a = cf::as<__CFArray>(theArray);
    // Capacity 0 means unlimited and is accepted; for a source of 5 values, a capacity of 3 is
    // refused rather than truncating the copy.
    if (!a || capacity < 0 || (capacity > 0 && capacity < a->count()))
        return nullptr;
    return copyOf(*a, true, capacity);
}

CFIndex CFArrayGetCount(CFArrayRef theArray)
{
    const __CFArray* a = cf::as<__CFArray>(theArray);
    return a ? a->count() : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx)
{
    const __CFArray* a = cf::as<__CFArray>(theArray);
    if (!a || idx < 0 || idx >= a->count())
        return nullptr;
    return a->values[size_t(idx)];
}

void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values)
{
    const __CFArray* a = cf::as<__CFArray>(theArray);
    if (!a || !values || !a->rangeValid(range))
        return;
    // The pointers are handed out without a retain, and values must have room for range.length of
    // them.
    std::copy_n(a->values.begin() + range.location, range.length, values);
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value)
{
    const __CFArray* a = cf::as<__CFArray>(theArray);
    if (!a || !a->rangeValid(range))
        return kCFNotFound;
    // The answer is an index into the whole array, not into the range: a match on the first value
    // of {2, 3} gives 2.
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (a->same(a->values[size_t(i)], value))
            return i;
    }
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value)
{
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier, void* context)
{
    const __CFArray* a = cf::as<__CFArray>(theArray);
    if (!a || !applier || !a->rangeValid(range))
        return;
    // A snapshot, so an applier that changes the array cannot make us read past its end.
    const std::vector<const void*> snapshot(
        a->values.begin() + range.location, a->values.begin() + range.location + range.length);
    for (const void* v : snapshot)
        applier(v, context);
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value)
{
    __CFArray* a = mutableArray(theArray);
    if (a)
        CFArrayInsertValueAtIndex(theArray, a->count(), value);
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value)
{
    __CFArray* a = mutableArray(theArray);
    // An index equal to the count is allowed and appends. The checks come before the retain, so a
    // refused insert takes no reference.
    if (!a || idx < 0 || idx > a->count() || !a->fits(a->count() + 1))
        return;
    a->values.insert(a->values.begin() + idx, a->retain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value)
{
    __CFArray* a = mutableArray(theArray);
    if (!a || idx < 0 || idx > a->count())
        return;
    // Setting one past the end appends, and the insert applies the capacity check. Replacing an
    // existing value leaves the count alone and needs none.
    if (idx == a->count()) {
        CFArrayInsertValueAtIndex(theArray, idx, value);
        return;
    }
    // Retain first: the new value may be the one it replaces.
    const void* retained = a->retain(value);
    const void* old = a->values[size_t(idx)];
    a->values[size_t(idx)] = retained;
    a->release(old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx)
{
    __CFArray* a = mutableArray(theArray);
    if (!a || idx < 0 || idx >= a->count())
        return;
    // The value leaves the vector before its release, so a release callback that looks at the
    // array no longer finds it.
    const void* old = a->values[size_t(idx)];
    a->values.erase(a->values.begin() + idx);
    a->release(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray)
{
    __CFArray* a = mutableArray(theArray);
    if (!a)
        return;
    // Released after the array is empty: a release callback may look at the array.
    std::vector<const void*> old;
    old.swap(a->values);
    for (const void* v : old)
        a->release(v);
}

void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1, CFIndex idx2)
{
    __CFArray* a = mutableArray(theArray);
    if (!a || idx1 < 0 || idx2 < 0 || idx1 >= a->count() || idx2 >= a->count())
        return;
    // Both pointers stay in the array, so no retain or release is due.
    std::swap(a->values[size_t(idx1)], a->values[size_t(idx2)]);
}

void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange)
{
    __CFArray* a = mutableArray(theArray);
    const __CFArray* other = cf::as<__CFArray>(otherArray);
    // Capacity is checked for the whole range at once: with 3 values and a capacity of 5,
    // appending 3 adds nothing rather than the first 2.
    if (!a || !other || !other->rangeValid(otherRange) || !a->fits(a->count() + otherRange.length))
        return;
    // Copied first: otherArray may be theArray itself.
    const std::vector<const void*> incoming(other->values.begin() + otherRange.location,
        other->values.begin() + otherRange.location + otherRange.length);
    for (const void* v : incoming)
        a->values.push_back(a->retain(v));
}

void CFArraySortValues(
    CFMutableArrayRef theArray, CFRange range, CFComparatorFunction comparator, void* context)
{
    __CFArray* a = mutableArray(theArray);
    if (!a || !comparator || !a->rangeValid(range))
        return;
    // Only the range is reordered, and values that compare equal keep their relative order.
    // Testing for less-than alone gives the strict ordering the sort needs, provided the
    // comparator is consistent. Pointers merely move, so references are unchanged.
    std::stable_sort(a->values.begin() + range.location, a->values.begin() + range.location + range.length,
        [&](const void* x, const void* y) { return comparator(x, y, context) == kCFCompareLessThan; });
}

} // extern "C"
