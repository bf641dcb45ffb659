/*
 * Answers questions about paths, folders and volumes, mostly straight from the file system, and
 * starts the Loopwright program. Folder creation goes one path component at a time and never
 * creates an entry directly in a folder where removable volumes are mounted; a missing volume's
 * folders can go under a preference's folder instead. The folder, space and bundle calls report
 * failure as an empty string, 0 or false. An adapter at the end offers four of the calls to the
 * core through loop::ILoopFileUtilities.
 */
#include "LoopFileUtilities.h"

#include "ILoopFileUtilities.h"
#include "StringUtilities.h"
#include "ZodiZerivazeriz.h"

#include <AppKit/DocumentController.h>
#include <CoreFoundation/UniqueName.h>
#include <CoreFoundation/XDGFolders.h>
#include <CoreServices/FileRefs.h>
#include <Foundation/AssertionHandler.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstring>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

const QString kMissingDriveFileLocationKey = QStringLiteral("Missing Drive File Location");

bool existsAt(const QString& path)
{
    struct stat info {
    };
    // lstat does not follow links, so a dangling symbolic link counts as existing and its name as
    // taken.
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isDirectory(const QString& path)
{
    struct stat info {
    };
    // stat follows links, so a link to a folder passes as a folder.
    return stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QString expandTilde(const QString& path)
{
    return QString::fromStdString(xdg::expandTilde(path.toStdString()));
}

// Tilde expanded, "." and ".." and doubled slashes taken out; a relative path stays relative.
QString standardizePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(expandTilde(path));
}

QString userName()
{
    // Any thread: the reentrant lookup.
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    // The name lies in buffer, so it is copied before returning; a failed lookup falls back to
    // USER.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

// Folders whose entries are mount points of removable volumes.
bool isVolumeRoot(const QString& path)
{
    const QString user = userName();
    return path == QStringLiteral("/Volumes") || (!user.isEmpty() && path == QStringLiteral("/media/") + user)
        || (!user.isEmpty() && path == QStringLiteral("/run/media/") + user);
}

// The volume roots and the folders above them: never made here, they belong to the system.
bool isOnVolumeRootPath(const QString& path)
{
    const QString user = userName();
    const QStringList roots
        = { QStringLiteral("/Volumes"), QStringLiteral("/media"), QStringLiteral("/media/") + user,
              QStringLiteral("/run"), QStringLiteral("/run/media"), QStringLiteral("/run/media/") + user };
    return roots.contains(path);
}

// Returns the folder's final path, which after a redirect differs from the one asked for, or an
// empty string on failure. Folders made before a failure stay. The inner call passes mayRedirect
// as false, so the preference's folder cannot itself be redirected.
QString ensureDirectory(const QString& path, bool mayRedirect)
{
    const QString standardized = standardizePath(path);
    if (standardized.isEmpty())
        return {};
    if (isDirectory(standardized))
        return standardized;
    const bool absolute = standardized.startsWith(u'/');
    const QStringList components = standardized.split(u'/', Qt::SkipEmptyParts);
    QString built = absolute ? QStringLiteral("/") : QString();
    QString previous;
    bool redirected = false;
    for (const QString& component : components) {
        previous = built;
        built = built.isEmpty() ? component
                                : (built.endsWith(u'/') ? built + component : built + u'/' + component);
        // Only existence is checked here; a plain file in the way makes the next mkdir or the
        // final isDirectory fail.
        if (existsAt(built))
            continue;
        if (isVolumeRoot(previous)) {
            // A volume that is not mounted: its folders go under the preference's folder, once.
            if (!mayRedirect || redirected)
                return {};
            const QString location = expandTilde(ZodiZerivazeriz::stringForKey(kMissingDriveFileLocationKey));
            if (location.isEmpty() || !location.startsWith(u'/'))
                return {};
            redirected = true;
            // With the preference at /srv/missing and Disk not mounted, /Volumes/Disk/Loops
            // becomes /srv/missing/Disk here, and the next pass adds Loops to it.
            built = QDir::cleanPath(location) + u'/' + component;
            // The result can be ignored: if this fails, the next mkdir or the final check fails
            // too.
            ensureDirectory(built, false);
            continue;
        }
        // A missing root is stepped over, not made, so that a later component can reach the
        // redirect above: for user u without a /media/u, the path /media/u/Disk is redirected at
        // Disk.
        if (isOnVolumeRootPath(built))
            continue;
        if (!QDir().mkdir(built))
            return {};
    }
    return isDirectory(built) ? built : QString();
}

} // namespace

QString LoopFileUtilities::uniqueFileName(const QString& path, const QString& delim)
{
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString name = info.fileName();
    // Only a dot after the first character starts an extension: "Take.tar.gz" splits into
    // "Take.tar" and ".gz", while ".loop" is all base.
    const qsizetype dot = name.lastIndexOf(u'.');
    QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // Each candidate counts on from the one before ("Take-2" after "Take-1"); the folder holds
    // finitely many names, so one is free.
    return uniquename::firstFree(
        [&](long n) -> QString {
            // The path itself is the first candidate and comes back unchanged if nothing has that
            // name.
            if (n == 1)
                return path;
            // base is carried from call to call, so the candidates have to be asked for in order.
            base = StringUtilities::incrementTrailingCount(base, delim);
            return folder + u'/' + base + extension;
        },
        [](const QString& candidate) {
            return existsAt(candidate) ? uniquename::Look::taken : uniquename::Look::free;
        },
        std::numeric_limits<long>::max())
        .value_or(path);
}

QString LoopFileUtilities::ensureDirectoryExists(const QString& path)
{
    return ensureDirectory(path, true);
}

std::uint64_t LoopFileUtilities::calculateFreeDiskSpace(const QString& path)
{
    QString current = path;
    // When statvfs fails, as for a path that does not exist yet, the parent is tried: /a/b/c, then
    // /a/b, /a and /. A relative path ends as an empty string after its first component and gives
    // 0.
    while (!current.isEmpty()) {
        struct statvfs info {
        };
        // f_bavail leaves out the blocks reserved for privileged users, which f_bfree in
        // volumeFreeSpace counts. Both factors are widened first, so the product is computed in 64
        // bits.
        if (statvfs(QFile::encodeName(current).constData(), &info) == 0)
            return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
        if (current == QStringLiteral("/"))
            return 0;
        const qsizetype slash = current.lastIndexOf(u'/');
        current = slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : current.left(slash));
    }
    return 0;
}

