/*
 * Maps errno values to AudioFile statuses and moves whole byte ranges between memory and a
 * descriptor. The loops pass explicit offsets to pread and pwrite, so the descriptor's own
 * position is neither used nor moved, and they run until the full size is done or a call fails. A
 * failure can leave part of the range transferred.
 */
#include "AudioFileIO.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileSaveStatus.h>

#include <cerrno>
#include <unistd.h>

namespace audiotoolbox
{

OSStatus statusForErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kAudioFileFileNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
        return kAudioFilePermissionsError;
    case EEXIST:
        return kAudioFileDuplicateError;
    case ESTALE: // the path names another file than the one opened
        return kAudioFileChangedOnDiskError;
    case EMFILE:
    case ENFILE:
        return tmfoErr;
    // Errors without a closer status, a full disk (ENOSPC) for example, end up here.
    default:
        return kAudioFileUnspecifiedError;
    }
}

OSStatus readExactly(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kAudioFileInvalidFileError;
        // A call may return less than asked: with 100 wanted and 60 read, the next round asks for
        // 40.
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return noErr;
}

// errno is read at once: a write that makes no progress sets none, and an older one would answer.
OSStatus writeExactly(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return statusForErrno(errno);
        if (n == 0)
            return kAudioFileWriteError;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return noErr;
}

} // namespace audiotoolbox
