#pragma once
// This stand-in's own addition to the properties of AudioFile.h: whether an opened file's header and
// chunks account for every byte the file holds. Only then does a file written anew from what the
// service reads, or rewritten around its audio, hold all the old one held: the bytes another
// reader of the file might take for audio are those no single reading of the header accounts for.

#include <AudioToolbox/AudioFile.h>

enum {
    // AudioFileByteAccount, read only. A file being created accounts for every byte.
    kAudioFilePropertyByteAccount = 'acct'
};

// What an opened file holds that its header does not account for. Each is found by the file's
// header and chunk sizes alone, without a look at the audio; the first one found, in this order,
// is told.
enum : UInt32 {
    kAudioFileAccountsForEveryByte = 0,
    // The format's fields disagree: mField of the chunk mChunkID says mStated where the others say
    // mFound.
    kAudioFileFormatFieldsDisagree = 1,
    // A second sound chunk, at mOffset.
    kAudioFileSecondSoundChunk = 2,
    // A second chunk mChunkID that describes the audio (its format, packets or codec), at mOffset.
    kAudioFileSecondDescribingChunk = 3,
    // The chunk mChunkID is not where the container puts it (before the audio, or first): mOffset
    // is where another chunk is found in its place, or where it is found after the audio.
    kAudioFileChunkOutOfPlace = 4,
    // The chunk mChunkID at mOffset claims mStated bytes where the file holds mFound of them.
    kAudioFileChunkPastTheEnd = 5,
    // The container's size field says the file holds mStated bytes; it holds mFound.
    kAudioFileContainerSizeDisagrees = 6,
    // The chunk mChunkID is of odd size and the next chunk starts where its pad byte is due, at
    // mOffset: the file's chunks read one way with the pad byte and another without.
    kAudioFilePadByteMissing = 7,
    // mFound bytes at mOffset are in no chunk (no chunk header where one must start).
    kAudioFileBytesInNoChunk = 8,
    // The chunk mChunkID at mOffset says it holds mStated bytes where its own entries take mFound.
    kAudioFileChunkSizeDisagrees = 9,
    // The sound chunk holds mFound bytes of audio, of which whole packets take mStated.
    kAudioFileSoundNotWholePackets = 10,
    // The header (mChunkID) counts mStated packets; the sound chunk holds mFound.
    kAudioFileHeaderCountsOtherPackets = 11,
    // The packet table (mChunkID) counts mStated frames; its packets hold mFound.
    kAudioFileHeaderCountsOtherFrames = 12,
};

// The fields kAudioFileFormatFieldsDisagree names.
enum : UInt32 {
    kAudioFileFieldSampleSize = 'bits', // bits a sample, against the bytes each sample takes
    kAudioFileFieldBytesPerPacket = 'bpkt', // bytes a packet (a frame), against channels and sample size
    kAudioFileFieldFramesPerPacket = 'fpkt', // frames a packet, against what the encoding takes
    kAudioFileFieldByteRate = 'brat', // bytes a second, against the rate and the bytes a frame
    kAudioFileFieldChannelMask = 'mask', // speakers named, against the channels
};

struct AudioFileByteAccount {
    UInt32 mDisagreement;
    UInt32 mChunkID; // the chunk concerned, 0 for the container's header
    UInt32 mField;
    // The format's channels and bits a sample as its header gives them, for a disagreement of
    // its fields; else 0.
    UInt32 mChannels;
    UInt32 mBitsPerChannel;
    UInt64 mOffset; // in the file, of the chunk or bytes concerned
    UInt64 mStated;
    UInt64 mFound;
};
