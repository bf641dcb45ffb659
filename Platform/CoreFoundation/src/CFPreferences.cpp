/*
 * Keeps per-application settings in memory as dictionaries, each backed by a property list file in
 * the user's configuration folder. A domain is read from its file on first use, changed in memory
 * by CFPreferencesSetAppValue and written back by CFPreferencesAppSynchronize. One mutex guards
 * the store of domains, and a change count lets callers notice that values may have changed. A
 * file that cannot be read or parsed counts as empty and is moved aside before it would be
 * overwritten.
 */
#include "CFStringPrivate.h"
#include <CoreFoundation/CFPreferences.h>

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/PreferencesFileLimit.h>
#include <CoreFoundation/ProgramName.h>
#include <CoreFoundation/RegularFile.h>
#include <CoreFoundation/XDGFolders.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");

namespace
{

fs::path preferencesFolder()
{
    return fs::path(xdg::configHome()) / program::folderName();
}

// A domain's values, and the file they came from when it could not be read: that file is moved
// aside before the first write replaces it.
struct Domain {
    // Null until the file has been read for the first time; domainFor uses that to decide whether
    // to load it.
    CFScoped<CFMutableDictionaryRef> values;
    // Set by a change in memory and cleared once the file has been written.
    bool dirty = false;
    bool unreadable = false;
    // Device and inode recorded here let moveUnreadableFileAside recognise the same file later.
    struct stat unreadableFile {
    };
};

struct Store {
    // Guards the map, its domains and the cached pointer below.
    std::mutex mutex;
    // A map keeps its elements in place when others are inserted, so pointers to a Domain,
    // including the cached one, stay valid.
    std::map<std::string, Domain, std::less<>> domains;
    // The current application's domain, found once: the main bundle and its identifier never change.
    Domain* current = nullptr;
};

// Raised, with the store's mutex held, after each change of a domain's values.
std::atomic<UInt64> g_changeCount { 0 };

// Never destroyed: preferences may still be read or written from static destructors.
Store& store()
{
    static Store* s = new Store;
    return *s;
}

// The identifier itself, or "" when it could escape the folder.
std::string validDomainName(std::string id)
{
    // "com.example.App" passes, while "..", ".hidden" and "a/b" are refused.
    if (id.empty() || id.front() == '.' || id.find('/') != std::string::npos)
        return {};
    return id;
}

const std::string& currentApplicationName()
{
    static const std::string name
        = validDomainName(cf::str::cStringOf(CFBundleGetIdentifier(CFBundleGetMainBundle())));
    return name;
}

bool isCurrentApplication(CFStringRef applicationID)
{
    // The address test settles the usual case; CFEqual catches an equal string the caller built
    // separately.
    return applicationID == kCFPreferencesCurrentApplication
        || CFEqual(applicationID, kCFPreferencesCurrentApplication);
}

// The domain's file name, or "" when the identifier could escape the folder.
std::string domainName(CFStringRef applicationID)
{
    if (!applicationID)
        return {};
    if (isCurrentApplication(applicationID))
        return currentApplicationName();
    return validDomainName(cf::str::cStringOf(applicationID));
}

fs::path domainFile(const std::string& name)
{
    // The suffix is appended as text because identifiers contain dots: replacing the extension
    // would turn "com.example.App" into "com.example.plist".
    fs::path file = preferencesFolder() / name;
    file += ".plist";
    return file;
}

CFMutableDictionaryRef newDictionary()
{
    return CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Caller holds the store's mutex.
void readDomainFile(const std::string& name, Domain& domain)
{
    // Raises the count when the function returns, by whichever path, and so after the new values
    // are in place.
    struct CountChange {
        ~CountChange() { g_changeCount.fetch_add(1, std::memory_order_release); }
    } countChange;
    domain.unreadable = false;
    // Starting with an empty dictionary means the early returns below still leave usable values.
    domain.values.reset(newDictionary());
    const fs::path path = domainFile(name);
    std::string bytes;
    if (!regularfile::readAll(path.c_str(), bytes, kCFPreferencesMaxFileBytes)) {
        // A file that does not exist yet is the normal first run, so it is neither reported nor
        // marked.
        if (errno == ENOENT)
            return;
        // There, but not ours to read (or too large): kept like a file that does not parse.
        domain.unreadable = ::stat(path.c_str(), &domain.unreadableFile) == 0;
        std::fprintf(stderr, "%s: preferences file %s is unreadable; using the defaults\n",
            program::folderName().c_str(), path.c_str());
        return;
    }
    CFScoped<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
        static_cast<CFIndex>(bytes.size())));
    CFScoped<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListMutableContainers, nullptr, nullptr));
    // A property list whose root is not a dictionary is handled like one that does not parse.
    if (plist && CFGetTypeID(plist.get()) == CFDictionaryGetTypeID()) {
        domain.values.reset(
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(plist.get())));
        return;
    }
    // If the file is gone by now there is nothing to preserve, and the domain stays unmarked.
    domain.unreadable = ::stat(path.c_str(), &domain.unreadableFile) == 0;
    std::fprintf(stderr, "%s: preferences file %s is unreadable; using the defaults\n",
        program::folderName().c_str(), path.c_str());
}

