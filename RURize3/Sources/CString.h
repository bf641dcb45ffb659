#pragma once
// rurize::CString: the text type of the core classes, held as a CFString.
//
// C-string views (getCString, getUTF8String) use the CFString's own bytes when it has them and
// otherwise a UTF-8 copy made at the first request after a change; a view stays valid until the
// next change or the string's destruction. Because a view may fill that cache, a string is used
// by one thread at a time, reads included. Every change builds the new CFString first, so a
// failed change leaves the text as it was. Lengths and indexes count UTF-16 units.
//
// Factories answer new strings in a CStringRef.

#include "CBuffer.h"
#include "CDataValue.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/MacTypes.h>

namespace rurize
{

class CString : public CDataValue
{
public:
    // Empty.
    explicit CString(CFStringEncoding encoding = kCFStringEncodingMacRoman);
    // The NUL-terminated bytes decoded in encoding; "Error: str is null!" for NULL, "Error: temp
    // is null!" when the bytes are not valid in it.
    CString(const char* string, CFStringEncoding encoding);
    CString(const UniChar* characters, CFIndex count);
    explicit CString(CFStringRef string);
    CString(const CString& other);
    // length 0: up to the end.
    CString(const CString& other, CFIndex start, CFIndex length);
    // Escaping modes of the URL-escaping constructor.
    enum EscapingMode { kEscapeNone = 0, kEscapeDecode = 2, kEscapeForXML = 3 };
    // A copy with percent escapes: kEscapeNone copies, kEscapeDecode decodes every escape (UTF-8),
    // kEscapeForXML escapes as a URL does plus < > " &, any other mode escapes as a URL does.
    // "Error: m_str is null!" when the text cannot be escaped or decoded that way.
    CString(const CString& other, int escapingMode);
    // The first byteCount bytes of the buffer, no byte-order mark handling.
    CString(const CBufferRef& buffer, CFIndex byteCount, CFStringEncoding encoding);
    // An empty mutable string made with a capacity hint (UTF-16 units).
    CString(bool makeMutable, CFIndex capacity);
    ~CString() noexcept(false) override;

    CString& operator=(const CString& other);
    // Refused: the encoding of a bare C string is unknown.
    CString& operator=(const char* string);

    // ---- factories
    // CF formatting (%@ takes CF objects); the format is read as MacRoman.
    static CStringRef createWithFormat(const char* format, ...);
    static CStringRef createWithFormat(CFStringRef format, ...);
    static CStringRef createWithFormatV(CFStringRef format, va_list arguments);
    static CStringRef createFromLong(long value);
    // decimals < 0: "%f". trim removes trailing zeros after the point, then a lone point.
    static CStringRef createFromDouble(double value, bool trim, int decimals);
    // "yes"/"no" in the yes-no form, else "true"/"false".
    static CStringRef createFromBool(bool value, bool yesNo);
    // The four bytes, most significant first, as MacRoman.
    static CStringRef createFromFourCharCode(FourCharCode code);
    // Two upper-case hexadecimal digits per byte.
    static CStringRef createHexString(const CBufferRef& buffer);
    // The first byteCount bytes as an external representation (a byte-order mark is honoured).
    static CStringRef createFromBytes(const CBufferRef& buffer, CFIndex byteCount, CFStringEncoding encoding);
    // Length byte, then that many bytes in the system encoding.
    static CStringRef createFromPascalString(ConstStr255Param string);
    // The text with every character that may not stand in a URL (RFC 2396, "%" too) or is listed
    // in toEscape written as %XX of its bytes in the encoding, unless listed in toLeave. Either
    // list may be NULL. "Error: m_str is null!" when a character has no form in the encoding.
    CStringRef createByAddingPercentEscapes(
        CFStringRef toLeave, CFStringRef toEscape, CFStringEncoding encoding) const;
    // Every %XX escape decoded, the bytes read as UTF-8; "Error: m_str is null!" when they are
    // not UTF-8.
    CStringRef createByReplacingPercentEscapes() const;

    // ---- CDataValue
    CStringRef createString() const override;
    SInt32 getIntValue() const override;
    double getDoubleValue() const override;
    // 0 for the empty string; "string not 4 bytes long" for another length than 4.
    FourCharCode getFourCharCode() const;

    // ---- queries
    CFStringRef getCFString() const noexcept { return m_str; } // borrowed
    CFIndex getLength() const;
    UniChar getCharacterAtIndex(CFIndex index) const;
    // The first count units into buffer; answers buffer.
    UniChar* getCharacters(UniChar* buffer, CFIndex count) const;
    // Converts into the caller's buffer of size bytes: the buffer, or NULL when it does not fit
    // or convert.
    char* getCString(char* buffer, CFIndex size, CFStringEncoding encoding) const;
    // MacRoman or UTF-8 view, whichever CF holds directly, else UTF-8.
    const char* getCString() const;
    operator const char*() const { return getCString(); }
    const char* getUTF8String() const;

    // -1, 0 or 1.
    int compare(const CString& other, CFStringCompareFlags options = 0) const;
    bool isEqualTo(const CString& other) const { return compare(other) == 0; }
    bool operator==(const CString& other) const { return compare(other) == 0; }
    bool operator!=(const CString& other) const { return compare(other) != 0; }
    bool operator<(const CString& other) const { return compare(other) < 0; }
    bool operator<=(const CString& other) const { return compare(other) <= 0; }
    bool operator>(const CString& other) const { return compare(other) > 0; }
    bool operator>=(const CString& other) const { return compare(other) >= 0; }
    // Would compare pointers through the C-string view: use isEqualToCString.
    bool operator==(const char*) const = delete;
    bool operator!=(const char*) const = delete;
    // Equality with a C string read as MacRoman.
    bool isEqualToCString(const char* string) const;

    // Searches from start to the end; the location when found.
    bool find(const CString& other, CFIndex start, CFIndex* location, CFStringCompareFlags options = 0) const;
    bool hasPrefix(const CString& other, CFStringCompareFlags options = 0) const;
    bool hasSuffix(const CString& other, CFStringCompareFlags options = 0) const;
    bool contains(const CString& other, CFStringCompareFlags options = 0) const;

    // ---- edits (each marks the C-string cache stale)
    void setString(const CString& other);
    void append(UniChar character);
    void append(const UniChar* characters, CFIndex count);
    void append(const CString& other);
    void append(const char* string, CFStringEncoding encoding);

private:
    void adopt(CFStringRef string); // takes ownership of a new text, releases the old one
    const char* cachedUTF8() const;
    CFMutableStringRef makeMutableCopy() const;

    CFStringRef m_str;
    mutable CBufferRef m_cache;
    mutable bool m_stale;
};

} // namespace rurize
