/*
 * Converts values to property-list bytes and hands them to a helper that replaces the file's
 * contents; reading goes straight to the size-limited Foundation reader.
 */
#include "PropertyListFile.h"

#include <CoreFoundation/FileReplacement.h>
#include <Foundation/Bridge.h>
#include <Foundation/PropertyListFileReading.h>

#include <QFile>

#include <cerrno>

namespace plistfile
{

QVariant read(const QString& path, qint64 maxBytes)
{
    return Foundation::propertyListOfFile(path, maxBytes);
}

int writeBytes(const QString& path, const QByteArray& bytes)
{
    return filereplace::replaceContents(
        QFile::encodeName(path).toStdString(), bytes.constData(), size_t(bytes.size()))
        .error;
}

int write(const QString& path, const QVariant& value, bool asXML)
{
    // A value that cannot be converted or serialised gives EINVAL before the file is touched, so
    // an existing file keeps its contents.
    CFScoped<CFTypeRef> plist(Foundation::createCFValue(value));
    if (!plist)
        return EINVAL;
    CFScoped<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, plist.get(),
        asXML ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    if (!data)
        return EINVAL;
    return writeBytes(path, Foundation::toQByteArray(data.get()));
}

} // namespace plistfile
