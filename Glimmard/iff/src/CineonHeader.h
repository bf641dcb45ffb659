#pragma once
// The 2048-byte Cineon header (version 4.5 layout), its reader and its writer. The header is
// held in host order; its conversion reverses the 32-bit integer fields only, and leaves every
// float byte for byte as it is (the files this library writes rely on that).

#include "Cineon.h"
#include "StructByteSwap.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t kCineonMagic = 0x802A5FD7;

struct CineonFormat_Channel_t {
    uint8_t designator1;
    uint8_t designator2;
    uint8_t bitsPerPixel;
    uint8_t unused;
    uint32_t pixelsPerLine;
    uint32_t linesPerImage;
    float minDataValue;
    float minQuantity;
    float maxDataValue;
    float maxQuantity;
};

struct CineonFormat_Header_t {
    // file information
    uint32_t magic;
    uint32_t imageOffset;
    uint32_t genericLength;
    uint32_t industryLength;
    uint32_t userLength;
    uint32_t fileSize;
    char version[8];
    char fileName[100];
    char creationDate[12];
    char creationTime[12];
    uint8_t reserved1[36];
    // image information (192)
    uint8_t orientation;
    uint8_t channelCount;
    uint8_t unused1[2];
    CineonFormat_Channel_t channels[8];
    float whitePoint[2];
    float redPrimary[2];
    float greenPrimary[2];
    float bluePrimary[2];
    char label[200];
    uint8_t reserved2[28];
    // image data format (680)
    uint8_t interleave;
    uint8_t packing;
    uint8_t dataSigned;
    uint8_t imageSense;
    uint32_t eolPadding;
    uint32_t eocPadding;
    uint8_t reserved3[20];
    // origination (712)
    uint32_t xOffset;
    uint32_t yOffset;
    char sourceFileName[100];
    char sourceDate[12];
    char sourceTime[12];
    char inputDevice[64];
    char inputDeviceModel[32];
    char inputDeviceSerial[32];
    float xPitch;
    float yPitch;
    float imageGamma;
    uint8_t reserved4[40];
    // film (1024)
    uint8_t filmManufacturer;
    uint8_t filmType;
    uint8_t perfsOffset;
    uint8_t unused2;
    uint32_t keyPrefix;
    uint32_t keyCount;
    char format[32];
    uint32_t framePosition;
    float frameRate;
    char frameId[32];
    char slate[200];
    uint8_t reserved5[740];
};
static_assert(sizeof(CineonFormat_Channel_t) == 28);
static_assert(sizeof(CineonFormat_Header_t) == kCineonHeaderSize);
static_assert(offsetof(CineonFormat_Header_t, interleave) == 680);
static_assert(offsetof(CineonFormat_Header_t, xOffset) == 712);
static_assert(offsetof(CineonFormat_Header_t, filmManufacturer) == 1024);
static_assert(offsetof(CineonFormat_Header_t, slate) == 1108);

// The field list of the header's byte-order conversion.
const common::fieldlist& cineonHeaderFields();
// Converts a header in place between byte orders; applying it twice restores the bytes.
void convertCineonHeader(void* header);

class cineonformat_reader : public cineonreader
{
public:
    // Reads from offset 0; kCineonBadMagic; sets the byte-swapped flag and converts the bytes
    // when the file is in the other byte order.
    uint32_t readRawHeader(void* buffer, size_t length) override;
    // Checks the channels, packing, interleave and depths; kCineonUnsupportedLayout.
    uint32_t readHeader() override;
};

class cineonformat_writer : public cineonwriter
{
public:
    cineonformat_writer() { info.dataOffset = 32256; }

    uint32_t writeHeader(const void* headerBytes) override;
    // Converts the caller's buffer in place, then writes it.
    uint32_t writeRawHeader(void* buffer, size_t length) override;
    // The header is always written converted, so the data words are too: a file is in one byte
    // order throughout.
    uint32_t writeImageData(const void* buffer, size_t size) override;

    static void setDefaultHeader(CineonFormat_Header_t& header);
};
