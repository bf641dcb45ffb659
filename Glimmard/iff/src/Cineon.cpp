/*
 * Opens single-frame files through POSIX calls, moves their bytes and expands the samples into
 * 16-bit pixels. A reader records the file size at open, fills info from the header in its
 * concrete class, and then checks each image extent against that size before reading it.
 * decodePixels loads the whole frame, picks a conversion by mode and a loop by layout and byte
 * order, and writes four words a pixel. A writer works on a duplicate descriptor of a replacement
 * file, remembers any failed write, and commits in finish only when none failed. The conversion
 * tables are built on first use and shared by later decodes.
 */
#include "Cineon.h"

#include <CoreFoundation/FileReplacement.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

cineonframebuffer::cineonframebuffer(size_t size)
{
    // A zero size or a failed mapping leaves the object empty, so callers test data() before use
    // instead of catching an exception.
    if (size == 0)
        return;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return;
#ifdef MADV_HUGEPAGE
    ::madvise(block, size, MADV_HUGEPAGE);
#endif
    m_data = static_cast<uint8_t*>(block);
    m_size = size;
}

cineonframebuffer::~cineonframebuffer()
{
    // The mapping must go back with the length it was made with, which is why m_size is set
    // together with m_data.
    if (m_data)
        ::munmap(m_data, m_size);
}

cineon::~cineon()
{
    // Derived destructors have already called closeFile by now; the -1 it leaves behind turns this
    // second call into a no-op. The header block came from malloc in keepHeader, hence free and
    // not delete.
    closeFile();
    std::free(info.header);
    info.header = nullptr;
}

void cineon::closeFile()
{
    if (info.file >= 0)
        ::close(info.file);
    info.file = -1;
}

cineonreader::~cineonreader()
{
    closeFile();
}

uint32_t cineonreader::open(const char* path)
{
    if (info.file >= 0)
        return kCineonAlreadyOpen;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file test
    // that follows then turns such paths away.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return kCineonFileError;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kCineonFileError;
    }
    info.file = fd;
    // checkDataExtent measures against this size, taken once at open, and does not ask the system
    // again.
    m_fileSize = uint64_t(st.st_size);
    return kCineonDone;
}

// Loops because one read may deliver less than asked. Reaching the end of the file before length
// bytes is an error, and the buffer may by then be partly filled.
uint32_t cineonreader::readAt(void* buffer, off_t offset, int whence, size_t length)
{
    if (!buffer || length == 0)
        return kCineonBadArgument;
    if (info.file < 0)
        return kCineonNoFile;
    if (::lseek(info.file, offset, whence) < 0)
        return kCineonFileError;
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(info.file, bytes + done, length - done);
        if (got <= 0)
            return kCineonFileError;
        done += size_t(got);
    }
    return kCineonDone;
}

// Accepts the magic in either byte order. Only a swapped one sets byteSwapped and runs convert
// over the buffer, so on success the caller finds host-order fields in both cases.
uint32_t cineonreader::readMagicHeader(void* buffer, size_t length, uint32_t magic, void (*convert)(void*))
{
    if (!buffer || length != kCineonHeaderSize)
        return kCineonBadArgument;
    if (info.file < 0)
        return kCineonNoFile;
    if (const uint32_t status = readAt(buffer, 0, SEEK_SET, length))
        return status;
    uint32_t first;
    std::memcpy(&first, buffer, 4);
    if (first == magic)
        return kCineonDone;
    if (first != cineonSwap32(magic))
        return kCineonBadMagic;
    info.byteSwapped = 1;
    convert(buffer);
    return kCineonDone;
}

// Reuses the block of an earlier call. When malloc fails the header stays null and nothing is
// reported, so users of info.header must allow for null.
void cineonreader::keepHeader(const void* bytes)
{
    if (!info.header)
        info.header = static_cast<uint8_t*>(std::malloc(kCineonHeaderSize));
    if (info.header)
        std::memcpy(info.header, bytes, kCineonHeaderSize);
}

