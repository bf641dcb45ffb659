#pragma once
// URLs read by RFC 1808: scheme, net location (user, password, host, port), path, parameter
// string (after the first ";" of the path), query and fragment. The URL's string is kept as
// given; nothing is normalised. Relative URLs are not resolved against a base. The net location
// ends at the first "/", "?" or ";" after "//", so "tcp://1.2.3.4:5000;a=1" has port 5000 and
// the parameter string "a=1".
//
// File-system paths: POSIX style is the path itself; HFS style is volume-relative with ":"
// between components, and the one volume, named "Root", is the folder "/". A relative path
// is taken against the current working directory when the URL is made.
//
// Paths and components agree: a path whose text holds an escaped "/" (%2F) or NUL (%00) has no
// file-system path, since decoding would split or cut a component ("file:///tmp/..%2Fx" has the
// last component "../x" and no path). Only a local file URL ("file" with no host, or the host
// "localhost") gives the bytes to open a file. Path bytes that are not UTF-8 (a name in another
// encoding) stay escaped in the URL and come back exactly as the file-system representation.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFURL* CFURLRef;
typedef const struct __CFArray* CFArrayRef;

typedef CFIndex CFURLPathStyle;
enum { kCFURLPOSIXPathStyle = 0, kCFURLHFSPathStyle = 1 };

CFTypeID CFURLGetTypeID(void);

// NULL when the string holds a character that may not stand in a URL (RFC 2396: blanks,
// controls, non-ASCII, <>"{}|\^`, a "%" not followed by two hex digits, a second "#").
// A non-NULL baseURL is not supported and answers NULL.
CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef URLString, CFURLRef baseURL);
// A "file://" URL; characters that may not stand in a path (and ";", "?", "%") are escaped.
// isDirectory adds a trailing "/"; without it a trailing "/" is dropped (except for "/").
CFURLRef CFURLCreateWithFileSystemPath(
    CFAllocatorRef allocator, CFStringRef filePath, CFURLPathStyle pathStyle, Boolean isDirectory);
// The same from the bytes of a POSIX path (any bytes but NUL, in any encoding).
CFURLRef CFURLCreateFromFileSystemRepresentation(
    CFAllocatorRef allocator, const UInt8* buffer, CFIndex bufLen, Boolean isDirectory);
// The POSIX path with escapes decoded, NUL-terminated: the bytes to open the file with. False
// when the URL is no local file URL, has no path, its path holds an escaped "/" or NUL, or it
// does not fit in maxBufLen bytes.
Boolean CFURLGetFileSystemRepresentation(
    CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen);
// URLs are always absolute here: the same URL, retained.
CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL);

// The URL's string (borrowed).
CFStringRef CFURLGetString(CFURLRef anURL);
// False for URLs whose text after "scheme:" does not begin with "/" (mailto:x): they have no
// parts but the scheme.
Boolean CFURLCanBeDecomposed(CFURLRef anURL);

// Parts; NULL when absent. Host, user name and password have their escapes decoded; CopyPath
// keeps them. The last three take the characters whose escapes stay in place: NULL decodes
// nothing, "" everything.
CFStringRef CFURLCopyScheme(CFURLRef anURL);
CFStringRef CFURLCopyNetLocation(CFURLRef anURL);
CFStringRef CFURLCopyHostName(CFURLRef anURL);
CFStringRef CFURLCopyUserName(CFURLRef anURL);
CFStringRef CFURLCopyPassword(CFURLRef anURL);
SInt32 CFURLGetPortNumber(CFURLRef anURL); // -1 when none is written
CFStringRef CFURLCopyPath(CFURLRef anURL);
CFStringRef CFURLCopyParameterString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCopyFragment(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
// The path with escapes decoded, without a trailing "/" (except for the root), as text of any
// URL (for display and for composing URLs; a file is opened through the file-system
// representation). NULL when the path is empty, does not decode as UTF-8 or holds an escaped
// "/" or NUL.
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
// Escapes decoded, for display: bytes that are not UTF-8 show as U+FFFD.
CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
// Without the "."; NULL when the last component has none.
CFStringRef CFURLCopyPathExtension(CFURLRef url);
Boolean CFURLHasDirectoryPath(CFURLRef anURL);

// Derived URLs keep the parameter string, query and fragment.
CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef allocator, CFURLRef url);
CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef allocator, CFURLRef url);
CFURLRef CFURLCreateCopyAppendingPathComponent(
    CFAllocatorRef allocator, CFURLRef url, CFStringRef pathComponent, Boolean isDirectory);
CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef allocator, CFURLRef url, CFStringRef extension);

// Escapes every character that may not stand in a URL (RFC 2396; "%" too) and the
// legalURLCharactersToBeEscaped, except the charactersToLeaveUnescaped, as %XX of its bytes in
// the encoding. NULL when a character has no form in the encoding.
CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef allocator, CFStringRef originalString,
    CFStringRef charactersToLeaveUnescaped, CFStringRef legalURLCharactersToBeEscaped,
    CFStringEncoding encoding);
// charactersToLeaveEscaped: NULL decodes nothing, "" everything. NULL when the decoded bytes are
// not valid in the encoding (UTF-8 for the first form).
CFStringRef CFURLCreateStringByReplacingPercentEscapes(
    CFAllocatorRef allocator, CFStringRef originalString, CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(CFAllocatorRef allocator,
    CFStringRef origString, CFStringRef charactersToLeaveEscaped, CFStringEncoding encoding);

enum { kCFURLUnknownError = -10, kCFURLUnknownSchemeError = -11, kCFURLResourceNotFoundError = -12 };
// Reads the whole file a local file URL names into *resourceData. Properties are not supported:
// *properties is set to NULL. False with *errorCode set on failure.
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url, CFDataRef* resourceData,
    CFDictionaryRef* properties, CFArrayRef desiredProperties, SInt32* errorCode);

#ifdef __cplusplus
}
#endif
