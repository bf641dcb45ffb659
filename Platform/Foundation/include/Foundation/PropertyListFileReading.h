#pragma once
// Property-list files as Qt values, through the one reader of property-list files
// (PropertyListReading.h): a regular file no larger than maxBytes whose root is the kind asked for.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace Foundation
{

// Invalid when the file is refused.
QVariant propertyListOfFile(const QString& path, qint64 maxBytes);
// Empty when the file is refused or its root is not a dictionary (an array).
QVariantMap dictionaryOfFile(const QString& path, qint64 maxBytes);
QVariantList arrayOfFile(const QString& path, qint64 maxBytes);

} // namespace Foundation
