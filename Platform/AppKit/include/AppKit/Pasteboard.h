#pragma once
// Pasteboard types as MIME types, for drags between the program's views and other programs.

#include <QString>
#include <QStringList>

class QMimeData;

namespace AppKit
{

// The list of file names a drag carries; it travels as a URI list.
extern const QString FilenamesPboardType;
// One file, its path in UTF-8.
extern const QString FileNodePboardType;
// Several files, an XML property list array of their paths.
extern const QString FileNodesPboardType;

// The MIME type that carries a pasteboard type: "text/uri-list" for the file-name list, else
// "application/x-loopwright-" followed by the type in lower case with runs of other characters
// than letters and digits as one '-' ("Grumet FileNode" → application/x-loopwright-grumet-filenode).
QString MIMETypeForPasteboardType(const QString& pasteboardType);
// The registered pasteboard types that data offers, in the order given.
QStringList availableTypesFromArray(const QMimeData& data, const QStringList& pasteboardTypes);

// A file node drag: the path as UTF-8 under its MIME type; the path back, empty when absent.
void setFileNodePath(QMimeData& data, const QString& path);
QString fileNodePath(const QMimeData& data);

} // namespace AppKit
