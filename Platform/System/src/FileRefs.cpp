/*
 * Implements file references as absolute paths stored inside the FSRef record, so a ref stops
 * resolving once its file is renamed. FSPathMakeRef produces the resolved path that the other
 * calls take back through pathOf, checking with stat that the file still exists. Finder info has
 * no counterpart in the file system and lives in a 32-byte extended attribute, shared by the
 * catalog calls, getattrlist, setattrlist and the type lookup. When reading, an attribute that is
 * missing or of another size counts as all zeros.
 */
#include <CoreServices/FileRefs.h>

#include <CoreFoundation/ProgramName.h>

#include <CoreFoundation/CFString.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace
{

// "user.<program>.FinderInfo".
const char* finderInfoAttribute()
{
    // Built once on first use and kept for the life of the process, so the returned pointer stays
    // valid.
    static const std::string kName = "user." + program::folderName() + ".FinderInfo";
    return kName.c_str();
}

constexpr size_t kFinderInfoSize = 32;

// Accepts a request for Finder info and nothing else, which is what lets getattrlist and
// setattrlist use one fixed buffer layout.
bool isFinderInfoRequest(const attrlist* list)
{
    return list && list->bitmapcount == ATTR_BIT_MAP_COUNT && list->commonattr == ATTR_CMN_FNDRINFO
        && list->volattr == 0 && list->dirattr == 0 && list->fileattr == 0 && list->forkattr == 0;
}

// Gives null for a record that holds no absolute path. Callers rely on the leading slash when they
// split the path.
const char* pathOf(const FSRef* ref)
{
    // A path that is not NUL-terminated inside the record is no path.
    if (!ref || !std::memchr(ref->path, 0, sizeof ref->path) || ref->path[0] != '/')
        return nullptr;
    return reinterpret_cast<const char*>(ref->path);
}

} // namespace

extern "C" {

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory)
{
    if (!path || !ref)
        return paramErr;
    // realpath removes links, dots and doubled slashes, so name and parent can later be cut from
    // the text alone. It allocates the result, which has to be freed on each way out.
    char* resolved = realpath(reinterpret_cast<const char*>(path), nullptr);
    if (!resolved)
        return fnfErr;
    const size_t length = std::strlen(resolved);
    struct stat info {
    };
    const bool exists = stat(resolved, &info) == 0;
    // Strictly less, to leave room for the terminator. A path that is too long gives paramErr and
    // leaves ref untouched.
    if (exists && length < sizeof ref->path) {
        std::memcpy(ref->path, resolved, length + 1);
        if (isDirectory)
            *isDirectory = S_ISDIR(info.st_mode);
    }
    std::free(resolved);
    if (!exists)
        return fnfErr;
    return length < sizeof ref->path ? OSStatus(noErr) : OSStatus(paramErr);
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize)
{
    const char* p = pathOf(ref);
    if (!p || !path)
        return paramErr;
    struct stat info {
    };
    if (stat(p, &info) != 0)
        return fnfErr;
    const size_t length = std::strlen(p);
    // The terminator counts: "/tmp" needs a buffer of 5 bytes.
    if (length + 1 > maxPathSize)
        return paramErr;
    std::memcpy(path, p, length + 1);
    return noErr;
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
    HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef)
{
    const char* p = pathOf(ref);
    if (!p)
        return paramErr;
    struct stat info {
    };
    if (stat(p, &info) != 0)
        return fnfErr;
    const std::string path(p);
    // "/a/b" splits into "b" and "/a"; "/a" has its slash at 0 and gives "a" and "/"; the root is
    // its own name and its own parent.
    const size_t slash = path.rfind('/');
    const std::string name = path == "/" ? "/" : path.substr(slash + 1);
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);

    // Only the fields asked for in whichInfo are written; the others keep what the caller had in
    // them.
    if (catalogInfo) {
        if (whichInfo & kFSCatInfoNodeFlags)
            catalogInfo->nodeFlags = S_ISDIR(info.st_mode) ? kFSNodeIsDirectoryMask : 0;
        if (whichInfo & kFSCatInfoDataSizes)
            catalogInfo->dataLogicalSize = S_ISREG(info.st_mode) ? UInt64(info.st_size) : 0;
        if (whichInfo & kFSCatInfoFinderInfo) {
            UInt8 finderInfo[kFinderInfoSize] = {};
            // A larger attribute makes getxattr fail and a smaller one returns a short count, so
            // this single comparison catches both.
            if (getxattr(p, finderInfoAttribute(), finderInfo, sizeof finderInfo) != ssize_t(kFinderInfoSize))
                std::memset(finderInfo, 0, sizeof finderInfo);
            std::memcpy(catalogInfo->finderInfo, finderInfo, sizeof catalogInfo->finderInfo);
        }
    }
    if (outName) {
        CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name.data()),
            CFIndex(name.size()), kCFStringEncodingUTF8, false);
        // The length is in UTF-16 units, cut at 255. A name that is not valid UTF-8 makes no
        // string and comes back with length 0.
        const CFIndex length = s ? CFStringGetLength(s) : 0;
        outName->length = UInt16(length < 255 ? length : 255);
        if (s) {
            CFStringGetCharacters(s, CFRangeMake(0, outName->length), outName->unicode);
            CFRelease(s);
        }
    }
    if (fsSpec) {
        struct stat parentInfo {
        };
        fsSpec->vRefNum = -1;
        // The inode is narrowed to 32 bits; a parent that cannot be examined gives 0.
        fsSpec->parID = stat(parent.c_str(), &parentInfo) == 0 ? SInt32(parentInfo.st_ino) : 0;
        // A Pascal string: the first byte is the length, followed by at most 63 bytes without a
        // terminator.
        const size_t nameLength = name.size() < 63 ? name.size() : 63;
        fsSpec->name[0] = UInt8(nameLength);
        std::memcpy(fsSpec->name + 1, name.data(), nameLength);
        std::memcpy(fsSpec->path, path.c_str(), path.size() + 1);
    }
    if (parentRef)
        std::memcpy(parentRef->path, parent.c_str(), parent.size() + 1);
    return noErr;
}

OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo)
{
    const char* p = pathOf(ref);
    if (!p || !catalogInfo)
        return paramErr;
    struct stat info {
    };
    if (stat(p, &info) != 0)
        return fnfErr;
    // Finder info is the only thing that can be set. Other bits are ignored, and a request without
    // this one succeeds without writing.
    if (!(whichInfo & kFSCatInfoFinderInfo))
        return noErr;
    UInt8 finderInfo[kFinderInfoSize] = {};
    // Reads the stored value first, so that bytes beyond the catalog record's own field survive
    // the write.
    if (getxattr(p, finderInfoAttribute(), finderInfo, sizeof finderInfo) != ssize_t(kFinderInfoSize))
        std::memset(finderInfo, 0, sizeof finderInfo);
    std::memcpy(finderInfo, catalogInfo->finderInfo, sizeof catalogInfo->finderInfo);
    return setxattr(p, finderInfoAttribute(), finderInfo, sizeof finderInfo, 0) == 0 ? OSErr(noErr)
                                                                                     : OSErr(ioErr);
}

// The type is the first four bytes, highest first: the bytes "TEXT" give 0x54455854. Without
// usable Finder info the answer is 0.
OSType FSHFSTypeOfFile(const char* path)
{
    UInt8 finderInfo[kFinderInfoSize] = {};
    if (!path
        || getxattr(path, finderInfoAttribute(), finderInfo, sizeof finderInfo) != ssize_t(kFinderInfoSize))
        return 0;
    return OSType(finderInfo[0]) << 24 | OSType(finderInfo[1]) << 16 | OSType(finderInfo[2]) << 8
        | finderInfo[3];
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef)
{
    if (!url || !fsRef)
        return false;
    UInt8 path[kFSRefPathCapacity];
    if (!CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
        return false;
    return FSPathMakeRef(path, fsRef, nullptr) == noErr;
}

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef)
{
    const char* p = pathOf(fsRef);
    struct stat info {
    };
    // The file has to exist, because the URL must be told whether it names a directory.
    if (!p || stat(p, &info) != 0)
        return nullptr;
    return CFURLCreateFromFileSystemRepresentation(
        allocator, reinterpret_cast<const UInt8*>(p), CFIndex(std::strlen(p)), S_ISDIR(info.st_mode));
}

// The reply is a 4-byte length that counts itself, then the 32 bytes of Finder info, 36 in all. A
// file without the attribute succeeds with zeros; only a bad request or a failing stat gives -1
// with errno set.
int getattrlist(const char* path, struct attrlist* attrList, void* attrBuf, size_t attrBufSize, unsigned int)
{
    if (!path || !attrBuf || !isFinderInfoRequest(attrList) || attrBufSize < 4 + kFinderInfoSize) {
        errno = EINVAL;
        return -1;
    }
    struct stat info {
    };
    if (stat(path, &info) != 0)
        return -1;
    UInt8 finderInfo[kFinderInfoSize] = {};
    const ssize_t got = getxattr(path, finderInfoAttribute(), finderInfo, sizeof finderInfo);
    if (got != ssize_t(kFinderInfoSize))
        std::memset(finderInfo, 0, sizeof finderInfo); // absent, unsupported or damaged: none
    const UInt32 length = 4 + kFinderInfoSize;
    // Copied bytewise, since the caller's buffer need not be aligned.
    std::memcpy(attrBuf, &length, 4);
    std::memcpy(static_cast<UInt8*>(attrBuf) + 4, finderInfo, kFinderInfoSize);
    return 0;
}

// Here the buffer holds the 32 bytes alone, without the length that getattrlist puts in front.
// Errors from setxattr reach the caller through errno.
int setattrlist(const char* path, struct attrlist* attrList, void* attrBuf, size_t attrBufSize, unsigned int)
{
    if (!path || !attrBuf || !isFinderInfoRequest(attrList) || attrBufSize < kFinderInfoSize) {
        errno = EINVAL;
        return -1;
    }
    return setxattr(path, finderInfoAttribute(), attrBuf, kFinderInfoSize, 0);
}

} // extern "C"
