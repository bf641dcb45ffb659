#pragma once
// File helpers of the audio code: unique names for render and temporary files, the render
// folder, renaming, moving, copying and deleting files (keeping Finder type and creator), and
// the short names of Core Audio channel labels. Paths are UTF-8 POSIX paths.

#include "CSharedObjectRef.h"
#include "CURL.h"

#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/MacTypes.h>

#include <string>

namespace loop
{

// The one report of a failed AudioFile, converter or system call in this folder: CParamException
// (type 1) with the status as its error and "error: " followed by the formatted text.
[[noreturn]] void raiseStatus(OSStatus status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The bytes of the file-system path the URL names, whatever their encoding; empty when the URL
// names no local file.
std::string fileSystemPathOf(const CURLRef& url);
// The file URL of a path's bytes, whatever their encoding (bytes that are not UTF-8 are carried
// escaped, as the file system names them); fileSystemPathOf gives the bytes back. Empty for an
// empty path.
CURLRef fileURLOfFileSystemPath(const std::string& path, bool isDirectory);
// The URL's string, for messages; empty for an empty reference.
std::string urlTextOf(const CURLRef& url);

// The container of the file at path (its bytes) when it is one the AudioFile service knows but does
// not read, in words for the user ("an RF64 WAV file"); empty for any other file.
std::string formatNotReadAt(const std::string& path);

// folder is percent-escaped (a space as %20). Without a name format: a unique path in folder
// (in the temporary folder when folder is empty). With one: the format's first "%s" replaced
// by a new UUID text, as a file name in folder; the answer is unescaped. No file is created.
// A name that would leave the folder throws CParamException.
rurize::CStringRef createUniqueFileURL(
    const rurize::CStringRef& folder, const rurize::CStringRef& nameFormat);
// prefix + UUID + "." + extension ("aif" when none) in the escaped folder.
CURLRef uniqueFileURLInFolder(
    const rurize::CStringRef& folder, const rurize::CStringRef& prefix, const rurize::CStringRef& extension);
CURLRef uniqueFileURLInFolderURL(
    const CURLRef& folder, const rurize::CStringRef& prefix, const rurize::CStringRef& extension);
CURLRef temporaryFileURL(const rurize::CStringRef& prefix, const rurize::CStringRef& extension);
// In the folder of the "Render File Location" preference (made when missing), else temporary.
CURLRef getRenderFileLocationURL(const rurize::CStringRef& prefix, const rurize::CStringRef& extension);
// In the escaped folder (made when missing); without one as getRenderFileLocationURL.
CURLRef getFileLocationURL(
    const rurize::CStringRef& folder, const rurize::CStringRef& prefix, const rurize::CStringRef& extension);

// rename(2): 0, or -1 (another file system, a missing source ...).
int renameFile(const CURLRef& source, const CURLRef& destination);
// Renames, or copies and removes the source when renaming fails.
void moveFile(const CURLRef& source, const CURLRef& destination);
void deleteFile(const CURLRef& url);
// The data (the destination is replaced, never left with a stale tail), then type and creator.
// There are no resource forks here: the flag changes nothing.
void copyFile(const CURLRef& source, const CURLRef& destination, bool resourceFork);
// Throws CFileException (open, read or write) on failure.
void copyFileData(const CURLRef& source, const CURLRef& destination);
void copyFileTypeAndCreator(const CURLRef& source, const CURLRef& destination);
// Bytes per copy block: the "Copy File Buffer Size" preference when at least 10240, else
// 262144; read once per process.
int copyFileBufferSize();
bool copyFileAtPath(const rurize::CStringRef& sourcePath, const rurize::CStringRef& destinationPath);
// Creator from the main bundle's "CFBundleSignature"; false when the code cannot be stored.
bool setFileTypeAndCreatorFromBundle(const CURLRef& file, OSType fileType);
// A copy of the name. ':' is an ordinary character in a Linux file name and '/' would make a
// path, so nothing is converted.
rurize::CStringRef hfsNameFromPOSIXName(const rurize::CStringRef& name);

// "L", "R", "LFE" …; an empty reference for a label without a short name.
rurize::CStringRef channelLabelName(AudioChannelLabel label);
// kAudioChannelLabel_Unknown for a name not in the table.
AudioChannelLabel channelLabelFromName(const rurize::CStringRef& name);

} // namespace loop