// Caller holds the store's mutex.
Domain* domainFor(CFStringRef applicationID, std::string* nameOut = nullptr)
{
    if (!applicationID)
        return nullptr;
    Store& s = store();
    const bool current = isCurrentApplication(applicationID);
    // The shortcut avoids looking up the name, so it cannot serve a caller that asks for it.
    if (current && s.current && !nameOut)
        return s.current;
    const std::string name
        = current ? currentApplicationName() : validDomainName(cf::str::cStringOf(applicationID));
    if (name.empty())
        return nullptr;
    // Creates an empty domain on first use; its missing dictionary then triggers the read.
    auto& d = s.domains[name];
    if (!d.values)
        readDomainFile(name, d);
    if (current)
        s.current = &d;
    if (nameOut)
        *nameOut = name;
    return &d;
}

// "<name>.unreadable-<local date and time>.plist", with a count when that name is taken.
fs::path asideName(const std::string& name, int attempt)
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y%m%d-%H%M%S", &local);
    std::string aside = name;
    aside.append(".unreadable-").append(date);
    // The first attempt carries no count and the second, attempt 1, adds "-2".
    if (attempt > 0)
        aside.append("-").append(std::to_string(attempt + 1));
    aside.append(".plist");
    return preferencesFolder() / aside;
}

// Moves the unreadable file aside, so that the write does not destroy settings someone may still
// recover. A file that has been replaced since it was read is not that file: it is left alone.
bool moveUnreadableFileAside(const std::string& name, const Domain& domain)
{
    const fs::path path = domainFile(name);
    struct stat now {
    };
    // True here means that the write may go ahead: the file has vanished or is a different one.
    if (::stat(path.c_str(), &now) != 0 || now.st_dev != domain.unreadableFile.st_dev
        || now.st_ino != domain.unreadableFile.st_ino)
        return true;
    // Another name is tried only when the last one was taken; other errors end the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path aside = asideName(name, attempt);
        // RENAME_NOREPLACE makes the call fail with EEXIST instead of overwriting a file set aside
        // earlier.
        int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        // link also fails with EEXIST when the name is taken, so this route does not overwrite
        // either. The old name is removed only after the new one exists.
        if (moved != 0 && errno == EINVAL) // a file system without the flag
            moved = ::link(path.c_str(), aside.c_str()) == 0 ? ::unlink(path.c_str()) : -1;
        if (moved == 0) {
            std::fprintf(stderr, "%s: the unreadable preferences file %s was moved aside to %s\n",
                program::folderName().c_str(), path.c_str(), aside.c_str());
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    std::fprintf(stderr, "%s: cannot move the unreadable preferences file %s aside: %s\n",
        program::folderName().c_str(), path.c_str(), std::strerror(errno));
    return false;
}

bool writeDomainFile(const std::string& name, Domain& domain)
{
    // Serialised before the disk is touched, so a failure here leaves the existing file as it was.
    CFScoped<CFDataRef> data(CFPropertyListCreateData(
        kCFAllocatorDefault, domain.values.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!data)
        return false;
    std::error_code ec;
    // This overload reports through ec instead of throwing. The code is not examined; the outcome
    // of the write below decides.
    fs::create_directories(preferencesFolder(), ec);
    // Writing stops if the old file could not be moved, since replacing it would destroy it.
    if (domain.unreadable && !moveUnreadableFileAside(name, domain))
        return false;
    // Cleared before the write, because the old file is already out of the way and a retry need
    // not move it again.
    domain.unreadable = false;
    const fs::path target = domainFile(name);
    // Mode 0600 lets only the owner read and write.
    const filereplace::Outcome saved = filereplace::replaceContents(target.string(),
        CFDataGetBytePtr(data.get()), static_cast<size_t>(CFDataGetLength(data.get())), 0600);
    if (!saved.saved()) {
        std::fprintf(stderr, "%s: cannot write preferences file %s: %s\n", program::folderName().c_str(),
            target.c_str(), std::strerror(saved.error));
        return false;
    }
    // The contents were saved, so this is just a message and the function still succeeds. If
    // several things were lost, the first match is named.
    if (saved.notKept != 0)
        std::fprintf(stderr, "%s: preferences file %s was saved, but it could not keep its %s\n",
            program::folderName().c_str(), target.c_str(),
            saved.notKept & filereplace::kNotKeptOtherLinks  ? "other hard links"
                : saved.notKept & filereplace::kNotKeptOwner ? "owner"
                                                             : "permissions or extended attributes");
    return true;
}

// The value's boolean meaning; false in *valid for values that have none.
bool booleanOf(CFTypeRef v, bool* valid)
{
    *valid = true;
    if (CFGetTypeID(v) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        // Read as a double so that fractions count: 0.5 is true.
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
        return d != 0;
    }
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        std::string s = cf::str::cStringOf(static_cast<CFStringRef>(v));
        // Lower-casing makes "YES" and "True" match the words below.
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s == "yes" || s == "true")
            return true;
        if (s == "no" || s == "false")
            return false;
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so it has to be reset
        // first.
        errno = 0;
        const long long n = std::strtoll(s.c_str(), &end, 10);
        // The whole text must be a number within range: "12" is true and "0" false, but "12abc"
        // stops at the "a" and has no boolean meaning.
        if (!s.empty() && end && *end == '\0' && errno == 0)
            return n != 0;
    }
    *valid = false;
    return false;
}

} // namespace

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID)
{
    if (!key)
        return nullptr;
    std::lock_guard lock(store().mutex);
    Domain* d = domainFor(applicationID);
    if (!d)
        return nullptr;
    CFTypeRef v = CFDictionaryGetValue(d->values.get(), key);
    // The reference is taken while the mutex is held, so a change from another thread cannot free
    // the value before the caller owns it.
    return v ? CFRetain(v) : nullptr;
}

