#pragma once
// Memory Manager handles: a Handle points at a small block record whose first field is the master
// pointer, so **h reaches the bytes as Carbon code expects. Blocks never move; HLock and HUnlock
// only exist so that callers compile. MemError answers the result of the calling thread's last
// call.

#include <CoreFoundation/MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { nilHandleErr = -109 };

// NULL (MemError memFullErr, or paramErr for a negative size) when the block cannot be made.
Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
// NULL is ignored.
void DisposeHandle(Handle h);
// 0 and nilHandleErr for NULL.
Size GetHandleSize(Handle h);
// Keeps the common prefix; new bytes are not cleared. On failure the handle is left as it was.
void SetHandleSize(Handle h, Size newSize);
// Replaces *theHndl with a new handle holding a copy of its bytes; the original stays the
// caller's. nilHandleErr for a NULL pointer or handle, memFullErr (and *theHndl unchanged) when
// the copy cannot be made.
OSErr HandToHand(Handle* theHndl);
void HLock(Handle h);
void HUnlock(Handle h);
OSErr MemError(void);

// The lock state of a handle, to put back after a temporary HLock; blocks never move, so the
// state is only kept.
SInt8 HGetState(Handle h);
void HSetState(Handle h, SInt8 flags);

#ifdef __cplusplus
}
#endif
