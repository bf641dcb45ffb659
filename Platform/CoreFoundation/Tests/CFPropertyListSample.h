/*
 * Builds a sample tree and reduces any property list to one line of text, so that two lists can be
 * compared as strings. The small builders return objects the caller owns, while put() and append()
 * take over the reference they are given, so calls can be nested without a release. makeSample()
 * is written entirely in that style and hands its root to the caller. canonical() walks a tree
 * recursively, using utf8() and hex() for text and raw bytes, and any change to its output has to
 * be made in the Python script as well.
 */
#pragma once
// The property list the property-list tests write and read: every kind of value, nested
// containers and non-ASCII text; and a canonical text of any property list that a Python
// script can produce the same way from plistlib's objects.

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFString.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace lwplist
{

inline CFStringRef string(const char* utf8)
{
    return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
}

// Adds value under key and drops the caller's reference.
inline void put(CFMutableDictionaryRef d, const char* key, CFTypeRef value)
{
    // The dictionary's callbacks retain the value when it is set, so releasing the caller's
    // reference on return leaves the dictionary as its holder.
    const CFScoped<CFTypeRef> owned(value);
    CFDictionarySetValue(d, CFScoped<CFStringRef>(string(key)).get(), value);
}

// Takes over the reference as put() does. The temporary lives until the end of the statement, by
// which time the array has retained the value.
inline void append(CFMutableArrayRef a, CFTypeRef value)
{
    CFArrayAppendValue(a, CFScoped<CFTypeRef>(value).get());
}

// CFNumberCreate reads as many bytes from the address as the type constant calls for, so T must
// have exactly that size: SInt8 with kCFNumberSInt8Type, for example.
template <class T> CFNumberRef number(CFNumberType type, T value)
{
    return CFNumberCreate(nullptr, type, &value);
}

// The capacity 0 sets no limit. The callbacks make the dictionary retain its contents and compare
// keys by content, on which put() relies.
inline CFMutableDictionaryRef dictionary()
{
    return CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

inline CFMutableArrayRef array()
{
    return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
}

// The same tree is built by the Python side of the interoperability tests (keep them alike).
inline CFPropertyListRef makeSample()
{
    CFMutableDictionaryRef root = dictionary();
    // The escapes are UTF-8 sequences of two, three and four bytes. The last character, U+1F3B5,
    // lies beyond U+FFFF and takes a surrogate pair in UTF-16.
    put(root, "name", string("Caf\xC3\xA9 \xE2\x99\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5"));
    put(root, "ascii", string("plain <&> \"text\""));
    put(root, "empty string", string(""));
    put(root, "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", number(kCFNumberSInt32Type, SInt32(1)));
    put(root, "int8", number(kCFNumberSInt8Type, SInt8(-128)));
    put(root, "int16", number(kCFNumberSInt16Type, SInt16(32767)));
    // The smallest and largest values check width and sign: a reader that went through a double
    // would turn 2^63 - 1 into 2^63.
    put(root, "int32", number(kCFNumberSInt32Type, std::numeric_limits<SInt32>::min()));
    put(root, "int64", number(kCFNumberSInt64Type, std::numeric_limits<SInt64>::max()));
    put(root, "int64 min", number(kCFNumberSInt64Type, std::numeric_limits<SInt64>::min()));
    put(root, "zero", number(kCFNumberIntType, 0));
    put(root, "float32", number(kCFNumberFloat32Type, 0.5f));
    put(root, "float64", number(kCFNumberFloat64Type, 3.141592653589793));
    put(root, "tiny", number(kCFNumberFloat64Type, -1e-300));
    // The boolean constants are shared objects, and put() releases what it is given, so a
    // reference is taken first to keep the count balanced.
    put(root, "yes", CFRetain(kCFBooleanTrue));
    put(root, "no", CFRetain(kCFBooleanFalse));
    std::vector<UInt8> allBytes(256);
    // The counter is an int because a UInt8 would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; ++i)
        allBytes[size_t(i)] = UInt8(i);
    put(root, "data", CFDataCreate(nullptr, allBytes.data(), 256));
    put(root, "empty data", CFDataCreate(nullptr, nullptr, 0));
    // 6998 days * 86400 + 45296 s = 604672496. The date after it is negative, -366 * 86400, and so
    // covers times before the 2001 epoch.
    put(root, "date", CFDateCreate(nullptr, 604672496.0)); // 2020-02-29 12:34:56 UTC
    put(root, "old date", CFDateCreate(nullptr, -31622400.0)); // 2000-01-01 00:00:00 UTC (a leap year)

    CFMutableArrayRef list = array();
    append(list, number(kCFNumberSInt64Type, SInt64(1)));
    append(list, string("two"));
    CFMutableArrayRef inner = array();
    append(inner, number(kCFNumberFloat64Type, 3.5));
    append(inner, dictionary());
    // From here on only the outer list keeps inner alive, so the local name is not to be released.
    append(list, inner);
    append(list, array());
    put(root, "list", list);

    // Built from the inside out: each put() passes the finished container on to the next one,
    // ending at root.
    CFMutableDictionaryRef level3 = dictionary();
    CFMutableArrayRef deep = array();
    append(deep, CFRetain(kCFBooleanTrue));
    put(level3, "deep", deep);
    CFMutableDictionaryRef level2 = dictionary();
    put(level2, "level3", level3);
    CFMutableDictionaryRef nested = dictionary();
    put(nested, "level2", level2);
    put(root, "nested", nested);
    return root;
}

inline std::string hex(const void* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const auto b = static_cast<const unsigned char*>(bytes)[i];
        // The high half comes first, so 0xC3 gives "c3". The bytes are read as unsigned, since a
        // negative char would give a negative index.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Converts in two passes: the first has no buffer and only counts the bytes, the second fills a
// string of that size. The string's own length will not do, as it counts UTF-16 units: U+00E9 is
// one unit but two bytes.
inline std::string utf8(CFStringRef s)
{
    CFIndex used = 0;
    const CFRange all = CFRangeMake(0, CFStringGetLength(s));
    CFStringGetBytes(s, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &used);
    std::string out(size_t(used), '\0');
    CFStringGetBytes(
        s, all, kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8*>(out.data()), used, &used);
    return out;
}

// Dictionaries by sorted key (UTF-8 byte order is code point order, as Python sorts), strings
// and data as hex, reals as the hex of their big-endian IEEE double, dates as microseconds
// since 2001.
inline std::string canonical(CFTypeRef v)
{
    const CFTypeID type = CFGetTypeID(v);
    if (type == CFStringGetTypeID()) {
        const std::string text = utf8(static_cast<CFStringRef>(v));
        return "s:" + hex(text.data(), text.size());
    }
    if (type == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "b:1" : "b:0";
    if (type == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(v);
        // How the number is stored decides the letter, so an integer 1 and a real 1.0 give
        // different texts. A reader that changes the kind of a number is caught that way.
        if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            unsigned char be[8];
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            // Fills the array from its last byte with the lowest bits first, which gives the same
            // order on any processor. 0.5 becomes "3fe0000000000000", as Python's
            // struct.pack(">d") does.
            for (int i = 7; i >= 0; --i, bits >>= 8)
                be[i] = static_cast<unsigned char>(bits & 0xFF);
            return "r:" + hex(be, 8);
        }
        SInt64 i = 0;
        CFNumberGetValue(n, kCFNumberSInt64Type, &i);
        return "i:" + std::to_string(i);
    }
    if (type == CFDataGetTypeID()) {
        auto d = static_cast<CFDataRef>(v);
        return "d:" + hex(CFDataGetBytePtr(d), size_t(CFDataGetLength(d)));
    }
    // Rounded, because the product can fall just short of a whole number and cutting it would lose
    // a microsecond.
    if (type == CFDateGetTypeID())
        return "t:" + std::to_string(std::llround(CFDateGetAbsoluteTime(static_cast<CFDateRef>(v)) * 1e6));
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(v);
        std::string out = "[";
        // A comma follows each element, the last one included, as in the script: an array of 3.5
        // and an empty dictionary reads "[r:400c000000000000,{},]".
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            out += canonical(CFArrayGetValueAtIndex(a, i)) + ",";
        return out + "]";
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(v);
        const CFIndex count = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        // Keys and values come back in matching positions but in no promised order, hence the sort
        // below. The keys must be strings, as they are in any property list.
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::vector<std::pair<std::string, std::string>> entries;
        for (size_t i = 0; i < keys.size(); ++i)
            entries.emplace_back(utf8(static_cast<CFStringRef>(keys[i])), canonical(values[i]));
        std::sort(entries.begin(), entries.end());
        std::string out = "{";
        for (const auto& [k, value] : entries)
            out += hex(k.data(), k.size()) + "=" + value + ",";
        return out + "}";
    }
    // A type that no property list holds. The script raises an error at that point, so this mark
    // matches nothing it prints.
    return "?";
}

} // namespace lwplist
