/*
 * Reads and changes files through POSIX calls, and uses Qt for the names meant for showing. Paths
 * go through fileSystemBytesOfPath first, so that a name that is not valid UTF-8 still reaches its
 * file. Attributes travel as a map keyed by the NSFile constants: fileAttributesAtPath fills it
 * and setAttributes applies the entries it knows. Failure is told by the return value, not by
 * throwing.
 */
#include <Foundation/FileManager.h>

#include <Foundation/FilePathText.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Foundation
{

const QString NSFileModificationDate = QStringLiteral("NSFileModificationDate");
const QString NSFileSize = QStringLiteral("NSFileSize");
const QString NSFilePosixPermissions = QStringLiteral("NSFilePosixPermissions");
const QString NSFileType = QStringLiteral("NSFileType");
const QString NSFileOwnerAccountID = QStringLiteral("NSFileOwnerAccountID");
const QString NSFileGroupOwnerAccountID = QStringLiteral("NSFileGroupOwnerAccountID");
const QString NSFileOwnerAccountName = QStringLiteral("NSFileOwnerAccountName");
const QString NSFileGroupOwnerAccountName = QStringLiteral("NSFileGroupOwnerAccountName");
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
    const QByteArray native = fileSystemBytesOfPath(path);
    struct stat info {
    };
    // Without traverseLink the link itself is described, which is the only way
    // NSFileTypeSymbolicLink can come out. A dangling link fails with stat but not with lstat.
    if ((traverseLink ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info)) != 0)
        return std::nullopt;

    QString type = NSFileTypeUnknown;
    if (S_ISREG(info.st_mode))
        type = NSFileTypeRegular;
    else if (S_ISDIR(info.st_mode))
        type = NSFileTypeDirectory;
    else if (S_ISLNK(info.st_mode))
        type = NSFileTypeSymbolicLink;
    // Whole milliseconds; the rest is dropped. 1 s and 234567890 ns give 1234.
    const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    QVariantMap attributes {
        { NSFileModificationDate, QDateTime::fromMSecsSinceEpoch(modifiedMs) },
        { NSFileSize, qulonglong(info.st_size) },
        { NSFilePosixPermissions, int(info.st_mode & 07777) },
        { NSFileType, type },
        { NSFileOwnerAccountID, qulonglong(info.st_uid) },
        { NSFileGroupOwnerAccountID, qulonglong(info.st_gid) },
    };
    // The reentrant lookups: any thread may ask.
    std::vector<char> buffer(16384);
    passwd pw {};
    passwd* owner = nullptr;
    // The call returns 0 with a null owner when no account has the ID; the name is then left out
    // and the numeric ID stands alone. The name points into buffer, so it is copied before the
    // group lookup reuses that space.
    if (::getpwuid_r(info.st_uid, &pw, buffer.data(), buffer.size(), &owner) == 0 && owner)
        attributes.insert(NSFileOwnerAccountName, QString::fromLocal8Bit(owner->pw_name));
    group gr {};
    group* grp = nullptr;
    if (::getgrgid_r(info.st_gid, &gr, buffer.data(), buffer.size(), &grp) == 0 && grp)
        attributes.insert(NSFileGroupOwnerAccountName, QString::fromLocal8Bit(grp->gr_name));
    return attributes;
}

bool FileManager::fileExistsAtPath(const QString& path, bool* isDirectory) const
{
    struct stat info {
    };
    // Follows links, so a dangling one counts as missing.
    const bool there = !path.isEmpty() && ::stat(fileSystemBytesOfPath(path).constData(), &info) == 0;
    if (isDirectory)
        *isDirectory = there && S_ISDIR(info.st_mode);
    return there;
}

// Asked with the process's effective rights, which its own opens have, not its real ones.
bool FileManager::isWritableFileAtPath(const QString& path) const
{
    // A file that does not exist yet is not writable by this test.
    return !path.isEmpty()
        && ::faccessat(AT_FDCWD, fileSystemBytesOfPath(path).constData(), W_OK, AT_EACCESS) == 0;
}

