// In-place edits of a movie file's own user data, which the media libraries' muxers cannot make:
// an item is taken out by renaming its box to 'free', so no other byte of the file moves.
#include <QuickTime/Movies.h>

#include "BigEndian.h"

#include <CoreFoundation/RegularFile.h>
#include <CoreServices/FileRefs.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

namespace
{

struct Box {
    std::uint64_t start = 0; // of its header
    std::uint64_t body = 0; // first byte after the header
    std::uint64_t end = 0;
    OSType type = 0;
};

// The box at offset, within [offset, limit); nothing when its header or size does not fit there.
std::optional<Box> readBox(int fd, std::uint64_t offset, std::uint64_t limit)
{
    if (limit < offset || limit - offset < 8)
        return std::nullopt;
    UInt8 header[16];
    if (::pread(fd, header, 8, off_t(offset)) != 8)
        return std::nullopt;
    Box box;
    box.start = offset;
    box.type = OSType(qtbytes::readBig32(header + 4));
    std::uint64_t size = qtbytes::readBig32(header);
    box.body = offset + 8;
    if (size == 1) {
        if (limit - offset < 16 || ::pread(fd, header + 8, 8, off_t(offset + 8)) != 8)
            return std::nullopt;
        size = (std::uint64_t(qtbytes::readBig32(header + 8)) << 32) | qtbytes::readBig32(header + 12);
        box.body = offset + 16;
    } else if (size == 0) {
        size = limit - offset; // to the end of its container
    }
    if (size < box.body - offset || size > limit - offset)
        return std::nullopt;
    box.end = offset + size;
    return box;
}

// The first child of type in [from, to); every box on the way must fit.
std::optional<Box> findChild(int fd, std::uint64_t from, std::uint64_t to, OSType type, bool& malformed)
{
    for (std::uint64_t at = from; at < to;) {
        const std::optional<Box> box = readBox(fd, at, to);
        if (!box) {
            malformed = true;
            return std::nullopt;
        }
        if (box->type == type)
            return box;
        at = box->end;
    }
    return std::nullopt;
}

} // namespace

OSErr QTFreeMovieFileUserDataItems(const char* path, OSType type)
{
    if (!path)
        return paramErr;
    const int fd = regularfile::open(path, O_RDWR);
    if (fd < 0)
        return ioErr;
    OSErr status = noErr;
    struct stat facts {
    };
    if (::fstat(fd, &facts) != 0) {
        ::close(fd);
        return ioErr;
    }
    bool malformed = false;
    const std::optional<Box> movie = findChild(fd, 0, std::uint64_t(facts.st_size), 'moov', malformed);
    const std::optional<Box> userData
        = movie ? findChild(fd, movie->body, movie->end, 'udta', malformed) : std::nullopt;
    if (userData) {
        for (std::uint64_t at = userData->body; at < userData->end;) {
            const std::optional<Box> item = readBox(fd, at, userData->end);
            // A list may end in a 32-bit zero.
            if (!item) {
                malformed = userData->end - at >= 8;
                break;
            }
            if (item->type == type) {
                UInt8 freeType[4];
                qtbytes::writeBig32(freeType, 'free');
                if (::pwrite(fd, freeType, 4, off_t(item->start + 4)) != 4) {
                    status = ioErr;
                    break;
                }
            }
            at = item->end;
        }
    }
    if (::close(fd) != 0 && status == noErr)
        status = ioErr;
    return status == noErr && malformed ? OSErr(paramErr) : status;
}
