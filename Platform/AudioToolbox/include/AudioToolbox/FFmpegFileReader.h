#pragma once
// Our own: the read and seek callbacks of an FFmpeg AVIOContext over a file descriptor, so that a
// demuxer reads the one file its caller opened (through the regular-file helper) and never opens a
// path itself. Reads are positioned: demuxers of one descriptor, each with a cursor of its own,
// never move each other. The callbacks answer FFmpeg's error codes.

#include <cstdint>

namespace ffmpegfile
{

// The opaque value of the AVIOContext; the descriptor stays its owner's.
struct Cursor {
    int fd = -1;
    std::int64_t position = 0; // bytes
};

// avio_alloc_context's read_packet and seek, for a Cursor.
int readPacket(void* cursor, std::uint8_t* buffer, int size);
std::int64_t seek(void* cursor, std::int64_t offset, int whence);

} // namespace ffmpegfile
