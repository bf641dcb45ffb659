/*
 * Wraps an owned CFString, with constructors that decode C strings, bytes and UTF-16 text,
 * factories that return new strings, and searches, comparisons and edits over the result. A NULL
 * from Core Foundation is turned into an exception where it appears, so a constructed object holds
 * a text. Edits build a replacement CFString and pass it to adopt, which swaps it in and marks the
 * C-string cache stale; the next view that needs the cache refills it through cachedUTF8. The
 * CStringRef functions at the end add null-tolerant ways to create, copy and share these objects.
 */
#include "CString.h"

#include "CBuffer.h"
#include "CException.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFURL.h>
#include <CoreServices/MacMemory.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

namespace rurize
{

namespace
{

[[noreturn]] void throwUTF8ConversionFailed()
{
    CParamException("failed to convert using CFStringGetCString for kCFStringEncodingUTF8").raise();
}

// A new CString that copies created (a fresh CF string, released here); NULL throws the
// constructor's own check.
CStringRef wrapCreated(CFStringRef created, const char* nullName = "m_str")
{
    // The holder takes over the caller's reference at once, so created is released on a normal
    // return and also when the CString constructor throws. The new object keeps its own copy.
    CFScoped<CFStringRef> holder(created);
    if (!created)
        raiseNullPointer(nullName);
    return CStringRef(new CString(created));
}

bool isPlainASCII(const char* string)
{
    // Read as unsigned: where char is signed, a byte such as 0x8E would be negative and pass the
    // test against 0x80. An empty string counts as plain ASCII.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(string); *p; ++p) {
        if (*p >= 0x80)
            return false;
    }
    return true;
}

// ASCII and UTF-8 are taken as they are; other text is decoded, then re-made from its UTF-8.
CFStringRef createFromCString(const char* string, CFStringEncoding encoding)
{
    // Below 0x80 MacRoman and UTF-8 use the same bytes, so "abc" needs no conversion. A single
    // higher byte sends MacRoman text down the longer path.
    if ((encoding == kCFStringEncodingMacRoman && isPlainASCII(string)) || encoding == kCFStringEncodingUTF8)
        return CFStringCreateWithCString(nullptr, string, kCFStringEncodingUTF8);

    CFScoped<CFStringRef> temp(CFStringCreateWithCString(nullptr, string, encoding));
    if (!temp)
        raiseNullPointer("temp");
    // The byte length serves as the number of UTF-16 units, which fits a one-byte encoding such as
    // MacRoman, where each byte decodes to one unit. A negative answer means the size cannot be
    // represented.
    const CFIndex maxSize
        = CFStringGetMaximumSizeForEncoding(CFIndex(std::strlen(string)), kCFStringEncodingUTF8);
    if (maxSize < 0)
        throwUTF8ConversionFailed();
    // The extra byte holds the terminating NUL, which CFStringGetCString counts as part of the
    // buffer size.
    std::unique_ptr<char[]> utf8(new char[std::size_t(maxSize) + 1]);
    if (!CFStringGetCString(temp.get(), utf8.get(), maxSize + 1, kCFStringEncodingUTF8))
        throwUTF8ConversionFailed();
    return CFStringCreateWithCString(nullptr, utf8.get(), kCFStringEncodingUTF8);
}

// byteCount must lie within the buffer: the bytes are read from it.
const UInt8* bytesWithin(const CBufferRef& buffer, CFIndex byteCount)
{
    const SInt32 size = buffer->getSize();
    // Zero and the full size are both allowed: a 16-byte buffer accepts counts 0 to 16, and 17 or
    // -1 raises before the pointer is handed out.
    if (byteCount < 0 || byteCount > size)
        CParamException("byte count %ld is beyond the buffer (size = %d)", long(byteCount), int(size))
            .raise();
    return buffer->getBufferPtr();
}

} // namespace

// ---- construction

CString::CString(CFStringEncoding encoding)
    : CDataValue(0)
    , m_str(nullptr)
    , m_stale(true)
{
    // Assigned in the body after m_str starts as nullptr. If the check below throws, the
    // destructor does not run, and there is nothing to release.
    m_str = CFStringCreateWithCString(nullptr, "", encoding);
    if (!m_str)
        raiseNullPointer("m_str");
}

