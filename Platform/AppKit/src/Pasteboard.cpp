/*
 * Translates pasteboard type names into MIME types, under which QMimeData stores them. Writing,
 * reading and testing for a type share the one mapping, so they agree on the key.
 */
#include <AppKit/Pasteboard.h>

#include <CoreFoundation/ProgramName.h>

#include <QMimeData>

namespace AppKit
{

const QString FilenamesPboardType = QStringLiteral("NSFilenamesPboardType");
const QString FileNodePboardType = QStringLiteral("Grumet FileNode");
const QString FileNodesPboardType = QStringLiteral("Grumet FileNodes");

QString MIMETypeForPasteboardType(const QString& pasteboardType)
{
    if (pasteboardType == FilenamesPboardType)
        return QStringLiteral("text/uri-list");
    // Letters are lowered and each run of other characters becomes one dash, dropped at either
    // end: "Grumet FileNode" ends up as "grumet-filenode" after the prefix. Names that differ in
    // case or punctuation alone therefore share a MIME type.
    QString out = QStringLiteral("application/x-") + QString::fromStdString(program::folderName()) + u'-';
    bool dash = false;
    for (QChar c : pasteboardType) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            if (dash && !out.endsWith(QLatin1Char('-')))
                out += QLatin1Char('-');
            out += c.toLower();
            dash = false;
        } else {
            dash = true;
        }
    }
    return out;
}

QStringList availableTypesFromArray(const QMimeData& data, const QStringList& pasteboardTypes)
{
    QStringList out;
    for (const QString& t : pasteboardTypes)
        if (data.hasFormat(MIMETypeForPasteboardType(t)))
            out.append(t);
    return out;
}

void setFileNodePath(QMimeData& data, const QString& path)
{
    data.setData(MIMETypeForPasteboardType(FileNodePboardType), path.toUtf8());
}

QString fileNodePath(const QMimeData& data)
{
    // Data without this format gives an empty path.
    return QString::fromUtf8(data.data(MIMETypeForPasteboardType(FileNodePboardType)));
}

} // namespace AppKit