uint64_t cineonreader::fileBytesPerPixel() const
{
    return info.bits == 8 && info.components == 3 ? 3 : 4;
}

uint32_t cineonreader::checkDataExtent() const
{
    if (info.width == 0 || info.height == 0)
        return kCineonBadArgument;
    // Both factors are below 2^32 and the byte count below 2^34: no 64-bit product overflows.
    const uint64_t bytes = uint64_t(info.width) * info.height * fileBytesPerPixel();
    // The offset test comes first because the subtraction would wrap for an offset past the end. A
    // 1920 × 1080 frame of 10-bit words takes 8294400 bytes, so with an offset of 2048 the file
    // needs at least 8296448.
    if (info.dataOffset > m_fileSize || m_fileSize - info.dataOffset < bytes)
        return kCineonBadArgument;
    return kCineonDone;
}

// Delivers one 32-bit word a pixel, three 10-bit codes from the top bit down with the two lowest
// bits as filling, whether the file holds 10-bit or 8-bit data.
uint32_t cineonreader::readImageData(void* buffer, size_t size)
{
    if (!buffer || size == 0)
        return kCineonBadArgument;
    const uint64_t pixels = uint64_t(info.width) * info.height;
    // Dividing the buffer size avoids a product that could overflow. The buffer needs four bytes a
    // pixel even where the file stores three.
    if (size / 4 < pixels)
        return kCineonBadArgument;
    if (const uint32_t status = checkDataExtent())
        return status;
    auto* words = static_cast<uint32_t*>(buffer);
    // Ten-bit words already have the output layout, so they are read straight into the caller's
    // buffer and swapped there in place.
    if (!info.packed && info.bits == 10) {
        if (const uint32_t status = readAt(buffer, off_t(info.dataOffset), SEEK_SET, size_t(pixels * 4)))
            return status;
        if (info.byteSwapped)
            for (uint64_t i = 0; i < pixels; ++i)
                words[i] = cineonSwap32(words[i]);
        return kCineonDone;
    }
    // Packed 10-bit data also ends up here and is refused, as is 8-bit data in a reader that does
    // not take it.
    if (info.bits != 8 || !acceptsEightBitData())
        return kCineonUnsupportedLayout;
    const uint64_t perPixel = fileBytesPerPixel();
    std::vector<uint8_t> data;
    try {
        data.resize(size_t(pixels * perPixel));
    } catch (const std::bad_alloc&) {
        return kCineonBadArgument;
    }
    if (const uint32_t status = readAt(data.data(), off_t(info.dataOffset), SEEK_SET, data.size()))
        return status;
    for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = data.data() + i * perPixel;
        uint32_t first, second, third;
        if (perPixel == 3) {
            first = p[2];
            second = p[1];
            third = p[0];
        } else {
            uint32_t w;
            std::memcpy(&w, p, 4);
            if (info.byteSwapped)
                w = cineonSwap32(w);
            first = w >> 24;
            second = (w >> 16) & 255;
            third = (w >> 8) & 255;
        }
        // Multiplying by 4 widens 8 bits to 10, so 255 becomes 1020 and not 1023. Samples 255,
        // 128, 0 become 1020, 512, 0 and the word 0xFF200000.
        words[i] = (first * 4) << 22 | (second * 4) << 12 | (third * 4) << 2;
    }
    return kCineonDone;
}

cineonwriter::cineonwriter() = default;

cineonwriter::~cineonwriter()
{
    closeFile();
}

