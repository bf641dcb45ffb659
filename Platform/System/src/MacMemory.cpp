/*
 * Provides Memory Manager handles over malloc. A handle is the address of the master pointer in a
 * small heap record, so it stays the same when SetHandleSize moves the bytes, and blockOf gets
 * from it back to size and state. Apart from MemError, each call leaves its outcome in a
 * per-thread error code.
 */
#include <CoreServices/MacMemory.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

// The Handle points at masterPointer, the record's first field.
struct HandleBlock {
    Ptr masterPointer;
    // The size asked for, which may be 0 although one byte is allocated.
    Size size;
    SInt8 state = 0; // 0x80: locked
};

thread_local OSErr t_memError = noErr;

HandleBlock* blockOf(Handle h)
{
    // Valid only for handles made by newHandle, and only while masterPointer is the first field.
    return reinterpret_cast<HandleBlock*>(h);
}

Handle newHandle(Size byteCount, bool clear)
{
    if (byteCount < 0) {
        t_memError = paramErr;
        return nullptr;
    }
    auto* block = new (std::nothrow) HandleBlock;
    // Size 0 still gets a real (one-byte) block, so *h is never NULL for a live handle.
    void* bytes = clear ? std::calloc(byteCount > 0 ? static_cast<size_t>(byteCount) : 1, 1)
                        : std::malloc(byteCount > 0 ? static_cast<size_t>(byteCount) : 1);
    // Either allocation may have failed; delete and free both accept null, so one path cleans up
    // for both.
    if (!block || !bytes) {
        delete block;
        std::free(bytes);
        t_memError = memFullErr;
        return nullptr;
    }
    block->masterPointer = static_cast<Ptr>(bytes);
    block->size = byteCount;
    t_memError = noErr;
    return &block->masterPointer;
}

} // namespace

extern "C" {

Handle NewHandle(Size byteCount)
{
    return newHandle(byteCount, false);
}

Handle NewHandleClear(Size byteCount)
{
    return newHandle(byteCount, true);
}

void DisposeHandle(Handle h)
{
    if (!h) {
        t_memError = nilHandleErr;
        return;
    }
    HandleBlock* block = blockOf(h);
    std::free(block->masterPointer);
    delete block;
    t_memError = noErr;
}

Size GetHandleSize(Handle h)
{
    if (!h) {
        t_memError = nilHandleErr;
        return 0;
    }
    t_memError = noErr;
    return blockOf(h)->size;
}

void SetHandleSize(Handle h, Size newSize)
{
    if (!h) {
        t_memError = nilHandleErr;
        return;
    }
    if (newSize < 0) {
        t_memError = paramErr;
        return;
    }
    HandleBlock* block = blockOf(h);
    // On failure realloc keeps the old bytes, so the handle stays usable at its old size. On
    // success the bytes may have moved: pointers taken from *h before are stale, and added bytes
    // are not cleared.
    void* bytes = std::realloc(block->masterPointer, newSize > 0 ? static_cast<size_t>(newSize) : 1);
    if (!bytes) {
        t_memError = memFullErr;
        return;
    }
    block->masterPointer = static_cast<Ptr>(bytes);
    block->size = newSize;
    t_memError = noErr;
}

// Puts a copy in place of the caller's handle. The original is not disposed, so the caller must
// still hold it elsewhere. The copy starts with a clear state, and on failure the caller's handle
// is unchanged.
OSErr HandToHand(Handle* theHndl)
{
    if (!theHndl || !*theHndl) {
        t_memError = nilHandleErr;
        return nilHandleErr;
    }
    const Size size = blockOf(*theHndl)->size;
    Handle copy = newHandle(size, false);
    if (!copy)
        return t_memError;
    if (size > 0)
        std::memcpy(*copy, **theHndl, static_cast<size_t>(size));
    *theHndl = copy;
    t_memError = noErr;
    return noErr;
}

void HLock(Handle h)
{
    t_memError = h ? OSErr(noErr) : OSErr(nilHandleErr);
    // Sets the lock bit and keeps the others: 0x20 becomes 0xA0.
    if (h)
        blockOf(h)->state = SInt8(blockOf(h)->state | 0x80);
}

void HUnlock(Handle h)
{
    t_memError = h ? OSErr(noErr) : OSErr(nilHandleErr);
    if (h)
        blockOf(h)->state = SInt8(blockOf(h)->state & 0x7F);
}

SInt8 HGetState(Handle h)
{
    t_memError = h ? OSErr(noErr) : OSErr(nilHandleErr);
    return h ? blockOf(h)->state : 0;
}

// Replaces the whole byte, lock bit included, so a value saved with HGetState can be put back.
void HSetState(Handle h, SInt8 flags)
{
    t_memError = h ? OSErr(noErr) : OSErr(nilHandleErr);
    if (h)
        blockOf(h)->state = flags;
}

// Reading does not reset the code; the next handle call on this thread overwrites it.
OSErr MemError(void)
{
    return t_memError;
}

} // extern "C"
