#pragma once
// The one way a reader opens a file it was handed (audio files, archives, property lists,
// images): only a regular file is opened. A named pipe, device or socket where a file is expected
// would block the open, or every read, for ever; a folder reads as nothing.
//
// The path is opened non-blocking, so that a pipe without a writer returns at once; fstat then
// checks the kind of what was opened (not of what the path named a moment before), and only a
// regular file is kept, its descriptor switched back to blocking reads.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace regularfile
{

// A descriptor on path (symbolic links followed), close-on-exec, or -1 with errno: EISDIR for a
// folder, EINVAL for a pipe, device or socket, else open's own (ENXIO for a pipe opened for
// writing while nobody reads it). flags and mode as open's; the descriptor blocks unless flags
// ask for O_NONBLOCK.
int open(const char* path, int flags, mode_t mode = 0);

// The whole content of the regular file at path into out; false with errno otherwise (out then
// holds nothing).
bool readAll(const char* path, std::string& out);
// The same, refused with EFBIG when the file holds more than maxBytes (checked before reading,
// and again while reading, as a file may grow under us).
bool readAll(const char* path, std::string& out, std::size_t maxBytes);

// The rest of what fd reads up to its end into out, the descriptor left open; false with errno
// on a read error (out then holds nothing).
bool readAll(int fd, std::string& out);
// The same, refused with EFBIG after more than maxBytes.
bool readAll(int fd, std::string& out, std::size_t maxBytes);

} // namespace regularfile