QString LoopFileUtilities::standardizedPath(const QString& path)
{
    return standardizePath(path);
}

std::uint64_t LoopFileUtilities::volumeCapacity(const QString& path)
{
    struct statvfs info {
    };
    // Unlike calculateFreeDiskSpace, this does not climb to a parent: a missing path gives 0.
    if (path.isEmpty() || statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.f_blocks) * static_cast<std::uint64_t>(info.f_frsize);
}

std::uint64_t LoopFileUtilities::volumeFreeSpace(const QString& path)
{
    struct statvfs info {
    };
    if (path.isEmpty() || statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.f_bfree) * static_cast<std::uint64_t>(info.f_frsize);
}

bool LoopFileUtilities::setBundleBitForPath(const QString& path)
{
    if (path.isNull()) {
        Foundation::AssertionHandler::currentHandler().handleFailureInMethod(
            __func__, nullptr, __FILE__, __LINE__, QStringLiteral("path must not be nil"));
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(native.constData()), &ref, nullptr) != noErr)
        return false;
    FSCatalogInfo info {};
    if (FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr) != noErr)
        return false;
    // The flags are stored high byte first: bytes 0x01 and 0x00 read as 0x0100.
    const unsigned flags = unsigned(info.finderInfo[8]) << 8 | info.finderInfo[9];
    if (flags & kHasBundle)
        return true;
    const unsigned updated = flags | kHasBundle;
    info.finderInfo[8] = static_cast<UInt8>(updated >> 8);
    info.finderInfo[9] = static_cast<UInt8>(updated & 0xFF);
    // The Finder info read above is written back whole, so its other bytes keep their values.
    return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info) == noErr;
}

bool LoopFileUtilities::oneOrMoreFilesExists(const QStringList& paths)
{
    // Links are followed here, unlike in existsAt, so a dangling link does not count. An empty
    // list gives false.
    for (const QString& path : paths)
        if (QFileInfo::exists(path))
            return true;
    return false;
}

bool LoopFileUtilities::oneOrMoreFilesOpen(const QStringList& paths)
{
    const auto& controller = AppKit::DocumentController::sharedDocumentController();
    for (const QString& path : paths)
        if (controller.documentForFileName(path))
            return true;
    return false;
}

// Prefers the program beside the running one to one on the search path. True says only that the
// process was started.
bool LoopFileUtilities::openLoopwrightWithPaths(const QStringList& paths)
{
    const QString name = QStringLiteral("Loopwright");
    QString program;
    // applicationDirPath needs an application object; without one, only the search path is left.
    if (QCoreApplication::instance()) {
        const QFileInfo beside(QCoreApplication::applicationDirPath() + u'/' + name);
        if (beside.isFile() && beside.isExecutable())
            program = beside.filePath();
    }
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return false;
    // Each path is its own argument: no shell ever sees them.
    return QProcess::startDetached(program, paths);
}

namespace
{
// Forwards to the static functions above, so both interfaces share one implementation; strings
// cross as UTF-8 in both directions.
class LoopFileUtilitiesForCore : public loop::ILoopFileUtilities
{
    static QString text(const std::string& path) { return QString::fromStdString(path); }

public:
    std::string uniqueFileName(const std::string& path, const std::string& delim) override
    {
        return LoopFileUtilities::uniqueFileName(text(path), text(delim)).toStdString();
    }
    std::string ensureDirectoryExists(const std::string& path) override
    {
        return LoopFileUtilities::ensureDirectoryExists(text(path)).toStdString();
    }
    std::uint64_t calculateFreeDiskSpace(const std::string& path) override
    {
        return LoopFileUtilities::calculateFreeDiskSpace(text(path));
    }
    bool setBundleBitForPath(const std::string& path) override
    {
        return LoopFileUtilities::setBundleBitForPath(text(path));
    }
};
} // namespace

void InstallLoopFileUtilities()
{
    loop::ILoopFileUtilities::install(std::make_shared<LoopFileUtilitiesForCore>());
}
