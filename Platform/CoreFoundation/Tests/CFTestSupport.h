#pragma once
// Helpers of the CF tests: ownership of the objects a test creates, and the text of a string.

#include <CoreFoundation/CFString.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace cftest
{

struct Releaser {
    void operator()(const void* p) const { CFRelease(p); }
};
// A created CF object, released when it goes out of scope.
using Owned = std::unique_ptr<const void, Releaser>;

// The UTF-8 of s; "<NULL>" for NULL, "<unconvertible>" when it has no UTF-8 form.
inline std::string utf8(CFStringRef s)
{
    if (!s)
        return "<NULL>";
    std::vector<char> buffer(
        std::size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1);
    if (!CFStringGetCString(s, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8))
        return "<unconvertible>";
    return buffer.data();
}

} // namespace cftest
