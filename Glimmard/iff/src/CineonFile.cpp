/*
 * Puts one object in front of the Cineon and DPX readers and writers, of which it owns at most one
 * at a time. Opening for reading picks the class from the first four bytes, opening for writing
 * from a flag, and the queries then go to whichever slot is set. Pixels come out through
 * decodePixels, either into a caller's buffer or wrapped in a CGImage. Going the other way,
 * writeImage copies the image's bytes, encodeFrame packs them into logarithmic 10-bit words, and
 * writeFrame sends header, data and the final commit in that order.
 */
#include "CineonFile.h"

#include "CineonHeader.h"
#include "DpxHeader.h"
#include "HeaderDictionary.h"

#include <CoreFoundation/CFData.h>
#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

cineonfile::~cineonfile()
{
    // There is never more than one slot set.
    if (m_cineonReader)
        delete m_cineonReader;
    else if (m_cineonWriter)
        delete m_cineonWriter;
    else if (m_dpxReader)
        delete m_dpxReader;
    else
        delete m_dpxWriter;
}

uint32_t cineonfile::openForReading(const char* path)
{
    // The methods here never empty a slot once it is set, so an object serves one successful open,
    // even after a frame has been finished.
    if (first())
        return kCineonAlreadyOpen;
    uint8_t magic[4];
    {
        // This descriptor serves only to look at the magic; the chosen reader opens the path again
        // by itself. O_NONBLOCK keeps a FIFO without a writer from stalling the open.
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return kCineonFileError;
        const ssize_t got = ::read(fd, magic, sizeof magic);
        ::close(fd);
        if (got != ssize_t(sizeof magic))
            return kCineonFileError;
    }
    uint32_t word;
    std::memcpy(&word, magic, 4);
    // Both formats are recognised in either byte order, XPDS being SDPX reversed. The reader's own
    // header check sets the swap flag later.
    std::unique_ptr<cineonreader> reader;
    if (word == kCineonMagic || word == cineonSwap32(kCineonMagic))
        reader = std::make_unique<cineonformat_reader>();
    else if (std::memcmp(magic, "SDPX", 4) == 0 || std::memcmp(magic, "XPDS", 4) == 0)
        reader = std::make_unique<smptedpx_reader>();
    else
        return kCineonFileError;
    // The file must be open before its header can be read. On failure the unique_ptr deletes the
    // reader, which closes the file, and the slots stay empty so another open can be tried.
    if (reader->open(path) != kCineonDone || reader->readHeader() != kCineonDone)
        return kCineonFileError;
    if (auto* cineonReader = dynamic_cast<cineonformat_reader*>(reader.get()))
        m_cineonReader = cineonReader;
    else
        m_dpxReader = static_cast<smptedpx_reader*>(reader.get());
    // Ownership passes to the slot set just above; without the release the reader would be deleted
    // on return and leave that slot dangling.
    reader.release();
    return kCineonDone;
}

uint32_t cineonfile::openForWriting(const char* path, bool cineonFormat)
{
    if (first())
        return kCineonAlreadyOpen;
    std::unique_ptr<cineonwriter> writer;
    if (cineonFormat)
        writer = std::make_unique<cineonformat_writer>();
    else
        writer = std::make_unique<smptedpx_writer>();
    if (const uint32_t status = writer->open(path))
        return status == kCineonAlreadyOpen ? status : kCineonFileError;
    // Frames are written in host byte order.
    writer->info.byteSwapped = 0;
    if (cineonFormat)
        m_cineonWriter = static_cast<cineonformat_writer*>(writer.release());
    else
        m_dpxWriter = static_cast<smptedpx_writer*>(writer.release());
    return kCineonDone;
}

// Returns the object in use, reader or writer, or null before a successful open; callers must test
// for null.
const cineon* cineonfile::first() const
{
    if (m_cineonReader)
        return m_cineonReader;
    if (m_cineonWriter)
        return m_cineonWriter;
    if (m_dpxReader)
        return m_dpxReader;
    return m_dpxWriter;
}

// Null when a writer is open, so the pixel methods refuse to read from a file being written.
cineonreader* cineonfile::reader() const
{
    if (m_dpxReader)
        return m_dpxReader;
    return m_cineonReader;
}

// Reports the flag of a reader only; an open writer counts as not valid.
bool cineonfile::valid() const
{
    if (m_cineonReader)
        return m_cineonReader->info.valid;
    return m_dpxReader && m_dpxReader->info.valid;
}

// 1 means Cineon. 0 stands for DPX and also for nothing open, so check for an open file first.
int cineonfile::fileFormat() const
{
    return m_cineonReader || m_cineonWriter ? 1 : 0;
}

uint32_t cineonfile::width() const
{
    return first() ? first()->info.width : 0;
}

