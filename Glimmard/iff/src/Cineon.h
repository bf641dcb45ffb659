#pragma once
// The reader and writer family of single-frame Cineon and DPX files: the frame description they
// share, plain POSIX access to the file, the decoding of 10-bit and 8-bit image data into 16-bit
// pixels and the BCD timecode. The header formats themselves are the concrete classes
// (CineonHeader.h, DpxHeader.h). Every file is untrusted: sizes from a header are checked against
// what the file holds before anything is allocated or read.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/types.h>

namespace filereplace
{
class Replacement;
}

// Status of every operation of the family.
enum : uint32_t {
    kCineonDone = 0,
    kCineonUnsupportedLayout = 1,
    kCineonAlreadyOpen = 2,
    kCineonFileError = 3, // cannot open, too short, or a short read or write
    kCineonNoFile = 4,
    kCineonBadMagic = 5,
    kCineonRejectedHeader = 6, // a DPX header this code does not accept
    kCineonBadArgument = 7, // null buffer, wrong length, too small, or sizes the file cannot hold
};

struct cineon_t {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t descriptor = 0; // DPX element descriptor: 50 RGB, 51 RGBA
    uint16_t components = 0;
    uint16_t bits = 0;
    uint8_t orientation[3] = { 0, 0, 0 };
    uint8_t valid = 0;
    uint8_t wordFilled = 1;
    uint8_t packed = 0; // 8-bit data stored without word filling
    uint8_t log = 0;
    uint8_t byteSwapped = 0; // the file's byte order is the opposite of the host's
    uint16_t blackCode = 0;
    uint16_t whiteCode = 1023;
    float pixelAspect = 0.0f;
    float gamma = 1.0f;
    float blackLevel = 0.0f;
    float blackGain = 0.0f;
    float breakpoint = 0.0f;
    float whiteLevel = 0.0f;
    uint32_t dataOffset = 0; // bytes from the start of the file
    uint32_t timecode = 0; // eight BCD digits, hours tens in the top nibble
    float frameRate = 24.0f;
    char keyPrefix[12] = {};
    char keyNumber[12] = {};
    uint8_t* header = nullptr; // the 2048 header bytes as read, owned
    int file = -1;
};

constexpr size_t kCineonHeaderSize = 2048;

class cineon
{
public:
    cineon() = default;
    virtual ~cineon();
    cineon(const cineon&) = delete;
    cineon& operator=(const cineon&) = delete;

    cineon_t info;

protected:
    void closeFile();
};

class cineonreader : public cineon
{
public:
    ~cineonreader() override;

    // Opens path read-only; kCineonAlreadyOpen, kCineonFileError.
    uint32_t open(const char* path);
    virtual uint32_t readHeader() = 0;
    // length must be exactly 2048.
    virtual uint32_t readRawHeader(void* buffer, size_t length) = 0;
    virtual uint32_t readImageData(void* buffer, size_t size);
    virtual uint32_t readAt(void* buffer, off_t offset, int whence, size_t length);
    // No caller asks them; every reader answers true.
    virtual bool canReadHeader() const { return true; }
    virtual bool canReadImageData() const { return true; }
    virtual bool canSeek() const { return true; }
    virtual bool canReadRawHeader() const { return true; }

    // Whether readImageData turns 8-bit data into 10-bit words (DPX) or refuses them (Cineon).
    virtual bool acceptsEightBitData() const { return false; }
    // Bytes of image data a pixel takes in the file: 3 for three 8-bit samples, else 4.
    uint64_t fileBytesPerPixel() const;
    // kCineonBadArgument unless width × height pixels from the data offset lie inside the file.
    uint32_t checkDataExtent() const;
    uint64_t fileSize() const { return m_fileSize; }

    uint8_t unused = 0;

protected:
    // Reads the 2048 header bytes at offset 0 and checks the magic; kCineonBadMagic.
    uint32_t readMagicHeader(void* buffer, size_t length, uint32_t magic, void (*convert)(void*));
    // Keeps the 2048 bytes as the header copy.
    void keepHeader(const void* bytes);

    uint64_t m_fileSize = 0;
};

class cineonwriter : public cineon
{
public:
    cineonwriter();
    ~cineonwriter() override;

    // Opens a new file beside path (mode 0664 when there is none to replace). The frame takes
    // path's name at finish(); until then, and when the writer goes without it, path is as it
    // was.
    uint32_t open(const char* path);
    virtual uint32_t writeHeader(const void* headerBytes) = 0;
    virtual uint32_t writeRawHeader(void* buffer, size_t length) = 0;
    virtual uint32_t writeImageData(const void* buffer, size_t size);
    // Replaces path with what was written and closes; kCineonFileError when a write failed or
    // the file could not take path's name (path then stays as it was), kCineonNoFile unopened.
    uint32_t finish();

protected:
    uint32_t writeAt(const void* buffer, off_t offset, size_t size);

private:
    std::unique_ptr<filereplace::Replacement> m_replacement;
    bool m_writeFailed = false;
};

// Decoding modes: raw (shifted to 16 bits), video range, logarithmic.
enum : int { kCineonDecodeRaw = 0, kCineonDecodeVideo = 1, kCineonDecodeLog = 2 };

// Decodes the frame into out: per pixel four host-order 16-bit words (65535, red, green, blue),
// rows rowPitch bytes apart. size must be rowPitch × height, and rowPitch at least width × 8.
uint32_t decodePixels(cineonreader& reader, void* out, size_t size, size_t rowPitch, int mode);

// The process-wide conversion tables, built on first use (not guarded: build them before
// decoding from several threads, which any decode call does).
const uint16_t* cineonTable10Video();
const uint16_t* cineonTable10Log();
const uint16_t* cineonTable8Video();
const uint16_t* cineonTable8Log();

// One 16-bit sample as a logarithmic 10-bit code.
uint32_t cineonEncodeLog10(uint16_t sample);

// BCD timecode: hours tens in the top nibble, frame units in the bottom one.
uint32_t cineonTimecodeToBCD(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames);
void cineonTimecodeFromBCD(uint32_t bcd, int* hours, int* minutes, int* seconds, int* frames);

inline uint32_t cineonSwap32(uint32_t value)
{
    return __builtin_bswap32(value);
}
inline uint16_t cineonSwap16(uint16_t value)
{
    return __builtin_bswap16(value);
}

// A zero-filled block of memory for a whole frame, taken from the system in large pages where
// it has them (a frame's worth of page faults costs as much as decoding it). Empty when the
// system has no memory for it.
class cineonframebuffer
{
public:
    explicit cineonframebuffer(size_t size);
    ~cineonframebuffer();
    cineonframebuffer(const cineonframebuffer&) = delete;
    cineonframebuffer& operator=(const cineonframebuffer&) = delete;

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};
