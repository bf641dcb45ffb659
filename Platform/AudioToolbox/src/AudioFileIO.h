#pragma once
// Reads and writes of the AudioFile service at file offsets, each answering its status; the one
// place where a failed system call becomes an AudioFile status.

#include <CoreAudio/CoreAudioTypes.h>

#include <cstddef>
#include <cstdint>

namespace audiotoolbox
{

// The classic write error: the disk took none of the bytes and the system gave no reason.
constexpr OSStatus kAudioFileWriteError = -20;
// The file to create exists.
constexpr OSStatus kAudioFileDuplicateError = -48;

// The status of a failed system call, from the errno it set.
OSStatus statusForErrno(int error);

// Reads size bytes at offset; kAudioFileInvalidFileError when the file ends before them.
OSStatus readExactly(int fd, std::uint64_t offset, void* out, std::size_t size);
// Writes size bytes at offset.
OSStatus writeExactly(int fd, const void* data, std::size_t size, std::uint64_t offset);

} // namespace audiotoolbox
