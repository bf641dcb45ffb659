#pragma once
// What the program asks the file system about a file: its attributes and how its path is shown.
// Safe to call from any thread.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace Foundation
{

// Keys of an attribute dictionary.
extern const QString NSFileModificationDate; // QDateTime, local time
extern const QString NSFileSize; // bytes, qulonglong
extern const QString NSFilePosixPermissions; // the mode's permission bits, int
extern const QString NSFileType; // one of the types below
extern const QString NSFileTypeRegular;
extern const QString NSFileTypeDirectory;
extern const QString NSFileTypeSymbolicLink;
extern const QString NSFileTypeUnknown;

class FileManager
{
public:
    static FileManager& defaultManager();

    // The attributes of the file at path; with traverseLink, of what a symbolic link at its end
    // names. None when they cannot be read (no such file, a dangling link, no permission).
    std::optional<QVariantMap> fileAttributesAtPath(const QString& path, bool traverseLink) const;

    // The path as the user reads it: its names from the root down, split at "/". The file need
    // not exist.
    QStringList componentsToDisplayForPath(const QString& path) const;
};

} // namespace Foundation
