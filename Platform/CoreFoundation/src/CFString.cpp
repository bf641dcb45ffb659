// CFString objects: creation, reading, mutation, literals and descriptions.

#include "CFStringPrivate.h"
#include <CoreFoundation/CFScoped.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>

// ---- The object

CFTypeID __CFString::staticTypeID()
{
    // The local static registers the type on the first call only, and later calls return the same
    // id. C++ runs this initialiser once even when threads race to it.
    static const CFTypeID id = cf::registerType("CFString");
    return id;
}

namespace
{

// Immutable layout: [__CFString][char16_t units[length]][char ascii[length + 1] when ASCII].
constexpr std::size_t kHeaderSize
    = (sizeof(__CFString) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

// ORs all bytes together, so a high bit set in one of them stays set in the result: 0x41 | 0xC3
// gives 0xC3, which is not below 0x80. Empty input leaves 0 and counts as ASCII.
bool allASCII(const char* p, std::size_t n)
{
    unsigned char any = 0;
    for (std::size_t i = 0; i < n; ++i)
        any |= static_cast<unsigned char>(p[i]);
    return any < 0x80;
}

// The accumulator is a full unit wide, because a unit such as 0x0141 would pass for 'A' if it were
// cut down to a byte.
bool allASCII(std::u16string_view s)
{
    char16_t any = 0;
    for (char16_t c : s)
        any |= c;
    return any < 0x80;
}

} // namespace

// Puts header and text in one allocation and copies the characters, so the view may point into a
// temporary or into another string's buffer. For "abc" the block is the header, 6 bytes of units
// and 4 bytes of ASCII with its terminator; text with a unit of 0x80 or more gets no ASCII part
// and leaves m_ascii unset.
__CFString* __CFString::createImmutable(std::u16string_view chars)
{
    const std::size_t n = chars.size();
    const bool ascii = allASCII(chars);
    void* raw = ::operator new(kHeaderSize + n * sizeof(char16_t) + (ascii ? n + 1 : 0));
    auto* s = new (raw) __CFString(false);
    auto* units = reinterpret_cast<char16_t*>(static_cast<char*>(raw) + kHeaderSize);
    // An empty view may carry a null pointer, which memcpy does not accept even for zero bytes.
    if (n)
        std::memcpy(units, chars.data(), n * sizeof(char16_t));
    s->m_chars = units;
    s->m_length = n;
    if (ascii) {
        // The ASCII copy starts right behind the last unit; chars need no alignment, so no padding
        // goes between them.
        char* bytes = reinterpret_cast<char*>(units + n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = char(units[i]);
        // The terminator lets the copy be handed out as a C string. It is not counted in m_length.
        bytes[n] = '\0';
        s->m_ascii = bytes;
    }
    return s;
}

// Builds the same layout straight from bytes, without a detour through a UTF-16 temporary. It does
// not check its input: a caller must have established with allASCII that each byte is below 0x80,
// or the ASCII copy and the units would stand for different text in most encodings.
__CFString* __CFString::createImmutableASCII(const char* bytes, std::size_t n)
{
    void* raw = ::operator new(kHeaderSize + n * sizeof(char16_t) + n + 1);
    auto* s = new (raw) __CFString(false);
    auto* units = reinterpret_cast<char16_t*>(static_cast<char*>(raw) + kHeaderSize);
    for (std::size_t i = 0; i < n; ++i)
        units[i] = static_cast<unsigned char>(bytes[i]);
    char* copy = reinterpret_cast<char*>(units + n);
    if (n)
        std::memcpy(copy, bytes, n);
    copy[n] = '\0';
    s->m_chars = units;
    s->m_length = n;
    s->m_ascii = copy;
    return s;
}

// A mutable string keeps its text in m_buffer, which can grow, so the block holds the object alone
// and neither m_chars nor m_ascii is set here. The capacity only affects how much is reserved.
__CFString* __CFString::createMutable(std::size_t capacity, std::u16string_view initial)
{
    void* raw = ::operator new(sizeof(__CFString));
    auto* s = new (raw) __CFString(true);
    // Reserving or assigning can throw. The object was built by placement new in raw memory, so
    // nothing cleans it up by itself: the destructor must run first, then the block is freed.
    try {
        // Taking the larger of the two means that the assignment below needs no second allocation.
        s->m_buffer.reserve(std::max(capacity, initial.size()));
        s->m_buffer.assign(initial);
    } catch (...) {
        s->~__CFString();
        ::operator delete(raw);
        throw;
    }
    return s;
}

// The cast is unchecked, so the other object must already be known to be a __CFString. Comparing
// views makes a mutable and an immutable string with the same units equal.
bool __CFString::equal(const cf::Object& other) const
{
    return view() == static_cast<const __CFString&>(other).view();
}

CFHashCode __CFString::hash() const
{
    // FNV-1a over the units: equal text, equal hash, mutable or not.
    std::uint64_t h = 1469598103934665603ULL;
    // Reading through view() keeps this in step with equal(), which compares the same units. The
    // hash of a mutable string therefore changes with its text.
    for (char16_t c : view()) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return CFHashCode(h);
}

std::string __CFString::describe() const
{
    // Passing the length keeps zero characters inside the text, where a plain C string conversion
    // would stop at the first one.
    if (m_ascii)
        return std::string(m_ascii, m_length);
    return cf::str::toUTF8(view());
}

// ---- Helpers

namespace
{

using cf::str::view;

// Negative values are refused before the casts, which would turn -1 into a huge size. The last
// test subtracts instead of adding, so it cannot overflow: with length 10, location 8 and range
// length 3, only 2 units remain and the range is refused. An empty range at the very end is
// accepted.
bool rangeInside(CFRange range, std::size_t length)
{
    return range.location >= 0 && range.length >= 0 && std::size_t(range.location) <= length
        && std::size_t(range.length) <= length - std::size_t(range.location);
}

// Common path of the creators that take encoded bytes. Bad arguments, an unsupported encoding and
// bytes that do not decode all give null; zero bytes in an ASCII-compatible encoding give an empty
// string.
CFStringRef fromBytes(const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding, bool external)
{
    if (numBytes < 0 || (numBytes && !bytes) || !cf::str::encodingSupported(encoding))
        return nullptr;
    auto n = std::size_t(numBytes);
    const char* p = reinterpret_cast<const char*>(bytes);
    // Pure ASCII means the same in each of these encodings, so decoding can be skipped. A UTF-8
    // byte order mark has bytes above 0x7F and so still reaches decode.
    if (cf::str::asciiCompatible(encoding) && allASCII(p, n))
        return __CFString::createImmutableASCII(p, n);
    std::u16string chars;
    if (!cf::str::decode(bytes, n, encoding, external, chars))
        return nullptr;
    return __CFString::createImmutable(chars);
}

// Any deallocator other than kCFAllocatorNull, a null one included, leads to free(), so such a
// buffer must come from malloc.
void releaseNoCopyBuffer(const void* buffer, CFAllocatorRef deallocator)
{
    if (buffer && deallocator != kCFAllocatorNull)
        std::free(const_cast<void*>(buffer));
}

// Literals, one per distinct text; never freed, so they outlive every static that holds one.
struct LiteralTable {
    // Guards the map; __CFStringMakeConstantString holds it for the lookup and the insertion
    // together.
    std::mutex lock;
    std::unordered_map<std::string, __CFString*> strings;
};

LiteralTable& literals()
{
    static LiteralTable* table = new LiteralTable();
    return *table;
}

} // namespace

// ---- Public calls

extern "C" {

CFTypeID CFStringGetTypeID(void)
{
    return __CFString::staticTypeID();
}

// Returns the same object for the same text on each call, so two literals with equal bytes can be
// compared by pointer. The bytes are the key, and decoding happens only on the first request.
CFStringRef __CFStringMakeConstantString(const char* cStr)
{
    if (!cStr)
        return nullptr;
    LiteralTable& table = literals();
    // Held until the return, so two threads asking for a new text at once cannot each create an
    // object for it.
    std::lock_guard<std::mutex> guard(table.lock);
    // One lookup serves both cases: a known text yields its stored string, a new one gets a null
    // slot that is filled below before the lock is released.
    auto [it, inserted] = table.strings.try_emplace(cStr, nullptr);
    if (inserted) {
        const std::string& text = it->first;
        __CFString* s = allASCII(text.data(), text.size())
            ? __CFString::createImmutableASCII(text.data(), text.size())
            : __CFString::createImmutable(cf::str::decodeCText(text));
        // The table hands one object to all callers, so it must not depend on their retains and
        // releases balancing.
        s->makeImmortal();
        it->second = s;
    }
    return it->second;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding)
{
    if (!cStr)
        return nullptr;
    // The text ends at the first zero byte. Bytes that may contain zeros need
    // CFStringCreateWithBytes, which takes a count.
    return fromBytes(reinterpret_cast<const UInt8*>(cStr), CFIndex(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars)
{
    if (numChars < 0 || (numChars && !chars))
        return nullptr;
    return __CFString::createImmutable(
        std::u16string_view(reinterpret_cast<const char16_t*>(chars), std::size_t(numChars)));
}

// Despite the name the characters are copied, which is why the caller's buffer can be released at
// once. On failure the buffer is left alone and still belongs to the caller.
CFStringRef CFStringCreateWithCharactersNoCopy(
    CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars, CFAllocatorRef contentsDeallocator)
{
    CFStringRef s = CFStringCreateWithCharacters(alloc, chars, numChars);
    if (s)
        releaseNoCopyBuffer(chars, contentsDeallocator);
    return s;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
    CFStringEncoding encoding, Boolean isExternalRepresentation)
{
    return fromBytes(bytes, numBytes, encoding, isExternalRepresentation);
}

CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
    CFStringEncoding encoding, Boolean isExternalRepresentation, CFAllocatorRef contentsDeallocator)
{
    CFStringRef s = CFStringCreateWithBytes(alloc, bytes, numBytes, encoding, isExternalRepresentation);
    // As with the characters variant, the buffer is given up only once a string exists; after a
    // null result the caller still owns it.
    if (s)
        releaseNoCopyBuffer(bytes, contentsDeallocator);
    return s;
}

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef, ConstStr255Param pStr, CFStringEncoding encoding)
{
    if (!pStr)
        return nullptr;
    // The first byte of a Pascal string is its length, so the text starts one byte later: 3, 'a',
    // 'b', 'c' passes three bytes. No terminator is needed.
    return fromBytes(pStr + 1, pStr[0], encoding, false);
}

// The range counts UTF-16 units, so a cut may fall between the halves of a surrogate pair. The
// result is an independent copy, even for the whole range.
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range)
{
    const __CFString* s = cf::str::get(str);
    if (!s || !rangeInside(range, s->view().size()))
        return nullptr;
    return __CFString::createImmutable(
        s->view().substr(std::size_t(range.location), std::size_t(range.length)));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString)
{
    const __CFString* s = cf::str::get(theString);
    if (!s)
        return nullptr;
    // Immutable text cannot change, so one more reference serves as the copy. A mutable string
    // must be duplicated, or later edits would show through. Either way the caller owns one
    // reference.
    if (!s->isMutable())
        return static_cast<CFStringRef>(CFRetain(theString));
    return __CFString::createImmutable(s->view());
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex maxLength)
{
    // Only a hint: never reserve a caller's arbitrary figure up front.
    std::size_t capacity = maxLength > 0 ? std::min<std::size_t>(std::size_t(maxLength), 4096) : 0;
    return __CFString::createMutable(capacity, {});
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex maxLength, CFStringRef theString)
{
    // The cap limits only the reservation. createMutable raises it to the length of the text, so a
    // longer string is copied whole, and maxLength does not limit later growth.
    std::size_t capacity = maxLength > 0 ? std::min<std::size_t>(std::size_t(maxLength), 4096) : 0;
    return __CFString::createMutable(capacity, view(theString));
}

CFStringRef CFStringCreateWithFormat(
    CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format, ...)
{
    va_list args;
    va_start(args, format);
    // The work is done by the va_list form; args is not used again after this call except to end
    // it, as a callee may have consumed it.
    CFStringRef s = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, args);
    va_end(args);
    return s;
}

CFStringRef CFStringCreateWithFormatAndArguments(
    CFAllocatorRef, CFDictionaryRef, CFStringRef format, va_list arguments)
{
    if (!cf::str::get(format))
        return nullptr;
    // The result is built in a local string first, because an immutable string needs its final
    // length when it is allocated.
    std::u16string out;
    cf::str::appendFormat(out, view(format), arguments);
    return __CFString::createImmutable(out);
}

CFIndex CFStringGetLength(CFStringRef theString)
{
    return CFIndex(view(theString).size());
}

// Returns 0 for an index outside the text, which a caller cannot tell from a real zero character
// without checking the length.
UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx)
{
    std::u16string_view v = view(theString);
    return idx >= 0 && std::size_t(idx) < v.size() ? v[std::size_t(idx)] : 0;
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer)
{
    std::u16string_view v = view(theString);
    // A range that does not fit copies nothing at all; it is not shortened to the part that
    // exists. The buffer must have room for range.length units, and no terminator is written.
    if (!buffer || !rangeInside(range, v.size()) || range.length == 0)
        return;
    std::memcpy(buffer, v.data() + range.location, std::size_t(range.length) * sizeof(UniChar));
}

