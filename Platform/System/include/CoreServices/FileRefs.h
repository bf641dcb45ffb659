#pragma once
// File references of the Carbon File Manager, as paths of files that exist: an FSRef holds the
// absolute, resolved path of a file or folder, made only when the file is there. An FSSpec
// holds the same path with the Mac-style volume, parent and name fields beside it.
//
// Finder information (type and creator codes and the other 24 bytes) is kept in the extended
// attribute "user.loopwright.FinderInfo"; a file without it reads as 32 zero bytes. On a file
// system without user extended attributes writing it fails and reading gives zeros.

#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/MacTypes.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kFSRefPathCapacity = 4096 }; // bytes, terminating NUL included

typedef struct FSRef {
    UInt8 path[kFSRefPathCapacity];
} FSRef;

typedef struct FSSpec {
    SInt16 vRefNum; // always -1: the one volume
    SInt32 parID; // inode number of the parent folder, cut to 32 bits
    Str63 name; // Pascal string; names longer than 63 bytes are cut
    UInt8 path[kFSRefPathCapacity];
} FSSpec;

typedef struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
} HFSUniStr255;

typedef UInt32 FSCatalogInfoBitmap;
enum {
    kFSCatInfoNone = 0,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoDataSizes = 0x00004000
};
enum { kFSNodeIsDirectoryMask = 0x0010 };
// File Manager status for a failed read or write.
enum { ioErr = -36 };
// File Manager status for an open refused for want of descriptors (EMFILE, ENFILE).
enum { tmfoErr = -42 };
// Finder flags (big-endian, bytes 8 and 9 of the Finder information of files and folders).
enum { kHasBundle = 0x2000 };

typedef struct FSCatalogInfo {
    UInt16 nodeFlags;
    UInt64 dataLogicalSize;
    // The first 16 bytes of the Finder information: for a file its type and creator codes
    // (big-endian), then the Finder flags.
    UInt8 finderInfo[16];
} FSCatalogInfo;

// noErr and the reference when the path names an existing file or folder; fnfErr when it does
// not, paramErr for a NULL argument or a resolved path that does not fit.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
// The reference's path; fnfErr when the file has gone, paramErr when it does not fit.
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
// Facts of the file; any out-pointer may be NULL. fnfErr when the file has gone.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
    HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);

// Writes the facts named by whichInfo; only kFSCatInfoFinderInfo can be written (the other 16
// bytes of the attribute are kept). fnfErr when the file has gone; ioErr when the file system
// keeps no extended attributes or refuses the write.
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo);

// The file's HFS type code (the first four bytes of its Finder information); 0 when it has
// none or cannot be read.
OSType FSHFSTypeOfFile(const char* path);

// False when the URL names no existing file.
Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef);
// A file URL (a directory URL for a folder); NULL when the file has gone.
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef);

// getattrlist/setattrlist for the one attribute our code uses: the 32 bytes of Finder
// information. getattrlist's reply is a 32-bit length (36) followed by the 32 bytes;
// setattrlist takes the 32 bytes alone. Other attributes fail with EINVAL; -1 and errno on
// failure (ENOENT for a missing file).
typedef UInt32 attrgroup_t;
struct attrlist {
    UInt16 bitmapcount;
    UInt16 reserved;
    attrgroup_t commonattr;
    attrgroup_t volattr;
    attrgroup_t dirattr;
    attrgroup_t fileattr;
    attrgroup_t forkattr;
};
enum { ATTR_BIT_MAP_COUNT = 5 };
enum { ATTR_CMN_FNDRINFO = 0x00004000 };
int getattrlist(
    const char* path, struct attrlist* attrList, void* attrBuf, size_t attrBufSize, unsigned int options);
int setattrlist(
    const char* path, struct attrlist* attrList, void* attrBuf, size_t attrBufSize, unsigned int options);

// Iterating over the entries of a folder (flat: its own entries only, never "." and ".."), one
// call after another in the order the folder lists them. An iterator is used by one thread.
typedef struct OpaqueFSIterator* FSIterator;
typedef UInt32 FSIteratorFlags;
typedef unsigned long ItemCount;
enum { kFSIterateFlat = 0, kFSIterateSubtree = 1 };
enum { errFSNoMoreItems = -1417, dirNFErr = -120 };
// paramErr for a missing argument or subtree iteration, dirNFErr when the reference names no
// folder, fnfErr when it has gone.
OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator);
// Up to maximumObjects more entries: their references (and catalog information, kFSCatInfoNone
// or what FSGetCatalogInfo gives) in the arrays given; errFSNoMoreItems with *actualObjects 0
// once the folder is exhausted. Entries whose path does not fit an FSRef are skipped;
// containerChanged is always false. specs and names are not filled.
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
    Boolean* containerChanged, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfos, FSRef* refs,
    FSSpec* specs, HFSUniStr255* names);
OSErr FSCloseIterator(FSIterator iterator);

#ifdef __cplusplus
}
#endif
