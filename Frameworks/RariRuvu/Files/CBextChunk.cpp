/*
 * Reads and edits a bext chunk, the metadata block of Broadcast Wave files, directly in its stored
 * bytes. The fixed fields sit at constant offsets, and the coding history is whatever follows the
 * fixed part. The accessors depend on isValid: on a chunk shorter than the fixed part, getters
 * read nothing and setters write nothing. Copying a chunk duplicates its bytes, so two chunks do
 * not share edits. Numbers are handled byte by byte, lowest first, whatever the host's byte order.
 */
#include "CBextChunk.h"

#include "CException.h"
#include "CString.h"

#include <CoreFoundation/CFScoped.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace loop
{

namespace
{

// The fields lie end to end, so each offset is the previous one plus its length: 288 + 32 = 320
// for the date, 320 + 10 = 330 for the time. The two time reference words take 4 bytes each, up to
// 346.
enum : SInt32 {
    kDescriptionOffset = 0,
    kDescriptionLength = 256,
    kOriginatorOffset = 256,
    kOriginatorLength = 32,
    kOriginatorReferenceOffset = 288,
    kOriginatorReferenceLength = 32,
    kDateOffset = 320,
    kDateLength = 10,
    kTimeOffset = 330,
    kTimeLength = 8,
    kTimeReferenceLowOffset = 338,
    kTimeReferenceHighOffset = 342,
    kVersionOffset = 346
};

// Decimal digits from offset up to the first non-digit, never beyond end.
int readDecimal(const UInt8* bytes, SInt32 offset, SInt32 end)
{
    long value = 0;
    // "07:45" gives 7, stopping at the colon; a field that starts with a non-digit gives 0.
    for (SInt32 i = offset; i < end && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
        value = value * 10 + (bytes[i] - '0');
    return int(value);
}

// The leading characters of the text that have an ASCII form.
std::string asciiPrefix(const rurize::CStringRef& text)
{
    std::string result;
    if (text.isNull())
        return result;
    const CFIndex length = text->getLength();
    for (CFIndex i = 0; i < length; ++i) {
        const UniChar c = text->getCharacterAtIndex(i);
        if (c >= 0x80)
            break;
        result.push_back(char(c));
    }
    return result;
}

} // namespace

CBextChunk::CBextChunk(const CBextChunk& other)
{
    assign(other);
}

CBextChunk& CBextChunk::operator=(const CBextChunk& other)
{
    // assign drops the current bytes first, so assigning a chunk to itself would lose them.
    if (this != &other)
        assign(other);
    return *this;
}

CBextChunk::CBextChunk(const void* bytes, UInt32 byteCount)
{
    // Any other input leaves the chunk without bytes. A short one is kept as it is, and isValid
    // then reports false.
    if (bytes && byteCount > 0 && byteCount <= UInt32(INT32_MAX))
        m_bytes = new rurize::CBuffer(bytes, SInt32(byteCount), true);
}

void CBextChunk::assign(const CBextChunk& other)
{
    m_bytes.reset();
    if (!other.m_bytes.isNull())
        m_bytes = new rurize::CBuffer(*other.m_bytes);
}

void CBextChunk::allocate()
{
    // Zeroed bytes make every text field read as empty.
    m_bytes = new rurize::CBuffer(kFixedSize, true);
    setVersion(0);
}

bool CBextChunk::isValid() const
{
    // Fixed offsets may be used only after this holds; readU32 and writeU32 do not check it
    // themselves.
    return !m_bytes.isNull() && m_bytes->getSize() >= kFixedSize;
}

rurize::CStringRef CBextChunk::textAt(SInt32 offset, SInt32 length) const
{
    if (!isValid())
        return rurize::CStringRef();
    const UInt8* field = m_bytes->getBufferPtr() + offset;
    // A text that fills its field has no terminating zero, so the scan must stop at the field's
    // length.
    const auto used = static_cast<CFIndex>(strnlen(reinterpret_cast<const char*>(field), size_t(length)));
    // Latin-1 maps every byte, so a field written by another tool always reads.
    const CFScoped<CFStringRef> string(
        CFStringCreateWithBytes(nullptr, field, used, kCFStringEncodingISOLatin1, false));
    return rurize::CStringRef(new rurize::CString(string.get()));
}

rurize::CStringRef CBextChunk::description() const
{
    return textAt(kDescriptionOffset, kDescriptionLength);
}

rurize::CStringRef CBextChunk::originator() const
{
    return textAt(kOriginatorOffset, kOriginatorLength);
}

rurize::CStringRef CBextChunk::originatorReference() const
{
    return textAt(kOriginatorReferenceOffset, kOriginatorReferenceLength);
}

rurize::CStringRef CBextChunk::codingHistory() const
{
    if (!isValid())
        return rurize::CStringRef();
    // When nothing follows the fixed part the length is 0, which gives an empty text and not a
    // null reference.
    return textAt(kFixedSize, m_bytes->getSize() - kFixedSize);
}

void CBextChunk::setTextAt(const rurize::CStringRef& text, SInt32 offset, SInt32 length)
{
    if (!isValid())
        return;
    UInt8* field = m_bytes->getBufferPtr() + offset;
    // Without this, "Beta" written over "Alphabet" would read back as "Betaabet". A null text just
    // clears the field, and a longer one is cut to fit.
    std::memset(field, 0, size_t(length));
    const std::string ascii = asciiPrefix(text);
    std::memcpy(field, ascii.data(), std::min(ascii.size(), size_t(length)));
}

void CBextChunk::setDescription(const rurize::CStringRef& text)
{
    // Having no bytes at all throws here, while a chunk that is too short is ignored by setTextAt.
    if (m_bytes.isNull())
        rurize::CSharedObjectRefBase::throwNullReference();
    setTextAt(text, kDescriptionOffset, kDescriptionLength);
}

void CBextChunk::setOriginator(const rurize::CStringRef& text)
{
    if (m_bytes.isNull())
        rurize::CSharedObjectRefBase::throwNullReference();
    setTextAt(text, kOriginatorOffset, kOriginatorLength);
}

void CBextChunk::setOriginatorReference(const rurize::CStringRef& text)
{
    setTextAt(text, kOriginatorReferenceOffset, kOriginatorReferenceLength);
}

void CBextChunk::setCodingHistory(const rurize::CStringRef& text)
{
    if (!isValid())
        return;
    std::string ascii = asciiPrefix(text);
    // All or nothing, unlike the fixed fields: asciiPrefix stops early at a non-ASCII character,
    // so a shorter result means the text did not convert and the history becomes empty.
    if (text.isNull() || CFIndex(ascii.size()) != text->getLength())
        ascii.clear(); // not convertible as a whole
    // Keeps the total size below within a signed 32-bit count.
    if (ascii.size() > size_t(INT32_MAX - kFixedSize))
        ascii.clear();
    // Replaces the old history's length, longer or shorter; an empty text leaves just the fixed
    // part.
    m_bytes->resize(kFixedSize + SInt32(ascii.size()));
    if (!ascii.empty())
        m_bytes->write(ascii.data(), SInt32(ascii.size()), kFixedSize);
}

UInt32 CBextChunk::readU32(SInt32 offset) const
{
    const UInt8* p = m_bytes->getBufferPtr() + offset;
    // Bytes 80 BB 00 00 (hex) give 48000. Each byte is widened before its shift, so that a high
    // top byte does not run into the sign bit of an int.
    return UInt32(p[0]) | (UInt32(p[1]) << 8) | (UInt32(p[2]) << 16) | (UInt32(p[3]) << 24);
}

void CBextChunk::writeU32(SInt32 offset, UInt32 value)
{
    UInt8* p = m_bytes->getBufferPtr() + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = UInt8(value >> (8 * i));
}

UInt64 CBextChunk::timeReference() const
{
    if (!isValid())
        return 0;
    // The high word counts in units of 2^32: low 5 with high 1 gives 4294967301.
    return UInt64(readU32(kTimeReferenceLowOffset)) | (UInt64(readU32(kTimeReferenceHighOffset)) << 32);
}

void CBextChunk::setTimeReference(UInt32 low, UInt32 high)
{
    if (!isValid())
        return;
    writeU32(kTimeReferenceLowOffset, low);
    writeU32(kTimeReferenceHighOffset, high);
}

UInt16 CBextChunk::version() const
{
    if (!isValid())
        return 0;
    const UInt8* p = m_bytes->getBufferPtr() + kVersionOffset;
    return UInt16(p[0] | (p[1] << 8));
}

void CBextChunk::setVersion(UInt16 value)
{
    if (!isValid())
        return;
    UInt8* p = m_bytes->getBufferPtr() + kVersionOffset;
    p[0] = UInt8(value);
    p[1] = UInt8(value >> 8);
}

void CBextChunk::originationDate(BextGregorianDate& date) const
{
    // The caller's date stays as it was, so it needs a value beforehand.
    if (!isValid())
        return;
    const UInt8* b = m_bytes->getBufferPtr();
    const SInt32 dateEnd = kDateOffset + kDateLength;
    const SInt32 timeEnd = kTimeOffset + kTimeLength;
    date.year = readDecimal(b, kDateOffset, dateEnd);
    // Offsets 5 and 8 step over "YYYY-" and "YYYY-MM-". The separators are not checked, so any
    // non-digit in their place reads the same.
    date.month = SInt8(readDecimal(b, kDateOffset + 5, dateEnd));
    date.day = SInt8(readDecimal(b, kDateOffset + 8, dateEnd));
    date.hour = SInt8(readDecimal(b, kTimeOffset, timeEnd));
    date.minute = SInt8(readDecimal(b, kTimeOffset + 3, timeEnd));
    date.second = double(readDecimal(b, kTimeOffset + 6, timeEnd));
}

void CBextChunk::setOriginationDateTime(const BextGregorianDate& date)
{
    // A year outside 0 to 9999 would not print as four digits and would push month and day out of
    // their places. A refused date leaves the stored one unchanged.
    if (!isValid() || !CFGregorianDateIsValid(date, kCFGregorianAllUnits) || date.year < 0
        || date.year > 9999)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(date.year), int(date.month), int(date.day));
    // Exactly 10 characters, without the terminating zero, which would otherwise land on the first
    // byte of the time.
    m_bytes->write(text, kDateLength, kDateOffset);
    // Fractions of a second are cut off, not rounded: 59.9 is stored as 59.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(date.hour), int(date.minute), int(date.second));
    m_bytes->write(text, kTimeLength, kTimeOffset);
}

} // namespace loop
