#pragma once
// The string object behind CFStringRef and the encoders, case and compare helpers it uses.

#include "CFRuntime.h"

#include <CoreFoundation/CFString.h>

#include <cstddef>
#include <cstdint>
#include <locale.h>
#include <string>
#include <string_view>

// An immutable string keeps its UTF-16 units (and, when they are all ASCII, a NUL-terminated
// byte copy for CFStringGetCStringPtr) in the same allocation as the object. A mutable string
// keeps its units in a std::u16string.
struct __CFString : cf::Object {
    static CFTypeID staticTypeID();

    static __CFString* createImmutable(std::u16string_view chars);
    // bytes[0..length) are all below 0x80.
    static __CFString* createImmutableASCII(const char* bytes, std::size_t length);
    static __CFString* createMutable(std::size_t capacity, std::u16string_view initial);

    // Every string is created through the functions above, in storage of its own size.
    static void operator delete(void* p) { ::operator delete(p); }

    bool isMutable() const noexcept { return m_mutable; }
    std::u16string_view view() const noexcept
    {
        return m_mutable ? std::u16string_view(m_buffer) : std::u16string_view(m_chars, m_length);
    }
    // NUL-terminated ASCII copy of an immutable string, or null.
    const char* asciiBytes() const noexcept { return m_ascii; }
    std::u16string& buffer() noexcept { return m_buffer; }

    bool equal(const cf::Object& other) const override;
    CFHashCode hash() const override;
    std::string describe() const override;

private:
    explicit __CFString(bool isMutable)
        : cf::Object(staticTypeID())
        , m_mutable(isMutable)
    {
    }

    const char16_t* m_chars = nullptr;
    std::size_t m_length = 0;
    const char* m_ascii = nullptr;
    bool m_mutable;
    std::u16string m_buffer;
};

namespace cf::str
{

inline const __CFString* get(CFStringRef s) noexcept
{
    return cf::as<__CFString>(s);
}
// The units of s; empty for NULL or a non-string.
inline std::u16string_view view(CFStringRef s) noexcept
{
    const __CFString* p = get(s);
    return p ? p->view() : std::u16string_view();
}
// The string behind a mutable ref, or null when it is not a mutable string.
inline __CFString* mutableString(CFMutableStringRef s) noexcept
{
    __CFString* p = cf::asMutable<__CFString>(s);
    return p && p->isMutable() ? p : nullptr;
}

// ---- Encodings (CFStringEncodings.cpp)

extern const char16_t kMacRomanToUnicode[256];

bool encodingSupported(CFStringEncoding encoding) noexcept;
// Encodings whose bytes below 0x80 are ASCII, one byte per character.
bool asciiCompatible(CFStringEncoding encoding) noexcept;
// Appends the characters of bytes to out; false (out unchanged) when they are not valid in the
// encoding. External: honour and drop a byte-order mark (see CFStringCreateWithBytes).
bool decode(const std::uint8_t* bytes, std::size_t length, CFStringEncoding encoding, bool external,
    std::u16string& out);

struct EncodeResult {
    std::size_t unitsConsumed;
    std::size_t bytesProduced;
};
// Encodes chars into buffer (measuring only when buffer is null), never past maxLength bytes and
// never splitting a character. A character without a form becomes lossByte, or stops the
// conversion when lossByte is 0.
EncodeResult encode(std::u16string_view chars, CFStringEncoding encoding, std::uint8_t lossByte,
    bool external, std::uint8_t* buffer, std::size_t maxLength);

// Text from C: UTF-8 when it is valid UTF-8, MacRoman otherwise. Never fails.
std::u16string decodeCText(std::string_view bytes);
// Text from bytes that should be UTF-8, for display: each byte that starts no valid sequence
// becomes U+FFFD. Never fails.
std::u16string decodeUTF8Lossy(std::string_view bytes);
// UTF-8 of units; a lone surrogate becomes U+FFFD.
std::string toUTF8(std::u16string_view chars);
// UTF-8 of a string through the public calls, a character without a form becoming '?'; empty
// for NULL. For the other CF types that keep their text as UTF-8.
std::string utf8Of(CFStringRef s);
// The UTF-8 C string of s: the text up to its first NUL; empty for NULL or a text without a
// UTF-8 form. For names that become paths and keys.
std::string cStringOf(CFStringRef s);

// ---- Formats (CFStringFormat.cpp)

// The "C" locale, for number text that must not follow the user's locale.
locale_t cLocale();

// Appends format expanded with args to out.
void appendFormat(std::u16string& out, std::u16string_view format, va_list args);

} // namespace cf::str