uint32_t cineonfile::height() const
{
    return first() ? first()->info.height : 0;
}

bool cineonfile::logFlag() const
{
    return first() && first()->info.log;
}

float cineonfile::frameRate() const
{
    if (m_cineonReader)
        return m_cineonReader->info.frameRate;
    return m_dpxReader ? m_dpxReader->info.frameRate : 0.0f;
}

// The pointer leads into the reader's info and lives only as long as this object; writers and
// unopened objects give an empty string.
const char* cineonfile::keyPrefix() const
{
    if (m_cineonReader)
        return m_cineonReader->info.keyPrefix;
    return m_dpxReader ? m_dpxReader->info.keyPrefix : "";
}

const char* cineonfile::keyNumber() const
{
    if (m_cineonReader)
        return m_cineonReader->info.keyNumber;
    return m_dpxReader ? m_dpxReader->info.keyNumber : "";
}

// With nothing open a zero timecode is decoded, so the non-null outputs are still set, to 0.
void cineonfile::timecode(int* hours, int* minutes, int* seconds, int* frames) const
{
    cineonTimecodeFromBCD(first() ? first()->info.timecode : 0, hours, minutes, seconds, frames);
}

// The buffer's size is not passed in, so it must have room for kCineonHeaderSize bytes. Writers
// have no header to hand back and give kCineonUnsupportedLayout.
uint32_t cineonfile::rawHeader(void* buffer) const
{
    if (!buffer)
        return kCineonBadArgument;
    if (m_cineonReader)
        return m_cineonReader->readRawHeader(buffer, kCineonHeaderSize);
    if (m_dpxReader)
        return m_dpxReader->readRawHeader(buffer, kCineonHeaderSize);
    return kCineonUnsupportedLayout;
}

uint32_t cineonfile::readPixels(void* buffer, size_t size, size_t rowPitch, int mode) const
{
    cineonreader* r = reader();
    if (!r)
        return kCineonNoFile;
    return decodePixels(*r, buffer, size, rowPitch, mode);
}

namespace
{
// Called by the data provider when it is done with the pixels; free matches the calloc in
// createImage.
void freePixels(void*, const void* data, size_t)
{
    std::free(const_cast<void*>(data));
}
} // namespace

// Decodes into a block without row padding and hands it to an image, which the caller must
// release. Every failure gives null.
CGImageRef cineonfile::createImage(int mode) const
{
    cineonreader* r = reader();
    if (!r || r->checkDataExtent() != kCineonDone)
        return nullptr;
    // The file holds width × height × 3 bytes at least, so this allocation is bounded by it.
    const size_t width = r->info.width, height = r->info.height;
    const size_t rowBytes = width * 8;
    void* pixels = std::calloc(height, rowBytes);
    if (!pixels)
        return nullptr;
    if (decodePixels(*r, pixels, rowBytes * height, rowBytes, mode) != kCineonDone) {
        std::free(pixels);
        return nullptr;
    }
    // From here on the provider owns the pixels. Only when it could not be made does this method
    // still have to free them.
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, pixels, rowBytes * height, freePixels);
    if (!provider) {
        std::free(pixels);
        return nullptr;
    }
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // The format mirrors what decodePixels writes: four little-endian 16-bit words a pixel, the
    // first, always 65535, skipped as unused alpha.
    CGImageRef image = CGImageCreate(width, height, 16, 64, rowBytes, space,
        kCGBitmapByteOrder16Little | kCGImageAlphaNoneSkipFirst, provider, nullptr, true,
        kCGRenderingIntentDefault);
    // The image keeps its own references to both. If it could not be created, releasing the
    // provider is what frees the pixels.
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    return image;
}

// Expects the layout decodePixels produces, four 16-bit words a pixel with the first ignored. Rows
// may be padded, but rowPitch must cover width × 8 bytes.
uint32_t cineonfile::encodeFrame(const void* pixels, uint32_t width, uint32_t height, size_t rowPitch,
    float frameRate, unsigned hours, unsigned minutes, unsigned seconds, unsigned frames,
    CFDictionaryRef description)
{
    if (!pixels || width == 0 || height == 0 || rowPitch / 8 < width)
        return kCineonBadArgument;
    std::vector<uint32_t> words;
    try {
        words.resize(size_t(width) * height);
    } catch (const std::bad_alloc&) {
        return kCineonBadArgument;
    }
    // One code per 16-bit value: the same samples recur across a frame.
    static const std::vector<uint16_t> codes = [] {
        // Filled on the first call and kept for later ones, which replaces a square root per
        // sample by a lookup.
        std::vector<uint16_t> table(65536);
        for (uint32_t c = 0; c < 65536; ++c)
            table[c] = uint16_t(cineonEncodeLog10(uint16_t(c)));
        return table;
    }();
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    uint32_t* out = words.data();
    for (uint32_t y = 0; y < height; ++y) {
        const auto* row = bytes + size_t(y) * rowPitch;
        for (uint32_t x = 0; x < width; ++x) {
            // Copied out because nothing guarantees that the caller's rows are aligned for 16-bit
            // access. Colours 0, 16384, 0 have codes 95, 390, 95 and make the word 0x17D8617C.
            uint16_t rgb[4];
            std::memcpy(rgb, row + size_t(x) * 8, 8);
            *out++ = uint32_t(codes[rgb[1]]) << 22 | uint32_t(codes[rgb[2]]) << 12
                | uint32_t(codes[rgb[3]]) << 2;
        }
    }
    // 95 and 685 are the black and white codes the logarithmic curve of cineonEncodeLog10 runs
    // between.
    return writeFrame(width, height, true, 95, 685, frameRate, hours, minutes, seconds, frames, words.data(),
        words.size() * 4, description);
}

