#pragma once
// Texts of the effect user interface: the key looked up in its strings table.

#include <QString>

QString effectUILocalized(const char* key);
