#pragma once
// Core Foundation objects the image-sequence tests make and release: an owning pointer, a file
// URL and an empty mutable dictionary.

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>

namespace cftest
{

struct Releaser {
    void operator()(CFTypeRef r) const
    {
        if (r)
            CFRelease(r);
    }
};
using Owned = std::unique_ptr<const void, Releaser>;

inline CFURLRef fileURL(const std::string& path)
{
    return CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), false);
}

inline CFMutableDictionaryRef newDictionary()
{
    return CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

} // namespace cftest
