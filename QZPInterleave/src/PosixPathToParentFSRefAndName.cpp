/*
 * Uses CFURL to split a path into its parent folder, which must exist, and its last component,
 * which need not.
 */
#include "PosixPathToParentFSRefAndName.h"

#include <CoreFoundation/CFScoped.h>

#include <cstring>

OSStatus PosixPathToParentFSRefAndName(const char* path, FSRef& outParentDir, CFStringRef& outName)
{
    // Cleared first, so the early returns leave the caller a null name rather than whatever the
    // reference held before.
    outName = nullptr;
    if (!path)
        return paramErr;
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path), static_cast<CFIndex>(std::strlen(path)), false));
    if (!url)
        return paramErr;
    const CFScoped<CFStringRef> last(CFURLCopyLastPathComponent(url.get()));
    if (last)
        outName = CFStringCreateMutableCopy(nullptr, 0, last.get());
    const CFScoped<CFURLRef> parent(CFURLCreateCopyDeletingLastPathComponent(nullptr, url.get()));
    if (!parent || !CFURLGetFSRef(parent.get(), &outParentDir))
        return fnfErr;
    return noErr;
}