// The data must already be packed 10-bit words, since size bytes go to the file unchanged.
uint32_t cineonfile::writeFrame(uint32_t width, uint32_t height, bool log, uint16_t black, uint16_t white,
    float frameRate, unsigned hours, unsigned minutes, unsigned seconds, unsigned frames, const void* data,
    size_t size, CFDictionaryRef description)
{
    // The cast gives both branches a common base type. With a reader open, or nothing, the result
    // is null.
    cineonwriter* writer = m_cineonWriter ? static_cast<cineonwriter*>(m_cineonWriter) : m_dpxWriter;
    if (!writer)
        return kCineonNoFile;
    // Computed before the range check so that the message can show it. An invalid timecode does
    // not stop the frame; info.timecode just keeps its earlier value.
    const uint32_t bcd = cineonTimecodeToBCD(hours, minutes, seconds, frames);
    if (hours < 100 && minutes < 60 && seconds < 60 && frames < 100) {
        writer->info.timecode = bcd;
    } else {
        std::fprintf(stderr,
            "Invalid Timecode, only 2 up to 99 for hours, frames, 59 for min, sec DPX: Writing timecode "
            "%2d:%2d:%2d:%2d as %x\n",
            int(hours), int(minutes), int(seconds), int(frames), bcd);
        std::fprintf(stderr, "------ Not writing timecode to DPX\n");
    }
    // These values have to be in place before writeHeader, which adds them to the header.
    cineon_t& info = writer->info;
    info.frameRate = frameRate;
    info.width = width;
    info.height = height;
    info.blackCode = black;
    info.whiteCode = white;
    info.descriptor = 50;
    info.components = 3;
    info.bits = 10;
    info.log = log;
    // The caller's header fields first; the writer adds its defaults and the frame's values.
    uint8_t* header = dictionaryToHeader(*this, description);
    const uint32_t status = writer->writeHeader(header);
    // Freed before the status is looked at, so a failed header write does not leak it.
    delete[] header;
    if (status)
        return status;
    if (const uint32_t written = writer->writeImageData(data, size))
        return written;
    // Reached only when header and data were both written; an earlier return leaves the
    // replacement uncommitted.
    return writer->finish();
}

uint32_t cineonfile::writeImage(
    CGImageRef image, float frameRate, unsigned hours, unsigned minutes, unsigned seconds, unsigned frames)
{
    if (!image)
        return kCineonBadArgument;
    // Only the sample and pixel sizes are checked, not the channel order or byte order, so the
    // image must use the layout createImage gives.
    if (CGImageGetBitsPerComponent(image) != 16 || CGImageGetBitsPerPixel(image) != 64)
        return kCineonUnsupportedLayout;
    CFDataRef copy = CGDataProviderCopyData(CGImageGetDataProvider(image));
    if (!copy)
        return kCineonBadArgument;
    const size_t width = CGImageGetWidth(image), height = CGImageGetHeight(image);
    const size_t rowBytes = CGImageGetBytesPerRow(image);
    // Stays the result when the size check below fails. The last row may lack its padding: 100 ×
    // 10 pixels with 1024-byte rows need 9 × 1024 + 800 = 10016 bytes.
    uint32_t status = kCineonBadArgument;
    // The image was checked against its provider when it was made; this holds the copy to it.
    if (width > 0 && height > 0 && width <= UINT32_MAX && height <= UINT32_MAX
        && size_t(CFDataGetLength(copy)) >= rowBytes * (height - 1) + width * 8)
        status = encodeFrame(CFDataGetBytePtr(copy), uint32_t(width), uint32_t(height), rowBytes, frameRate,
            hours, minutes, seconds, frames, nullptr);
    // The copy must outlive encodeFrame, which reads straight from its bytes.
    CFRelease(copy);
    return status;
}
