#include <Foundation/Bundle.h>

#include <Foundation/Bridge.h>

#include <QFile>
#include <QHash>

#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <unistd.h>

namespace Foundation
{

namespace
{

QString pathOf(CFURLRef url)
{
    if (!url)
        return {};
    CFScoped<CFStringRef> path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    return toQString(path.get());
}

std::shared_ptr<Bundle> wrap(CFBundleRef bundle)
{
    if (!bundle)
        return nullptr;
    static std::mutex mutex;
    static std::map<CFBundleRef, std::shared_ptr<Bundle>> wrappers;
    std::lock_guard lock(mutex);
    auto& w = wrappers[bundle];
    if (!w)
        w = std::make_shared<Bundle>(bundle);
    return w;
}

// Identifiers are constants, so a few entries serve; past this many, made-up identifiers are
// looked up without being remembered.
constexpr std::size_t kMaxIdentifiers = 256;
// Per bundle, for the same reason.
constexpr std::size_t kMaxStrings = 4096;

// Each identifier asked for, its CF string made once, and its bundle once found. A miss is not
// remembered: the next lookup asks again, so a bundle that appears later is still found.
struct IdentifierTable {
    struct Entry {
        CFScoped<CFStringRef> cf;
        std::shared_ptr<Bundle> bundle;
    };
    std::mutex mutex;
    // Node-based: an entry's CF string stays put and can be used outside the lock.
    std::unordered_map<QString, Entry> entries;
};

// Never destroyed: bundles may be asked for from static destructors.
IdentifierTable& identifierTable()
{
    static auto* table = new IdentifierTable;
    return *table;
}

} // namespace

// What a bundle remembers of its lookups.
struct Bundle::StringCache {
    std::mutex mutex;
    // Per table name, per key: the table's string, or nullopt when the table lacks the key.
    QHash<QString, QHash<QString, std::optional<QString>>> tables;
    std::size_t count = 0;

