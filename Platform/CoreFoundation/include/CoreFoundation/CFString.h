#pragma once
// Strings of the Core Foundation stand-in: immutable CFStringRef and CFMutableStringRef, held as
// UTF-16 code units. Lengths, indexes and ranges count UTF-16 units, never bytes.
//
// Bad arguments are refused rather than trusted: a NULL string reads as empty, an index or
// range outside the string makes a Create call answer NULL, a Get or Find call answer
// nothing (0, false, kCFNotFound) and a mutating call do nothing. Bytes that are not valid in
// the given encoding make a Create call answer NULL.

#include <CoreFoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFLocale* CFLocaleRef;
typedef const struct __CFArray* CFArrayRef;

typedef UInt32 CFStringEncoding;

typedef enum {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100
} CFStringBuiltInEncodings;

enum { kCFStringEncodingInvalidId = 0xffffffffU };

typedef CFOptionFlags CFStringCompareFlags;
enum {
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4, // Find: search from the end
    kCFCompareAnchored = 8, // Find: match only at the start (at the end with Backwards)
    kCFCompareNonliteral = 16, // canonically equivalent sequences compare equal
    kCFCompareLocalized = 32, // the user's collation order (the C locale counts as no preference)
    kCFCompareNumerically = 64 // runs of digits compare by value: "a2" < "a10"
};

CFTypeID CFStringGetTypeID(void);

// ---- Creating. Every Create/Copy result belongs to the caller (CFRelease); NULL on failure.
// The allocator arguments are accepted and ignored.

// cStr is NUL-terminated.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars);
// The characters are copied at once; unless contentsDeallocator is kCFAllocatorNull the buffer
// is then freed with free(), as a malloc'ed buffer handed over to the string.
CFStringRef CFStringCreateWithCharactersNoCopy(
    CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars, CFAllocatorRef contentsDeallocator);
// With isExternalRepresentation a byte-order mark is honoured and dropped (UTF-16 without one
// reads as big-endian; UTF-8 drops a leading EF BB BF). Without it, kCFStringEncodingUTF16
// still honours a leading mark and otherwise reads host order.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
    CFStringEncoding encoding, Boolean isExternalRepresentation);
// As CFStringCreateWithBytes; the buffer is handled as in CFStringCreateWithCharactersNoCopy.
CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
    CFStringEncoding encoding, Boolean isExternalRepresentation, CFAllocatorRef contentsDeallocator);
// pStr: length byte, then that many bytes.
CFStringRef CFStringCreateWithPascalString(
    CFAllocatorRef alloc, ConstStr255Param pStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef str, CFRange range);
// An immutable copy; for an immutable string this may be the same object, retained.
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
// maxLength is a capacity hint only (0: none).
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength, CFStringRef theString);

// Formats: %@ is the description of a CF object (a CFString's is its own text; NULL gives
// "(null)"); the C conversions d i u o x X c s p f F e E g G a A and %% take flags, width
// (also *), precision (also .*) and the length modifiers hh h l ll q z t j L. %s is a
// NUL-terminated C string in UTF-8 (bytes that are not UTF-8 read as MacRoman). %n writes
// nothing. Arguments may be numbered ("%2$@", "%*1$d", from 1 to 64), in any order and more
// than once; an unnumbered conversion takes the argument after the one before it. An argument
// that no conversion names cannot be skipped: conversions from its number on stay as written.
// formatOptions is ignored.
CFStringRef CFStringCreateWithFormat(
    CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format, ...);
CFStringRef CFStringCreateWithFormatAndArguments(
    CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format, va_list arguments);

// A literal CFString: immortal (retain and release do nothing), one object per distinct text,
// safe from any thread and during static initialisation. The text is UTF-8.
CFStringRef __CFStringMakeConstantString(const char* cStr);
#ifdef __cplusplus
#define CFSTR(cStr)                                                                                          \
    ([]() noexcept -> CFStringRef {                                                                          \
        static const CFStringRef s_literal = __CFStringMakeConstantString("" cStr "");                       \
        return s_literal;                                                                                    \
    }())
#else
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")
#endif

// ---- Reading

