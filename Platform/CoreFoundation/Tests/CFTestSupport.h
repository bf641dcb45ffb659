#pragma once
// Helpers of the CF tests: ownership of the objects a test creates, and the text of a string.

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFString.h>

#include <cstddef>
#include <string>
#include <vector>

namespace cftest
{

// A created CF object of any type, released when it goes out of scope.
using Owned = CFScoped<CFTypeRef>;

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
