#pragma once
// The one way the movie layer opens a file for the media libraries. The file is opened once,
// through the regular-file helper (never a named pipe or a device), and the demuxer reads it
// through that descriptor, so the file checked is the file read. Only the demuxers of
// QTMovieFormatWhitelist open: never a playlist or a pattern that would open other files (HLS,
// DASH, concat lists, image sequences).

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

// Our own: the demuxers a movie open may use, as the media libraries' whitelist: none that opens
// other files (playlists, concat lists, image-sequence patterns). QTMovieUnfilteredFileTypes
// offers the extensions of these only.
extern "C" const char* QTMovieFormatWhitelist();

namespace movieinput
{

// A negative AVERROR when the file is refused or does not open; *out is then null.
int open(const std::string& path, AVFormatContext** out);
// Closes what open made (the demuxer, its reader and the file); *format becomes null.
void close(AVFormatContext** format);

} // namespace movieinput
