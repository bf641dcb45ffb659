/*
 * Finds the program's bundle by its identifier and looks up localized strings in it.
 */
#include "KQMainBundle.h"

std::shared_ptr<Foundation::Bundle> KQMainBundle()
{
    return Foundation::Bundle::bundleWithIdentifierOrMain(QStringLiteral("org.loopwright.Loopwright"));
}

QString KQLocalizedString(const QString& key)
{
    return KQMainBundle()->localizedStringForKey(key);
}
