/*
 * Tells whether two refs reach the same file by comparing device and inode, so hard links and
 * symbolic links to one file compare equal.
 */
#include <CoreServices/FileRefCompare.h>

#include <sys/stat.h>

extern "C" OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2)
{
    if (!ref1 || !ref2)
        return paramErr;
    struct stat a {
    };
    struct stat b {
    };
    if (::stat(reinterpret_cast<const char*>(ref1->path), &a) != 0
        || ::stat(reinterpret_cast<const char*>(ref2->path), &b) != 0)
        return fnfErr;
    return (a.st_dev == b.st_dev && a.st_ino == b.st_ino) ? OSErr(noErr) : OSErr(errFSRefsDifferent);
}
