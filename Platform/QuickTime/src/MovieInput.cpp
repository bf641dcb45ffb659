#include "MovieInput.h"

#include <CoreFoundation/RegularFile.h>
#include <QuickTime/Movies.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace movieinput
{

namespace
{

constexpr int kBufferBytes = 64 * 1024;

struct FileReader {
    int fd = -1;
    std::int64_t position = 0;
};

int readPacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto* file = static_cast<FileReader*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(file->fd, buffer, std::size_t(size), off_t(file->position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        file->position += n;
        return int(n);
    }
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence)
{
    auto* file = static_cast<FileReader*>(opaque);
    struct stat facts {
    };
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        if (::fstat(file->fd, &facts) != 0)
            return AVERROR(errno);
        if (whence == AVSEEK_SIZE)
            return facts.st_size;
        offset += facts.st_size;
    } else if (whence == SEEK_CUR) {
        offset += file->position;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    file->position = offset;
    return offset;
}

void freeReader(AVIOContext** io)
{
    if (!*io)
        return;
    auto* file = static_cast<FileReader*>((*io)->opaque);
    av_freep(&(*io)->buffer);
    avio_context_free(io);
    if (file) {
        ::close(file->fd);
        delete file;
    }
}

} // namespace

int open(const std::string& path, AVFormatContext** out)
{
    *out = nullptr;
    auto* file = new (std::nothrow) FileReader;
    if (!file)
        return AVERROR(ENOMEM);
    file->fd = regularfile::open(path.c_str(), O_RDONLY);
    if (file->fd < 0) {
        const int error = errno;
        delete file;
        return AVERROR(error);
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    AVIOContext* io
        = buffer ? avio_alloc_context(buffer, kBufferBytes, 0, file, readPacket, nullptr, seek) : nullptr;
    AVFormatContext* format = io ? avformat_alloc_context() : nullptr;
    if (!format) {
        if (io)
            freeReader(&io);
        else {
            av_free(buffer);
            ::close(file->fd);
            delete file;
        }
        return AVERROR(ENOMEM);
    }
    format->pb = io;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", QTMovieProtocolWhitelist(), 0);
    av_dict_set(&options, "format_whitelist", QTMovieFormatWhitelist(), 0);
    // The name still guides the probe, as for a file the library opened itself.
    const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        freeReader(&io); // the failed open freed the format, never a reader it was given
        return opened;
    }
    *out = format;
    return 0;
}

void close(AVFormatContext** format)
{
    if (!*format)
        return;
    AVIOContext* io = (*format)->pb;
    avformat_close_input(format);
    freeReader(&io);
}

} // namespace movieinput
