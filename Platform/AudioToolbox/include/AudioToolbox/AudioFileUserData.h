#pragma once
// This stand-in's own addition to the user-data calls of AudioFile.h.

#include <AudioToolbox/AudioFile.h>
#include <CoreFoundation/MacTypes.h>

// Removes every chunk with this ID in one pass over the file's chunks (none is no error), where a
// call of AudioFileRemoveUserData per chunk costs time in proportion to all the chunks each.
// kAudioFileInvalidChunkError for an ID that describes the audio.
OSStatus AudioFileRemoveAllUserData(AudioFileID inAudioFile, UInt32 inUserDataID);
