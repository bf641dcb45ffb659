#pragma once
// File-system event streams over inotify: a stream watches a list of folders and reports, for
// each change inside one of them, the path of that folder. Reports are delivered to the thread
// that scheduled the stream through the delivery hook (FSEventsDelivery.h); with no hook
// installed they arrive on the stream's own reader thread.
//
// Coalescing: without kFSEventStreamCreateFlagNoDefer a report goes out `latency` seconds after
// the first change it holds; with it, the first change after a quiet period goes out at once and
// later ones are held until `latency` has passed since the last report. A folder changed many
// times within one report is named once. Subfolders are not watched.

#include <CoreFoundation/CoreFoundation.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __FSEventStream* FSEventStreamRef;
typedef const struct __FSEventStream* ConstFSEventStreamRef;
typedef UInt32 FSEventStreamCreateFlags;
typedef UInt32 FSEventStreamEventFlags;
typedef UInt64 FSEventStreamEventId;

enum {
    kFSEventStreamCreateFlagNone = 0x00000000,
    kFSEventStreamCreateFlagNoDefer = 0x00000002,
};
enum {
    kFSEventStreamEventFlagNone = 0x00000000,
    kFSEventStreamEventFlagMustScanSubDirs = 0x00000001, // the kernel queue overflowed
};
#define kFSEventStreamEventIdSinceNow ((FSEventStreamEventId)0xFFFFFFFFFFFFFFFFull)

typedef struct FSEventStreamContext {
    CFIndex version; // 0
    void* info; // handed to the callback
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} FSEventStreamContext;

// eventPaths is a `char**` of UTF-8 folder paths (without a trailing slash), valid for the call.
typedef void (*FSEventStreamCallback)(ConstFSEventStreamRef streamRef, void* clientCallBackInfo,
    size_t numEvents, void* eventPaths, const FSEventStreamEventFlags eventFlags[],
    const FSEventStreamEventId eventIds[]);

// pathsToWatch: a CFArray of CFStrings (POSIX paths). Paths that cannot be watched (missing,
// not folders) are skipped. NULL for a NULL callback or paths array, or when inotify is not
// available. Only sinceWhen == kFSEventStreamEventIdSinceNow is supported.
FSEventStreamRef FSEventStreamCreate(CFAllocatorRef allocator, FSEventStreamCallback callback,
    FSEventStreamContext* context, CFArrayRef pathsToWatch, FSEventStreamEventId sinceWhen,
    CFTimeInterval latency, FSEventStreamCreateFlags flags);

// Reports go to the calling thread's event loop (through the delivery hook). The run-loop
// arguments of the original call have no counterpart here.
void FSEventStreamScheduleOnCurrentThread(FSEventStreamRef streamRef);
// Starts watching; false when the stream was not scheduled or is invalidated.
Boolean FSEventStreamStart(FSEventStreamRef streamRef);
// Sends what is held at once, without waiting for it to be delivered.
void FSEventStreamFlushAsync(FSEventStreamRef streamRef);
// Stops watching; held changes are dropped. Reports already queued to the thread are dropped
// when they arrive.
void FSEventStreamStop(FSEventStreamRef streamRef);
void FSEventStreamInvalidate(FSEventStreamRef streamRef);
// Frees the stream (stopping it first); the context's release runs here.
void FSEventStreamRelease(FSEventStreamRef streamRef);

#ifdef __cplusplus
}
#endif
