#pragma once
// Application preferences: one XML property-list file per application identifier,
// $XDG_CONFIG_HOME/loopwright/<applicationID>.plist (~/.config when XDG_CONFIG_HOME is unset).
// Values are read from the file at first use and kept in memory; changes reach the file at
// CFPreferencesAppSynchronize, written to a temporary file and renamed over the old one. A file
// that does not parse is left alone (a warning goes to stderr) until a value is set. Safe to
// call from any thread.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stands for the main bundle's identifier.
extern const CFStringRef kCFPreferencesCurrentApplication;

// Owned by the caller; NULL when the key has no value or the identifier is not usable as a
// file name.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
// Booleans, numbers (non-zero) and the strings "YES"/"true"/"NO"/"false"/integers; anything else
// answers false with *keyExistsAndHasValidFormat false.
Boolean CFPreferencesGetAppBooleanValue(
    CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat);
// Numbers (truncated) and strings holding an integer.
CFIndex CFPreferencesGetAppIntegerValue(
    CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat);
// NULL removes the key. The value is copied when it is a valid property list; other values are
// ignored.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
// Writes pending changes, or, with none, reads the file again. False when the write failed.
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

// Our own addition: the POSIX path of the application's preferences file (which need not
// exist); NULL when the identifier is not usable as a file name. Owned by the caller.
CFStringRef _CFPreferencesCopyAppFilePath(CFStringRef applicationID);
// Our own addition: a count that grows whenever a stored value of any application may change (a
// value set or removed, a file read). While it stays equal, values read earlier are current.
UInt64 _CFPreferencesGetChangeCount(void);

#ifdef __cplusplus
}
#endif