CString::CString(const char* string, CFStringEncoding encoding)
    : CDataValue(0)
    , m_str(nullptr)
    , m_stale(true)
{
    if (!string)
        raiseNullPointer("str");
    m_str = createFromCString(string, encoding);
    // Bytes that are not valid UTF-8 are reported here, because the direct path of
    // createFromCString returns its result unchecked.
    if (!m_str)
        raiseNullPointer("m_str");
}

CString::CString(const UniChar* characters, CFIndex count)
    : CDataValue(0)
    , m_str(nullptr)
    , m_stale(true)
{
    // A NULL pointer is accepted with a count of 0 and gives an empty string.
    if (!characters && count > 0)
        raiseNullPointer("c");
    m_str = CFStringCreateWithCharacters(nullptr, characters, count);
    if (!m_str)
        raiseNullPointer("m_str");
}

CString::CString(CFStringRef string)
    : CDataValue(0)
    , m_str(nullptr)
    , m_stale(true)
{
    // A NULL argument leaves m_str null, so the one check below covers both a missing argument and
    // a failed copy.
    if (string)
        m_str = CFStringCreateCopy(nullptr, string);
    if (!m_str)
        raiseNullPointer("m_str");
}

CString::CString(const CString& other)
    : CDataValue(0)
    , m_str(nullptr)
    , m_stale(true)
{
    // Copying a mutable CFString this way gives an immutable snapshot. The C-string cache is not
    // carried over; the copy starts stale and fills its own when asked.
    m_str = CFStringCreateCopy(nullptr, other.m_str);
    if (!m_str)
        raiseNullPointer("m_str");
}

CString::CString(const CString& other, int escapingMode)
    : CDataValue(0)
    , m_str(nullptr)
    , m_stale(true)
{
    switch (escapingMode) {
    case kEscapeNone:
        m_str = CFStringCreateCopy(nullptr, other.m_str);
        break;
    case kEscapeDecode:
        m_str = CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
            nullptr, other.m_str, CFSTR(""), kCFStringEncodingUTF8);
        break;
    case kEscapeForXML:
        m_str = CFURLCreateStringByAddingPercentEscapes(
            nullptr, other.m_str, nullptr, CFSTR("<>\"&"), kCFStringEncodingUTF8);
        break;
    default:
        m_str = CFURLCreateStringByAddingPercentEscapes(
            nullptr, other.m_str, nullptr, nullptr, kCFStringEncodingUTF8);
        break;
    }
    // One check serves all the modes: the CFURL functions return NULL when the text cannot be
    // escaped or decoded in the encoding.
    if (!m_str)
        raiseNullPointer("m_str");
}

CString::CString(const CString& other, CFIndex start, CFIndex length)
    : CDataValue(0)
    , m_str(nullptr)
    , m_stale(true)
{
    // With 10 units and start 4, a length of 0 becomes 6. A length of 0 therefore cannot ask for
    // an empty piece, except when start is the end of the text.
    if (length == 0)
        length = CFStringGetLength(other.m_str) - start;
    // Create answers NULL for a range outside the text.
    m_str = CFStringCreateWithSubstring(nullptr, other.m_str, CFRangeMake(start, length));
    if (!m_str)
        raiseNullPointer("m_str");
}

CString::CString(const CBufferRef& buffer, CFIndex byteCount, CFStringEncoding encoding)
    : CDataValue(0)
    , m_str(nullptr)
    , m_stale(true)
{
    // Tested first because bytesWithin dereferences the buffer to learn its size.
    if (buffer.isNull())
        raiseNullPointer("buffer");
    m_str = CFStringCreateWithBytes(nullptr, bytesWithin(buffer, byteCount), byteCount, encoding, false);
    if (!m_str)
        raiseNullPointer("m_str");
}

CString::CString(bool makeMutable, CFIndex capacity)
    : CDataValue(0)
    , m_str(nullptr)
    , m_stale(true)
{
    // The mutable object lives in the same field as an immutable one. The edit methods of this
    // class do not write into it; they replace it through adopt like any other text.
    m_str = makeMutable ? CFStringCreateMutable(nullptr, capacity)
                        : CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
    if (!m_str)
        raiseNullPointer("m_str");
}

