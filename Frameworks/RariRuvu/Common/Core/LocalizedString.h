#pragma once
// User-visible texts from a bundle's "Localizable" table; a missing entry shows as
// "(Missing: <key>)" so that it is seen in the interface.

#include <Foundation/Bundle.h>

#include <QString>

// The identifier of this library's bundle (its resources: defaults, string table, images).
extern const QString kRariRuvuBundleIdentifier;

class LocalizedString
{
public:
    static QString forKey(const QString& key, const std::shared_ptr<Foundation::Bundle>& bundle);
    // From the main bundle.
    static QString forKey(const QString& key);
    // From the bundle of a library given by its identifier (the main bundle when it has none).
    static QString forKeyFromBundleForClass(const QString& key, const QString& bundleIdentifier);
};

// The bundle of this library.
std::shared_ptr<Foundation::Bundle> RariRuvuBundle();
