#pragma once
// This stand-in's own addition to the properties of AudioFile.h.

#include <AudioToolbox/AudioFile.h>

enum {
    // The name an AIFC file's COMM chunk gives its compression type, as stored: at most 255 bytes
    // in whatever encoding its writer chose, so it is bytes, not text. Empty when the chunk names
    // none; kAudioFileUnsupportedPropertyError for other files. Settable on an AIFC file opened for
    // writing, so that a copy names its compression as the original did.
    kAudioFilePropertyCompressionName = 'cpnm'
};
