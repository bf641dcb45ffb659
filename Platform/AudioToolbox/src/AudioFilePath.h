#pragma once
// Path-based opening and creation behind the URL calls (and behind the file-reference calls once
// those exist). Paths are UTF-8.

#include <AudioToolbox/AudioFile.h>

#include <string>

namespace audiotoolbox
{

// The UTF-8 text of a CFString; false for anything else.
bool utf8FromString(CFTypeRef value, std::string& out);

OSStatus audioFileOpenPath(
    const char* path, AudioFilePermissions permissions, AudioFileTypeID typeHint, AudioFileID* outAudioFile);
// eraseExisting: replace an existing file's content; else an existing file is an error.
OSStatus audioFileCreatePath(const char* path, AudioFileTypeID fileType,
    const AudioStreamBasicDescription* format, UInt32 flags, bool eraseExisting, AudioFileID* outAudioFile);
// A new file that replaces the one at the path when it is closed (AudioFileObject::Existing::
// kReplaceOnClose); the old file stays whole until then.
OSStatus audioFileInitializePath(const char* path, AudioFileTypeID fileType,
    const AudioStreamBasicDescription* format, UInt32 flags, AudioFileID* outAudioFile);

} // namespace audiotoolbox
