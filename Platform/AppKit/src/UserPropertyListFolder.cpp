/*
 * Stores each user list as its own XML property list file in a folder. Loading goes from namesIn
 * through pathForName and readBounded to propertyListFromData; saving goes from
 * xmlPropertyListData to replaceFile, which takes empty bytes to mean that the list could not be
 * converted. No state is kept between calls. Failures come back as an empty or false result, with
 * the reason put in the optional error string where a function takes one.
 */
#include "UserPropertyListFolder.h"

#include <Foundation/Bridge.h>

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/RegularFile.h>

#include <CoreFoundation/CFPropertyList.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace AppKit::userlists
{

void fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
}

bool isValidName(const QString& name, qsizetype maxLength)
{
    // The name becomes a file name in the folder: nothing that names another folder, hides the
    // file or cannot be written.
    return !name.isEmpty() && name.size() <= maxLength && !name.startsWith(QLatin1Char('.'))
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString pathForName(const QString& folder, const QString& name, qsizetype maxLength)
{
    // An empty path is the sign of a refused name, so callers test for it before using the file.
    // The limit counts the name's UTF-16 units without the ".plist" ending.
    if (!isValidName(name, maxLength))
        return {};
    return folder + QLatin1Char('/') + name + QStringLiteral(".plist");
}

QStringList namesIn(const QString& folder, qsizetype maxLength)
{
    QStringList names;
    const QFileInfoList files
        = QDir(folder).entryInfoList({ QStringLiteral("*.plist") }, QDir::Files, QDir::Name);
    // completeBaseName cuts at the last dot alone, so "a.b.plist" gives "a.b", and pathForName
    // turns that back into the same file name. Files whose names pathForName would refuse are left
    // out.
    for (const QFileInfo& file : files)
        if (const QString name = file.completeBaseName(); isValidName(name, maxLength))
            names << name;
    return names;
}

QByteArray readBounded(const QString& path, qsizetype maxBytes, QString* error)
{
    // Only a regular file: a named pipe in its place would block the read for ever.
    std::string data;
    if (maxBytes < 0
        || !regularfile::readAll(QFile::encodeName(path).constData(), data, std::size_t(maxBytes))) {
        // Copied before the message is built, because the string calls may change errno. EFBIG
        // stands for a file above maxBytes.
        const int code = errno;
        fail(error,
            code == EFBIG ? QStringLiteral("file too large: ") + path
                          : QString::fromLocal8Bit(std::strerror(code)) + QStringLiteral(": ") + path);
        return {};
    }
    return QByteArray::fromStdString(data);
}

QVariant propertyListFromData(const QByteArray& data)
{
    CFScoped<CFDataRef> bytes(Foundation::createCFData(data));
    // The created objects are owned here and released on return, so the conversion to QVariant
    // happens while plist still holds them. The parser's own reason is not asked for.
    CFScoped<CFPropertyListRef> plist(
        CFPropertyListCreateWithData(nullptr, bytes.get(), kCFPropertyListImmutable, nullptr, nullptr));
    return plist ? Foundation::toQVariant(plist.get()) : QVariant();
}

QByteArray xmlPropertyListData(const QVariant& root)
{
    CFScoped<CFTypeRef> plist(Foundation::createCFValue(root));
    CFScoped<CFDataRef> data(
        CFPropertyListCreateData(nullptr, plist.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    return data ? Foundation::toQByteArray(data.get()) : QByteArray();
}

bool renameFile(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    // Never over another file: a name that is taken stays with its own list.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int why = errno;
    // Other errors, such as EEXIST for a taken name, skip the fallback and are reported as they
    // are.
    if (why == EINVAL || why == ENOSYS) {
        // A file system without the no-replace rename: a new link fails just as a taken name would.
        if (::link(source.constData(), target.constData()) == 0) {
            if (::unlink(source.constData()) == 0)
                return true;
            // The old name could not be removed, so the new link is taken away again and the file
            // keeps its first name. errno is saved first, since this second unlink can overwrite
            // it.
            why = errno;
            ::unlink(target.constData());
        } else {
            why = errno;
        }
    }
    fail(error,
        QStringLiteral("cannot rename %1 to %2: %3")
            .arg(from, to, QString::fromLocal8Bit(std::strerror(why))));
    return false;
}

bool replaceFile(const QString& folder, const QString& path, const QByteArray& data, QString* error)
{
    if (!QDir().mkpath(folder)) {
        fail(error, QStringLiteral("cannot make the folder ") + folder);
        return false;
    }
    // Stopping here keeps a failed conversion from replacing a good file with an empty one.
    if (data.isEmpty()) {
        fail(error, QStringLiteral("the list cannot be written as a property list"));
        return false;
    }
    const filereplace::Outcome outcome = filereplace::replaceContents(
        QFile::encodeName(path).toStdString(), data.constData(), std::size_t(data.size()));
    if (!outcome.saved()) {
        fail(error, QString::fromLocal8Bit(std::strerror(outcome.error)) + QStringLiteral(": ") + path);
        return false;
    }
    return true;
}

} // namespace AppKit::userlists
