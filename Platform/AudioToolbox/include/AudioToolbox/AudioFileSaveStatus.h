#pragma once
// This stand-in's own statuses of AudioFileClose (and of ExtAudioFileDispose, which closes through
// it) about the save of a file opened for writing. Such a file is saved through a new file that
// replaces it; see AudioFile.h.

#include <AudioToolbox/AudioFile.h>
#include <CoreFoundation/MacTypes.h>

enum {
    // Saved, but the new file could not keep all the old one had: another hard link still names
    // the old content, or its owner, group, a permission bit or an extended attribute could not be
    // carried over.
    kAudioFileSavedNotAllKeptError = 'kep?',
    // Not saved: the path no longer names the file that was opened (another file took its place,
    // or its size changed behind our back), and it is left as it is. A file deleted behind our
    // back answers kAudioFileFileNotFoundError.
    kAudioFileChangedOnDiskError = 'chg?'
};

// Closes a file without writing what is pending: a file opened for writing, or created to
// replace another, is left as it was and nothing is left beside it. For a save that failed
// part-way, whose half-written content must never replace the file.
OSStatus AudioFileDiscard(AudioFileID inAudioFile);

// Called by AudioFileClose for a file saved through a new file that replaces it, once the new
// content is written and before it takes the file's place, with a path that opens that content for
// reading (valid during the call only). A status other than noErr keeps the file as it was and is
// what AudioFileClose answers. For a save that reads back what it wrote before it keeps it.
typedef OSStatus (*AudioFileSaveCheckProc)(void* inClientData, const char* inNewContentPath);
OSStatus AudioFileSetSaveCheck(AudioFileID inAudioFile, AudioFileSaveCheckProc inCheck, void* inClientData);
