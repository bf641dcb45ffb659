#pragma once
// UTF-8 text to and from CFString, for the classes that keep their text in std::string.

#include <CoreFoundation/CFString.h>

#include <cstddef>
#include <string>

namespace rurize
{

// The UTF-8 of s, a character without a form becoming '?'; empty for NULL.
inline std::string utf8Of(CFStringRef s)
{
    if (!s)
        return {};
    const CFIndex length = CFStringGetLength(s);
    const CFIndex max = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
    std::string out(std::size_t(max > 0 ? max : 0), '\0');
    CFIndex used = 0;
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
        reinterpret_cast<UInt8*>(out.data()), max, &used);
    out.resize(std::size_t(used));
    return out;
}

// The UTF-8 C string of s: the text up to its first NUL; empty for NULL or a text without a
// UTF-8 form. For names that become paths, addresses and keys.
inline std::string cStringOf(CFStringRef s)
{
    if (!s)
        return {};
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string out(std::size_t(size), '\0');
    if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8))
        return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// A new CFString (the caller releases it) of UTF-8 text; NULL when the text is no UTF-8.
inline CFStringRef createCFStringFromUTF8(const std::string& s)
{
    return CFStringCreateWithBytes(
        nullptr, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()), kCFStringEncodingUTF8, false);
}

} // namespace rurize