Boolean CFPreferencesGetAppBooleanValue(
    CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat)
{
    CFScoped<CFPropertyListRef> v(CFPreferencesCopyAppValue(key, applicationID));
    bool valid = false;
    // A missing key and an unusable value both give false; the flag tells them apart from a stored
    // false.
    bool result = v ? booleanOf(v.get(), &valid) : false;
    if (keyExistsAndHasValidFormat)
        *keyExistsAndHasValidFormat = valid;
    return result;
}

CFIndex CFPreferencesGetAppIntegerValue(
    CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat)
{
    CFScoped<CFPropertyListRef> held(CFPreferencesCopyAppValue(key, applicationID));
    CFPropertyListRef v = held.get();
    bool valid = false;
    CFIndex result = 0;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
        if (CFNumberIsFloatType(static_cast<CFNumberRef>(v))) {
            // The bound lies just below 2^63, so the cast is defined. NaN and infinity are
            // refused, and a fraction is cut off: 3.7 gives 3.
            if (std::isfinite(d) && std::fabs(d) < 9.2e18) {
                result = static_cast<CFIndex>(d);
                valid = true;
            }
        } else {
            // Integers are read directly, because going through the double would round large ones.
            valid = CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberCFIndexType, &result);
        }
    } else if (v && CFGetTypeID(v) == CFStringGetTypeID()) {
        const std::string s = cf::str::cStringOf(static_cast<CFStringRef>(v));
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(s.c_str(), &end, 10);
        // Text must be a complete decimal number. Words such as "yes" have no integer meaning,
        // although booleanOf accepts them.
        if (!s.empty() && end && *end == '\0' && errno == 0) {
            result = static_cast<CFIndex>(n);
            valid = true;
        }
    }
    if (keyExistsAndHasValidFormat)
        *keyExistsAndHasValidFormat = valid;
    return valid ? result : 0;
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    if (!key)
        return;
    // Stays empty for a null value, which below means that the key is removed.
    CFScoped<CFPropertyListRef> copy;
    if (value) {
        // A value that a property list cannot hold is ignored, and the stored one remains.
        if (!CFPropertyListIsValid(value, kCFPropertyListXMLFormat_v1_0))
            return;
        // A deep copy through the serialised form, so later changes by the caller do not leak in.
        CFScoped<CFDataRef> data(CFPropertyListCreateData(
            kCFAllocatorDefault, value, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        if (!data)
            return;
        copy.reset(CFPropertyListCreateWithData(
            kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
        if (!copy)
            return;
    }
    // Taken after the copying above, so other threads do not wait for the serialisation.
    std::lock_guard lock(store().mutex);
    if (Domain* d = domainFor(applicationID)) {
        if (copy)
            CFDictionarySetValue(d->values.get(), key, copy.get());
        else
            CFDictionaryRemoveValue(d->values.get(), key);
        // Set without comparing old and new values, so storing an equal value also leads to a
        // write.
        d->dirty = true;
        g_changeCount.fetch_add(1, std::memory_order_release);
    }
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID)
{
    std::lock_guard lock(store().mutex);
    std::string name;
    // Asking for the name also makes domainFor skip its cached shortcut.
    Domain* d = domainFor(applicationID, &name);
    if (!d)
        return false;
    // Pending changes are written and not re-read, since reading would discard them. If writing
    // fails the domain stays dirty, and the next call tries again.
    if (d->dirty) {
        if (!writeDomainFile(name, *d))
            return false;
        d->dirty = false;
        return true;
    }
    // With nothing pending, the file is read again to pick up changes made to it elsewhere.
    readDomainFile(name, *d);
    return true;
}

UInt64 _CFPreferencesGetChangeCount(void)
{
    // Takes no lock. A caller can compare the result with an earlier one; the count also rises
    // when a file is re-read, even if its contents are the same.
    return g_changeCount.load(std::memory_order_acquire);
}

CFStringRef _CFPreferencesCopyAppFilePath(CFStringRef applicationID)
{
    // Works from the name alone, without loading the domain, so the file need not exist.
    const std::string name = domainName(applicationID);
    if (name.empty())
        return nullptr;
    const std::string path = domainFile(name).string();
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
        static_cast<CFIndex>(path.size()), kCFStringEncodingUTF8, false);
}
