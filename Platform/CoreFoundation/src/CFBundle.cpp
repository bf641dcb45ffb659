/*
 * Finds program folders on disk and answers questions about them: identity, info dictionary,
 * resource paths and localized strings. A bundle fills its info dictionary once, in the
 * constructor, and reads string tables later, when first asked for. Two ways lead to a bundle: the
 * registry, which keeps the main bundle and those found under the share folders for the whole
 * process, and CFBundleCreate, which makes a separate object owned by the caller. The registry has
 * one mutex, and each bundle has another for its tables. Get calls return borrowed references;
 * Copy and Create calls return one the caller must release.
 */
#include "CFStringPrivate.h"
#include <CoreFoundation/CFBundle.h>

#include <CoreFoundation/ProgramName.h>

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFPropertyList.h>

#include "CFRuntime.h"
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/RegularFile.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

const CFStringRef kCFBundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");

namespace
{

CFStringRef makeString(const std::string& s)
{
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
        static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

CFURLRef makeURL(const fs::path& path, bool directory)
{
    const std::string s = path.string();
    return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
        reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()), directory);
}

// A property list read from a file; NULL when it is missing or malformed.
CFPropertyListRef readPropertyList(const fs::path& path)
{
    std::string bytes;
    if (!regularfile::readAll(path.c_str(), bytes))
        return nullptr;
    CFScoped<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
        static_cast<CFIndex>(bytes.size())));
    return CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr);
}

bool safeComponent(const std::string& s)
{
    // Accepts a single file name only. A NUL is refused because system calls stop reading there,
    // so the path opened would differ from the one checked: "a\0b" would open "a".
    if (s.empty() || s == "." || s == "..")
        return false;
    return s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

// A relative path whose every component stays inside its folder.
bool safeRelative(const std::string& s)
{
    if (s.empty() || s.front() == '/')
        return false;
    // A ".." is refused wherever it stands, so "a/../b" fails although it would end up inside the
    // folder; "a/b" and "a/./b" pass.
    for (const auto& part : fs::path(s))
        if (part == ".." || part.string().find('\0') != std::string::npos)
            return false;
    return true;
}

fs::path executablePath()
{
    std::error_code ec;
    // The link /proc/self/exe is kept by Linux and points at the running binary. On error the path
    // is empty, and callers treat that as "unknown".
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

// share/<program> folders to search, nearest first.
std::vector<fs::path> bundleRoots()
{
    std::vector<fs::path> roots;
    const fs::path exe = executablePath();
    if (exe.empty())
        return roots;
    std::error_code ec;
    // Climbs from the executable's folder to the root. For /opt/app/bin/tool it tries
    // share/<program> under /opt/app/bin, /opt/app, /opt and /, in that order, and keeps those
    // that exist.
    for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const fs::path candidate = dir / "share" / program::folderName();
        if (fs::is_directory(candidate, ec))
            roots.push_back(candidate);
        // The parent of "/" is "/" again, so without this test the loop would not end.
        if (dir == dir.root_path())
            break;
    }
    return roots;
}

} // namespace

