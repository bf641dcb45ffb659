#pragma once
// The folder holding a POSIX path, as a file reference, and the path's last component.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/FileRefs.h>

// outName: a new string the caller releases, returned also on failure (or NULL when the path
// is not UTF-8). Answers 0, or fnfErr (-43) when the parent folder does not exist. The name is
// kept as the POSIX file system shows it: the file layer here swaps no ':' and '/'.
OSStatus PosixPathToParentFSRefAndName(const char* path, FSRef& outParentDir, CFStringRef& outName);
