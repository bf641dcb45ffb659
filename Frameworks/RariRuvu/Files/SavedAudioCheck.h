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

// The one rule of every save, in place, with Save As and as a WAV file's conversion: a file is
// replaced, or written anew from what it reads, only when its header and chunks account for every
// byte it holds (AudioFileByteAccount.h): every chunk whole, one sound chunk, a container size that
// is the file's length, whole packets of the format its header states, as many as it counts, and
// format fields that agree. A file that holds anything else could read otherwise to another program
// (it might play a second sound chunk, or audio past a size), and would lose it in the save. The
// message names the first thing found.
void checkEveryByteIsAccountedFor(AudioFileID file);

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
