#include "CFStringPrivate.h"
#include <CoreFoundation/CFPreferences.h>

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>
#include <XDGFolders.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    return fs::path(xdg::configHome()) / "loopwright";
}

struct Domain {
    CFMutableDictionaryRef values = nullptr;
    bool dirty = false;
};

struct Store {
    std::mutex mutex;
    std::map<std::string, Domain> domains;
};

// Never destroyed: preferences may still be read or written from static destructors.
Store& store()
{
    static Store* s = new Store;
    return *s;
}

// The domain's file name, or "" when the identifier could escape the folder.
std::string domainName(CFStringRef applicationID)
{
    if (!applicationID)
        return {};
    std::string id;
    if (CFEqual(applicationID, kCFPreferencesCurrentApplication))
        id = cf::str::cStringOf(CFBundleGetIdentifier(CFBundleGetMainBundle()));
    else
        id = cf::str::cStringOf(applicationID);
    if (id.empty() || id.front() == '.' || id.find('/') != std::string::npos)
        return {};
    return id;
}

CFMutableDictionaryRef newDictionary()
{
    return CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

CFMutableDictionaryRef readDomainFile(const std::string& name)
{
    const fs::path path = preferencesFolder() / (name + ".plist");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return newDictionary();
    std::vector<UInt8> bytes;
    UInt8 buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(
        kCFAllocatorDefault, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        CFMutableDictionaryRef values
            = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(plist));
        CFRelease(plist);
        return values;
    }
    if (plist)
        CFRelease(plist);
    std::fprintf(stderr, "loopwright: preferences file %s is unreadable; using the defaults\n", path.c_str());
    return newDictionary();
}

// Caller holds the store's mutex.
Domain* domainFor(CFStringRef applicationID, std::string* nameOut = nullptr)
{
    const std::string name = domainName(applicationID);
    if (name.empty())
        return nullptr;
    auto& d = store().domains[name];
    if (!d.values)
        d.values = readDomainFile(name);
    if (nameOut)
        *nameOut = name;
    return &d;
}

bool writeAll(int fd, const UInt8* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool writeDomainFile(const std::string& name, CFDictionaryRef values)
{
    CFDataRef data
        = CFPropertyListCreateData(kCFAllocatorDefault, values, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (!data)
        return false;
    const fs::path folder = preferencesFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path target = folder / (name + ".plist");
    std::string temp = (folder / ("." + name + ".plist.XXXXXX")).string();
    bool ok = false;
    int fd = ::mkstemp(temp.data());
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ok = writeAll(fd, CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)))
            && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok)
            ::unlink(temp.c_str());
    }
    if (!ok)
        std::fprintf(stderr, "loopwright: cannot write preferences file %s: %s\n", target.c_str(),
            std::strerror(errno));
    CFRelease(data);
    return ok;
}

// The value's boolean meaning; false in *valid for values that have none.
bool booleanOf(CFTypeRef v, bool* valid)
{
    *valid = true;
    if (CFGetTypeID(v) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
        return d != 0;
    }
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        std::string s = cf::str::cStringOf(static_cast<CFStringRef>(v));
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s == "yes" || s == "true")
            return true;
        if (s == "no" || s == "false")
            return false;
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(s.c_str(), &end, 10);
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
    CFTypeRef v = CFDictionaryGetValue(d->values, key);
    return v ? CFRetain(v) : nullptr;
}

Boolean CFPreferencesGetAppBooleanValue(
    CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat)
{
    CFPropertyListRef v = CFPreferencesCopyAppValue(key, applicationID);
    bool valid = false;
    bool result = v ? booleanOf(v, &valid) : false;
    if (v)
        CFRelease(v);
    if (keyExistsAndHasValidFormat)
        *keyExistsAndHasValidFormat = valid;
    return result;
}

CFIndex CFPreferencesGetAppIntegerValue(
    CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat)
{
    CFPropertyListRef v = CFPreferencesCopyAppValue(key, applicationID);
    bool valid = false;
    CFIndex result = 0;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
        if (CFNumberIsFloatType(static_cast<CFNumberRef>(v))) {
            if (std::isfinite(d) && std::fabs(d) < 9.2e18) {
                result = static_cast<CFIndex>(d);
                valid = true;
            }
        } else {
            valid = CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberCFIndexType, &result);
        }
    } else if (v && CFGetTypeID(v) == CFStringGetTypeID()) {
        const std::string s = cf::str::cStringOf(static_cast<CFStringRef>(v));
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(s.c_str(), &end, 10);
        if (!s.empty() && end && *end == '\0' && errno == 0) {
            result = static_cast<CFIndex>(n);
            valid = true;
        }
    }
    if (v)
        CFRelease(v);
    if (keyExistsAndHasValidFormat)
        *keyExistsAndHasValidFormat = valid;
    return valid ? result : 0;
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    if (!key)
        return;
    CFPropertyListRef copy = nullptr;
    if (value) {
        if (!CFPropertyListIsValid(value, kCFPropertyListXMLFormat_v1_0))
            return;
        // A deep copy through the serialised form, so later changes by the caller do not leak in.
        CFDataRef data = CFPropertyListCreateData(
            kCFAllocatorDefault, value, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
        if (!data)
            return;
        copy = CFPropertyListCreateWithData(
            kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr);
        CFRelease(data);
        if (!copy)
            return;
    }
    std::lock_guard lock(store().mutex);
    if (Domain* d = domainFor(applicationID)) {
        if (copy)
            CFDictionarySetValue(d->values, key, copy);
        else
            CFDictionaryRemoveValue(d->values, key);
        d->dirty = true;
    }
    if (copy)
        CFRelease(copy);
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID)
{
    std::lock_guard lock(store().mutex);
    std::string name;
    Domain* d = domainFor(applicationID, &name);
    if (!d)
        return false;
    if (d->dirty) {
        if (!writeDomainFile(name, d->values))
            return false;
        d->dirty = false;
        return true;
    }
    CFRelease(d->values);
    d->values = readDomainFile(name);
    return true;
}

CFStringRef _CFPreferencesCopyAppFilePath(CFStringRef applicationID)
{
    const std::string name = domainName(applicationID);
    if (name.empty())
        return nullptr;
    const std::string path = (preferencesFolder() / (name + ".plist")).string();
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
        static_cast<CFIndex>(path.size()), kCFStringEncodingUTF8, false);
}
