/*
 * Finds where the raw sample bytes lie in a WAVE or AIFF file by stepping from chunk header to
 * chunk header. The two finders check the 12-byte file header and hand walkChunks a visitor that
 * recognises the sample chunk; walkChunks does the stepping and bounds. All reading goes through a
 * callback, which findSampleBytesInFile supplies for a file on disk. The result is written only
 * when the search succeeds.
 */
#include "PlainSoundSampleBytes.h"

#include <CoreFoundation/RegularFile.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Assembling single bytes works at any alignment and on any host; the casts keep the top byte's
// shift out of signed arithmetic.
std::uint32_t little32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

std::uint64_t little64(const std::uint8_t* p)
{
    return std::uint64_t(little32(p)) | std::uint64_t(little32(p + 4)) << 32;
}

std::uint32_t big32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8
        | std::uint32_t(p[3]);
}

// What a visitor tells the walk: go on, stop with success, or stop because the chunk is unusable.
enum class Step { next, found, failed };

// Walks the chunks after the 12-byte file header, reading each chunk header once; visit(id, body
// offset, size) says whether to go on. True when a visit found what it wanted.
template <class Visit>
bool walkChunks(std::int64_t fileSize, const SoundByteReader& read, bool bigEndian, Visit visit)
{
    std::int64_t position = 12;
    // A full 8-byte header must still fit. A chunk at 12 with size 5 has its body at 20 and the
    // next header at 26, after one pad byte. Positions are 64-bit, so a 32-bit size cannot wrap
    // them, and each step moves at least 8 bytes on, so the loop ends.
    while (position <= fileSize - 8) {
        std::uint8_t chunk[8];
        if (!read(position, chunk, sizeof chunk))
            return false;
        const std::int64_t body = position + 8;
        // Only the size depends on the byte order; the id is compared as raw bytes.
        const std::uint32_t size = bigEndian ? big32(chunk + 4) : little32(chunk + 4);
        if (const Step step = visit(chunk, body, size); step != Step::next)
            return step == Step::found;
        // Chunks are padded to even sizes.
        position = body + std::int64_t(size) + std::int64_t(size & 1u);
    }
    return false;
}

} // namespace

bool findWaveSampleBytes(std::int64_t fileSize, const SoundByteReader& read, PlainSoundSampleBytes& found)
{
    std::uint8_t header[12];
    if (fileSize < 12 || !read(0, header, sizeof header))
        return false;
    // RF64 and its broadcast twin BW64 give sizes past 4 GiB in a 'ds64' chunk.
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0;
    if ((!rf64 && std::memcmp(header, "RIFF", 4) != 0) || std::memcmp(header + 8, "WAVE", 4) != 0)
        return false;
    // Stays 0 unless 'ds64' comes before 'data', because the walk stops at 'data'.
    std::uint64_t longDataSize = 0; // from RF64's 'ds64' chunk
    return walkChunks(
        fileSize, read, false, [&](const std::uint8_t* id, std::int64_t body, std::uint32_t size) {
            if (std::memcmp(id, "data", 4) == 0) {
                // In RF64 a size of all ones means that the real one is in 'ds64'; another value
                // is taken as it stands.
                const std::uint64_t bytes = rf64 && size == 0xffffffffu ? longDataSize : size;
                found.offset = body;
                // Compared as unsigned, so a huge 64-bit size is cut down instead of turning
                // negative. With 1000 bytes in the file, a body at 44 and a stated size of 2000,
                // the result is 956.
                found.size = std::int64_t(std::min<std::uint64_t>(bytes, std::uint64_t(fileSize - body)));
                return Step::found;
            }
            // The chunk starts with the 64-bit size of the whole file form, followed by that of
            // the data, so the second eight bytes are used.
            if (rf64 && std::memcmp(id, "ds64", 4) == 0 && size >= 16) {
                std::uint8_t sizes[16];
                if (!read(body, sizes, sizeof sizes))
                    return Step::failed;
                longDataSize = little64(sizes + 8);
            }
            return Step::next;
        });
}

bool findAiffSampleBytes(std::int64_t fileSize, const SoundByteReader& read, PlainSoundSampleBytes& found)
{
    std::uint8_t header[12];
    if (fileSize < 12 || !read(0, header, sizeof header))
        return false;
    if (std::memcmp(header, "FORM", 4) != 0
        || (std::memcmp(header + 8, "AIFF", 4) != 0 && std::memcmp(header + 8, "AIFC", 4) != 0))
        return false;
    return walkChunks(
        fileSize, read, true, [&](const std::uint8_t* id, std::int64_t body, std::uint32_t size) {
            if (std::memcmp(id, "SSND", 4) != 0)
                return Step::next;
            // An offset to the first sample and a block size come before the samples.
            std::uint8_t fields[8];
            // Ruling out sizes below 8 also keeps the unsigned size - 8 below from wrapping.
            if (size < 8 || !read(body, fields, sizeof fields))
                return Step::failed;
            const std::uint32_t skip = big32(fields);
            // A size of 108 and an offset of 4 put the first sample 12 bytes into the body and
            // leave 96 bytes. An offset beyond the chunk or the file fails, which keeps both
            // differences below from going negative.
            if (skip > size - 8 || body + 8 + std::int64_t(skip) > fileSize)
                return Step::failed;
            found.offset = body + 8 + std::int64_t(skip);
            found.size = std::min<std::int64_t>(
                std::int64_t(size) - 8 - std::int64_t(skip), fileSize - found.offset);
            return Step::found;
        });
}

bool findSampleBytesInFile(const std::string& path, bool aiff, PlainSoundSampleBytes& found)
{
    const int fd = regularfile::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    struct stat facts {
    };
    bool result = false;
    if (::fstat(fd, &facts) == 0) {
        // Borrows fd, so it must not be used after the close below. A short read counts as
        // failure.
        const SoundByteReader read = [fd](std::int64_t offset, std::uint8_t* bytes, std::size_t count) {
            return ::pread(fd, bytes, count, off_t(offset)) == ssize_t(count);
        };
        const std::int64_t size = std::int64_t(facts.st_size);
        result = aiff ? findAiffSampleBytes(size, read, found) : findWaveSampleBytes(size, read, found);
    }
    ::close(fd);
    return result;
}
