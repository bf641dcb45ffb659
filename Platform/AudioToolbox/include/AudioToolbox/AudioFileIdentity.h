#pragma once
// This stand-in's own addition to the properties of AudioFile.h.

#include <AudioToolbox/AudioFile.h>

// Which file an open AudioFileID reads, as the system tells it now: the file it opened, even after
// another program has renamed or removed its path.
struct AudioFileIdentity {
    UInt64 mDevice;
    UInt64 mInode;
    SInt64 mSize; // bytes
    SInt64 mModificationNanos; // since the epoch
};

enum {
    // AudioFileIdentity, read only.
    kAudioFilePropertyFileIdentity = 'fidn'
};
