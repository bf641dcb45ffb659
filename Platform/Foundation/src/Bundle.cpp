#include <Foundation/Bundle.h>

#include <Foundation/Bridge.h>

#include <map>
#include <mutex>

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

} // namespace

std::shared_ptr<Bundle> Bundle::mainBundle()
{
    return wrap(CFBundleGetMainBundle());
}

std::shared_ptr<Bundle> Bundle::bundleWithIdentifier(const QString& identifier)
{
    CFScoped<CFStringRef> id(createCFString(identifier));
    return wrap(CFBundleGetBundleWithIdentifier(id.get()));
}

std::shared_ptr<Bundle> Bundle::bundleWithIdentifierOrMain(const QString& identifier)
{
    auto b = bundleWithIdentifier(identifier);
    return b ? b : mainBundle();
}

Bundle::Bundle(CFBundleRef bundle)
    : m_bundle(bundle)
{
}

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

QString Bundle::pathForResource(const QString& name, const QString& type, const QString& subdirectory) const
{
    CFScoped<CFStringRef> n(createCFString(name));
    CFScoped<CFStringRef> t(type.isEmpty() ? nullptr : createCFString(type));
    CFScoped<CFStringRef> s(subdirectory.isEmpty() ? nullptr : createCFString(subdirectory));
    CFScoped<CFURLRef> url(CFBundleCopyResourceURL(m_bundle, n.get(), t.get(), s.get()));
    return pathOf(url.get());
}

QString Bundle::localizedStringForKey(const QString& key, const QString& value, const QString& table) const
{
    CFScoped<CFStringRef> k(createCFString(key));
    CFScoped<CFStringRef> v(value.isEmpty() ? nullptr : createCFString(value));
    CFScoped<CFStringRef> t(table.isEmpty() ? nullptr : createCFString(table));
    CFScoped<CFStringRef> result(CFBundleCopyLocalizedString(m_bundle, k.get(), v.get(), t.get()));
    return toQString(result.get());
}

} // namespace Foundation