struct __CFBundle : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFBundle");
        return id;
    }

    __CFBundle(fs::path folder, const std::string& fallbackName)
        : cf::Object(staticTypeID())
        , m_folder(std::move(folder))
    {
        if (!m_folder.empty()) {
            // A missing or malformed Info.plist, or one whose top level is not a dictionary, is no
            // error: the bundle then starts from an empty dictionary.
            CFScoped<CFPropertyListRef> plist(readPropertyList(m_folder / "Info.plist"));
            if (plist && CFGetTypeID(plist.get()) == CFDictionaryGetTypeID())
                m_info.reset(CFDictionaryCreateMutableCopy(
                    kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(plist.get())));
        }
        if (!m_info)
            m_info.reset(CFDictionaryCreateMutable(
                kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        // From here on the name and the identifier are made certain: an absent value, or one that
        // is not a string, is replaced. That is why identifier() can cast without a check.
        CFMutableDictionaryRef info = m_info.get();
        // The default identifier is derived from the folder name even when Info.plist gives
        // another CFBundleName. fallbackName counts only for a bundle without a folder.
        const std::string name = m_folder.empty() ? fallbackName : m_folder.filename().string();
        CFTypeRef n = CFDictionaryGetValue(info, kCFBundleNameKey);
        // The dictionary retains the value through its callbacks, so the temporary CFScoped may
        // drop its own reference at the end of the statement.
        if (!n || CFGetTypeID(n) != CFStringGetTypeID())
            CFDictionarySetValue(info, kCFBundleNameKey, CFScoped<CFStringRef>(makeString(name)).get());
        CFTypeRef id = CFDictionaryGetValue(info, kCFBundleIdentifierKey);
        if (!id || CFGetTypeID(id) != CFStringGetTypeID())
            CFDictionarySetValue(info, kCFBundleIdentifierKey,
                CFScoped<CFStringRef>(makeString(program::identifier(name))).get());
    }

    std::string describe() const override
    {
        return "CFBundle <" + m_folder.string() + "> (" + cf::str::cStringOf(identifier()) + ")";
    }

    CFStringRef identifier() const
    {
        return static_cast<CFStringRef>(CFDictionaryGetValue(m_info.get(), kCFBundleIdentifierKey));
    }

    // Returns a borrowed table, or NULL. Entries are never removed from m_tables, so the pointer
    // stays good as long as the bundle lives.
    CFDictionaryRef table(const std::string& name)
    {
        // Held while the file is read too, so two threads asking for the same table load it once.
        std::lock_guard lock(m_mutex);
        auto it = m_tables.find(name);
        if (it != m_tables.end())
            return it->second.get();
        CFScoped<CFPropertyListRef> plist;
        if (!m_folder.empty() && safeComponent(name + ".strings"))
            plist.reset(readPropertyList(m_folder / (name + ".strings")));
        if (plist && CFGetTypeID(plist.get()) != CFDictionaryGetTypeID())
            plist.reset();
        // The reference moves from plist to the map. A NULL result is stored as well, so a missing
        // or unusable table is looked up on disk only once, and a file added later is not noticed.
        const auto table = static_cast<CFDictionaryRef>(plist.release());
        m_tables.emplace(name, CFScoped<CFDictionaryRef>(table));
        return table;
    }

    fs::path m_folder;
    // Written only in the constructor, which is why readers take no lock; m_mutex guards m_tables
    // alone.
    CFScoped<CFMutableDictionaryRef> m_info;
    std::mutex m_mutex;
    std::map<std::string, CFScoped<CFDictionaryRef>> m_tables;
};

namespace
{

struct BundleRegistry {
    std::mutex mutex;
    CFBundleRef main = nullptr;
    // The main bundle's identifier as a C string, made with it: it never changes.
    std::string mainIdentifier;
    std::map<std::string, CFBundleRef> byIdentifier;
    bool scanned = false;

    // Must be called with mutex held. It runs once per process, so folders that appear afterwards
    // are not found by identifier.
    void scan()
    {
        if (scanned)
            return;
        scanned = true;
        std::error_code ec;
        for (const auto& root : bundleRoots()) {
            // A root that cannot be opened sets ec and yields an end iterator, so it is skipped
            // and the next one is tried.
            for (const auto& entry : fs::directory_iterator(root, ec)) {
                if (!entry.is_directory(ec))
                    continue;
                auto* bundle = new __CFBundle(entry.path(), {});
                bundle->makeImmortal();
                // The nearest root wins when two hold the same identifier.
                if (!byIdentifier.emplace(cf::str::cStringOf(bundle->identifier()), bundle).second)
                    delete bundle;
            }
        }
    }
};

// Never destroyed: bundles are interned for the life of the process, and code running from
// static destructors may still ask for them.
BundleRegistry& registry()
{
    static BundleRegistry* r = new BundleRegistry;
    return *r;
}

} // namespace

CFBundleRef CFBundleGetMainBundle(void)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.main)
        return r.main;
    const std::string exeName = executablePath().filename().string();
    fs::path folder;
    std::error_code ec;
    // The main bundle is the folder named after the executable in the nearest root that has one.
    // Without such a folder the bundle still exists, with an empty path, a name and an identifier,
    // but no resources.
    for (const auto& root : bundleRoots()) {
        if (!exeName.empty() && fs::is_directory(root / exeName, ec)) {
            folder = root / exeName;
            break;
        }
    }
    auto* bundle = new __CFBundle(folder, exeName.empty() ? program::name() : exeName);
    bundle->makeImmortal();
    // Stored before main is published, and both under the lock, so whoever sees main also sees its
    // identifier.
    r.mainIdentifier = cf::str::cStringOf(bundle->identifier());
    r.main = bundle;
    return bundle;
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
{
    if (!bundleID)
        return nullptr;
    // Has to come before the lock below: CFBundleGetMainBundle takes the same mutex, which is not
    // recursive.
    CFBundleRef main = CFBundleGetMainBundle();
    const std::string id = cf::str::cStringOf(bundleID);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Answering here spares the scan and gives the main bundle precedence. The scan may build a
    // second object for the same folder, but this test keeps callers from getting it.
    if (id == r.mainIdentifier)
        return main;
    r.scan();
    auto it = r.byIdentifier.find(id);
    return it == r.byIdentifier.end() ? nullptr : it->second;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
{
    if (!bundleURL)
        return nullptr;
    char path[4096];
    if (!CFURLGetFileSystemRepresentation(bundleURL, true, reinterpret_cast<UInt8*>(path), sizeof path))
        return nullptr;
    std::error_code ec;
    if (!fs::is_directory(path, ec))
        return nullptr;
    // Not entered in the registry and not immortal: two calls with one URL give two objects, and a
    // lookup by identifier finds neither.
    return new __CFBundle(fs::path(path), {});
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
{
    auto* b = cf::as<__CFBundle>(bundle);
    return b ? b->identifier() : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
{
    auto* b = cf::as<__CFBundle>(bundle);
    return b ? b->m_info.get() : nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
{
    auto* b = cf::as<__CFBundle>(bundle);
    return b && key ? CFDictionaryGetValue(b->m_info.get(), key) : nullptr;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
{
    auto* b = cf::as<__CFBundle>(bundle);
    return b && !b->m_folder.empty() ? makeURL(b->m_folder, true) : nullptr;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle)
{
    // Resources lie directly in the bundle folder, so both URLs are the same.
    return CFBundleCopyBundleURL(bundle);
}

CFURLRef CFBundleCopyResourceURL(
    CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType, CFStringRef subDirName)
{
    auto* b = cf::as<__CFBundle>(bundle);
    if (!b || b->m_folder.empty() || !resourceName)
        return nullptr;
    std::string file = cf::str::cStringOf(resourceName);
    const std::string type = cf::str::cStringOf(resourceType);
    // The type may come with or without its dot: "icon" with "png" or ".png" gives "icon.png".
    if (!type.empty())
        file += (type.front() == '.' ? "" : ".") + type;
    // Tested after the type is appended, so neither part can bring in a slash. Subfolders can only
    // come through subDirName.
    if (!safeComponent(file))
        return nullptr;
    fs::path path = b->m_folder;
    const std::string sub = cf::str::cStringOf(subDirName);
    if (!sub.empty()) {
        if (!safeRelative(sub))
            return nullptr;
        path /= sub;
    }
    path /= file;
    std::error_code ec;
    if (!fs::exists(path, ec))
        return nullptr;
    return makeURL(path, fs::is_directory(path, ec));
}

CFStringRef CFBundleCopyLocalizedString(
    CFBundleRef bundle, CFStringRef key, CFStringRef value, CFStringRef tableName)
{
    // Each return path that yields a string retains it, so the caller releases the result whether
    // it came from the table, value or key.
    if (!key)
        return value ? static_cast<CFStringRef>(CFRetain(value)) : nullptr;
    auto* b = cf::asMutable<__CFBundle>(bundle);
    if (b) {
        const std::string table = tableName ? cf::str::cStringOf(tableName) : std::string("Localizable");
        if (CFDictionaryRef strings = b->table(table)) {
            CFTypeRef found = CFDictionaryGetValue(strings, key);
            // An entry that is not a string counts as not found and falls through to the defaults.
            if (found && CFGetTypeID(found) == CFStringGetTypeID())
                return static_cast<CFStringRef>(CFRetain(found));
        }
    }
    // An empty value is passed over in favour of the key, so the caller gets the key's text rather
    // than nothing.
    if (value && CFStringGetLength(value) > 0)
        return static_cast<CFStringRef>(CFRetain(value));
    return static_cast<CFStringRef>(CFRetain(key));
}
