#pragma once
// The support profile: the user's preference files, the effects cache and the layouts packed
// into one gzip-compressed tar archive on the desktop, for a support request. Main thread.

#include <QString>
#include <QStringList>

namespace SupportProfile
{

// Makes a profile 0.1 s later, on the main event loop, and returns.
void createProfiling();

// The files and folders a profile holds, whether or not they exist: the program's preferences,
// the effects cache, the layouts and the audio devices' preferences.
QStringList profilePaths();

// Writes the options property list ({"PSPCopyFiles": profilePaths()}) to a temporary file,
// makes the profile from it and removes it. Answers the archive's path, empty on failure; an
// options file that cannot be written still gives a profile, of the default paths.
QString createSupportProfile();

// Packs the "PSPCopyFiles" paths of the options file (the default paths without one) that exist
// into "<program> Profile <date>.tar.gz" in folder (the desktop when empty), through the save
// helper. Paths are stored as tar stores them, without the leading "/"; a folder brings its
// contents. Answers the archive's path, empty on failure.
QString createProfileFromOptions(const QString& optionsPath, const QString& folder = {});

// The largest options file read.
constexpr qint64 kMaxOptionsBytes = 1 << 20;

// The "PSPCopyFiles" paths of an options file; empty when it cannot be read, is larger than
// kMaxOptionsBytes or holds none.
QStringList copyFilesOfOptions(const QString& optionsPath);

} // namespace SupportProfile
