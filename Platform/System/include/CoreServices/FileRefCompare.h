#pragma once
// The same-file test of two file references: equal when both name one file (same device and
// inode), however their paths are spelled (links, "..").

#include <CoreServices/FileRefs.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { errFSRefsDifferent = -1420 };

// noErr for the same file; errFSRefsDifferent for two files; fnfErr when either is gone;
// paramErr for a NULL argument.
OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2);

#ifdef __cplusplus
}
#endif