// Succeeds only when the whole text and its terminator fit. On failure the buffer is left holding
// an empty C string, provided it has at least one byte.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (!buffer || bufferSize <= 0)
        return false;
    const __CFString* s = cf::str::get(theString);
    std::u16string_view v = s ? s->view() : std::u16string_view();
    if (s && s->asciiBytes() && cf::str::asciiCompatible(encoding)) {
        // The terminator needs a byte too: five characters fit a buffer of 6, but not one of 5.
        if (v.size() >= std::size_t(bufferSize)) {
            buffer[0] = '\0';
            return false;
        }
        std::memcpy(buffer, s->asciiBytes(), v.size() + 1);
        return true;
    }
    auto out = reinterpret_cast<std::uint8_t*>(buffer);
    // One byte is held back for the terminator. A loss byte of 0 makes encode stop at a character
    // it cannot represent, which then shows up as too few units consumed.
    cf::str::EncodeResult r = cf::str::encode(v, encoding, 0, false, out, std::size_t(bufferSize - 1));
    // The encoding needs its own test: encode consumes nothing for an unsupported one, and for an
    // empty string that would look like success.
    if (!cf::str::encodingSupported(encoding) || r.unitsConsumed != v.size()) {
        buffer[0] = '\0';
        return false;
    }
    buffer[r.bytesProduced] = '\0';
    return true;
}

