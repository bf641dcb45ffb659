/*
 * Answers questions about which files can be opened, using FFmpeg's format tables and its prober.
 * One function collects the extensions of the whitelisted demuxers, one judges a file by its path
 * alone, and one reads the start of a file to recognise a raw DV stream. They share no state and
 * can be called in any order.
 */
#include <QuickTime/Movies.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include "MovieInput.h"

#include <CoreFoundation/RegularFile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

std::vector<std::string> QTMovieUnfilteredFileTypes()
{
    std::vector<std::string> types;
    void* iterator = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&iterator)) {
        // Both arguments are comma-separated lists, and one name in common is enough: a demuxer
        // called "mov,mp4,m4a" passes through any of the three. Demuxers that declare no
        // extensions add nothing.
        if (!format->extensions || av_match_list(format->name, QTMovieFormatWhitelist(), ',') <= 0)
            continue;
        std::stringstream list(format->extensions);
        std::string extension;
        while (std::getline(list, extension, ',')) {
            std::transform(extension.begin(), extension.end(), extension.begin(),
                [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (!extension.empty())
                types.push_back(extension);
        }
    }
    types.push_back("dv");
    // std::unique removes only neighbouring repeats, so the sort has to come first. It also
    // absorbs a "dv" that a demuxer already supplied.
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    return types;
}

OSErr CanQuickTimeOpenFile(const FSSpec* fileSpec, OSType, OSType, Boolean* outCanOpenWithGraphicsImporter,
    Boolean* outCanOpenAsMovie, Boolean* outPreferGraphicsImporter, UInt32)
{
    if (outCanOpenWithGraphicsImporter)
        *outCanOpenWithGraphicsImporter = false;
    if (outPreferGraphicsImporter)
        *outPreferGraphicsImporter = false;
    if (outCanOpenAsMovie)
        *outCanOpenAsMovie = false;
    if (!fileSpec)
        return paramErr;
    const char* path = reinterpret_cast<const char*>(fileSpec->path);
    // Only the name is looked at; the file is not opened and need not exist.
    const AVOutputFormat* format = av_guess_format(nullptr, path, nullptr);
    if (outCanOpenAsMovie)
        *outCanOpenAsMovie = format && format->video_codec != AV_CODEC_ID_NONE;
    return noErr;
}

bool QTFileIsRawDVStream(const char* path)
{
    if (!path)
        return false;
    // Only a regular file: a named pipe in its place would block the read for ever.
    const int fd = regularfile::open(path, O_RDONLY);
    if (fd < 0)
        return false;
    // The prober wants zeroed padding after the bytes it looks at.
    constexpr std::size_t kProbeBytes = 64 * 1024;
    std::vector<unsigned char> bytes(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
    std::size_t read = 0;
    // pread may return less than asked, so reading goes on until the buffer is full or the file
    // ends. An interrupted call is repeated; another error ends the loop and keeps what was read
    // so far.
    while (read < kProbeBytes) {
        const ssize_t n = ::pread(fd, bytes.data() + read, kProbeBytes - read, off_t(read));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        read += std::size_t(n);
    }
    ::close(fd);
    if (read == 0)
        return false;
    AVProbeData probe {};
    probe.filename = "";
    probe.buf = bytes.data();
    // Counts the bytes really read, without the padding, so a short file is not judged by trailing
    // zeros.
    probe.buf_size = int(read);
    const AVInputFormat* format = av_probe_input_format(&probe, 1);
    return format && format->name && std::strcmp(format->name, "dv") == 0;
}
