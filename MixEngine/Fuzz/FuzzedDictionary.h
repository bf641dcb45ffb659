#pragma once
// The fuzzers' input read as a property list (XML or binary) that must be a dictionary.

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

// Null unless the bytes hold a dictionary.
inline CFScoped<CFPropertyListRef> FuzzedDictionary(const uint8_t* bytes, size_t size)
{
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    if (!data)
        return CFScoped<CFPropertyListRef>();
    CFScoped<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr));
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID())
        return CFScoped<CFPropertyListRef>();
    return plist;
}
