#pragma once
// Bundles: a folder of resources with an optional "Info.plist". Bundles live in
// share/loopwright/<Name>/, found from the executable's location: beside the build tree (the
// nearest share/loopwright in the executable's folder or above it) or installed
// (<prefix>/bin/../share/loopwright). The main bundle is the one named after the executable;
// libraries find theirs by identifier. The bundle folders are looked up once, at the first
// lookup by identifier; bundles are never released.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __CFBundle* CFBundleRef;

extern const CFStringRef kCFBundleInfoDictionaryVersionKey;
extern const CFStringRef kCFBundleExecutableKey;
extern const CFStringRef kCFBundleIdentifierKey;
extern const CFStringRef kCFBundleVersionKey;
extern const CFStringRef kCFBundleNameKey;

// Always a bundle: without a folder of its own it has no resources, the executable's name as
// CFBundleName and "org.loopwright.<name>" as identifier.
CFBundleRef CFBundleGetMainBundle(void);
// The bundle whose identifier (from its Info.plist, else "org.loopwright.<folder name>") matches;
// NULL when there is none.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
// A bundle for the folder at bundleURL (a file URL); NULL when it is not a folder. The result is
// owned by the caller.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// Info.plist plus CFBundleName and CFBundleIdentifier filled in when it lacks them.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);

// NULL for a bundle without a folder.
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
// The file resourceName.resourceType (resourceType may be NULL or empty when the name carries
// its extension) in the resources folder or its subDirName; NULL when it does not exist or the
// name would leave the folder.
CFURLRef CFBundleCopyResourceURL(
    CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType, CFStringRef subDirName);

// The bundle's code: the shared object named by CFBundleExecutable in its folder. Loading opens
// it with every symbol bound at once; a loaded executable stays for the process, whichever
// bundle object loaded it.
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
// False when the bundle names no executable or it does not load (the reason goes to stderr).
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
// Loads the executable first when needed; NULL when the function is not there.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);

// The string for key in the table tableName ("Localizable" when NULL), an XML property list
// named <tableName>.strings in the resources folder. Missing: value, or the key when value is
// NULL or empty.
CFStringRef CFBundleCopyLocalizedString(
    CFBundleRef bundle, CFStringRef key, CFStringRef value, CFStringRef tableName);

#define CFCopyLocalizedString(key, comment)                                                                  \
    CFBundleCopyLocalizedString(CFBundleGetMainBundle(), (key), (key), NULL)
#define CFCopyLocalizedStringFromTable(key, tbl, comment)                                                    \
    CFBundleCopyLocalizedString(CFBundleGetMainBundle(), (key), (key), (tbl))
#define CFCopyLocalizedStringFromTableInBundle(key, tbl, bundle, comment)                                    \
    CFBundleCopyLocalizedString((bundle), (key), (key), (tbl))

#ifdef __cplusplus
}
#endif
