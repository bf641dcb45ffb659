#include <Foundation/FileManager.h>

#include <QDateTime>
#include <QFile>

#include <sys/stat.h>

namespace Foundation
{

const QString NSFileModificationDate = QStringLiteral("NSFileModificationDate");
const QString NSFileSize = QStringLiteral("NSFileSize");
const QString NSFilePosixPermissions = QStringLiteral("NSFilePosixPermissions");
const QString NSFileType = QStringLiteral("NSFileType");
const QString NSFileTypeRegular = QStringLiteral("NSFileTypeRegular");
const QString NSFileTypeDirectory = QStringLiteral("NSFileTypeDirectory");
const QString NSFileTypeSymbolicLink = QStringLiteral("NSFileTypeSymbolicLink");
const QString NSFileTypeUnknown = QStringLiteral("NSFileTypeUnknown");

FileManager& FileManager::defaultManager()
{
    static FileManager manager;
    return manager;
}

std::optional<QVariantMap> FileManager::fileAttributesAtPath(const QString& path, bool traverseLink) const
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {
    };
    if ((traverseLink ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info)) != 0)
        return std::nullopt;

    QString type = NSFileTypeUnknown;
    if (S_ISREG(info.st_mode))
        type = NSFileTypeRegular;
    else if (S_ISDIR(info.st_mode))
        type = NSFileTypeDirectory;
    else if (S_ISLNK(info.st_mode))
        type = NSFileTypeSymbolicLink;
    const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return QVariantMap {
        { NSFileModificationDate, QDateTime::fromMSecsSinceEpoch(modifiedMs) },
        { NSFileSize, qulonglong(info.st_size) },
        { NSFilePosixPermissions, int(info.st_mode & 07777) },
        { NSFileType, type },
    };
}

QStringList FileManager::componentsToDisplayForPath(const QString& path) const
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace Foundation
