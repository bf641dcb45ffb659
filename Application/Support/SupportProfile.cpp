/*
 * Packs the program's settings and data files into a compressed tar archive. createSupportProfile
 * writes the paths to a temporary property list, and createProfileFromOptions reads them back,
 * drops unusable ones and has tar write into a replacement file. That file is committed only after
 * tar has exited with 0. An empty path as the result means that no archive was made.
 */
#include "SupportProfile.h"

#include "KQMainBundle.h"

#include <AudioFileUtilities.h>
#include <CString.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/XDGFolders.h>

#include <Foundation/Bridge.h>
#include <Foundation/PropertyListFileReading.h>

#include <CoreFoundation/CoreFoundation.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// Written by writeOptions and read by copyFilesOfOptions, so both must use the same key.
const QString kCopyFilesKey = QStringLiteral("PSPCopyFiles");

QString fromLocal(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Runs argv with its standard output on outputFd; answers the exit status, -1 when it did not run.
int runWithOutput(const std::vector<std::string>& arguments, int outputFd)
{
    // The pointers borrow the strings' storage, so arguments must stay unchanged until the child
    // is started. The list must end in a null pointer.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirection happens in the child only; this process keeps its own standard output.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    pid_t child = 0;
    // posix_spawnp searches PATH for the program and returns its error number directly instead of
    // setting errno.
    const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait with EINTR, which is no failure, so the wait is repeated;
    // the child would otherwise stay unreaped.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child ended by a signal has no exit status and also counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool writeOptions(const QString& path, const QStringList& paths)
{
    QVariantList list;
    for (const QString& path : paths)
        list << path;
    CFScoped<CFDictionaryRef> options(Foundation::createCFDictionary({ { kCopyFilesKey, list } }));
    if (!options)
        return false;
    CFScoped<CFDataRef> data(CFPropertyListCreateData(
        kCFAllocatorDefault, options.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!data)
        return false;
    return filereplace::replaceContents(QFile::encodeName(path).toStdString(), CFDataGetBytePtr(data.get()),
        std::size_t(CFDataGetLength(data.get())))
        .saved();
}

} // namespace

namespace SupportProfile
{

void createProfiling()
{
    // Returns at once; the archive is made from the event loop 100 ms later, so the menu action
    // has finished by then.
    QTimer::singleShot(100, [] { createSupportProfile(); });
}

QStringList profilePaths()
{
    const QString config = fromLocal(xdg::configHome()) + QStringLiteral("/loopwright/");
    const QString data = fromLocal(xdg::dataHome()) + QStringLiteral("/loopwright/");
    return { config + KQMainBundle()->bundleIdentifier() + QStringLiteral(".plist"),
        data + QStringLiteral("EffectsCache.plist"), data + QStringLiteral("Layouts"),
        config + QStringLiteral("org.loopwright.audio-devices.plist") };
}

QStringList copyFilesOfOptions(const QString& optionsPath)
{
    QStringList paths;
    const QVariantMap options = Foundation::dictionaryOfFile(optionsPath, kMaxOptionsBytes);
    // Entries that are not strings are skipped, and a missing key gives an empty list.
    for (const QVariant& path : options.value(kCopyFilesKey).toList())
        if (path.typeId() == QMetaType::QString)
            paths << path.toString();
    return paths;
}

QString createProfileFromOptions(const QString& optionsPath, const QString& folder)
{
    // Only an empty options path selects the built-in list; an options file that names no paths
    // does not fall back to it.
    const QStringList listed = optionsPath.isEmpty() ? profilePaths() : copyFilesOfOptions(optionsPath);
    // Relative to "/", after "--": a name that begins with "-" is never an option.
    std::vector<std::string> arguments { "tar", "-czf", "-", "-C", "/", "--" };
    for (const QString& path : listed) {
        const QFileInfo info(path);
        // tar reports failure for a name it cannot find, which would discard the whole archive, so
        // missing files are left out first. isSymLink() keeps a dangling link, for which exists()
        // is false.
        if (!info.isAbsolute() || !(info.exists() || info.isSymLink()))
            continue;
        std::string relative = QFile::encodeName(QDir::cleanPath(path)).toStdString();
        // "/home/me//a.plist" is cleaned to "/home/me/a.plist" and becomes "home/me/a.plist",
        // matching the "-C /" above. For "/" nothing is left, so it is skipped.
        relative.erase(0, relative.find_first_not_of('/'));
        if (!relative.empty())
            arguments.push_back(relative);
    }

    const QString target
        = folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) : folder;
    if (!QDir().mkpath(target))
        return {};
    const QString name
        = KQMainBundle()->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    // Gives, for example, "Loopwright Profile 2024-03-05 14-07-09.tar.gz"; the seconds keep
    // archives made one after another apart.
    const QString archive = target + QLatin1Char('/') + (name.isEmpty() ? QStringLiteral("Loopwright") : name)
        + QStringLiteral(" Profile ")
        + QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH-mm-ss"))
        + QStringLiteral(".tar.gz");
    filereplace::Replacement replacement(QFile::encodeName(archive).toStdString());
    if (replacement.error() != 0) {
        qWarning("support profile: cannot write %s: %s", qPrintable(archive), strerror(replacement.error()));
        return {};
    }
    // The "-" after "-czf" sends the archive to standard output, which is the replacement's
    // descriptor. On a nonzero status the function returns without committing.
    const int status = runWithOutput(arguments, replacement.fd());
    if (status != 0) {
        qWarning("support profile: tar failed (status %d)", status);
        return {};
    }
    const auto outcome = replacement.commit();
    if (!outcome.saved()) {
        qWarning("support profile: cannot write %s: %s", qPrintable(archive), strerror(outcome.error));
        return {};
    }
    qInfo("support profile written to %s", qPrintable(archive));
    return archive;
}

QString createSupportProfile()
{
    QString optionsPath;
    try {
        const CURLRef url = loop::temporaryFileURL(
            rurize::CStringRef(new rurize::CString("qzprofile", kCFStringEncodingUTF8)),
            rurize::CStringRef(new rurize::CString("plist", kCFStringEncodingUTF8)));
        optionsPath = QString::fromUtf8(url->getPath(0)->getUTF8String());
    } catch (const std::exception& e) {
        // Not fatal: with no options path, createProfileFromOptions uses profilePaths() directly,
        // the same list the file would have held.
        qWarning("support profile: no temporary options file: %s", e.what());
    }
    // Clearing the path after a failed write takes that same fallback, so a partly written list is
    // not read.
    if (!optionsPath.isEmpty() && !writeOptions(optionsPath, profilePaths()))
        optionsPath.clear();
    const QString archive = createProfileFromOptions(optionsPath);
    if (!optionsPath.isEmpty())
        QFile::remove(optionsPath);
    return archive;
}

} // namespace SupportProfile
