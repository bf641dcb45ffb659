#pragma once
// The 2048-byte DPX header (SMPTE 268M), its reader and its writer. Only single-element RGB and
// RGBA images of 8 or 10 bits are accepted. Besides size, depth and levels the reader derives
// the frame rate, the timecode and the film key number. The header is held in host order; its
// conversion reverses every 16- and 32-bit field, floats included.

#include "Cineon.h"
#include "StructByteSwap.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t kDpxMagic = 0x53445058; // "SDPX" as a big-endian four-character code

struct SMPTE268M_Element_t {
    uint32_t dataSign;
    uint32_t refLowCode;
    float refLowQuantity;
    uint32_t refHighCode;
    float refHighQuantity;
    uint8_t descriptor;
    uint8_t transfer;
    uint8_t colorimetric;
    uint8_t bitDepth;
    uint16_t packing;
    uint16_t encoding;
    uint32_t dataOffset;
    uint32_t eolPadding;
    uint32_t eoiPadding;
    char description[32];
};

struct SMPTE268M_Header_t {
    // file information
    uint32_t magic;
    uint32_t imageOffset;
    char version[8];
    uint32_t fileSize;
    uint32_t dittoKey;
    uint32_t genericSize;
    uint32_t industrySize;
    uint32_t userSize;
    char fileName[100];
    char creationDate[24];
    char creator[100];
    char project[200];
    char copyright[200];
    uint32_t encryptionKey;
    uint8_t reserved1[104];
    // image information (768)
    uint16_t orientation;
    uint16_t elementCount;
    uint32_t pixelsPerLine;
    uint32_t linesPerElement;
    SMPTE268M_Element_t elements[8];
    uint8_t reserved2[52];
    // orientation (1408)
    uint32_t xOffset;
    uint32_t yOffset;
    float xCenter;
    float yCenter;
    uint32_t xOriginalSize;
    uint32_t yOriginalSize;
    char sourceFileName[100];
    char sourceDate[24];
    char inputDevice[32];
    char inputSerial[32];
    uint16_t border[4];
    uint32_t aspectH;
    uint32_t aspectV;
    float xScanned;
    float yScanned;
    uint8_t reserved3[20];
    // film (1664)
    char filmManufacturer[2];
    char filmType[2];
    char perfsOffset[2];
    char keyPrefix[6];
    char keyCount[4];
    char format[32];
    uint32_t framePosition;
    uint32_t sequenceLength;
    uint32_t heldCount;
    float filmFrameRate;
    float shutterAngle;
    char frameId[32];
    char slate[100];
    uint8_t reserved4[56];
    // television (1920)
    uint32_t timecode;
    uint32_t userBits;
    uint8_t interlace;
    uint8_t fieldNumber;
    uint8_t videoSignal;
    uint8_t reserved5;
    float hSampling;
    float vSampling;
    float tvFrameRate;
    float timeOffset;
    float gamma;
    float blackLevel;
    float blackGain;
    float breakpoint;
    float whiteLevel;
    float integrationTime;
    uint8_t reserved6[76];
};
static_assert(sizeof(SMPTE268M_Element_t) == 72);
static_assert(sizeof(SMPTE268M_Header_t) == kCineonHeaderSize);
static_assert(offsetof(SMPTE268M_Header_t, encryptionKey) == 660);
static_assert(offsetof(SMPTE268M_Header_t, elements) == 780);
static_assert(offsetof(SMPTE268M_Header_t, xOffset) == 1408);
static_assert(offsetof(SMPTE268M_Header_t, border) == 1620);
static_assert(offsetof(SMPTE268M_Header_t, filmManufacturer) == 1664);
static_assert(offsetof(SMPTE268M_Header_t, timecode) == 1920);
static_assert(offsetof(SMPTE268M_Header_t, integrationTime) == 1968);

const common::fieldlist& dpxHeaderFields();
// Converts a header in place between byte orders; applying it twice restores the bytes.
void convertDpxHeader(void* header);

// The two key-number letters of a film manufacturer code and film type, into letters[0..1];
// false when the manufacturer has no table.
bool dpxKeyLetters(int manufacturer, int filmType, char letters[2]);

class smptedpx_reader : public cineonreader
{
public:
    uint32_t readRawHeader(void* buffer, size_t length) override;
    // kCineonRejectedHeader for a header this code does not accept.
    uint32_t readHeader() override;
    bool acceptsEightBitData() const override { return true; }
};

class smptedpx_writer : public cineonwriter
{
public:
    smptedpx_writer() { info.dataOffset = 8192; }

    uint32_t writeHeader(const void* headerBytes) override;
    // Converts only when the byte-swapped flag is set.
    uint32_t writeRawHeader(void* buffer, size_t length) override;

    static void setDefaultHeader(SMPTE268M_Header_t& header);
};
