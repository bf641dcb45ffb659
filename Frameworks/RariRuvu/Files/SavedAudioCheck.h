#pragma once
// What a save checks so that it never changes the audio of the file it rewrites: that the audio it
// copies can be copied as it is, and that the file it wrote reads as the audio it copied. Each check
// raises a CParamException of error kAudioNotKeptError whose message names the cause in words for
// the user.

#include "CURL.h"

#include <AudioToolbox/AudioFile.h>

#include <cstdint>

namespace loop
{

// The error of an exception that refuses a save because the new file would not hold the audio as
// it is read from the old one.
constexpr std::int32_t kAudioNotKeptError = 'akp?';

// The header of an open file counts all the audio the file holds: a file whose frame count, chunk
// sizes or packet size say less than its audio chunk holds, or that holds audio past a chunk size,
// would lose that audio when written anew from what it reads.
void checkHeaderCountsItsAudio(AudioFileID file);

// The packets of an open file can be copied and read again: a packet table tells packets of
// varying size apart, and a codec that needs its magic cookie to decode has one.
void checkPacketsCanBeCopied(AudioFileID file);

// The file at url, of fileType ('caff', 'AIFF', 'AIFC'), opened by the parser the file list opens
// such a file with, reads as the audio a save copied into it: the same rate, channels and
// encoding as format, lengthInFrames frames that its header counts all of, packets that can be told
// apart, and its first and last packets read and decode.
void checkSavedAudio(const CURLRef& url, UInt32 fileType, const AudioStreamBasicDescription& format,
    std::int64_t lengthInFrames);

} // namespace loop