CFIndex CFStringGetLength(CFStringRef theString);
UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
// Writes the whole string and a terminating NUL; false (and an empty buffer when bufferSize > 0)
// when it does not fit in bufferSize bytes or a character has no form in the encoding.
Boolean CFStringGetCString(
    CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// The string's own NUL-terminated bytes in that encoding, or NULL when it holds none
// (then use CFStringGetCString). Valid while the string lives.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
// The string's own UTF-16 units, or NULL (mutable strings answer NULL).
const UniChar* CFStringGetCharactersPtr(CFStringRef theString);
// Converts the characters of range into buffer (or only measures when buffer is NULL), up to
// maxBufLen bytes; a character without a form in the encoding becomes lossByte, or ends the
// conversion when lossByte is 0. With isExternalRepresentation UTF-16 output starts with a
// byte-order mark. Answers the number of UTF-16 units converted; *usedBufLen the bytes.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
    Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen);
// The whole string as external-representation bytes (see CFStringGetBytes); NULL when a
// character has no form and lossByte is 0.
CFDataRef CFStringCreateExternalRepresentation(
    CFAllocatorRef alloc, CFStringRef theString, CFStringEncoding encoding, UInt8 lossByte);
// Bytes needed at most for length UTF-16 units in the encoding; kCFNotFound for an unknown one.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// ---- Comparing and searching. Without options, strings compare by UTF-16 unit values.

CFComparisonResult CFStringCompare(
    CFStringRef theString1, CFStringRef theString2, CFStringCompareFlags compareOptions);
// Compares the range of theString1 with the whole of theString2.
CFComparisonResult CFStringCompareWithOptions(CFStringRef theString1, CFStringRef theString2,
    CFRange rangeToCompare, CFStringCompareFlags compareOptions);
// {kCFNotFound, 0} when absent (an empty stringToFind is never found).
CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions);
Boolean CFStringFindWithOptions(CFStringRef theString, CFStringRef stringToFind, CFRange rangeToSearch,
    CFStringCompareFlags searchOptions, CFRange* result);
Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix);

// Leading whitespace, an optional sign, then decimal digits; 0 when there are none, INT32_MAX or
// INT32_MIN when the value is out of range.
SInt32 CFStringGetIntValue(CFStringRef str);
// Leading whitespace, then a decimal number with '.' whatever the locale; 0.0 when there is none.
double CFStringGetDoubleValue(CFStringRef str);

// The pieces of theString between occurrences of separatorString, as an array of CFStrings
// ("a,,b" by "," gives "a", "", "b"); the whole string alone when the separator does not occur.
CFArrayRef CFStringCreateArrayBySeparatingStrings(
    CFAllocatorRef alloc, CFStringRef theString, CFStringRef separatorString);

// ---- Encodings

CFStringEncoding CFStringGetSystemEncoding(void); // kCFStringEncodingMacRoman
Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);
unsigned long CFStringConvertEncodingToNSStringEncoding(CFStringEncoding encoding);

// ---- Mutating (mutable strings only; others are left alone)

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString);
void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars);
// Appends nothing when cStr is not valid in the encoding.
void CFStringAppendCString(CFMutableStringRef theString, const char* cStr, CFStringEncoding encoding);
void CFStringAppendFormat(
    CFMutableStringRef theString, CFDictionaryRef formatOptions, CFStringRef format, ...);
void CFStringAppendFormatAndArguments(
    CFMutableStringRef theString, CFDictionaryRef formatOptions, CFStringRef format, va_list arguments);
void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef insertedStr);
void CFStringDelete(CFMutableStringRef theString, CFRange range);
void CFStringReplace(CFMutableStringRef theString, CFRange range, CFStringRef replacement);
void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement);
// Removes leading and trailing whitespace and line ends.
void CFStringTrimWhitespace(CFMutableStringRef theString);
// Case mapping by Unicode rules; locale may be NULL (the root rules are used either way).
void CFStringLowercase(CFMutableStringRef theString, CFLocaleRef locale);
void CFStringUppercase(CFMutableStringRef theString, CFLocaleRef locale);

#ifdef __cplusplus
}
#endif
