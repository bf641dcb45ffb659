/*
 * Reads a property list file of limited size and converts it to Qt values. The three public
 * functions share one reader and differ in the root type they ask for and the conversion they
 * apply. When the reader returns null they return an empty value.
 */
#include <Foundation/PropertyListFileReading.h>

#include <Foundation/Bridge.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/PropertyListReading.h>

#include <QFile>

namespace Foundation
{

namespace
{

CFScoped<CFPropertyListRef> read(const QString& path, qint64 maxBytes, CFTypeID rootType)
{
    // A negative limit must stop here: converted to the unsigned size it would become a huge one.
    if (path.isEmpty() || maxBytes < 0)
        return CFScoped<CFPropertyListRef>(nullptr);
    return CFScoped<CFPropertyListRef>(
        plistio::createFromFile(QFile::encodeName(path).constData(), std::size_t(maxBytes), rootType));
}

} // namespace

QVariant propertyListOfFile(const QString& path, qint64 maxBytes)
{
    const CFScoped<CFPropertyListRef> plist = read(path, maxBytes, 0);
    return plist ? toQVariant(plist.get()) : QVariant();
}

QVariantMap dictionaryOfFile(const QString& path, qint64 maxBytes)
{
    const CFScoped<CFPropertyListRef> plist = read(path, maxBytes, CFDictionaryGetTypeID());
    // The cast relies on the dictionary type having been requested as the root.
    return plist ? toQVariantMap(static_cast<CFDictionaryRef>(plist.get())) : QVariantMap();
}

QVariantList arrayOfFile(const QString& path, qint64 maxBytes)
{
    const CFScoped<CFPropertyListRef> plist = read(path, maxBytes, CFArrayGetTypeID());
    return plist ? toQVariantList(static_cast<CFArrayRef>(plist.get())) : QVariantList();
}

} // namespace Foundation