// The pointer leads into the string object and must not be freed or used after the string is gone.
// Callers must handle null, which is the answer for text without an ASCII copy, and fall back to
// CFStringGetCString.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding)
{
    const __CFString* s = cf::str::get(theString);
    if (!s || !cf::str::asciiCompatible(encoding))
        return nullptr;
    return s->asciiBytes();
}

const UniChar* CFStringGetCharactersPtr(CFStringRef theString)
{
    const __CFString* s = cf::str::get(theString);
    // The buffer of a mutable string can move with the next edit, so no pointer into it is given
    // out.
    if (!s || s->isMutable())
        return nullptr;
    return reinterpret_cast<const UniChar*>(s->view().data());
}

// Returns the number of units converted, while usedBufLen receives the bytes. A null buffer only
// measures. A result smaller than range.length means that the buffer filled up or, with lossByte
// 0, that a character had no form in the encoding; a caller can continue from that point.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
    Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen)
{
    std::u16string_view v = view(theString);
    if (!rangeInside(range, v.size()) || (buffer && maxBufLen < 0)) {
        if (usedBufLen)
            *usedBufLen = 0;
        return 0;
    }
    cf::str::EncodeResult r
        = cf::str::encode(v.substr(std::size_t(range.location), std::size_t(range.length)), encoding,
            lossByte, isExternalRepresentation, buffer, buffer ? std::size_t(maxBufLen) : 0);
    if (usedBufLen)
        *usedBufLen = CFIndex(r.bytesProduced);
    return CFIndex(r.unitsConsumed);
}

