#pragma once
// loop::CBextChunk: the body of one Broadcast-Wave 'bext' chunk (602 bytes of fixed fields, then
// the coding history) with accessors for its fields. A value: copies never share bytes.
// Multi-byte numbers in the chunk are little-endian.

#include "CBuffer.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/MacTypes.h>

namespace loop
{

// The origination date and time of day: the platform's Gregorian date record.
using BextGregorianDate = CFGregorianDate;

class CBextChunk
{
public:
    static constexpr SInt32 kFixedSize = 602; // bytes before the coding history

    CBextChunk() noexcept = default;
    CBextChunk(const CBextChunk& other);
    CBextChunk& operator=(const CBextChunk& other);
    // A private copy of a chunk body read from a file.
    CBextChunk(const void* bytes, UInt32 byteCount);

    void assign(const CBextChunk& other);
    // A fresh zero-filled 602-byte body, Version 0.
    void allocate();
    // The body exists and holds at least the fixed fields.
    bool isValid() const;

    // The text of the field up to its first zero byte; bytes above 127 (other tools write them)
    // read as Latin-1. Empty references for an invalid chunk.
    rurize::CStringRef description() const;
    rurize::CStringRef originator() const;
    rurize::CStringRef originatorReference() const;
    rurize::CStringRef codingHistory() const;

    // The field is zeroed, then holds the text's leading ASCII characters, cut at the field's
    // length (no NUL when it is full). Description and originator throw the null-reference
    // error on a holder without bytes; otherwise an invalid chunk is left alone.
    void setDescription(const rurize::CStringRef& text);
    void setOriginator(const rurize::CStringRef& text);
    void setOriginatorReference(const rurize::CStringRef& text);
    // The body becomes 602 bytes plus the ASCII text (no NUL); an empty text or one with
    // characters outside ASCII leaves only the fixed fields.
    void setCodingHistory(const rurize::CStringRef& text);

    // Samples since midnight of the origination date.
    UInt64 timeReference() const;
    void setTimeReference(UInt32 low, UInt32 high);
    UInt16 version() const;
    void setVersion(UInt16 version);

    // Reads "yyyy-mm-dd" and "hh:mm:ss"; leaves date as it was for an invalid chunk.
    void originationDate(BextGregorianDate& date) const;
    // Writes both fields (no NULs) when every unit of the date is valid; otherwise nothing.
    void setOriginationDateTime(const BextGregorianDate& date);

    // The body, or an empty reference.
    const rurize::CBufferRef& bytes() const noexcept { return m_bytes; }

private:
    rurize::CStringRef textAt(SInt32 offset, SInt32 length) const;
    void setTextAt(const rurize::CStringRef& text, SInt32 offset, SInt32 length);
    UInt32 readU32(SInt32 offset) const;
    void writeU32(SInt32 offset, UInt32 value);

    rurize::CBufferRef m_bytes;
};

} // namespace loop
