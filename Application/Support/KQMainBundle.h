#pragma once
// The program's own bundle and its "Localizable" strings. In the program it is the main bundle;
// other executables (the tests) find it by its identifier.

#include <Foundation/Bundle.h>

#include <QString>

#include <memory>

std::shared_ptr<Foundation::Bundle> KQMainBundle();
// The key itself when the table has no text for it.
QString KQLocalizedString(const QString& key);