CFDataRef CFStringCreateExternalRepresentation(
    CFAllocatorRef alloc, CFStringRef theString, CFStringEncoding encoding, UInt8 lossByte)
{
    std::u16string_view v = view(theString);
    if (!cf::str::get(theString) || !cf::str::encodingSupported(encoding))
        return nullptr;
    // The first pass has no buffer and only counts, so the second can write into a block of
    // exactly the right size. Both must use the same arguments. If the count stops early, some
    // character has no form and no loss byte was given, and the result is null rather than cut
    // text.
    cf::str::EncodeResult measure = cf::str::encode(v, encoding, lossByte, true, nullptr, 0);
    if (measure.unitsConsumed != v.size())
        return nullptr;
    std::string bytes(measure.bytesProduced, '\0');
    cf::str::encode(v, encoding, lossByte, true, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    return CFDataCreate(alloc, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
}

// Always yields one piece more than there are separators, empty ones included: "a,,b" split at ","
// gives "a", "" and "b", and an empty string gives one empty piece.
CFArrayRef CFStringCreateArrayBySeparatingStrings(
    CFAllocatorRef alloc, CFStringRef theString, CFStringRef separatorString)
{
    if (!cf::str::get(theString))
        return nullptr;
    std::u16string_view text = view(theString);
    std::u16string_view separator = view(separatorString);
    CFMutableArrayRef pieces = CFArrayCreateMutable(alloc, 0, &kCFTypeArrayCallBacks);
    if (!pieces)
        return nullptr;
    std::size_t start = 0;
    while (true) {
        // An empty separator would match at every position without moving start, so it counts as
        // not found and the whole text becomes one piece.
        std::size_t at = separator.empty() ? std::u16string_view::npos : text.find(separator, start);
        // The array's callbacks retain what is appended, so the scoped reference can drop the
        // creator's own at the end of each round. For the last piece npos is passed as the count,
        // meaning the rest of the text.
        CFScoped<CFStringRef> piece(__CFString::createImmutable(
            text.substr(start, at == std::u16string_view::npos ? at : at - start)));
        CFArrayAppendValue(pieces, piece.get());
        if (at == std::u16string_view::npos)
            break;
        start = at + separator.size();
    }
    return pieces;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    if (length < 0 || !cf::str::encodingSupported(encoding))
        return kCFNotFound;
    // Three bytes per unit is the worst case: a unit below U+10000 takes up to 3, and a surrogate
    // pair takes 4 for two units. The limit is tested before multiplying, so the product cannot
    // overflow.
    if (encoding == kCFStringEncodingUTF8)
        return length > CFIndex(LONG_MAX / 3) ? CFIndex(kCFNotFound) : length * 3;
    if (encoding == kCFStringEncodingUTF16 || encoding == kCFStringEncodingUTF16BE
        || encoding == kCFStringEncodingUTF16LE)
        return length > CFIndex(LONG_MAX / 2) ? CFIndex(kCFNotFound) : length * 2;
    return length;
}

CFStringEncoding CFStringGetSystemEncoding(void)
{
    return kCFStringEncodingMacRoman;
}

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding)
{
    return cf::str::encodingSupported(encoding);
}

// Encodings listed here have small numbers of their own on the NSString side; the invalid id maps
// to 0.
unsigned long CFStringConvertEncodingToNSStringEncoding(CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingASCII:
        return 1;
    case kCFStringEncodingUTF8:
        return 4;
    case kCFStringEncodingISOLatin1:
        return 5;
    case kCFStringEncodingUTF16:
        return 10;
    case kCFStringEncodingMacRoman:
        return 30;
    default:
        // Encodings without a value of their own are carried with the top bit set.
        return encoding == kCFStringEncodingInvalidId ? 0 : 0x80000000UL | encoding;
    }
}

