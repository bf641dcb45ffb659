#pragma once
// What the program asks of the file system about a file: whether it is there, its attributes and
// how its path is shown; folder creation and the attributes a save gives back. Safe to call from
// any thread.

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
extern const QString NSFileOwnerAccountID; // uid, qulonglong
extern const QString NSFileGroupOwnerAccountID; // gid, qulonglong
extern const QString NSFileOwnerAccountName; // when the user database names the owner
extern const QString NSFileGroupOwnerAccountName; // when the group database names the group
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

    // Whether something is at path, following a symbolic link at its end (a dangling link is
    // nothing); isDirectory says whether it is a folder.
    bool fileExistsAtPath(const QString& path, bool* isDirectory = nullptr) const;
    // Whether this process may write the file (or into the folder) at path.
    bool isWritableFileAtPath(const QString& path) const;
    // Makes the folder, with the folders above it when asked; true when it is there afterwards.
    bool createDirectoryAtPath(const QString& path, bool withIntermediateDirectories) const;
    // Applies the permissions, owner and group ids and modification date found in attributes
    // (other keys are ignored) to the file at path, following a link. False, with errorText set,
    // at the first one refused; those before it stay applied.
    bool setAttributes(
        const QVariantMap& attributes, const QString& path, QString* errorText = nullptr) const;

    // The path as the user reads it: its names from the root down, split at "/". The file need
    // not exist.
    QStringList componentsToDisplayForPath(const QString& path) const;

    // Whether this process may read the file (or list the folder) at path.
    bool isReadableFileAtPath(const QString& path) const;
    // The name shown for the item: its file name ("/" for the root). Names are not localized.
    QString displayNameAtPath(const QString& path) const;
    // The name of the volume holding "/"; empty when it has none.
    QString rootVolumeName() const;
};

} // namespace Foundation
