#pragma once
// rurize::CBuffer: a block of bytes that the buffer either owns or borrows from its caller.
//
// Sizes and offsets are bytes, signed 32-bit (a buffer holds at most INT32_MAX bytes). A
// borrowed buffer depends on the lender keeping the bytes alive for its whole life and can be
// neither resized nor appended to. All checks throw before anything changes. One thread at a
// time; no locks.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/MacTypes.h>

namespace rurize
{

class CBuffer : public CSharedObject
{
public:
    // Empty: no bytes (getBufferPtr and getSize throw "Error: m_data is null!"), owned.
    CBuffer() noexcept;
    // An owned block of size bytes, zero-filled when asked.
    CBuffer(SInt32 size, bool zeroFill);
    // copy: an owned copy of the size bytes at data; otherwise the buffer borrows data.
    CBuffer(const void* data, SInt32 size, bool copy);
    // An owned copy of the other buffer's bytes.
    CBuffer(const CBuffer& other);
    // An owned copy of the handle's bytes.
    explicit CBuffer(Handle handle);
    // The text converted to encoding with a terminating NUL; the size excludes the NUL.
    CBuffer(const CStringRef& string, CFStringEncoding encoding);
    CBuffer& operator=(const CBuffer&) = delete;
    ~CBuffer() noexcept(false) override;

    virtual const UInt8* getBufferPtr() const;
    virtual UInt8* getBufferPtr();
    virtual SInt32 getSize() const;
    // Copies length bytes from source to offset.
    virtual void write(const void* source, SInt32 length, SInt32 offset);
    // Grows this buffer by byteCount and copies the first byteCount bytes of buffer behind the
    // old contents.
    virtual void append(const CBufferRef& buffer, SInt32 byteCount);
    // Appends the whole file at path (UTF-8), and two zero bytes when asked. A directory, or a
    // file the buffer cannot hold within INT32_MAX bytes, throws CFileException kSeekOrSize
    // "file too large for a buffer ..." and leaves the buffer as it was.
    virtual void appendFile(const CStringRef& path, bool addZeros);

    // Keeps the common prefix; bytes beyond the old contents are not cleared.
    void resize(SInt32 newSize);

    // The two views under the names some callers use.
    const UInt8* getConstData() const { return getBufferPtr(); }
    UInt8* getData() { return getBufferPtr(); }

private:
    UInt8* m_data;
    SInt32 m_capacity;
    bool m_owned;
};

} // namespace rurize