// ---- Mutation

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString)
{
    __CFString* s = cf::str::mutableString(theString);
    if (!s)
        return;
    // Appending a string to itself works from a copy, so the source is not a view into the buffer
    // that is growing: "ab" becomes "abab".
    if (static_cast<CFStringRef>(theString) == appendedString) {
        std::u16string copy = s->buffer();
        s->buffer() += copy;
        return;
    }
    s->buffer() += view(appendedString);
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars)
{
    __CFString* s = cf::str::mutableString(theString);
    if (!s || numChars <= 0 || !chars)
        return;
    s->buffer().append(reinterpret_cast<const char16_t*>(chars), std::size_t(numChars));
}

// decode appends straight to the buffer. If the bytes are not valid in the encoding, or the
// encoding is unsupported, the text stays as it was and the caller is not told.
void CFStringAppendCString(CFMutableStringRef theString, const char* cStr, CFStringEncoding encoding)
{
    __CFString* s = cf::str::mutableString(theString);
    if (!s || !cStr)
        return;
    cf::str::decode(
        reinterpret_cast<const std::uint8_t*>(cStr), std::strlen(cStr), encoding, false, s->buffer());
}

void CFStringAppendFormat(
    CFMutableStringRef theString, CFDictionaryRef formatOptions, CFStringRef format, ...)
{
    va_list args;
    va_start(args, format);
    CFStringAppendFormatAndArguments(theString, formatOptions, format, args);
    va_end(args);
}

