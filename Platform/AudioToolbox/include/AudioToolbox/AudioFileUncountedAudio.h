#pragma once
// This stand-in's own addition to the properties of AudioFile.h.

#include <AudioToolbox/AudioFile.h>

enum {
    // UInt64, read only: bytes of an opened file that may hold audio its header does not count, so
    // that a file written anew from the audio it reads would lose them. They are the audio chunk's
    // bytes past the packets read (a frame count, packet size or container size that says less),
    // bytes right after the audio chunk that are no chunk (a chunk size that says less than the
    // audio that follows), and bytes a chunk's own entries hold past what its size claims. 0 when
    // the header accounts for all the file holds, and for a file being created.
    kAudioFilePropertyUncountedAudioByteCount = 'uncb'
};
