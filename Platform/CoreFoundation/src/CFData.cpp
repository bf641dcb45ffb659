/*
 * Keeps byte buffers that either own a copy in a vector or point at memory handed in by the
 * caller. bytes() and length() hide the difference from the readers. Changes go through the
 * mutableData helper, which lets only mutable objects pass, and those always own their bytes.
 * Appending, deleting and replacing all end in CFDataReplaceBytes, where range, overflow and
 * capacity are checked before anything is altered.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFData.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Bad arguments (NULL objects, ranges outside the data, growth past a fixed capacity, changes
// to immutable data) are refused: the call does nothing, a Create call answers NULL.

struct __CFData : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFData");
        return id;
    }

    // Owned bytes.
    __CFData(const UInt8* bytes, CFIndex length, bool isMutable, CFIndex capacityLimit)
        : cf::Object(staticTypeID())
        , mutableData(isMutable)
        , capacity(capacityLimit)
    {
        // Reserving one byte keeps the byte pointer non-null even when empty.
        owned.reserve(static_cast<size_t>(length > 0 ? length : 1));
        // With length 0 the pointer may be NULL, as when CFDataCreateMutable calls, so it is not
        // touched.
        if (length > 0)
            owned.assign(bytes, bytes + length);
    }

    // The caller's bytes, freed with free() unless they came with kCFAllocatorNull.
    __CFData(const UInt8* bytes, CFIndex length, bool freeWhenDone)
        : cf::Object(staticTypeID())
        , external(bytes)
        , externalLength(length)
        , freeExternal(freeWhenDone)
    {
    }

    ~__CFData() override
    {
        // Owned bytes go with the vector; only a caller's buffer needs a decision here.
        if (external && freeExternal)
            std::free(const_cast<UInt8*>(external));
    }

    const UInt8* bytes() const { return external ? external : owned.data(); }
    CFIndex length() const { return external ? externalLength : static_cast<CFIndex>(owned.size()); }

    bool equal(const cf::Object& other) const override
    {
        const auto& o = static_cast<const __CFData&>(other);
        // memcmp must not be given NULL even for zero bytes, hence the separate test for empty
        // data.
        return length() == o.length()
            && (length() == 0 || std::memcmp(bytes(), o.bytes(), size_t(length())) == 0);
    }

    CFHashCode hash() const override
    {
        // FNV-1a over the first 80 bytes and the length: cheap for large buffers.
        CFHashCode h = 14695981039346656037ull;
        // Equal data still gives equal hashes. Two 100-byte buffers that differ only at byte 90
        // collide, and equal() then tells them apart.
        const CFIndex n = length() < 80 ? length() : 80;
        for (CFIndex i = 0; i < n; ++i)
            h = (h ^ bytes()[i]) * 1099511628211ull;
        return h ^ static_cast<CFHashCode>(length());
    }

    std::string describe() const override
    {
        std::string text = "<";
        char hex[4];
        for (CFIndex i = 0; i < length(); ++i) {
            // A space goes before every fourth byte but the first: 01 02 03 04 05 prints as
            // "<01020304 05>".
            if (i > 0 && i % 4 == 0)
                text += ' ';
            std::snprintf(hex, sizeof hex, "%02x", bytes()[i]);
            text += hex;
        }
        return text + ">";
    }

    bool fits(CFIndex newLength) const { return newLength >= 0 && (capacity == 0 || newLength <= capacity); }

    bool rangeValid(CFRange range) const
    {
        // Written as a subtraction because location + length could overflow. With 10 bytes, {4, 6}
        // passes and {4, 7} fails; {10, 0} passes too, and appending relies on that.
        return range.location >= 0 && range.length >= 0 && range.location <= length()
            && range.length <= length() - range.location;
    }

    const bool mutableData = false;
    const CFIndex capacity = 0; // 0: no limit
    std::vector<UInt8> owned;
    // Non-null marks a buffer that is not owned. The constructor that sets it leaves mutableData
    // false, so code that changes data can work on owned directly.
    const UInt8* const external = nullptr;
    const CFIndex externalLength = 0;
    const bool freeExternal = false;
};

namespace
{
// The gate for all changes: NULL for an immutable object, which callers turn into doing nothing.
__CFData* mutableData(CFMutableDataRef data)
{
    __CFData* d = cf::asMutable<__CFData>(data);
    return d && d->mutableData ? d : nullptr;
}
} // namespace

extern "C" {

CFTypeID CFDataGetTypeID(void)
{
    return __CFData::staticTypeID();
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length)
{
    if (length < 0 || (length > 0 && !bytes))
        return nullptr;
    return new __CFData(bytes, length, false, 0);
}

CFDataRef CFDataCreateWithBytesNoCopy(
    CFAllocatorRef, const UInt8* bytes, CFIndex length, CFAllocatorRef bytesDeallocator)
{
    if (length < 0 || (length > 0 && !bytes))
        return nullptr;
    // Stands in for a NULL pointer with length 0. A null external would mean "owned", and this
    // byte must never reach free(), so freeWhenDone is false in that case.
    static const UInt8 empty = 0;
    // Any deallocator but kCFAllocatorNull, the default included, leads to free(), so the bytes
    // must come from malloc or a relative. The object takes them over, and the caller must not
    // free them as well.
    const bool freeWhenDone = bytesDeallocator != kCFAllocatorNull && bytes;
    return new __CFData(bytes ? bytes : &empty, length, freeWhenDone);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData)
{
    const __CFData* d = cf::as<__CFData>(theData);
    return d ? new __CFData(d->bytes(), d->length(), false, 0) : nullptr;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity)
{
    if (capacity < 0)
        return nullptr;
    return new __CFData(nullptr, 0, true, capacity);
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef theData)
{
    const __CFData* d = cf::as<__CFData>(theData);
    // A capacity of 0 means no limit, so only a positive one is compared with the length: copying
    // 5 bytes with capacity 4 is refused.
    if (!d || capacity < 0 || (capacity > 0 && capacity < d->length()))
        return nullptr;
    return new __CFData(d->bytes(), d->length(), true, capacity);
}

CFIndex CFDataGetLength(CFDataRef theData)
{
    const __CFData* d = cf::as<__CFData>(theData);
    return d ? d->length() : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef theData)
{
    const __CFData* d = cf::as<__CFData>(theData);
    return d ? d->bytes() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData)
{
    __CFData* d = mutableData(theData);
    // The pointer is good only until the length next changes, since the vector may then move its
    // storage.
    return d ? d->owned.data() : nullptr;
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer)
{
    const __CFData* d = cf::as<__CFData>(theData);
    if (!d || !buffer || !d->rangeValid(range) || range.length == 0)
        return;
    std::memcpy(buffer, d->bytes() + range.location, size_t(range.length));
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length)
{
    __CFData* d = mutableData(theData);
    // Growing fills the new bytes with zero; shrinking drops the tail.
    if (d && d->fits(length))
        d->owned.resize(size_t(length), 0);
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength)
{
    __CFData* d = mutableData(theData);
    // Compares against the room left, so the sum below cannot overflow; the capacity is checked by
    // CFDataSetLength.
    if (d && extraLength >= 0 && extraLength <= PTRDIFF_MAX - d->length())
        CFDataSetLength(theData, d->length() + extraLength);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length)
{
    __CFData* d = mutableData(theData);
    // An append is a replacement of the empty range at the end.
    if (d)
        CFDataReplaceBytes(theData, CFRangeMake(d->length(), 0), bytes, length);
}

void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8* newBytes, CFIndex newLength)
{
    __CFData* d = mutableData(theData);
    if (!d || !d->rangeValid(range) || newLength < 0 || (newLength > 0 && !newBytes))
        return;
    // The overflow test must come first, as it makes the sum in the second one valid. With
    // capacity 8 and 6 bytes held, replacing 2 by 4 gives 6 - 2 + 4 = 8 and fits; replacing 2 by 5
    // does not.
    if (newLength > PTRDIFF_MAX - (d->length() - range.length)
        || !d->fits(d->length() - range.length + newLength))
        return;
    // newBytes may point into this very buffer: copy them before the buffer moves.
    const std::vector<UInt8> incoming(newBytes, newBytes + newLength);
    auto first = d->owned.begin() + range.location;
    // erase returns the position where the gap closed, which is where the new bytes go: "abcdef"
    // with {1, 2} replaced by "XYZ" becomes "adef", then "aXYZdef".
    first = d->owned.erase(first, first + range.length);
    d->owned.insert(first, incoming.begin(), incoming.end());
}

void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range)
{
    CFDataReplaceBytes(theData, range, nullptr, 0);
}

} // extern "C"