uint32_t cineonwriter::open(const char* path)
{
    if (info.file >= 0)
        return kCineonAlreadyOpen;
    if (!path)
        return kCineonFileError;
    auto replacement = std::make_unique<filereplace::Replacement>(path, nullptr, 0664);
    if (replacement->error() != 0)
        return kCineonFileError;
    // The writer gets its own descriptor, so closeFile can close it while the replacement still
    // holds the one it will commit.
    const int fd = ::fcntl(replacement->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return kCineonFileError;
    // Members change only after every step has succeeded; on an earlier return the local
    // replacement is destroyed and the writer can be opened again.
    info.file = fd;
    m_replacement = std::move(replacement);
    m_writeFailed = false;
    return kCineonDone;
}

// Closes the duplicate first, then commits unless a write failed. The replacement is dropped
// either way, so a second call returns kCineonNoFile.
uint32_t cineonwriter::finish()
{
    if (info.file < 0 || !m_replacement)
        return kCineonNoFile;
    closeFile();
    const bool saved = !m_writeFailed && m_replacement->commit().saved();
    m_replacement.reset();
    return saved ? kCineonDone : kCineonFileError;
}

// A failure here sticks in m_writeFailed until the next open, so finish refuses the frame even if
// the caller ignored this status. Short writes continue where they stopped and interrupted ones
// are repeated.
uint32_t cineonwriter::writeAt(const void* buffer, off_t offset, size_t size)
{
    if (info.file < 0)
        return kCineonNoFile;
    if (::lseek(info.file, offset, SEEK_SET) < 0) {
        m_writeFailed = true;
        return kCineonFileError;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(info.file, bytes + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            m_writeFailed = true;
            return kCineonFileError;
        }
        done += size_t(put);
    }
    return kCineonDone;
}

uint32_t cineonwriter::writeImageData(const void* buffer, size_t size)
{
    if (info.file < 0)
        return kCineonNoFile;
    if (!buffer)
        return kCineonBadArgument;
    // The position is info.dataOffset as it stands now, so it has to be set before the image data
    // are written.
    return writeAt(buffer, off_t(info.dataOffset), size);
}

// Conversion tables. Each entry comes from an input that grows by a single-precision step per
// entry, so later entries carry the accumulated rounding of the additions; stored files and
// other readers agree with these values, not with exact ones.
namespace
{

// Maps code 64 to 0 and stretches the codes up to 940 over the 16-bit range, cutting the fraction:
// 512 gives 448 × 74.8116426, stored as 33515. The clamps matter because converting an
// out-of-range double to uint16_t is undefined.
uint16_t videoEntry(float v)
{
    const double f = (double(v) - 64.0) * 74.8116426;
    if (f < 0)
        return 0;
    if (f > 65535.0)
        return 65535;
    return uint16_t(f);
}

// Scales v so that about 0.0929 becomes 0 and about 0.6696 becomes 1, then squares it: 0.5 gives
// about 0.706, squared about 0.498, stored as 32658. Negative values must skip the squaring, or
// they would turn positive and escape the clamp to 0.
uint16_t logEntry(float v)
{
    float t = float((double(v) - 0.092864125165) * 1.7338982820510864);
    if (t > 0 && t < 1)
        t = t * t;
    const float s = t * 65535.0f;
    if (s < 0)
        return 0;
    if (s > 65535)
        return 65535;
    return uint16_t(s);
}

template <size_t N> struct Table {
    uint16_t entries[N];
    Table(float step, uint16_t (*entry)(float))
    {
        // v has to remain a float that is summed step by step; computing i * step would round
        // differently and change entries.
        float v = 0.0f;
        for (size_t i = 0; i < N; ++i) {
            entries[i] = entry(v);
            v += step;
        }
    }
};

} // namespace

const uint16_t* cineonTable10Video()
{
    static const Table<1024> table(1.0f, videoEntry);
    return table.entries;
}

const uint16_t* cineonTable10Log()
{
    // The step is about 1/1023, which brings codes 0 to 1023 to the range 0 to 1 that logEntry
    // expects.
    static const Table<1024> table(0.0009775171f, logEntry);
    return table.entries;
}

const uint16_t* cineonTable8Video()
{
    // The step is about 1023/255: it spreads the 256 sample values over the 10-bit codes
    // videoEntry works on, so samples 0 to 15 stay below 64 and give 0.
    static const Table<256> table(4.0117645f, videoEntry);
    return table.entries;
}

const uint16_t* cineonTable8Log()
{
    static const Table<256> table(0.003921569f, logEntry);
    return table.entries;
}

// Runs the curve of logEntry backwards: square root, scale, offset. Sample 0 gives 95; 16384 is
// about 0.25, its root 0.5, and half of 590 plus 95 gives 390. The fraction is cut, and the top
// sample lands near 685, so the code fits in 10 bits.
uint32_t cineonEncodeLog10(uint16_t sample)
{
    float v = float(double(sample) * 1.5259022e-05);
    if (v > 0 && v < 1)
        v = float(std::pow(double(v), 0.5));
    const float code = float(double(v * 0.5767351f) + 0.092864125165) * 1023.0f;
    if (code <= 0)
        return 0;
    return uint32_t(code);
}

namespace
{

// Puts the sample in the high bits without filling the low ones: a 10-bit 1023 becomes 65472 and
// an 8-bit 255 becomes 65280.
struct Shift {
    unsigned bits;
    uint16_t operator()(uint32_t sample) const { return uint16_t(sample << bits); }
};

// The index is not checked. The decoder's shifts and masks keep it below 1024 or 256, so the table
// must match the sample depth.
struct Lookup {
    const uint16_t* table;
    uint16_t operator()(uint32_t sample) const { return table[sample]; }
};

// One loop per layout, byte order and conversion, so that nothing is decided per sample.
template <class Convert, bool Swapped> struct Decoder {
    const uint8_t* in;
    uint8_t* out;
    uint64_t width, height;
    size_t rowPitch;
    Convert convert;

    static uint32_t load(const uint8_t* p)
    {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return Swapped ? cineonSwap32(w) : w;
    }

    // The source pointer runs on across rows, since file rows carry no padding here, while each
    // output row starts at its own multiple of rowPitch.
    template <class Pixel> void rows(uint64_t bytesPerPixel, Pixel pixel) const
    {
        const uint8_t* source = in;
        for (uint64_t y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(out + y * rowPitch);
            for (uint64_t x = 0; x < width; ++x, source += bytesPerPixel, row += 4)
                pixel(source, row);
        }
    }

    void tenBit() const
    {
        rows(4, [this](const uint8_t* p, uint16_t* o) {
            const uint32_t w = load(p);
            o[0] = 65535;
            o[1] = convert(w >> 22);
            o[2] = convert((w >> 12) & 1023);
            o[3] = convert((w >> 2) & 1023);
        });
    }

    // Three bytes a pixel; the third byte is the first colour.
    void eightBitTriples() const
    {
        rows(3, [this](const uint8_t* p, uint16_t* o) {
            o[0] = 65535;
            o[1] = convert(p[2]);
            o[2] = convert(p[1]);
            o[3] = convert(p[0]);
        });
    }

    // One host-order word a pixel: the colours from its top bytes, or from its bottom bytes when
    // the file is in the other byte order; the fourth byte is dropped.
    void eightBitWords() const
    {
        rows(4, [this](const uint8_t* p, uint16_t* o) {
            // Loaded without the swap on purpose: the bottom bytes of the unswapped word are the
            // top bytes of the swapped one. 0xAABBCCDD yields AA, BB, CC normally and DD, CC, BB
            // for a swapped file, the same choice readImageData makes.
            uint32_t w;
            std::memcpy(&w, p, 4);
            o[0] = 65535;
            if (Swapped) {
                o[1] = convert(w & 255);
                o[2] = convert((w >> 8) & 255);
                o[3] = convert((w >> 16) & 255);
            } else {
                o[1] = convert(w >> 24);
                o[2] = convert((w >> 16) & 255);
                o[3] = convert((w >> 8) & 255);
            }
        });
    }

    void run(bool tenBitData, uint64_t bytesPerPixel) const
    {
        if (tenBitData)
            tenBit();
        else if (bytesPerPixel == 3)
            eightBitTriples();
        else
            eightBitWords();
    }
};

// Turns the run-time byte order into a template argument, the last choice before the pixel loops
// besides the layout in run.
template <class Convert>
void decode(const uint8_t* in, uint8_t* out, const cineon_t& info, size_t rowPitch, bool tenBitData,
    uint64_t bytesPerPixel, Convert convert)
{
    if (info.byteSwapped)
        Decoder<Convert, true> { in, out, info.width, info.height, rowPitch, convert }.run(
            tenBitData, bytesPerPixel);
    else
        Decoder<Convert, false> { in, out, info.width, info.height, rowPitch, convert }.run(
            tenBitData, bytesPerPixel);
}

} // namespace

uint32_t decodePixels(cineonreader& reader, void* out, size_t size, size_t rowPitch, int mode)
{
    const cineon_t& info = reader.info;
    const uint64_t width = info.width, height = info.height;
    if (!out || width == 0 || height == 0)
        return kCineonBadArgument;
    // Rows shorter than a pixel row would overlap and run past the last one.
    if (rowPitch / 8 < width || size / 8 / width < height)
        return kCineonBadArgument;
    // The 128-bit product cannot wrap, so a huge pitch cannot match size by accident. A 1920 ×
    // 1080 frame with a pitch of 15360 needs exactly 16588800 bytes, and padding after the last
    // row counts too.
    const unsigned __int128 wanted = (unsigned __int128)rowPitch * height;
    if (wanted != size)
        return kCineonBadArgument;
    if (const uint32_t status = reader.checkDataExtent())
        return status;

    // Packed 10-bit data matches neither case and is refused. Eight-bit data is decoded for every
    // reader, since acceptsEightBitData governs only readImageData.
    const bool tenBit = !info.packed && info.bits == 10;
    if (!tenBit && info.bits != 8)
        return kCineonUnsupportedLayout;
    const uint64_t bytesPerPixel = tenBit ? 4 : reader.fileBytesPerPixel();
    // The data lie inside the file (checked above), so this is bounded by the file's size.
    const size_t dataBytes = size_t(width * height * bytesPerPixel);
    const cineonframebuffer data(dataBytes);
    if (!data.data())
        return kCineonBadArgument;
    if (const uint32_t status = reader.readAt(data.data(), off_t(info.dataOffset), SEEK_SET, dataBytes))
        return status;

    auto* outBytes = static_cast<uint8_t*>(out);
    // The table is chosen by sample depth to match the index range. A mode other than video or log
    // decodes as raw.
    if (mode == kCineonDecodeVideo)
        decode(data.data(), outBytes, info, rowPitch, tenBit, bytesPerPixel,
            Lookup { tenBit ? cineonTable10Video() : cineonTable8Video() });
    else if (mode == kCineonDecodeLog)
        decode(data.data(), outBytes, info, rowPitch, tenBit, bytesPerPixel,
            Lookup { tenBit ? cineonTable10Log() : cineonTable8Log() });
    else
        decode(data.data(), outBytes, info, rowPitch, tenBit, bytesPerPixel, Shift { tenBit ? 6u : 8u });
    return kCineonDone;
}

// Gives each decimal digit a nibble: 12:34:56:07 becomes 0x12345607. Nothing is checked here, and
// a field of 100 or more has no two-digit form, so callers check the ranges first.
uint32_t cineonTimecodeToBCD(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames)
{
    return (hours / 10) << 28 | (hours % 10) << 24 | (minutes / 10) << 20 | (minutes % 10) << 16
        | (seconds / 10) << 12 | (seconds % 10) << 8 | (frames / 10) << 4 | (frames % 10);
}

// Null outputs are skipped. Nibbles above 9 are not rejected; the masks only bound the results,
// below 128 for hours, minutes and seconds and below 64 for frames.
void cineonTimecodeFromBCD(uint32_t bcd, int* hours, int* minutes, int* seconds, int* frames)
{
    const auto digit = [bcd](int n) { return int((bcd >> (4 * n)) & 15); };
    if (hours)
        *hours = (digit(7) * 10 + digit(6)) & 0x7F;
    if (minutes)
        *minutes = (digit(5) * 10 + digit(4)) & 0x7F;
    if (seconds)
        *seconds = (digit(3) * 10 + digit(2)) & 0x7F;
    if (frames)
        *frames = (digit(1) * 10 + digit(0)) & 0x3F;
}
