#pragma once
// A handle on one Cineon or DPX frame file, open for reading or for writing: at most one reader
// or writer at a time. It lives for one entry-point call. Status codes as in Cineon.h.

#include "Cineon.h"

#include <CoreFoundation/CFDictionary.h>
#include <CoreGraphics/CGImage.h>

#include <cstddef>
#include <cstdint>

class cineonformat_reader;
class cineonformat_writer;
class smptedpx_reader;
class smptedpx_writer;

class cineonfile
{
public:
    cineonfile() = default;
    ~cineonfile();
    cineonfile(const cineonfile&) = delete;
    cineonfile& operator=(const cineonfile&) = delete;

    // Chooses the reader by the file's first four bytes and reads the header; any failure
    // leaves the handle without a reader and answers kCineonFileError.
    uint32_t openForReading(const char* path);
    // A Cineon writer when cineonFormat is set, else a DPX writer. The frame replaces the file at
    // path once written whole (writeFrame, encodeFrame, writeImage); until then path is as it was.
    uint32_t openForWriting(const char* path, bool cineonFormat);

    bool valid() const;
    // 1 for Cineon, 0 for DPX.
    int fileFormat() const;
    uint32_t width() const;
    uint32_t height() const;
    bool logFlag() const;
    float frameRate() const;
    const char* keyPrefix() const;
    const char* keyNumber() const;
    void timecode(int* hours, int* minutes, int* seconds, int* frames) const;
    // The 2048 header bytes in host order.
    uint32_t rawHeader(void* buffer) const;
    // See decodePixels.
    uint32_t readPixels(void* buffer, size_t size, size_t rowPitch, int mode) const;
    // 16 bits per component, 64 per pixel, little-endian words with the first skipped; the caller
    // releases it. Null when the frame does not decode.
    CGImageRef createImage(int mode) const;

    // pixels: per pixel four host-order 16-bit words, the first ignored; rows rowPitch bytes
    // apart. Written as logarithmic 10-bit RGB.
    uint32_t encodeFrame(const void* pixels, uint32_t width, uint32_t height, size_t rowPitch,
        float frameRate, unsigned hours, unsigned minutes, unsigned seconds, unsigned frames,
        CFDictionaryRef description);
    // data: width × height 10-bit words (red in the top bits), size bytes of them.
    uint32_t writeFrame(uint32_t width, uint32_t height, bool log, uint16_t black, uint16_t white,
        float frameRate, unsigned hours, unsigned minutes, unsigned seconds, unsigned frames,
        const void* data, size_t size, CFDictionaryRef description);
    // image: 16 bits per component and 64 per pixel, taken as encodeFrame takes its pixels.
    uint32_t writeImage(CGImageRef image, float frameRate, unsigned hours, unsigned minutes, unsigned seconds,
        unsigned frames);

    cineonformat_reader* cineonReader() const { return m_cineonReader; }
    smptedpx_reader* dpxReader() const { return m_dpxReader; }
    cineonformat_writer* cineonWriter() const { return m_cineonWriter; }
    smptedpx_writer* dpxWriter() const { return m_dpxWriter; }

private:
    // The first set slot.
    const cineon* first() const;
    cineonreader* reader() const;

    cineonformat_reader* m_cineonReader = nullptr;
    cineonformat_writer* m_cineonWriter = nullptr;
    smptedpx_reader* m_dpxReader = nullptr;
    smptedpx_writer* m_dpxWriter = nullptr;
};
