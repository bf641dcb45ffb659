#pragma once
// This stand-in's own statuses of AudioFileClose (and of ExtAudioFileDispose, which closes through
// it) about the save of a file opened for writing. Such a file is saved through a new file that
// replaces it; see AudioFile.h.

#include <MacTypes.h>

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