CString::~CString() noexcept(false)
{
    // CFRelease must not be given NULL.
    if (m_str)
        CFRelease(m_str);
}

CString& CString::operator=(const CString& other)
{
    // Assigning a string to itself works, because setString makes the copy before adopt releases
    // the old text.
    setString(other);
    return *this;
}

CString& CString::operator=(const char*)
{
    // Raises on every call, so no value is returned and the text is left alone.
    CParamException("disallowed, because encoding not specified. Use a constructor instead").raise();
}

// ---- factories

CStringRef CString::createWithFormat(const char* format, ...)
{
    if (!format)
        raiseNullPointer("format");
    CFScoped<CFStringRef> cfFormat(CFStringCreateWithCString(nullptr, format, kCFStringEncodingMacRoman));
    if (!cfFormat)
        raiseNullPointer("format");
    va_list arguments;
    va_start(arguments, format);
    // Nothing that throws stands between va_start and va_end here; the NULL check waits in
    // wrapCreated, after the list is closed.
    CFStringRef created = CFStringCreateWithFormatAndArguments(nullptr, nullptr, cfFormat.get(), arguments);
    va_end(arguments);
    return wrapCreated(created);
}

CStringRef CString::createWithFormat(CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // createWithFormatV can throw on a NULL format or a failed creation, and va_end has to run on
    // that path too before the exception travels on.
    try {
        CStringRef result = createWithFormatV(format, arguments);
        va_end(arguments);
        return result;
    } catch (...) {
        va_end(arguments);
        throw;
    }
}

CStringRef CString::createWithFormatV(CFStringRef format, va_list arguments)
{
    // The argument list stays the caller's: this method reads it but does not end it.
    if (!format)
        raiseNullPointer("format");
    return wrapCreated(CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, arguments));
}

