#pragma once
// Property-list files of the effect user interface (the manufacturer table, preset files): read
// whole with a size limit, written through the one save helper. Preset files come from the
// user's folders and are untrusted: a file that is too large or does not parse reads as nothing.

#include <QString>
#include <QVariant>

namespace plistfile
{

// Invalid when the file is missing, larger than maxBytes or not a property list.
QVariant read(const QString& path, qint64 maxBytes = 16 * 1024 * 1024);
// XML (or binary); errno of the failure, 0 when written.
int write(const QString& path, const QVariant& value, bool asXML = true);
// Writes raw bytes through the save helper; errno of the failure, 0 when written.
int writeBytes(const QString& path, const QByteArray& bytes);

} // namespace plistfile
