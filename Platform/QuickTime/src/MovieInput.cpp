/*
 * Opens a movie file as a demuxer context that reads through a descriptor owned here, and takes it
 * down again. open builds a chain of cursor with descriptor, buffer, reader and format context,
 * and a failure undoes the links made so far. The caller owns the result and gives it to close,
 * which ends the demuxer before the reader it reads from.
 */
#include "MovieInput.h"

#include <AudioToolbox/FFmpegFileReader.h>
#include <CoreFoundation/RegularFile.h>
#include <QuickTime/Movies.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace movieinput
{

namespace
{

constexpr int kBufferBytes = 64 * 1024;

void freeReader(AVIOContext** io)
{
    if (!*io)
        return;
    auto* file = static_cast<ffmpegfile::Cursor*>((*io)->opaque);
    // The buffer is freed through the context, not through open's pointer, since libavformat may
    // have replaced it; avio_context_free leaves it alone.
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
    auto* file = new (std::nothrow) ffmpegfile::Cursor;
    if (!file)
        return AVERROR(ENOMEM);
    file->fd = regularfile::open(path.c_str(), O_RDONLY);
    if (file->fd < 0) {
        // errno is saved first because delete may change it.
        const int error = errno;
        delete file;
        return AVERROR(error);
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    AVIOContext* io = buffer
        ? avio_alloc_context(buffer, kBufferBytes, 0, file, ffmpegfile::readPacket, nullptr, ffmpegfile::seek)
        : nullptr;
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
    // pb must be read before avformat_close_input frees the format context; a reader supplied by
    // the caller is left for us to free.
    AVIOContext* io = (*format)->pb;
    avformat_close_input(format);
    freeReader(&io);
}

} // namespace movieinput