CStringRef CString::createFromLong(long value)
{
    return wrapCreated(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%ld"), value));
}

CStringRef CString::createFromDouble(double value, bool trim, int decimals)
{
    // Builds the format in a first pass: "%%" becomes a percent sign and "%d" the digit count, so
    // decimals 2 gives "%.2f" and 3.14159 then prints as "3.14".
    CFScoped<CFStringRef> format(decimals < 0
            ? CFStringCreateCopy(nullptr, CFSTR("%f"))
            : CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%%.%df"), decimals));
    if (!format)
        raiseNullPointer("format");
    CFScoped<CFStringRef> text(CFStringCreateWithFormat(nullptr, nullptr, format.get(), value));
    if (!text)
        raiseNullPointer("m_str");
    CStringRef formatted(new CString(text.get()));
    if (!trim)
        return formatted;

    std::string trimmed(formatted->getUTF8String());
    // Without a decimal point the zeros are significant, so "100" stays as it is. With one,
    // "3.500000" becomes "3.5", and "2.000" first becomes "2." and then "2".
    if (trimmed.find('.') != std::string::npos) {
        while (!trimmed.empty() && trimmed.back() == '0')
            trimmed.pop_back();
        if (!trimmed.empty() && trimmed.back() == '.')
            trimmed.pop_back();
    }
    return CStringRef(new CString(trimmed.c_str(), kCFStringEncodingUTF8));
}

CStringRef CString::createFromBool(bool value, bool yesNo)
{
    if (yesNo)
        return CStringRef(new CString(value ? CFSTR("yes") : CFSTR("no")));
    return CStringRef(new CString(value ? CFSTR("true") : CFSTR("false")));
}

CStringRef CString::createFromFourCharCode(FourCharCode code)
{
    // Shifting instead of copying memory keeps the order independent of the host's byte order:
    // 0x54455854 gives the bytes 54 45 58 54, which read "TEXT".
    const UInt8 bytes[4] = { UInt8(code >> 24), UInt8(code >> 16), UInt8(code >> 8), UInt8(code) };
    return wrapCreated(CFStringCreateWithBytes(nullptr, bytes, 4, kCFStringEncodingMacRoman, false));
}

CStringRef CString::createHexString(const CBufferRef& buffer)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const SInt32 size = buffer->getSize();
    const UInt8* bytes = buffer->getBufferPtr();
    std::string hex;
    hex.reserve(std::size_t(size) * 2);
    for (SInt32 i = 0; i < size; ++i) {
        // The high half of the byte comes first, so 0x4F gives "4F" and 0x0A keeps its leading
        // zero as "0A".
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return CStringRef(new CString(hex.c_str(), kCFStringEncodingUTF8));
}

CStringRef CString::createFromBytes(const CBufferRef& buffer, CFIndex byteCount, CFStringEncoding encoding)
{
    const UInt8* bytes = bytesWithin(buffer, byteCount);
    // The last CF argument, true, marks the bytes as an external representation; the buffer
    // constructor passes false. That is the difference between the two.
    return wrapCreated(CFStringCreateWithBytes(nullptr, bytes, byteCount, encoding, true), "cfstr");
}

CStringRef CString::createFromPascalString(ConstStr255Param string)
{
    if (!string)
        raiseNullPointer("str");
    return wrapCreated(CFStringCreateWithPascalString(nullptr, string, CFStringGetSystemEncoding()));
}

CStringRef CString::createByAddingPercentEscapes(
    CFStringRef toLeave, CFStringRef toEscape, CFStringEncoding encoding) const
{
    return wrapCreated(CFURLCreateStringByAddingPercentEscapes(nullptr, m_str, toLeave, toEscape, encoding));
}

CStringRef CString::createByReplacingPercentEscapes() const
{
    return wrapCreated(CFURLCreateStringByReplacingPercentEscapes(nullptr, m_str, CFSTR("")));
}

// ---- CDataValue

CStringRef CString::createString() const
{
    // The result is a separate object, so later edits to either string do not show in the other.
    return CStringRef(new CString(*this));
}

SInt32 CString::getIntValue() const
{
    // Text that does not start with a number gives 0, which a caller cannot tell from a real "0".
    return CFStringGetIntValue(m_str);
}

double CString::getDoubleValue() const
{
    return CFStringGetDoubleValue(m_str);
}

FourCharCode CString::getFourCharCode() const
{
    const CFIndex length = getLength();
    if (length == 0)
        return 0;
    if (length != 4)
        CParamException("string not 4 bytes long").raise();
    // The bytes are taken as unsigned so that one of 0x80 or more does not extend its sign into
    // the higher bytes. "ABCD" gives 0x41424344.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(getCString());
    return (FourCharCode(bytes[0]) << 24) | (FourCharCode(bytes[1]) << 16) | (FourCharCode(bytes[2]) << 8)
        | FourCharCode(bytes[3]);
}

// ---- queries

CFIndex CString::getLength() const
{
    return CFStringGetLength(m_str);
}

UniChar CString::getCharacterAtIndex(CFIndex index) const
{
    const CFIndex length = getLength();
    // An index equal to the length is refused as well: a 5-unit text accepts 0 to 4, and an empty
    // text accepts none.
    if (index < 0 || index >= length)
        CParamException("index %ld is beyond the string (length = %ld)", long(index), long(length)).raise();
    return CFStringGetCharacterAtIndex(m_str, index);
}

UniChar* CString::getCharacters(UniChar* buffer, CFIndex count) const
{
    if (!buffer)
        raiseNullPointer("buffer");
    const CFIndex length = getLength();
    if (count < 0 || count > length)
        CParamException("count %ld is beyond the string (length = %ld)", long(count), long(length)).raise();
    // Writes exactly count units and no terminator, so the caller needs room for count and has to
    // remember it.
    CFStringGetCharacters(m_str, CFRangeMake(0, count), buffer);
    return buffer;
}

char* CString::getCString(char* buffer, CFIndex size, CFStringEncoding encoding) const
{
    if (!buffer)
        raiseNullPointer("buffer");
    // The size includes the terminating NUL: "hello" in MacRoman needs 6 bytes. With 5 the result
    // is NULL, and the buffer's content should not be used.
    return CFStringGetCString(m_str, buffer, size, encoding) ? buffer : nullptr;
}

const char* CString::getCString() const
{
    // A fresh cache is used before CF is asked again, so repeated calls return the same pointer
    // until an edit marks it stale.
    if (m_cache && !m_stale)
        return reinterpret_cast<const char*>(m_cache->getBufferPtr());
    // CF may return NULL here for any text, depending on how it stores it, so each direct request
    // needs the fallback after it.
    if (const char* direct = CFStringGetCStringPtr(m_str, kCFStringEncodingMacRoman))
        return direct;
    if (const char* direct = CFStringGetCStringPtr(m_str, kCFStringEncodingUTF8))
        return direct;
    return cachedUTF8();
}

const char* CString::getUTF8String() const
{
    if (m_cache && !m_stale)
        return reinterpret_cast<const char*>(m_cache->getBufferPtr());
    // MacRoman bytes are not tried here, because they differ from UTF-8 from 0x80 upwards. Callers
    // that need a known encoding should use this view rather than getCString.
    if (const char* direct = CFStringGetCStringPtr(m_str, kCFStringEncodingUTF8))
        return direct;
    return cachedUTF8();
}

const char* CString::cachedUTF8() const
{
    const CFIndex maxSize
        = CFStringGetMaximumSizeForEncoding(CFStringGetLength(m_str), kCFStringEncodingUTF8);
    // The size plus one for the NUL must fit the SInt32 that CBuffer takes, so INT32_MAX itself is
    // already too large.
    if (maxSize < 0 || maxSize >= INT32_MAX)
        throwUTF8ConversionFailed();
    CBufferRef buffer(new CBuffer(SInt32(maxSize + 1), false));
    char* bytes = reinterpret_cast<char*>(buffer->getBufferPtr());
    if (!CFStringGetCString(m_str, bytes, maxSize + 1, kCFStringEncodingUTF8))
        throwUTF8ConversionFailed();
    // Stored only after the conversion succeeded, so a failure does not mark a half-filled buffer
    // as fresh. The member keeps the buffer alive, which keeps the returned pointer valid after
    // the local reference goes.
    m_cache = buffer;
    m_stale = false;
    return bytes;
}

int CString::compare(const CString& other, CFStringCompareFlags options) const
{
    // The class's comparison operators and CStringRef's operator< rest on this call, so a change
    // to the ordering here reaches all of them.
    const CFComparisonResult result = CFStringCompare(m_str, other.m_str, options);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool CString::isEqualToCString(const char* string) const
{
    if (!string)
        raiseNullPointer("c");
    // Meant for MacRoman or plain ASCII input: a character that takes two bytes in UTF-8 would be
    // decoded as two characters and not match.
    CFScoped<CFStringRef> other(CFStringCreateWithCString(nullptr, string, kCFStringEncodingMacRoman));
    if (!other)
        raiseNullPointer("temp");
    return CFStringCompare(m_str, other.get(), 0) == kCFCompareEqualTo;
}

bool CString::find(const CString& other, CFIndex start, CFIndex* location, CFStringCompareFlags options) const
{
    const CFIndex length = getLength();
    // A start equal to the length is allowed and searches an empty range; anything outside 0 to
    // the length is "not found" rather than an error.
    if (start < 0 || start > length)
        return false;
    CFRange found;
    if (!CFStringFindWithOptions(m_str, other.m_str, CFRangeMake(start, length - start), options, &found))
        return false;
    // Written only on a match, so the caller's variable keeps its earlier value when the result is
    // false.
    if (location)
        *location = found.location;
    return true;
}

bool CString::hasPrefix(const CString& other, CFStringCompareFlags options) const
{
    CFIndex location = kCFNotFound;
    // The search covers the whole text, so the position decides: "bc" is found in "abc", but at 1,
    // and is no prefix.
    return find(other, 0, &location, options) && location == 0;
}

bool CString::hasSuffix(const CString& other, CFStringCompareFlags options) const
{
    const CFIndex length = getLength();
    const CFIndex otherLength = other.getLength();
    if (otherLength > length)
        return false;
    // The range is just as long as the other string, so a match has to fill it to the end: for
    // ".txt" in "report.txt" the search starts at 10 - 4 = 6.
    return find(other, length - otherLength, nullptr, options);
}

bool CString::contains(const CString& other, CFStringCompareFlags options) const
{
    return find(other, 0, nullptr, options);
}

// ---- edits

void CString::adopt(CFStringRef string)
{
    // Raised before any member changes, so a failed edit keeps the old text and its cache.
    if (!string)
        raiseNullPointer("m_str");
    CFStringRef old = m_str;
    m_str = string;
    m_stale = true;
    // Direct views into the old CFString end with this release. The cache buffer stays allocated,
    // and m_stale alone tells that it is out of date.
    if (old)
        CFRelease(old);
}

CFMutableStringRef CString::makeMutableCopy() const
{
    // The 0 sets no length limit. The caller owns the result and must hand it to adopt; the edit
    // methods put nothing that can throw in between, so it does not leak.
    CFMutableStringRef copy = CFStringCreateMutableCopy(nullptr, 0, m_str);
    if (!copy)
        raiseNullPointer("m_str");
    return copy;
}

void CString::setString(const CString& other)
{
    adopt(CFStringCreateCopy(nullptr, other.m_str));
}

void CString::append(UniChar character)
{
    CFMutableStringRef copy = makeMutableCopy();
    CFStringAppendCharacters(copy, &character, 1);
    adopt(copy);
}

void CString::append(const UniChar* characters, CFIndex count)
{
    if (!characters && count > 0)
        raiseNullPointer("c");
    CFMutableStringRef copy = makeMutableCopy();
    CFStringAppendCharacters(copy, characters, count);
    adopt(copy);
}

void CString::append(const CString& other)
{
    CFMutableStringRef copy = makeMutableCopy();
    // Appending a string to itself works, since the copy is a separate object and other.m_str is
    // unchanged until adopt: "ab" becomes "abab".
    CFStringAppend(copy, other.m_str);
    adopt(copy);
}

void CString::append(const char* string, CFStringEncoding encoding)
{
    if (!string)
        raiseNullPointer("str");
    // Decoded before the copy is made, so bytes that are invalid in the encoding raise with the
    // text untouched.
    CFScoped<CFStringRef> temp(CFStringCreateWithCString(nullptr, string, encoding));
    if (!temp)
        raiseNullPointer("temp");
    CFMutableStringRef copy = makeMutableCopy();
    CFStringAppend(copy, temp.get());
    adopt(copy);
}

// ---- CStringRef

CStringRef::CStringRef(const Base& other) noexcept
    : Base(other)
{
}

CStringRef::CStringRef(const CStringRef& other) noexcept
    : Base(other)
{
}

CStringRef& CStringRef::operator=(const CStringRef& other)
{
    Base::operator=(other);
    return *this;
}

CStringRef::~CStringRef() = default;

// NULL gives a null reference here, whereas the CString constructor would throw for it.
CStringRef::CStringRef(CFStringRef string)
    : Base(string ? new CString(string) : nullptr)
{
}

CStringRef CStringRef::fromCString(const char* string, CFStringEncoding encoding)
{
    if (!string)
        return CStringRef();
    return CStringRef(new CString(string, encoding));
}

CStringRef CStringRef::fromHandle(Handle handle)
{
    if (!handle)
        return CStringRef();
    const Size size = GetHandleSize(handle);
    // An empty handle gives an empty string, while a NULL handle gives a null reference, so
    // callers can tell the two apart.
    if (size <= 0)
        return CStringRef(new CString());
    // Handle data has no terminating NUL; the handle's size alone sets where the text ends.
    return wrapCreated(CFStringCreateWithBytes(
        nullptr, reinterpret_cast<const UInt8*>(*handle), CFIndex(size), CFStringGetSystemEncoding(), false));
}

CStringRef CStringRef::copy() const
{
    if (isNull())
        return CStringRef();
    // Makes a new object, unlike plain copying of a CStringRef, which shares one string between
    // the references.
    return CStringRef(new CString(**this));
}

CStringRef CStringRef::copyOrEmpty() const
{
    if (isNull())
        return CStringRef(new CString());
    return copy();
}

CStringRef CStringRef::shareOrEmpty() const
{
    if (isNull())
        return CStringRef(new CString());
    // Returns the same object, so an edit through either reference shows in both. Use copyOrEmpty
    // when the result will be changed.
    return *this;
}

CStringRef CStringRef::nullIfEmpty() const
{
    // The null test must come first, because getLength is called through the reference.
    if (isNull() || (*this)->getLength() == 0)
        return CStringRef();
    return *this;
}

bool operator<(const CStringRef& a, const CStringRef& b)
{
    // Both references must hold a string, as both are dereferenced.
    return a->compare(*b) < 0;
}

} // namespace rurize