bool FileManager::isReadableFileAtPath(const QString& path) const
{
    return !path.isEmpty()
        && ::faccessat(AT_FDCWD, fileSystemBytesOfPath(path).constData(), R_OK, AT_EACCESS) == 0;
}

QString FileManager::displayNameAtPath(const QString& path) const
{
    // Cleaning drops a trailing slash: "/a/b/" would otherwise have an empty file name instead of
    // "b". The root has no file name and is returned as it is.
    const QString clean = QDir::cleanPath(path);
    if (clean == QStringLiteral("/"))
        return clean;
    return displayedPath(QFileInfo(clean).fileName());
}

QString FileManager::rootVolumeName() const
{
    const QStorageInfo root(QStringLiteral("/"));
    return root.isValid() ? root.name() : QString();
}

bool FileManager::createDirectoryAtPath(const QString& path, bool withIntermediateDirectories) const
{
    if (path.isEmpty())
        return false;
    const QByteArray native = fileSystemBytesOfPath(path);
    // For "/a/b/c" this makes "/a" and "/a/b". The search starts at 1 to step over the leading
    // slash.
    if (withIntermediateDirectories) {
        // By bytes, not QDir::mkpath: a folder whose name is not UTF-8 must not get a twin.
        for (qsizetype slash = native.indexOf('/', 1); slash > 0; slash = native.indexOf('/', slash + 1))
            ::mkdir(native.left(slash).constData(), 0777);
    }
    ::mkdir(native.constData(), 0777);
    // The mkdir results are ignored, since a folder may already be there; this check decides. A
    // plain file of that name gives false.
    bool folder = false;
    return fileExistsAtPath(path, &folder) && folder;
}

// Applies permissions, then owner, then date, and stops at the first refusal; what was applied
// before it stays.
bool FileManager::setAttributes(const QVariantMap& attributes, const QString& path, QString* errorText) const
{
    const QByteArray native = fileSystemBytesOfPath(path);
    // Reads errno, so it must run straight after the call that failed.
    const auto refused = [&](const char* what) {
        if (errorText)
            *errorText = QStringLiteral("%1: %2").arg(
                QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    if (attributes.contains(NSFilePosixPermissions)
        && ::chmod(native.constData(), mode_t(attributes.value(NSFilePosixPermissions).toInt() & 07777)) != 0)
        return refused("permissions");
    const bool owner = attributes.contains(NSFileOwnerAccountID);
    const bool group = attributes.contains(NSFileGroupOwnerAccountID);
    if (owner || group) {
        // An ID of -1 tells chown to leave that half unchanged.
        const uid_t uid = owner ? uid_t(attributes.value(NSFileOwnerAccountID).toULongLong()) : uid_t(-1);
        const gid_t gid
            = group ? gid_t(attributes.value(NSFileGroupOwnerAccountID).toULongLong()) : gid_t(-1);
        if (::chown(native.constData(), uid, gid) != 0)
            return refused("owner");
    }
    if (attributes.contains(NSFileModificationDate)) {
        const qint64 ms = attributes.value(NSFileModificationDate).toDateTime().toMSecsSinceEpoch();
        timespec times[2];
        times[0].tv_sec = 0;
        // Leaves the access time as it is.
        times[0].tv_nsec = UTIME_OMIT;
        // Rounds down, because the nanoseconds may not be negative. For -1500 ms the seconds are
        // -1 - 1 = -2 and the nanoseconds 500000000, which together are -1.5 s.
        times[1].tv_sec = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
        times[1].tv_nsec = long(((ms % 1000) + 1000) % 1000) * 1000000;
        if (::utimensat(AT_FDCWD, native.constData(), times, 0) != 0)
            return refused("modification date");
    }
    return true;
}

QStringList FileManager::componentsToDisplayForPath(const QString& path) const
{
    return displayedPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace Foundation
