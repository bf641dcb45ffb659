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
    CFHolder<CFStringRef> path(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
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
    CFHolder<CFStringRef> id(createCFString(identifier));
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
    CFHolder<CFStringRef> k(createCFString(key));
    return toQVariant(CFBundleGetValueForInfoDictionaryKey(m_bundle, k.get()));
}

QString Bundle::bundlePath() const
{
    CFHolder<CFURLRef> url(CFBundleCopyBundleURL(m_bundle));
    return pathOf(url.get());
}

QString Bundle::resourcePath() const
{
    CFHolder<CFURLRef> url(CFBundleCopyResourcesDirectoryURL(m_bundle));
    return pathOf(url.get());
}

QString Bundle::pathForResource(const QString& name, const QString& type, const QString& subdirectory) const
{
    CFHolder<CFStringRef> n(createCFString(name));
    CFHolder<CFStringRef> t(type.isEmpty() ? nullptr : createCFString(type));
    CFHolder<CFStringRef> s(subdirectory.isEmpty() ? nullptr : createCFString(subdirectory));
    CFHolder<CFURLRef> url(CFBundleCopyResourceURL(m_bundle, n.get(), t.get(), s.get()));
    return pathOf(url.get());
}

QString Bundle::localizedStringForKey(const QString& key, const QString& value, const QString& table) const
{
    CFHolder<CFStringRef> k(createCFString(key));
    CFHolder<CFStringRef> v(value.isEmpty() ? nullptr : createCFString(value));
    CFHolder<CFStringRef> t(table.isEmpty() ? nullptr : createCFString(table));
    CFHolder<CFStringRef> result(CFBundleCopyLocalizedString(m_bundle, k.get(), v.get(), t.get()));
    return toQString(result.get());
}

} // namespace Foundation