void CFStringAppendFormatAndArguments(
    CFMutableStringRef theString, CFDictionaryRef, CFStringRef format, va_list arguments)
{
    __CFString* s = cf::str::mutableString(theString);
    if (!s || !cf::str::get(format))
        return;
    // Formatted apart first: the format may be theString itself.
    std::u16string out;
    cf::str::appendFormat(out, view(format), arguments);
    s->buffer() += out;
}

void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr)
{
    __CFString* s = cf::str::mutableString(str);
    // An index equal to the length is allowed and inserts at the end; anything beyond it is
    // ignored.
    if (!s || idx < 0 || std::size_t(idx) > s->buffer().size())
        return;
    // Copied first because insertedStr may be str itself, whose characters shift during the
    // insertion.
    std::u16string inserted(view(insertedStr));
    s->buffer().insert(std::size_t(idx), inserted);
}

void CFStringDelete(CFMutableStringRef theString, CFRange range)
{
    __CFString* s = cf::str::mutableString(theString);
    // A range that reaches past the end deletes nothing; it is not trimmed to fit.
    if (!s || !rangeInside(range, s->buffer().size()))
        return;
    s->buffer().erase(std::size_t(range.location), std::size_t(range.length));
}

// Replaces in place, whatever the two lengths. An empty range turns this into an insertion and an
// empty replacement into a deletion.
void CFStringReplace(CFMutableStringRef theString, CFRange range, CFStringRef replacement)
{
    __CFString* s = cf::str::mutableString(theString);
    if (!s || !rangeInside(range, s->buffer().size()))
        return;
    // The copy keeps the replacement intact when it is the string being edited.
    std::u16string with(view(replacement));
    s->buffer().replace(std::size_t(range.location), std::size_t(range.length), with);
}

void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement)
{
    __CFString* s = cf::str::mutableString(theString);
    if (!s)
        return;
    // Taken out before the assignment, so replacing a string with itself leaves its text
    // unchanged.
    std::u16string with(view(replacement));
    s->buffer() = std::move(with);
}

// ---- Descriptions of any object

CFStringRef CFCopyDescription(CFTypeRef cf)
{
    if (!cf)
        return nullptr;
    // A string describes itself with its own text, so it is copied without a round trip through
    // UTF-8. Any other object supplies bytes through describe(), which are decoded below.
    if (cf::str::get(static_cast<CFStringRef>(cf)))
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(cf));
    std::string text = cf::object(cf)->describe();
    return __CFString::createImmutable(cf::str::decodeCText(text));
}

CFStringRef CFCopyTypeIDDescription(CFTypeID type_id)
{
    const char* name = cf::typeName(type_id);
    // A type without a name, or with an empty one, has no description and gives null.
    if (!name || !*name)
        return nullptr;
    return CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
}

} // extern "C"