    // Resource paths found, per name, so that a repeated lookup costs one check that the file is
    // still there rather than CF strings, a URL and two file-system calls. Misses are not
    // remembered: a resource that appears later is found.
    struct FoundPath {
        QString type;
        QString subdirectory;
        QString path;
        QByteArray localPath;
    };
    std::mutex pathMutex;
    QHash<QString, std::vector<FoundPath>> paths;
    std::size_t pathCount = 0;
};

std::shared_ptr<Bundle> Bundle::mainBundle()
{
    // The main bundle is made once and never changes.
    static const std::shared_ptr<Bundle> main = wrap(CFBundleGetMainBundle());
    return main;
}

std::shared_ptr<Bundle> Bundle::bundleWithIdentifier(const QString& identifier)
{
    auto& table = identifierTable();
    CFStringRef id = nullptr;
    CFScoped<CFStringRef> spare;
    {
        std::lock_guard lock(table.mutex);
        if (auto it = table.entries.find(identifier); it != table.entries.end()) {
            if (it->second.bundle)
                return it->second.bundle;
            id = it->second.cf.get();
        } else if (table.entries.size() < kMaxIdentifiers) {
            // A copy: the caller's text may sit in a buffer that changes later.
            const QString text(identifier.constData(), identifier.size());
            auto& entry = table.entries[text];
            entry.cf.reset(createCFString(text));
            id = entry.cf.get();
        }
    }
    if (!id) {
        spare.reset(createCFString(identifier));
        id = spare.get();
    }
    auto bundle = wrap(CFBundleGetBundleWithIdentifier(id));
    if (bundle && !spare) {
        std::lock_guard lock(table.mutex);
        table.entries[identifier].bundle = bundle;
    }
    return bundle;
}

std::shared_ptr<Bundle> Bundle::bundleWithIdentifierOrMain(const QString& identifier)
{
    auto b = bundleWithIdentifier(identifier);
    return b ? b : mainBundle();
}

namespace
{
std::map<QString, QString>& classBundleIdentifiers()
{
    static auto* identifiers = new std::map<QString, QString>;
    return *identifiers;
}

std::shared_ptr<Bundle> libraryBundleForClass(const QString& className)
{
    const auto& identifiers = classBundleIdentifiers();
    const auto it = identifiers.find(className);
    return it == identifiers.end() ? Bundle::mainBundle() : Bundle::bundleWithIdentifierOrMain(it->second);
}

Bundle::BundleForClassLookup gBundleForClassLookup = &libraryBundleForClass;
} // namespace

std::shared_ptr<Bundle> Bundle::bundleForClass(const QString& className)
{
    return gBundleForClassLookup(className);
}

Bundle::BundleForClassLookup Bundle::setBundleForClassLookup(BundleForClassLookup lookup)
{
    const BundleForClassLookup previous = gBundleForClassLookup;
    gBundleForClassLookup = lookup ? lookup : &libraryBundleForClass;
    return previous;
}

void Bundle::registerClassBundleIdentifier(const QString& className, const QString& identifier)
{
    classBundleIdentifiers()[className] = identifier;
}

Bundle::Bundle(CFBundleRef bundle)
    : m_bundle(bundle)
    , m_strings(std::make_unique<StringCache>())
{
}

Bundle::~Bundle() = default;

QString Bundle::bundleIdentifier() const
{
    return toQString(CFBundleGetIdentifier(m_bundle));
}

QVariantMap Bundle::infoDictionary() const
{
    return toQVariantMap(CFBundleGetInfoDictionary(m_bundle));
}

QVariant Bundle::objectForInfoDictionaryKey(const QString& key) const
{
    CFScoped<CFStringRef> k(createCFString(key));
    return toQVariant(CFBundleGetValueForInfoDictionaryKey(m_bundle, k.get()));
}

QString Bundle::bundlePath() const
{
    CFScoped<CFURLRef> url(CFBundleCopyBundleURL(m_bundle));
    return pathOf(url.get());
}

QString Bundle::resourcePath() const
{
    CFScoped<CFURLRef> url(CFBundleCopyResourcesDirectoryURL(m_bundle));
    return pathOf(url.get());
}

namespace
{
QString uncachedPathForResource(
    CFBundleRef bundle, const QString& name, const QString& type, const QString& subdirectory)
{
    // Forms are the interface files here.
    const QString fileType = type == QLatin1String("nib") ? QStringLiteral("ui") : type;
    CFScoped<CFStringRef> n(createCFString(name));
    CFScoped<CFStringRef> t(fileType.isEmpty() ? nullptr : createCFString(fileType));
    CFScoped<CFStringRef> s(subdirectory.isEmpty() ? nullptr : createCFString(subdirectory));
    CFScoped<CFURLRef> url(CFBundleCopyResourceURL(bundle, n.get(), t.get(), s.get()));
    return pathOf(url.get());
}
} // namespace

QString Bundle::pathForResource(const QString& name, const QString& type, const QString& subdirectory) const
{
    if (!m_bundle)
        return {};
    {
        std::lock_guard lock(m_strings->pathMutex);
        if (const auto found = m_strings->paths.constFind(name); found != m_strings->paths.constEnd())
            for (const auto& entry : *found)
                if (entry.type == type && entry.subdirectory == subdirectory) {
                    if (::access(entry.localPath.constData(), F_OK) == 0)
                        return entry.path;
                    break;
                }
    }
    const QString path = uncachedPathForResource(m_bundle, name, type, subdirectory);
    if (path.isEmpty())
        return path;
    std::lock_guard lock(m_strings->pathMutex);
    auto& entries = m_strings->paths[name];
    for (auto& entry : entries)
        if (entry.type == type && entry.subdirectory == subdirectory) {
            entry.path = path;
            entry.localPath = QFile::encodeName(path);
            return path;
        }
    if (m_strings->pathCount < kMaxStrings) {
        entries.push_back({ type, subdirectory, path, QFile::encodeName(path) });
        ++m_strings->pathCount;
    }
    return path;
}

QString Bundle::localizedStringForKey(const QString& key, const QString& value, const QString& table) const
{
    // The strings of a table are read at its first use and never change afterwards, so what a
    // table holds for a key (or that it lacks it) can be remembered; the fallback is the caller's.
    std::optional<QString> found;
    bool known = false;
    {
        std::lock_guard lock(m_strings->mutex);
        const auto t = m_strings->tables.constFind(table);
        if (t != m_strings->tables.constEnd()) {
            const auto k = t->constFind(key);
            if (k != t->constEnd()) {
                found = *k;
                known = true;
            }
        }
    }
    if (!known) {
        CFScoped<CFStringRef> k(createCFString(key));
        CFScoped<CFStringRef> t(table.isEmpty() ? nullptr : createCFString(table));
        // Without a fallback value, a missing key answers the key object itself.
        CFScoped<CFStringRef> result(CFBundleCopyLocalizedString(m_bundle, k.get(), nullptr, t.get()));
        if (!k)
            return value.isEmpty() ? QString() : value;
        if (result && result.get() != k.get())
            found = toQString(result.get());
        std::lock_guard lock(m_strings->mutex);
        if (m_strings->count < kMaxStrings) {
            // Copies: the caller's texts may sit in buffers that change later.
            m_strings->tables[QString(table.constData(), table.size())].insert(
                QString(key.constData(), key.size()), found);
            ++m_strings->count;
        }
    }
    if (found)
        return *found;
    return value.isEmpty() ? key : value;
}

} // namespace Foundation
