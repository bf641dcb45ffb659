#pragma once
// Path services of the loop framework: unique names, folders made on demand (a path on a volume
// that is not mounted is redirected under the "Missing Drive File Location" folder), free space,
// the has-bundle flag, and opening files in the tagging application. Any thread: these keep no
// state and touch no widget.

#include <QString>
#include <QStringList>

#include <cstdint>

class LoopFileUtilities
{
public:
    // The path itself when nothing is there; else the first of name<delim>1, name<delim>2, ...
    // (same folder and extension) where nothing is.
    static QString uniqueFileName(const QString& path, const QString& delim = QStringLiteral("-"));
    // The standardized path of an existing folder, made as needed; null when a folder cannot be
    // made, the last component is a file, or the path is empty. Below a volume root ("/Volumes",
    // "/media/<user>", "/run/media/<user>") a volume that is not there is replaced, once per
    // call, by a folder of its name under the preference "Missing Drive File Location"; null
    // when that preference is empty or not absolute after tilde expansion.
    static QString ensureDirectoryExists(const QString& path);
    // Bytes available to unprivileged users on the file system of the path (or of its nearest
    // existing parent); 0 when none answers.
    static std::uint64_t calculateFreeDiskSpace(const QString& path);
    // The size of the volume that holds the path itself (total blocks), and its free bytes
    // (every free block, reserved ones included), in bytes; 0 when the path names nothing.
    static std::uint64_t volumeCapacity(const QString& path);
    // Tilde expanded, "." and ".." and doubled slashes taken out; a relative path stays relative.
    static QString standardizedPath(const QString& path);
    static std::uint64_t volumeFreeSpace(const QString& path);
    // Sets the Finder has-bundle flag of the file or folder; false when it cannot be read or
    // written (a file system without extended attributes). A null path fails the precondition.
    static bool setBundleBitForPath(const QString& path);
    static bool oneOrMoreFilesExists(const QStringList& paths);
    // Main thread: asks the shared document controller.
    static bool oneOrMoreFilesOpen(const QStringList& paths);
    // Starts the "Loopwright" executable beside the running program, else the one on PATH, with
    // each path as its own argument (no shell). False, and nothing happens, without one.
    static bool openLoopwrightWithPaths(const QStringList& paths);
    static bool openInLoopwright(const QString& path) { return openLoopwrightWithPaths({ path }); }
};

// Installs LoopFileUtilities as loop::ILoopFileUtilities for the layers below the user
// interface. The program calls it at start.
void InstallLoopFileUtilities();
