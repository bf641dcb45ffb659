#pragma once
// Which files count as video: by extension, by HFS type, or when a movie container is known
// for the file's name. No file data is read. Main thread.

#include <QString>
#include <QStringList>

class VideoUtilities
{
public:
    // The movie file types (extensions) plus the HFS type 'dvc!' in its string form; made once.
    static const QStringList& knownVideoFileTypes();
    static bool isAcceptableVideoFile(const QString& path);
};
