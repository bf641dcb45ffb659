/*
 * Looks texts up in a bundle's string table and makes missing ones visible. The shorter overloads
 * only choose a bundle and end in the two-argument forKey.
 */
#include "LocalizedString.h"

const QString kRariRuvuBundleIdentifier = QStringLiteral("org.loopwright.RariRuvu");

std::shared_ptr<Foundation::Bundle> RariRuvuBundle()
{
    return Foundation::Bundle::bundleWithIdentifierOrMain(kRariRuvuBundleIdentifier);
}

QString LocalizedString::forKey(const QString& key, const std::shared_ptr<Foundation::Bundle>& bundle)
{
    // A value no table holds tells a missing entry from an entry equal to its key.
    static const QString kAbsent = QStringLiteral("\u0001absent\u0001");
    // Without a bundle the sentinel itself is the result, so key "Play" shows as "(Missing:
    // Play)", just as with an absent entry.
    const QString found
        = bundle ? bundle->localizedStringForKey(key, kAbsent, QStringLiteral("Localizable")) : kAbsent;
    if (found == kAbsent)
        return QStringLiteral("(Missing: %1)").arg(key);
    return found;
}

QString LocalizedString::forKey(const QString& key)
{
    return forKey(key, Foundation::Bundle::mainBundle());
}

QString LocalizedString::forKeyFromBundleForClass(const QString& key, const QString& bundleIdentifier)
{
    return forKey(key, Foundation::Bundle::bundleWithIdentifierOrMain(bundleIdentifier));
}
