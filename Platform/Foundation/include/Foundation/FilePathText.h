#pragma once
// Paths as QString, exact for names that are not UTF-8 (PathBytes.h): a byte that is not UTF-8 is
// carried in the string, so a name read from a folder, the command line or a URL names the same
// file when it goes back to the file system. QFile::encodeName, QUrl::fromLocalFile and
// QUrl::toLocalFile would replace such a byte with U+FFFD.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

namespace Foundation
{

QString pathOfFileSystemBytes(QByteArrayView bytes);
// The bytes to hand to the file system.
QByteArray fileSystemBytesOfPath(const QString& path);
// The path (or name) to show: each byte that is not UTF-8 as U+FFFD.
QString displayedPath(const QString& path);

// A path that a Qt file view showed, its bad bytes already replaced by U+FFFD, taken back to the
// file it names: each such component is matched against the folder's own names by their shown
// form. A component that matches no name, or more than one, stays as it was.
QString pathOfShownPath(const QString& shown);

// QUrl::fromLocalFile, but a name that is not UTF-8 keeps its bytes (escaped) in the URL.
QUrl fileURLOfPath(const QString& path);
// QUrl::toLocalFile, but the bytes of an escaped name that is not UTF-8 come back whole.
QString pathOfFileURL(const QUrl& url);

// A file URL as text that is always valid UTF-8, for preferences and messages; an absolute path
// is expected.
QByteArray fileURLTextOfPath(const QString& path);
// The path of such a text; a null string when it names no local file.
QString pathOfFileURLText(QByteArrayView text);

} // namespace Foundation
