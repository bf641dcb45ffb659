#include "PropertyListFile.h"

#include <FileReplacement.h>
#include <Foundation/Bridge.h>

#include <QFile>

#include <cerrno>

namespace plistfile
{

QVariant read(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
        return {};
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        return {};
    CFScoped<CFDataRef> data(CFDataCreate(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.constData()), CFIndex(bytes.size())));
    CFScoped<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    return plist ? Foundation::toQVariant(plist.get()) : QVariant();
}

int writeBytes(const QString& path, const QByteArray& bytes)
{
    return filereplace::replaceContents(
        QFile::encodeName(path).toStdString(), bytes.constData(), size_t(bytes.size()))
        .error;
}

int write(const QString& path, const QVariant& value, bool asXML)
{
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
