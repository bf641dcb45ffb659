/*
 * Serves an open file to libavformat through a Cursor, which holds the descriptor and a position
 * shared by both callbacks: a read advances it by the bytes delivered, a seek replaces it, and the
 * descriptor's own offset plays no part.
 */
#include <AudioToolbox/FFmpegFileReader.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace ffmpegfile
{

int readPacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto* cursor = static_cast<Cursor*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(cursor->fd, buffer, std::size_t(size), off_t(cursor->position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        // At end of file pread answers 0, which FFmpeg's read callback reports as AVERROR_EOF.
        if (n == 0)
            return AVERROR_EOF;
        cursor->position += n;
        return int(n);
    }
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence)
{
    auto* cursor = static_cast<Cursor*>(opaque);
    // AVSEEK_FORCE is a flag added to whence, so it has to go before the comparisons.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        struct stat facts {
        };
        if (::fstat(cursor->fd, &facts) != 0)
            return AVERROR(errno);
        // A size query leaves the position alone.
        if (whence == AVSEEK_SIZE)
            return facts.st_size;
        offset += facts.st_size;
    } else if (whence == SEEK_CUR) {
        offset += cursor->position;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    cursor->position = offset;
    return offset;
}

} // namespace ffmpegfile
