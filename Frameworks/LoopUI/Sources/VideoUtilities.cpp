/*
 * Accepts a path as video on the first of three tests that succeeds: its extension, its HFS type
 * code, then QuickTime's own answer. The first two share one list, which mixes plain extensions
 * with quoted type codes, so a code must be put in quoted form before it is looked up.
 */
#include "VideoUtilities.h"

#include <CoreServices/FileRefs.h>
#include <QuickTime/Movies.h>

#include <QFile>
#include <QFileInfo>

namespace
{
// NSFileTypeForHFSTypeCode's form: the four characters in single quotes.
QString fileTypeForHFSTypeCode(OSType code)
{
    QString text(u'\'');
    // High byte first, so 'dvc!' keeps its reading order and gives six characters, quotes
    // included.
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar::fromLatin1(static_cast<char>((code >> shift) & 0xFF));
    return text + u'\'';
}
} // namespace

const QStringList& VideoUtilities::knownVideoFileTypes()
{
    static const QStringList types = [] {
        QStringList list;
        for (const std::string& type : QTMovieUnfilteredFileTypes())
            list << QString::fromStdString(type);
        list << fileTypeForHFSTypeCode('dvc!');
        return list;
    }();
    return types;
}

bool VideoUtilities::isAcceptableVideoFile(const QString& path)
{
    const QStringList& types = knownVideoFileTypes();
    // The lookup is case sensitive, so MOV has to become mov first.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!extension.isEmpty() && types.contains(extension))
        return true;
    const QByteArray native = QFile::encodeName(path);
    if (const OSType type = FSHFSTypeOfFile(native.constData());
        type != 0 && types.contains(fileTypeForHFSTypeCode(type)))
        return true;
    FSRef ref;
    FSSpec spec;
    // QuickTime takes an FSSpec, reached from the path through an FSRef; a path that does not
    // resolve is refused here.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(native.constData()), &ref, nullptr) != noErr
        || FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr)
        return false;
    Boolean canOpenAsMovie = false;
    const OSErr status
        = CanQuickTimeOpenFile(&spec, 0, 0, nullptr, &canOpenAsMovie, nullptr, kQTDontUseDataToFindImporter);
    return status == noErr && canOpenAsMovie;
}
