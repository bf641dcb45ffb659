// Pixel input and output of the tiled image file: lines collected into bands and written as a
// row of tiles, tiles written directly, and lines read from tiles in any order.

#include "ILimage.h"

#include "FLbytes.h"
#include "FLerror.h"
#include "FLmpipe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Glimmard
{

namespace
{

// Bits of m_state. kScanlines and kDirectTiles mark the two ways of writing, and a file being
// written one way refuses the other; kBandTiles lets writeBand call writeTile while lines are
// being collected.
constexpr std::uint32_t kScanlines = 0x0010;
constexpr std::uint32_t kBandTiles = 0x0020;
constexpr std::uint32_t kDirectTiles = 0x0080;
constexpr std::uint32_t kTilesBegun = 0x0100;
constexpr std::uint32_t kAllLines = 0x0400;
constexpr std::uint32_t kAuxPresent = 0x0800;
constexpr std::uint32_t kPacked = 0x1000;
constexpr std::uint32_t kLineBegun = 0x2000;
constexpr std::uint32_t kTopDownLines = 0x4000;
constexpr std::uint32_t kHeaderDone = 0x0001;
constexpr std::uint32_t kTileCountGiven = 0x0040;

// A tile decodes to at most this many bytes per byte of its data (the densest packets give
// about a hundred), so a band is allocated in proportion to the input.
constexpr std::int64_t kMaxExpansion = 128;
// A flat 64 MiB allowance on top of the ratio, so small buffers pass however little data has been
// read.
constexpr std::int64_t kBandSlack = std::int64_t(64) << 20;

std::uint16_t bigEndian16(const unsigned char* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

// Keeps the low 16 bits, so a coordinate must lie in 0 to 65535 to be read back unchanged. For
// example, 300 is stored as 0x01, 0x2C.
void putBigEndian16(unsigned char* p, int value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// RGBA and RGB2 share a group because with split 16-bit colour they are the two halves of the same
// pixels. Blocks answering -1 are passed over by beginBand.
int groupOf(FLid4 tag)
{
    switch (tag) {
    case 'RGBA':
    case 'RGB2':
        return 0;
    case 'ZBUF':
        return 1;
    case 'AUXC':
        return 2;
    default:
        return -1;
    }
}

} // namespace

// The planes passed must match what the image holds. Depth is the exception: until the header is
// done, passing depth switches it on, and from then on each line or tile must agree with that
// choice.
int ILimage::checkArguments(bool colour, bool depth, bool aux)
{
    if (colour != hasColourData()) {
        setError(kArgumentsMismatch);
        return -1;
    }
    if (aux != bool(m_state & kAuxPresent)) {
        std::fprintf(stderr, "0x%lx, 0x%lx, 0x%lx\n", static_cast<unsigned long>(aux),
            static_cast<unsigned long>(m_state), static_cast<unsigned long>(kAuxPresent));
        setError(kArgumentsMismatch);
        return -1;
    }
    if (m_state & kHeaderDone) {
        if (depth != bool(m_flags & kDepth)) {
            setError(kArgumentsMismatch);
            return -1;
        }
    } else if (depth) {
        m_flags |= kDepth;
    }
    return syncHeader();
}

// Hands out pointers into the band buffers for the caller to fill before calling endline. A later
// band reuses the same memory, so the pointers are good for one line. Planes passed as null get no
// buffer.
int ILimage::bgnline(void** colour, float** depth, void** aux)
{
    if (!writing()) {
        setError(kNotWriting);
        return -1;
    }
    if (m_state & kDirectTiles) {
        setError(kMixedModes);
        return -1;
    }
    if (checkArguments(colour != nullptr, depth != nullptr, aux != nullptr) != 0)
        return -1;
    if (m_state & kAllLines) {
        setError(kTooManyLines);
        return -1;
    }
    // Set up once, at the first line. The buffers hold a whole row of tiles, because a tile can't
    // be written until all its rows are there.
    if (!(m_state & kScanlines)) {
        m_state |= kScanlines;
        m_bandFirst = 0;
        m_lineInBand = 0;
        if (configureChannels() != 0)
            return -1;
        const std::size_t rows = std::size_t(m_width) * m_tileHeight;
        m_band[0].assign(colour ? rows * std::size_t(m_colourPixelBytes) : 0, 0);
        m_band[1].assign(depth ? rows * 4 : 0, 0);
        m_band[2].assign(aux ? rows * std::size_t(m_auxPixelBytes) : 0, 0);
    }
    // Top-down lines fill the band from its last row backwards, so rows in memory are in the
    // file's bottom-up order. With a tile height of 64, the first line goes to row 63.
    const std::size_t row = (m_state & kTopDownLines) ? m_tileHeight - std::size_t(m_lineInBand) - 1
                                                      : std::size_t(m_lineInBand);
    const std::size_t pixels = row * m_width;
    if (colour)
        *colour = m_band[0].data() + pixels * std::size_t(m_colourPixelBytes);
    if (depth)
        *depth = reinterpret_cast<float*>(m_band[1].data() + pixels * 4);
    if (aux)
        *aux = m_band[2].data() + pixels * std::size_t(m_auxPixelBytes);
    m_state |= kLineBegun;
    return 0;
}

int ILimage::endline()
{
    if (!(m_state & kLineBegun)) {
        setError(kEndWithoutBegin);
        return -1;
    }
    m_state &= ~kLineBegun;
    // For a reader, ending a line does no more than clear the flag; nextRow has already counted
    // it.
    if (!writing())
        return 0;
    ++m_lineInBand;
    // The last band may be short: an image of 100 lines with tile height 64 is written as 64 lines
    // and then 36. The state is closed even when that write fails, and kAllLines makes the next
    // bgnline refuse.
    if (std::uint32_t(m_bandFirst + m_lineInBand) >= m_height) {
        const int result = writeBand(m_lineInBand);
        m_state |= kAllLines;
        m_state &= ~(kScanlines | kBandTiles | kDirectTiles | kTilesBegun);
        return result;
    }
    if (std::uint32_t(m_lineInBand) == m_tileHeight)
        return writeBand(m_lineInBand);
    return 0;
}

// Writes the lines collected so far as a shorter band, and the next line starts a new one. With
// nothing collected it does nothing.
int ILimage::flushBand()
{
    if (!(m_state & kScanlines) || m_lineInBand == 0)
        return 0;
    return writeBand(m_lineInBand);
}

int ILimage::writeBand(int lines)
{
    const bool topDown = m_state & kTopDownLines;
    // With height 100, tile height 64 and top-down lines, the first band covers rows 36 to 99. The
    // second has 36 lines and covers rows 0 to 35; since such a band fills from the end, its data
    // starts at buffer row 64 - 36 = 28.
    const int y0 = topDown ? int(m_height) - m_bandFirst - lines : m_bandFirst;
    const int y1 = y0 + lines - 1;
    const std::size_t startRow = topDown ? m_tileHeight - std::size_t(lines) : 0;
    m_state |= kBandTiles;
    int result = 0;
    // Tiles are cut out of the band without copying: each gets a pointer to its first pixel, and
    // the image width as row stride. The last tile is clipped at the right edge.
    for (std::uint32_t x0 = 0; x0 < m_width && result == 0; x0 += m_tileWidth) {
        const std::size_t at = startRow * m_width + x0;
        const int x1 = int(std::min(x0 + m_tileWidth - 1, m_width - 1));
        result = writeTile(int(x0), y0, x1, y1,
            m_band[0].empty() ? nullptr : m_band[0].data() + at * std::size_t(m_colourPixelBytes),
            m_band[1].empty() ? nullptr : reinterpret_cast<const float*>(m_band[1].data() + at * 4),
            m_band[2].empty() ? nullptr : m_band[2].data() + at * std::size_t(m_auxPixelBytes), int(m_width));
    }
    m_state &= ~kBandTiles;
    m_bandFirst += lines;
    m_lineInBand = 0;
    return result;
}

int ILimage::writeLine(const void* colour, const float* depth, const void* aux)
{
    // Copies through the pointers bgnline gives, so it follows the same rules of order and
    // matching planes. Each plane passed must hold a full image width.
    void* colourRow = nullptr;
    float* depthRow = nullptr;
    void* auxRow = nullptr;
    if (bgnline(colour ? &colourRow : nullptr, depth ? &depthRow : nullptr, aux ? &auxRow : nullptr) != 0)
        return -1;
    if (colour)
        std::memcpy(colourRow, colour, std::size_t(m_width) * std::size_t(m_colourPixelBytes));
    if (depth)
        std::memcpy(depthRow, depth, std::size_t(m_width) * 4);
    if (aux)
        std::memcpy(auxRow, aux, std::size_t(m_width) * std::size_t(m_auxPixelBytes));
    return endline();
}

// Writes one block: four 16-bit inclusive corner coordinates, then the pixels, raw or coded. Raw
// pixels go straight from the caller's memory, which needs rows without gaps; hence the test that
// the stride equals the tile width.
int ILimage::writeGroupTile(FLid4 tag, ILcompressor* codec, const unsigned char* pixels, int pixelBytes,
    int x0, int y0, int x1, int y1, int rowStride, bool rawAllowed)
{
    const int tileWidth = x1 - x0 + 1, tileHeight = y1 - y0 + 1;
    const std::size_t rawBytes = std::size_t(tileWidth) * std::size_t(tileHeight) * std::size_t(pixelBytes);
    unsigned char header[8];
    putBigEndian16(header, x0);
    putBigEndian16(header + 2, y0);
    putBigEndian16(header + 4, x1);
    putBigEndian16(header + 6, y1);
    if (rawAllowed && rowStride == tileWidth) {
        if (beginBlock(tag, std::int64_t(8 + rawBytes), 0) != 0 || write(header, 8) != 8
            || write(pixels, std::int64_t(rawBytes)) != std::int64_t(rawBytes) || endBlock() != 0)
            return -1;
        return 0;
    }
    // The header and the codec's output sit side by side in one buffer, so that they go out as a
    // single block.
    if (m_tileBuffer.size() < 8 + rawBytes)
        m_tileBuffer.resize(8 + rawBytes);
    std::memcpy(m_tileBuffer.data(), header, 8);
    const std::int64_t coded
        = codec->compress(m_tileBuffer.data() + 8, pixels, tileWidth, tileHeight, rowStride, m_legacy);
    if (coded < 0) {
        setError(kCompressionError);
        return -1;
    }
    return writeBlock(tag, 8 + coded, m_tileBuffer.data());
}

// Writes one tile of each plane passed, either directly for the caller or for writeBand. Corners
// are inclusive and rowStride counts pixels. The first tile also opens the TBMP block and sets up
// the channels.
int ILimage::writeTile(
    int x0, int y0, int x1, int y1, const void* colour, const float* depth, const void* aux, int rowStride)
{
    if (checkArguments(colour != nullptr, depth != nullptr, aux != nullptr) != 0)
        return -1;
    // While lines are being collected, tiles are accepted from writeBand alone, which shows itself
    // by kBandTiles. Any other call commits the file to direct tiles.
    if (m_state & kScanlines) {
        if (!(m_state & kBandTiles)) {
            setError(kMixedModes);
            return -1;
        }
    } else {
        m_state |= kDirectTiles;
    }
    if (!(m_state & kTilesBegun)) {
        if (!writing()) {
            setError(kNotWriting);
            return -1;
        }
        // Direct tiles need their number to be given beforehand, and the check further down stops
        // at that number.
        if ((m_state & kDirectTiles) && !(m_state & kTileCountGiven)) {
            setError(kUnknownTileCount);
            return -1;
        }
        if (m_state & kAllLines) {
            setError(kTooManyTiles);
            return -1;
        }
        if (beginBlock('FOR4', -1, 'TBMP') != 0 || configureChannels() != 0)
            return -1;
        m_state |= kTilesBegun;
    }
    if ((m_state & kDirectTiles) && m_tilesWritten >= m_tiles) {
        setError(kTooManyTiles);
        return -1;
    }
    if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || std::uint32_t(x1) >= m_width
        || std::uint32_t(y1) >= m_height || rowStride < x1 - x0 + 1) {
        setError(kBadTile);
        return -1;
    }
    const bool fullWidth = x0 == 0 && std::uint32_t(x1) == m_width - 1;
    if (colour) {
        ILcompressor* codec = m_codecs[0].get();
        // Raw colour is allowed for the pack codec, full-width tiles and one byte per channel.
        // Four-byte pixels that lack some channels still go through the codec. The reader
        // recognises raw data by its size.
        const bool raw = codec->number() == ILcompressor::kPack && fullWidth && m_bytes == 1
            && (m_colourMask == 15 || m_colourPixelBytes != 4);
        if (writeGroupTile('RGBA', codec, static_cast<const unsigned char*>(colour), m_colourPixelBytes, x0,
                y0, x1, y1, rowStride, raw)
            != 0)
            return -1;
    }
    if (depth
        && writeGroupTile('ZBUF', m_codecs[1].get(), reinterpret_cast<const unsigned char*>(depth), 4, x0, y0,
               x1, y1, rowStride, false)
            != 0)
        return -1;
    if (aux) {
        ILcompressor* codec = m_codecs[2].get();
        const bool raw = codec->number() == ILcompressor::kPack && fullWidth && codec->bytesPerChannel() == 1;
        if (writeGroupTile('AUXC', codec, static_cast<const unsigned char*>(aux), m_auxPixelBytes, x0, y0, x1,
                y1, rowStride, raw)
            != 0)
            return -1;
    }
    ++m_tilesWritten;
    return 0;
}

// Reading.

int ILimage::targetRow() const
{
    // The file row at which the current band starts, in delivery order. With height 100 and 64
    // lines delivered, top-down gives row 35 and bottom-up row 64.
    return (m_state & kTopDownLines) ? int(m_height) - 1 - m_bandFirst : m_bandFirst;
}

// The row of the tile that is delivered first. A tile can be decoded into the band when this
// equals targetRow.
int ILimage::firstRowOf(const Tile& tile) const
{
    return (m_state & kTopDownLines) ? tile.y1 : tile.y0;
}

// Enlarges the buffers of the wanted planes and keeps their contents, which rows decoded ahead
// rely on. The buffers may move, so pointers into them must be taken after this call.
int ILimage::growBand(int rows, std::int64_t dataBytes)
{
    if (rows <= m_bandRows)
        return 0;
    const std::int64_t total = std::int64_t(m_width) * rows * m_maxPixelBytes;
    // The memory asked for is held against the bytes passed so far plus this tile's data, so a few
    // large numbers in a header can't cause a huge allocation.
    if (total > kMaxExpansion * (tell() + dataBytes) + kBandSlack) {
        setError(kBadTile);
        return -1;
    }
    const int groupBytes[3] = { m_colourPixelBytes, 4, m_auxPixelBytes };
    for (int group = 0; group < 3; ++group)
        if (m_want[group])
            m_band[group].resize(
                std::size_t(m_width) * std::size_t(rows) * std::size_t(groupBytes[group]), 0);
    m_bandRows = rows;
    return 0;
}

// Place 0 is the image file and place 1 the temporary file. pread leaves no position behind, but a
// read from the image file moves it, so beginBand has to seek back afterwards.
int ILimage::readTileData(Tile& tile, unsigned char* into, std::int64_t bytes)
{
    if (tile.place == 1) {
        if (::pread(m_spill, into, std::size_t(bytes), tile.offset) != bytes) {
            setError(kIncomplete);
            return -1;
        }
        return 0;
    }
    if (tile.place != 0) {
        setError(kInternalError);
        return -1;
    }
    // No seek is made when the position is already right, which lets files that can't seek be read
    // in order.
    if (tell() != tile.offset && FLfile::seek(tile.offset, 0) != 0) {
        setError(kIncomplete);
        return -1;
    }
    if (read(into, bytes) != bytes) {
        setError(kIncomplete);
        return -1;
    }
    return 0;
}

// Leaves the tile's data in m_dataBuffer, which all tiles share; the next call overwrites it.
int ILimage::readCodedData(Tile& tile)
{
    const std::int64_t bytes = tile.dataSize;
    if (tile.place == 1) {
        if (std::int64_t(m_dataBuffer.size()) < bytes)
            m_dataBuffer.resize(std::size_t(bytes));
        return readTileData(tile, m_dataBuffer.data(), bytes);
    }
    if (tile.place != 0) {
        setError(kInternalError);
        return -1;
    }
    if (tell() != tile.offset && FLfile::seek(tile.offset, 0) != 0) {
        setError(kIncomplete);
        return -1;
    }
    // The buffer grows with what arrives, not with what the block claims.
    std::int64_t have = 0;
    // Each round at most doubles what has arrived, starting with 1 MiB. A block of 5 MiB is read
    // up to 1, 2, 4 and then 5 MiB.
    while (have < bytes) {
        const std::int64_t upTo = std::min(bytes, std::max<std::int64_t>(have * 2, std::int64_t(1) << 20));
        if (std::int64_t(m_dataBuffer.size()) < upTo)
            m_dataBuffer.resize(std::size_t(upTo));
        if (read(m_dataBuffer.data() + have, upTo - have) != upTo - have) {
            setError(kIncomplete);
            return -1;
        }
        have = upTo;
    }
    return 0;
}

// Puts the tile's pixels at the start of the band buffers, so the tile must begin at targetRow. It
// adds the tile's columns to delivered, which beginBand compares with the number it needs, and
// updates how many rows the band has.
int ILimage::decodeTile(Tile& tile, std::int64_t& delivered)
{
    const int group = groupOf(tile.tag);
    if (group < 0) {
        setError(kInternalError);
        return -1;
    }
    const bool topDown = m_state & kTopDownLines;
    const int tileWidth = tile.x1 - tile.x0 + 1, rows = tile.y1 - tile.y0 + 1;
    const bool split = group == 0 && (m_flags & kSplit16);
    const int groupBytes[3] = { m_colourPixelBytes, 4, m_auxPixelBytes };
    ILcompressor* codec = m_codecs[group].get();
    const int codedPixelBytes = codec->pixelBytes();
    const std::int64_t decodedBytes = std::int64_t(tileWidth) * rows * codedPixelBytes;
    const bool highHalf = split && tile.tag == 'RGBA';
    // The high half of a split tile is not counted, because its low half will be; counting both
    // would end the band before all columns are there. The band is as high as its shortest tile,
    // while m_decodedRows keeps the tallest.
    auto account = [&] {
        tile.done = true;
        if (highHalf)
            return;
        delivered += tileWidth;
        m_bandHeight = std::min(m_bandHeight, rows);
        m_decodedRows = std::max(m_decodedRows, rows);
    };
    // A tile outside the wanted columns counts as delivered without its data being read or
    // decoded.
    if (tile.x0 > m_lastColumn || tile.x1 < m_firstColumn) {
        account();
        return 0;
    }
    if (decodedBytes > kMaxExpansion * std::int64_t(tile.dataSize)) {
        setError(kBadTile);
        return -1;
    }
    // The data must be in the file before anything is allocated for it.
    const bool seekable = !(flags() & kNotSeekable);
    if (tile.place == 0 && seekable) {
        const std::int64_t fileBytes = size();
        if (fileBytes >= 0 && tile.offset + std::int64_t(tile.dataSize) > fileBytes) {
            setError(kIncomplete);
            return -1;
        }
    }
    const std::int64_t rawRows = std::int64_t(tileWidth) * rows * groupBytes[group];
    // Nothing in the tile's header says that it is raw, so its size decides. A tile of 512 by 64
    // pixels with 4 bytes each is raw when it has exactly 131072 data bytes.
    const bool raw = std::int64_t(tile.dataSize) == rawRows && codec->bytesPerChannel() == 1 && !split;
    // Decoded in place unless rows must be flipped or split values joined.
    const bool direct = !topDown && !split;
    // Raw tiles of full width have the same layout as the band, so they can be read from the file
    // straight into it, without the data buffer.
    const bool straight = raw && direct && std::uint32_t(tileWidth) == m_width && tile.place == 0 && seekable;
    if (!straight && readCodedData(tile) != 0)
        return -1;
    if (growBand(rows, tile.dataSize) != 0)
        return -1;
    const std::size_t bandRowBytes = std::size_t(m_width) * std::size_t(groupBytes[group]);
    unsigned char* band = m_band[group].data() + std::size_t(tile.x0) * std::size_t(groupBytes[group]);
    unsigned char* target = band;
    int stride = int(m_width);
    // Pixels that must be flipped or joined are first decoded into a separate buffer with the
    // tile's own width as stride.
    if (!direct) {
        if (m_tileBuffer.size() < std::size_t(decodedBytes))
            m_tileBuffer.resize(std::size_t(decodedBytes));
        target = m_tileBuffer.data();
        stride = tileWidth;
    }
    if (straight) {
        if (readTileData(tile, target, rawRows) != 0)
            return -1;
    } else if (raw) {
        const std::size_t rowBytes = std::size_t(tileWidth) * std::size_t(groupBytes[group]);
        const std::size_t pitch = std::size_t(stride) * std::size_t(groupBytes[group]);
        for (int r = 0; r < rows; ++r)
            std::memcpy(
                target + std::size_t(r) * pitch, m_dataBuffer.data() + std::size_t(r) * rowBytes, rowBytes);
    } else if (codec->decompress(
                   target, m_dataBuffer.data(), tile.dataSize, tileWidth, rows, stride, m_legacy)
        != decodedBytes) {
        setError(kCompressionError);
        return -1;
    }
    if (split) {
        const std::size_t half = std::size_t(tileWidth) * std::size_t(rows) * 4;
        if (m_splitBuffer.size() < 2 * half)
            m_splitBuffer.resize(2 * half);
        // The high bytes wait in m_splitBuffer with their rectangle until the low bytes arrive.
        // Another high half in between would replace them, so the halves must come as neighbours,
        // and the rectangle test below refuses a low half that doesn't match.
        if (highHalf) {
            std::memcpy(m_splitBuffer.data(), target, half);
            const int rect[4] = { tile.x0, tile.y0, tile.x1, tile.y1 };
            std::memcpy(m_splitRect, rect, sizeof rect);
            account();
            return 0;
        }
        if (m_splitRect[0] != tile.x0 || m_splitRect[1] != tile.y0 || m_splitRect[2] != tile.x1
            || m_splitRect[3] != tile.y1) {
            setError(kBadTile);
            return -1;
        }
        for (int r = 0; r < rows; ++r) {
            const int bandRow = topDown ? rows - 1 - r : r;
            auto* out = reinterpret_cast<std::uint16_t*>(band + std::size_t(bandRow) * bandRowBytes);
            const unsigned char* high = m_splitBuffer.data() + std::size_t(r) * std::size_t(tileWidth) * 4;
            const unsigned char* low = target + std::size_t(r) * std::size_t(tileWidth) * 4;
            for (int i = 0; i < tileWidth * 4; ++i) {
                const unsigned h = high[i], l = low[i];
                std::uint16_t value;
                // The high byte carries the top four bits of a 12-bit value. Bit 0x80 gives 0 and
                // any of the bits 0x70 gives 65535. Otherwise the top four bits are repeated at
                // the bottom to fill 16 bits: 0x0F with 0xFF becomes 0xFFFF, and 0x08 with 0x00
                // becomes 0x8008.
                if (h & 0x80)
                    value = 0;
                else if (h & 0x70)
                    value = 0xFFFF;
                else
                    value = static_cast<std::uint16_t>(h << 12 | l << 4 | h);
                std::memcpy(out + i, &value, 2);
            }
        }
        // Tile coordinates are not negative, so -1 matches nothing and the stored high half can't
        // be used twice.
        m_splitRect[0] = -1;
    } else if (topDown) {
        const std::size_t rowBytes = std::size_t(tileWidth) * std::size_t(groupBytes[group]);
        // Band rows are in delivery order, so the tile's last row, the topmost, goes to band row
        // 0.
        for (int r = 0; r < rows; ++r)
            std::memcpy(band + std::size_t(rows - 1 - r) * bandRowBytes, target + std::size_t(r) * rowBytes,
                rowBytes);
    }
    account();
    return 0;
}

// Saves the data of a tile that can't be read again later. All such tiles are appended to one
// temporary file, created at the first need. Place and offset change after the whole copy has
// succeeded.
int ILimage::spillTile(Tile& tile)
{
    if (m_spill < 0) {
        m_spill = FLtempFile("iltb");
        if (m_spill < 0) {
            setError(kSystemCallError);
            return -1;
        }
    }
    unsigned char piece[65536];
    std::int64_t left = tile.dataSize;
    const std::int64_t start = m_spillEnd;
    // Copies in pieces of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928.
    while (left > 0) {
        const std::int64_t n = std::min<std::int64_t>(left, sizeof piece);
        if (read(piece, n) != n) {
            setError(kIncomplete);
            return -1;
        }
        if (::pwrite(m_spill, piece, std::size_t(n), m_spillEnd) != n) {
            setError(kSystemCallError);
            return -1;
        }
        m_spillEnd += n;
        left -= n;
    }
    tile.place = 1;
    tile.offset = start;
    return 0;
}

// Reads a tile's header and decides by its first row: decoded now if it starts where the band
// does, queued if it starts later, dropped otherwise. The 8 header bytes are part of size, so a
// tile needs more than that.
int ILimage::takeTile(FLid4 tag, std::uint32_t size, std::int64_t& delivered)
{
    if (size <= 8) {
        setError(kBadTile);
        return -1;
    }
    unsigned char header[8];
    if (read(header, 8) != 8) {
        setError(kIncomplete);
        return -1;
    }
    auto tile = std::make_unique<Tile>();
    tile->tag = tag;
    tile->dataSize = size - 8;
    tile->offset = tell();
    tile->x0 = bigEndian16(header);
    tile->y0 = bigEndian16(header + 2);
    tile->x1 = bigEndian16(header + 4);
    tile->y1 = bigEndian16(header + 6);
    if (tile->x1 < tile->x0 || tile->y1 < tile->y0 || std::uint32_t(tile->x1) >= m_width
        || std::uint32_t(tile->y1) >= m_height) {
        setError(kBadTile);
        return -1;
    }
    const int target = targetRow();
    const int first = firstRowOf(*tile);
    if (first == target) {
        if (decodeTile(*tile, delivered) != 0)
            return -1;
        // A tile with more than one row stays in m_active, so that beginBand can count what is
        // left of it after this band. Split colour tiles are not kept there.
        if (!(groupOf(tag) == 0 && (m_flags & kSplit16)) && tile->y1 > tile->y0)
            m_active.push_back(std::move(tile));
        return 0;
    }
    // Rows already passed, or a tile that does not start where a band does: never delivered.
    const bool ahead = (m_state & kTopDownLines) ? first < target : first > target;
    if (!ahead)
        return 0;
    // A file that can't seek won't allow a return to this data, so it is copied now. Otherwise the
    // offset is enough and the data is read when its band comes.
    if ((flags() & kNotSeekable) && spillTile(*tile) != 0)
        return -1;
    m_pending.emplace(first, std::move(tile));
    return 0;
}

// Makes the next band ready by gathering tiles until the wanted planes are covered across the
// width. Tiles still in the buffers count first, then queued tiles, then new blocks from the file.
// The shortest of them sets the band's height.
int ILimage::beginBand()
{
    // Rows decoded past the last band move to the start of the buffers.
    if (m_bandHeight > 0 && m_bandHeight < INT_MAX) {
        const int groupBytes[3] = { m_colourPixelBytes, 4, m_auxPixelBytes };
        // After a band of 16 rows with 64 decoded, 48 rows are kept. Source and target overlap,
        // hence memmove.
        const int kept = m_decodedRows - m_bandHeight;
        for (int group = 0; group < 3; ++group) {
            if (!m_want[group] || kept <= 0)
                continue;
            const std::size_t rowBytes = std::size_t(m_width) * std::size_t(groupBytes[group]);
            std::memmove(m_band[group].data(), m_band[group].data() + std::size_t(m_bandHeight) * rowBytes,
                std::size_t(kept) * rowBytes);
        }
        m_decodedRows = std::max(kept, 0);
    }
    const int target = targetRow();
    const bool topDown = m_state & kTopDownLines;
    m_bandHeight = INT_MAX;
    std::int64_t delivered = 0;
    // Done tiles whose rows are still in the buffers.
    std::vector<std::unique_ptr<Tile>> still;
    for (auto& tile : m_active) {
        // For a bottom-up tile with rows 0 to 63 and target 16, 48 rows remain, which are the rows
        // moved to the start of the buffers above.
        const int remaining = topDown ? target - tile->y0 + 1 : tile->y1 - target + 1;
        const bool includes = topDown ? target <= tile->y1 : target >= tile->y0;
        if (!includes || remaining <= 0)
            continue;
        delivered += tile->x1 - tile->x0 + 1;
        m_bandHeight = std::min(m_bandHeight, remaining);
        if (remaining > 1)
            still.push_back(std::move(tile));
    }
    m_active = std::move(still);
    // Queued tiles that start here; those left behind can no longer be placed.
    const std::int64_t position = tell();
    bool moved = false;
    while (!m_pending.empty()) {
        auto first = m_pending.begin();
        // The queue is ordered by first row, so with top-down lines the next tile is at its end.
        if (topDown)
            first = std::prev(m_pending.end());
        if (first->first != target) {
            const bool behind = topDown ? first->first > target : first->first < target;
            if (!behind)
                break;
            m_pending.erase(first);
            continue;
        }
        std::unique_ptr<Tile> tile = std::move(first->second);
        m_pending.erase(first);
        // Tiles read from the temporary file leave the image file's position alone, so they need
        // no seek back.
        moved = moved || tile->place == 0;
        if (decodeTile(*tile, delivered) != 0)
            return -1;
        if (!(groupOf(tile->tag) == 0 && (m_flags & kSplit16)) && tile->y1 > tile->y0)
            m_active.push_back(std::move(tile));
    }
    if (moved && FLfile::seek(position, 0) != 0) {
        setError(kIncomplete);
        return -1;
    }
    // m_expected is the width times the number of wanted planes. At width 640 with colour and
    // depth it is 1280, reached by two tiles of 320 columns in each plane.
    while (delivered < m_expected) {
        FLid4 identifier = 0;
        std::uint32_t size = 0;
        FLid4 type = 0;
        const int before = depth();
        if (readHeader(&identifier, &size, &type) != 0)
            return -1;
        // An unchanged depth means that no further block was opened, so the data ended before the
        // band was complete.
        if (identifier == 0 || depth() == before) {
            setError(kIncomplete);
            return -1;
        }
        if (type == 0) {
            const int group = groupOf(identifier);
            if (group >= 0 && m_want[group] && takeTile(identifier, size, delivered) != 0)
                return -1;
        }
        if (endBlock() != 0)
            return -1;
    }
    // With no plane wanted there is no tile to set a height, so the band is one row.
    if (m_bandHeight == INT_MAX)
        m_bandHeight = 1;
    m_bandHeight = std::min(m_bandHeight, int(m_height) - m_bandFirst);
    // Tiles outside the wanted columns set a height without growing the buffers, so the rows must
    // be made sure of here.
    if (m_bandRows < m_bandHeight && growBand(m_bandHeight, 0) != 0)
        return -1;
    return 0;
}

int ILimage::nextRow(int& row)
{
    if (m_state & kAllLines) {
        setError(kTooManyLines);
        return -1;
    }
    // A zero line count means that the last band is used up or none has begun. m_bandFirst has
    // moved on by then, so targetRow already names the new band's first row.
    if (m_lineInBand == 0 && beginBand() != 0)
        return -1;
    // The row returned is an index into the band buffers, not a line of the image.
    row = m_lineInBand++;
    if (m_lineInBand >= m_bandHeight) {
        m_bandFirst += m_bandHeight;
        m_lineInBand = 0;
    }
    if (std::uint32_t(m_bandFirst) >= m_height)
        m_state |= kAllLines;
    return 0;
}

// Delivers the next line as pointers into internal buffers, which a later call may overwrite or
// move. The first call sets up the channels, clamps the column range and finds the pixel data. It
// also fixes which planes are decoded; asking for another one later gives zero colour or a null
// pointer.
int ILimage::fetchLine(void** colour, float** depth, void** aux)
{
    if (!reading()) {
        setError(kNotReading);
        return -1;
    }
    if (m_state & kDirectTiles) {
        setError(kMixedModes);
        return -1;
    }
    if (syncHeader() != 0)
        return -1;
    if (!(m_state & kScanlines)) {
        if (m_state & kAllLines) {
            setError(kTooManyLines);
            return -1;
        }
        m_state |= kScanlines;
        if (configureChannels() != 0)
            return -1;
        m_bandFirst = m_lineInBand = m_decodedRows = m_bandHeight = 0;
        m_bandRows = 0;
        // A negative column means no limit on that side. The range is forced into the image and
        // the first column is brought down to the last if it lies beyond it.
        if (m_firstColumn < 0)
            m_firstColumn = 0;
        if (m_lastColumn < 0 || std::uint32_t(m_lastColumn) >= m_width)
            m_lastColumn = int(m_width) - 1;
        m_firstColumn = std::min(m_firstColumn, m_lastColumn);
        m_want[0] = colour && m_colourPixelBytes != 0;
        m_want[1] = depth && (m_flags & kDepth);
        m_want[2] = aux && m_auxPixelBytes != 0;
        m_expected = 0;
        for (bool wanted : m_want)
            if (wanted)
                m_expected += m_width;
        if (growBand(1, 0) != 0)
            return -1;
        FLid4 type = 0;
        blockInfo(nullptr, nullptr, &type);
        if (type != 'TBMP' && findBlock('FOR4', 'TBMP') != 0) {
            if (m_error == 0)
                setError(kNoPixelData);
            return -1;
        }
    }
    int row = 0;
    // Skipped lines still go through nextRow, since the bands have to be followed in order; a skip
    // therefore costs the decoding of the tiles it passes.
    for (; m_pendingSkips > 0; --m_pendingSkips)
        if (nextRow(row) != 0)
            return -1;
    if (nextRow(row) != 0)
        return -1;
    const std::size_t pixel = std::size_t(row) * m_width;
    if (colour) {
        if (m_want[0]) {
            *colour = convertColour(m_band[0].data() + pixel * std::size_t(m_colourPixelBytes));
        } else {
            const std::size_t bytes = std::size_t(m_width) * std::size_t(m_clientBytes) * 4;
            if (m_zeroRow.size() < bytes)
                m_zeroRow.assign(bytes, 0);
            *colour = m_zeroRow.data();
        }
    }
    if (depth)
        *depth = m_want[1] ? reinterpret_cast<float*>(m_band[1].data() + pixel * 4) : nullptr;
    if (aux)
        *aux = m_want[2] ? m_band[2].data() + pixel * std::size_t(m_auxPixelBytes) : nullptr;
    m_state |= kLineBegun;
    return 0;
}

// Brings a colour row to the client's depth in three steps: narrow in place, fill missing
// channels, widen into a separate row. Narrowing overwrites the band, which works because nextRow
// hands out each row once.
void* ILimage::convertColour(unsigned char* row)
{
    const int fileBytes = m_bytes;
    const int clientBytes = m_clientBytes ? m_clientBytes : fileBytes;
    const std::size_t values = std::size_t(m_width) * std::size_t(m_colourCount);
    int depthNow = fileBytes;
    if (clientBytes < fileBytes) {
        if (fileBytes == 2) {
            for (std::size_t i = 0; i < values; ++i) {
                std::uint16_t v;
                std::memcpy(&v, row + 2 * i, 2);
                // Keeps the high byte, so 0x80FF becomes 0x80.
                row[i] = static_cast<unsigned char>(v >> 8);
            }
        } else {
            const double scale = clientBytes == 1 ? 255.0 : 65535.0;
            for (std::size_t i = 0; i < values; ++i) {
                float f;
                std::memcpy(&f, row + 4 * i, 4);
                // Values are clamped to 0 to 1 and rounded: 0.5 becomes 128 in one byte. Written
                // as a negated test, the first condition also sends NaN to 0.
                double v = !(f > 0.0f) ? 0.0 : f >= 1.0f ? scale : std::floor(double(f) * scale + 0.5);
                if (clientBytes == 1) {
                    row[i] = static_cast<unsigned char>(v);
                } else {
                    const std::uint16_t w = static_cast<std::uint16_t>(v);
                    std::memcpy(row + 2 * i, &w, 2);
                }
            }
        }
        depthNow = clientBytes;
    }
    // Runs after narrowing and before widening, so the fill values are written at the depth the
    // row has at this point. Packed rows hold no room for the missing channels.
    if (!(m_state & kPacked) && m_colourMask != 15) {
        const std::uint32_t mask = m_colourMask;
        for (std::size_t p = 0; p < m_width; ++p) {
            unsigned char* pixel = row + p * 4 * std::size_t(depthNow);
            // A source of 0 or more copies that channel of the same pixel, -1 writes the maximum
            // and -2 writes zero.
            auto set = [&](int channel, int from) {
                unsigned char* value = pixel + channel * depthNow;
                if (from >= 0) {
                    std::memcpy(value, pixel + from * depthNow, std::size_t(depthNow));
                } else if (from == -1) { // maximum
                    if (depthNow == 1)
                        value[0] = 0xFF;
                    else if (depthNow == 2)
                        std::memset(value, 0xFF, 2);
                    else {
                        const float one = 1.0f;
                        std::memcpy(value, &one, 4);
                    }
                } else {
                    std::memset(value, 0, std::size_t(depthNow));
                }
            };
            // Bit n of the mask stands for channel n. Mask 5, for example, has channels 0 and 2,
            // and channel 2 is copied to 1 and 3. Masks not listed leave the pixel as it was
            // decoded.
            switch (mask) {
            case 0:
                set(0, -1), set(1, -2), set(2, -2), set(3, -2);
                break;
            case 1:
                set(1, -2), set(2, -2), set(3, -2);
                break;
            case 4:
                set(0, -1), set(1, 2), set(3, 2);
                break;
            case 5:
                set(1, 2), set(3, 2);
                break;
            case 14:
                set(0, -1);
                break;
            default:
                break;
            }
        }
    }
    if (clientBytes <= depthNow)
        return row;
    // Widened values take more room than the row has and would run over values not yet read, so
    // they go to a buffer of their own.
    const std::size_t bytes = values * std::size_t(clientBytes);
    if (m_conversionRow.size() < bytes)
        m_conversionRow.resize(bytes);
    unsigned char* out = m_conversionRow.data();
    for (std::size_t i = 0; i < values; ++i) {
        if (depthNow == 1 && clientBytes == 2) {
            // Multiplying by 257 repeats the byte, so 255 becomes 65535 and 128 becomes 32896.
            const std::uint16_t v = static_cast<std::uint16_t>(row[i] * 257);
            std::memcpy(out + 2 * i, &v, 2);
        } else if (depthNow == 1) {
            const float f = float(row[i]) / 255.0f;
            std::memcpy(out + 4 * i, &f, 4);
        } else {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            const float f = float(v) / 65535.0f;
            std::memcpy(out + 4 * i, &f, 4);
        }
    }
    return out;
}

// Copies the next line into the caller's buffers, limited to the column range: columns 100 to 199
// fill 100 pixels from the start of each buffer. Depth or auxiliary data that the line lacks is
// given as zeros.
int ILimage::readLine(void* colour, float* depth, void* aux)
{
    void* colourRow = nullptr;
    float* depthRow = nullptr;
    void* auxRow = nullptr;
    if (fetchLine(colour ? &colourRow : nullptr, depth ? &depthRow : nullptr, aux ? &auxRow : nullptr) != 0)
        return -1;
    // Taken after fetchLine, which settles the column range at the first line.
    const std::size_t columns = std::size_t(m_lastColumn - m_firstColumn + 1);
    const std::size_t first = std::size_t(m_firstColumn);
    if (colour) {
        const std::size_t pixelBytes = std::size_t(m_colourCount) * std::size_t(m_clientBytes);
        std::memcpy(
            colour, static_cast<unsigned char*>(colourRow) + first * pixelBytes, columns * pixelBytes);
    }
    if (depth) {
        if (depthRow)
            std::memcpy(depth, depthRow + first, columns * 4);
        else
            std::memset(depth, 0, columns * 4);
    }
    if (aux) {
        const std::size_t pixelBytes = std::size_t(m_auxPixelBytes);
        if (auxRow)
            std::memcpy(aux, static_cast<unsigned char*>(auxRow) + first * pixelBytes, columns * pixelBytes);
        else
            std::memset(aux, 0, columns * pixelBytes);
    }
    return endline();
}

int ILimage::skipLines(int count)
{
    if (!reading()) {
        setError(kNotReading);
        return -1;
    }
    if (m_state & kDirectTiles) {
        setError(kMixedModes);
        return -1;
    }
    // The lines are just counted here and passed over by the next fetchLine, so running past the
    // end shows up there. Zero and negative counts change nothing.
    if (count > 0)
        m_pendingSkips += count;
    return 0;
}

} // namespace Glimmard
