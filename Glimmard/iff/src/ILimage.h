#pragma once
// The image library's own still-image file: a tiled, optionally compressed picture of up to four
// colour channels of 1, 2 or 4 bytes (A, B, G, R in memory), an optional depth channel (one float
// per pixel) and auxiliary channels, in IFF blocks: a "FOR4" group of type "CIMG" holding "FVER",
// "TBHD", "FLDS", "AUTH", "DATE" and a "FOR4" group of type "TBMP" with the tiles. Row 0 is the
// bottom row; lines go up unless the orientation attribute says top row first. Tiles are read in
// any order, through a spill file when the input cannot seek. Every failure answers -1 and
// leaves its code (errorCode) and text (errorText). One thread at a time.

#include "FLsfile.h"
#include "FLtaglist.h"
#include "ILcompressor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Glimmard
{

class ILimage : public FLsfile
{
public:
    enum Attribute {
        kSize = 0, // int width, int height
        kAspect = 1, // int numerator, int denominator
        kFlags = 2, // int
        kBytesPerChannel = 3, // int: 1, 2 or 4 (4: float)
        kTileCount = 4, // int
        kCompression = 5, // int colour, int depth, int auxiliary
        kOrigin = 6, // int x, int y
        kVersion = 7, // int major, int minor
        kTileSize = 8, // int width, int height
        kRawField = 9, // uint32 tag, int size, void* data (get: int*, void**)
        kAuxChannels = 10, // int count, int bytes
        kOrientation = 11, // int: top row first
        kValueRange = 12, // double minimum, double maximum
        kPackedChannels = 13, // int
        kFormatName = 14, // const char* (get: const char**)
        kColumns = 15, // int first, int last
        kDataWindow = 16, // set: const int[4] x, y, width, height; get: four int*
        kSPC = 17, // int
        kPixelAspect = 18, // double
    };
    enum Flags : std::uint32_t {
        kColour = 0x0001,
        kAlpha = 0x0002,
        kDepth = 0x0004,
        kNoColour = 0x0010,
        kTopDown = 0x0100,
        kSplit16 = 0x2000,
    };
    enum Error {
        kNoError = 0,
        kEmptyFile = 1,
        kNoHeader = 2,
        kTruncatedHeader = 3,
        kSizeNotDefined = 4,
        kBadImageSize = 5,
        kBadPixelFormat = 6,
        kWrongTileCount = 7,
        kNotImplemented = 8,
        kBadFieldFormat = 9,
        kUnknownAttribute = 10,
        kHeaderWritten = 11,
        kArgumentsMismatch = 12,
        kNotReading = 13,
        kNotWriting = 14,
        kUnknownCompressor = 15,
        kUnknownTileCount = 16,
        kMixedModes = 17,
        kTooManyTiles = 18,
        kTooManyLines = 19,
        kEndWithoutBegin = 20,
        kIncomplete = 21,
        kInternalError = 22,
        kCompressionError = 23,
        kBadTile = 24,
        kUnknownFormat = 25,
        kNoPixelData = 26,
        kSystemError = 50,
        kSystemCallError = 51,
    };

    ILimage();
    // mode "r" or "w"; names from outside the library should be PlainPath.
    ILimage(const char* path, const char* mode, NameKind kind = NameKind::Prefixed);
    // Takes over an open stream file.
    explicit ILimage(FLfile* file);
    ~ILimage() override;

    int open(const char* path, const char* mode, NameKind kind = NameKind::Prefixed);
    int close() override;
    const char* errorString() override { return errorText(); }
    int errorCode() const override { return m_error; }
    const char* errorText();
    void setError(int code);

    int getAttribute(int code, ...);
    int setAttribute(int code, ...);
    // Reads the header (reading) or writes it (writing, once).
    int syncHeader();

    // Writing by lines: where to put the next line's pixels (each wanted group's pointer given).
    int bgnline(void** colour, float** depth, void** aux);
    // Ends the current line, reading or writing.
    int endline();
    int writeLine(const void* colour, const float* depth, const void* aux);
    // Pixels of the rectangle, first row y0, rows rowStride pixels apart.
    int writeTile(int x0, int y0, int x1, int y1, const void* colour, const float* depth, const void* aux,
        int rowStride);
    // Writes the lines collected so far as tiles.
    int flushBand();

    // Reading by lines: pointers to the next line (whole width, client depth).
    int fetchLine(void** colour, float** depth, void** aux);
    // The delivered columns of the next line into the buffers.
    int readLine(void* colour, float* depth, void* aux);
    int skipLines(int count);

    // Facts for callers that read or write pixels.
    int width() const { return int(m_width); }
    int height() const { return int(m_height); }
    int colourChannelCount() const { return m_colourCount; }
    std::uint32_t stateWord() const { return m_state; }
    int tileWidth() const { return int(m_tileWidth); }
    int tileHeight() const { return int(m_tileHeight); }
    // The header's tagged items as read or set.
    const FLtaglist& fields() const { return m_fields; }
    // Tile blocks written so far (writing).
    int tilesWritten() const { return m_tilesWritten; }

    // A tile block seen while reading: where its data is and the rectangle it covers.
    struct Tile {
        FLid4 tag = 0;
        std::uint32_t dataSize = 0;
        int place = 0; // 0 in the image file at offset, 1 in the spill file at offset
        std::int64_t offset = 0;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool done = false;
    };

private:
    int initialise();
    void releasePixels();
    void clearHeader();
    bool reading() const { return flags() & kReadable; }
    bool writing() const { return flags() & kWritable; }
    int readHeaderBlocks();
    int writeHeader();
    void chooseTileSize();
    int configureChannels();
    bool hasColourData() const;
    int checkArguments(bool colour, bool depth, bool aux);
    int writeBand(int lines);
    int writeGroupTile(FLid4 tag, ILcompressor* codec, const unsigned char* pixels, int pixelBytes, int x0,
        int y0, int x1, int y1, int rowStride, bool rawAllowed);
    int beginBand();
    int nextRow(int& row);
    int targetRow() const;
    int firstRowOf(const Tile& tile) const;
    int takeTile(FLid4 tag, std::uint32_t size, std::int64_t& delivered);
    int decodeTile(Tile& tile, std::int64_t& delivered);
    int readTileData(Tile& tile, unsigned char* into, std::int64_t bytes);
    int readCodedData(Tile& tile);
    int growBand(int rows, std::int64_t dataBytes);
    int spillTile(Tile& tile);
    void* convertColour(unsigned char* row);

    // Header fields.
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint16_t m_aspectNumerator = 0;
    std::uint16_t m_aspectDenominator = 0;
    std::uint32_t m_flags = 0;
    std::uint16_t m_bytes = 1; // bytes per channel as stored (not minus one)
    std::uint16_t m_tiles = 0;
    std::uint32_t m_compression = 0;
    std::int32_t m_originX = 0;
    std::int32_t m_originY = 0;

    std::uint32_t m_version = 0x10000;
    std::uint32_t m_state = 0;
    std::uint32_t m_tileWidth = 0;
    std::uint32_t m_tileHeight = 0;
    bool m_legacy = false;
    std::unique_ptr<ILcompressor> m_codecs[3]; // colour, depth, auxiliary
    FLtaglist m_fields;
    int m_colourCount = 0;
    int m_clientBytes = 0;
    int m_colourPixelBytes = 0; // as stored
    std::uint32_t m_colourMask = 0;
    int m_auxPixelBytes = 0;
    int m_maxPixelBytes = 0;
    int m_firstColumn = -1;
    int m_lastColumn = -1;
    int m_spill = -1;
    std::int64_t m_spillEnd = 0;
    int m_error = 0;
    int m_tilesWritten = 0;

    // Bands: colour, depth and auxiliary rows.
    std::vector<unsigned char> m_band[3];
    int m_bandRows = 0; // rows the band buffers hold
    int m_bandFirst = 0; // lines before the band
    int m_lineInBand = 0;
    int m_bandHeight = 0;
    int m_decodedRows = 0;
    std::int64_t m_expected = 0;
    int m_pendingSkips = 0;
    bool m_want[3] = {};
    // Tiles not reached yet, by the first row they deliver; done tiles still holding rows.
    std::multimap<int, std::unique_ptr<Tile>> m_pending;
    std::vector<std::unique_ptr<Tile>> m_active;
    int m_splitRect[4] = { -1, -1, -1, -1 };
    std::vector<unsigned char> m_tileBuffer;
    std::vector<unsigned char> m_dataBuffer;
    std::vector<unsigned char> m_splitBuffer;
    std::vector<unsigned char> m_conversionRow;
    std::vector<unsigned char> m_zeroRow;
    std::string m_formatName;
};

} // namespace Glimmard
