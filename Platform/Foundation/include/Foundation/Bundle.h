#pragma once
// A bundle of resources (see CoreFoundation/CFBundle.h for where bundles live). Bundles last
// for the life of the process; the objects handed out are shared. Safe to call from any thread.

#include <Foundation/Object.h>

#include <CoreFoundation/CFBundle.h>

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace Foundation
{

class Bundle : public Object
{
public:
    static std::shared_ptr<Bundle> mainBundle();
    // Null when no bundle has the identifier.
    static std::shared_ptr<Bundle> bundleWithIdentifier(const QString& identifier);
    // The bundle of a library, by identifier, or the main bundle when the library has none (a
    // class of the application itself).
    static std::shared_ptr<Bundle> bundleWithIdentifierOrMain(const QString& identifier);

    // The bundle of a class, by its name: the bundle of the library identifier registered for
    // it, as bundleWithIdentifierOrMain finds it (the main bundle for a class without one).
    // The lookup is replaceable: setBundleForClassLookup answers the lookup it replaces, for
    // the caller to keep and call. Main thread only.
    using BundleForClassLookup = std::shared_ptr<Bundle> (*)(const QString& className);
    static std::shared_ptr<Bundle> bundleForClass(const QString& className);
    static BundleForClassLookup setBundleForClassLookup(BundleForClassLookup lookup);
    static void registerClassBundleIdentifier(const QString& className, const QString& identifier);

    explicit Bundle(CFBundleRef bundle);
    ~Bundle() override;

    QString bundleIdentifier() const;
    QVariantMap infoDictionary() const;
    QVariant objectForInfoDictionaryKey(const QString& key) const;
    // Empty for a bundle without a folder.
    QString bundlePath() const;
    QString resourcePath() const;
    // Empty when the resource does not exist. The type "nib" names a form: its ".ui" file.
    // Overridable, so that an object standing for a bundle can answer path lookups itself.
    virtual QString pathForResource(
        const QString& name, const QString& type, const QString& subdirectory = {}) const;
    // The table's string for key ("Localizable" when table is empty); value, else the key, when
    // missing.
    QString localizedStringForKey(
        const QString& key, const QString& value = {}, const QString& table = {}) const;

    CFBundleRef cfBundle() const { return m_bundle; }

private:
    CFBundleRef m_bundle;
    // The strings found in each table, remembered on first use (a table never changes once read).
    struct StringCache;
    std::unique_ptr<StringCache> m_strings;
};

} // namespace Foundation
