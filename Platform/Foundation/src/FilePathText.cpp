/*
 * Converts between paths held as QString, the bytes the file system uses, and file URLs, so that
 * names that are not valid UTF-8 survive the trip. The pathbytes functions do the coding, and the
 * small helpers adapt Qt types to them. displayedPath gives the form to show; pathOfShownPath goes
 * back from it by searching the folders on disk.
 */
#include <Foundation/FilePathText.h>

#include <CoreFoundation/PathBytes.h>
#include <CoreFoundation/TextUtilities.h>

#include <dirent.h>

namespace Foundation
{
namespace
{

// The view borrows the string's storage, so the string must outlive it.
std::u16string_view utf16Of(const QString& s)
{
    return { reinterpret_cast<const char16_t*>(s.constData()), std::size_t(s.size()) };
}

QString qStringOf(const std::u16string& s)
{
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

std::string_view viewOf(QByteArrayView bytes)
{
    return { bytes.data(), std::size_t(bytes.size()) };
}

} // namespace

QString pathOfFileSystemBytes(QByteArrayView bytes)
{
    return qStringOf(pathbytes::textOfBytes(viewOf(bytes)));
}

QByteArray fileSystemBytesOfPath(const QString& path)
{
    return QByteArray::fromStdString(pathbytes::bytesOfText(utf16Of(path)));
}

QString pathOfShownPath(const QString& shown)
{
    // Only a part holding U+FFFD may differ from the real name, so other paths need no search.
    if (!shown.contains(QChar(0xFFFD)))
        return shown;
    QByteArray path;
    const QStringList parts = shown.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            path += '/';
        const QString& part = parts[i];
        QByteArray matched = fileSystemBytesOfPath(part);
        if (part.contains(QChar(0xFFFD))) {
            int matches = 0;
            QByteArray found;
            // path holds the real bytes of the parts resolved so far, so a folder below an
            // undisplayable one can still be opened.
            if (DIR* folder = ::opendir(path.isEmpty() ? "." : path.constData())) {
                while (const dirent* entry = ::readdir(folder)) {
                    const QByteArray name(entry->d_name);
                    if (displayedPath(pathOfFileSystemBytes(name)) == part && ++matches == 1)
                        found = name;
                }
                ::closedir(folder);
            }
            // Two names may look the same when shown. Unless exactly one fits, the part keeps its
            // own bytes.
            if (matches == 1)
                matched = found;
        }
        path += matched;
    }
    return pathOfFileSystemBytes(path);
}

QString displayedPath(const QString& path)
{
    return pathbytes::carriesRawBytes(utf16Of(path)) ? qStringOf(pathbytes::displayText(utf16Of(path)))
                                                     : path;
}

QUrl fileURLOfPath(const QString& path)
{
    // Every other path keeps the URL Qt makes, so URLs made either way still compare equal.
    if (!pathbytes::carriesRawBytes(utf16Of(path)))
        return QUrl::fromLocalFile(path);
    const std::string escaped = pathbytes::escapedPath(pathbytes::bytesOfText(utf16Of(path)));
    // A relative path gets no "//", after which its first part would be read as a host.
    const QString prefix
        = path.startsWith(QLatin1Char('/')) ? QStringLiteral("file://") : QStringLiteral("file:");
    return QUrl(prefix + QString::fromLatin1(escaped.data(), qsizetype(escaped.size())), QUrl::StrictMode);
}

QString pathOfFileURL(const QUrl& url)
{
    if (url.isLocalFile()) {
        const QByteArray encoded = url.toEncoded();
        const std::optional<std::string> bytes = pathbytes::bytesOfFileURL(viewOf(encoded));
        // Only bytes that are not valid UTF-8 take this way; other URLs get Qt's own answer below.
        if (bytes && !textutil::isValidUTF8(*bytes))
            return qStringOf(pathbytes::textOfBytes(*bytes));
    }
    return url.toLocalFile();
}

QByteArray fileURLTextOfPath(const QString& path)
{
    return QByteArray::fromStdString(pathbytes::fileURLOfBytes(pathbytes::bytesOfText(utf16Of(path))));
}

QString pathOfFileURLText(QByteArrayView text)
{
    const std::optional<std::string> bytes = pathbytes::bytesOfFileURL(viewOf(text));
    // Text that yields no bytes gives a null string.
    return bytes ? qStringOf(pathbytes::textOfBytes(*bytes)) : QString();
}

} // namespace Foundation
