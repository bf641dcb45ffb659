/*
 * Reads and writes the header of a tiled image stored in 'FOR4'/'CIMG' groups, and keeps the
 * settings the pixel code needs. Opening only positions the file: when reading, the header blocks
 * are parsed on first use through syncHeader; when writing, attributes are collected first and
 * writeHeader then sends them out together. m_state records what is defined or done, and
 * releasePixels zeroes it, which makes the object ready for a new image. Optional values live as
 * tagged entries in m_fields, and setAttribute and getAttribute are the variadic way in to both
 * kinds. configureChannels turns flags and depth into codec set-up.
 */
#include "ILimage.h"

#include "FLbytes.h"
#include "FLerror.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace Glimmard
{

namespace
{

// Largest width or height accepted, both from a file and from the caller. It also keeps the
// rounding sums in chooseTileSize far from 32-bit overflow: 32768 + 32768 - 1 = 65535.
constexpr std::uint32_t kMaxSide = 32768;
constexpr std::uint32_t kFieldAUX = 0x41555801;
constexpr std::uint32_t kFieldORI = 0x4F524901;
constexpr std::uint32_t kFieldRNG = 0x524E4704;
constexpr std::uint32_t kFieldFMT = 0x464D5401;
constexpr std::uint32_t kFieldDOD = 0x444F4404;
constexpr std::uint32_t kFieldSPC = 0x53504304;
constexpr std::uint32_t kFieldASP = 0x41535004;
constexpr std::uint32_t kFieldCPR = 0x43505204;

// State word bits.
constexpr std::uint32_t kHeaderDone = 0x0001;
constexpr std::uint32_t kSizeDefined = 0x0002;
// Accepting a tile size clears the count bit, and accepting a tile count clears the size bit, so
// chooseTileSize has one request at most to honour.
constexpr std::uint32_t kTileSizeGiven = 0x0004;
constexpr std::uint32_t kTileCountGiven = 0x0040;
// Mirrors the AUX field: both attribute methods set or clear it whenever they handle kAuxChannels,
// and configureChannels relies on it.
constexpr std::uint32_t kAuxPresent = 0x0800;
constexpr std::uint32_t kPacked = 0x1000;
// The line order asked for by the caller. It is separate from kTopDown in m_flags, which is saved
// in the file; only a writer changes both together.
constexpr std::uint32_t kTopDownLines = 0x4000;

// Indexed directly by error code, from 0 up to kNoPixelData, so the order must follow the
// enumeration and a new code needs its text at the same position.
const char* const kErrorTexts[] = { "no error", "empty file", "no header", "truncated header",
    "image size not defined", "bad image size", "bad pixel format", "wrong tile count",
    "function not yet implemented", "bad field format", "unknown attribute", "header already written",
    "arguments dont match the declared number of channels", "image must be open in read mode",
    "image must be open in write mode", "unknown compressor", "unknown number of tiles",
    "mixed scanline and tile IO modes", "too many tiles", "too many lines",
    "endline call not preceeded by bgnline", "image incomplete", "internal error", "compression error",
    "bad tile", "unknown image format", "no pixel data" };

// The high byte comes first: bytes 0x12, 0x34 give 0x1234, whatever the byte order of the host.
std::uint16_t bigEndian16(const unsigned char* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

// Only the low 16 bits of the value are stored; anything above them is dropped.
void putBigEndian16(unsigned char* p, std::uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// Builds the text of the 'AUTH' block as "user on host, system release machine". An account
// without an entry gives "unknown", an entry with an empty name gives "anonymous", and a failed
// host or system query replaces the whole text with "anonymous".
std::string authorText()
{
    std::string user = "unknown";
    if (const passwd* entry = ::getpwuid(::geteuid()))
        user = entry->pw_name && *entry->pw_name ? entry->pw_name : "anonymous";
    // The buffer starts zeroed and gethostname is offered one byte less, so the name stays
    // terminated even if it is cut short.
    char host[256] = {};
    utsname system {};
    if (::gethostname(host, sizeof host - 1) != 0 || ::uname(&system) != 0)
        return "anonymous";
    return user + " on " + host + ", " + system.sysname + " " + system.release + " " + system.machine;
}

} // namespace

ILimage::ILimage() = default;

ILimage::ILimage(const char* path, const char* mode, NameKind kind)
{
    (void)open(path, mode, kind);
}

// Starts on a file object that already exists. A null pointer leaves the image closed, and a
// failed initialise closes it again, so callers have to test isOpen afterwards.
ILimage::ILimage(FLfile* file)
{
    if (!file)
        return;
    takeOver(file);
    if (isOpen() && initialise() != 0) {
        releasePixels();
        (void)FLsfile::close();
    }
}

ILimage::~ILimage()
{
    (void)close();
}

// Opens the file and prepares the image state. The header of a file being read is not parsed yet,
// so a malformed one shows up only at the first attribute call.
int ILimage::open(const char* path, const char* mode, NameKind kind)
{
    m_error = 0;
    if (FLsfile::open(path, mode, kind) != 0)
        return -1;
    if (initialise() != 0) {
        releasePixels();
        (void)FLsfile::close();
        // Set after the clean-up so that the caller gets this code in place of whatever initialise
        // or close reported.
        setError(kUnknownFormat);
        return -1;
    }
    return 0;
}

void ILimage::clearHeader()
{
    m_width = m_height = 0;
    m_aspectNumerator = m_aspectDenominator = 0;
    m_flags = 0;
    // Sample depth in bytes, one by default; the header stores it reduced by one.
    m_bytes = 1;
    m_tiles = 0;
    m_compression = 0;
    m_originX = m_originY = 0;
    m_version = 0x10000;
}

// Resets everything, then either starts a new 'CIMG' group with default attributes or looks for an
// existing one. The reset has to come first: setAttribute refuses to work while kHeaderDone from a
// previous image is still in m_state.
int ILimage::initialise()
{
    if (!isOpen())
        return -1;
    releasePixels();
    clearHeader();
    if (writing()) {
        // Output that cannot seek gets the kPack codec, other output gets kRLE. The same number is
        // used for colour, depth and auxiliary channels.
        const int codec = (flags() & kNotSeekable) ? ILcompressor::kPack : ILcompressor::kRLE;
        (void)setAttribute(kFlags, int(kColour | kAlpha));
        (void)setAttribute(kBytesPerChannel, 1);
        (void)setAttribute(kAspect, 1, 1);
        (void)setAttribute(kCompression, codec, codec, codec);
        (void)setAttribute(kOrigin, 0, 0);
        if (endBlocksTo('FOR4', 'CIMG') != 0)
            return -1;
        return beginBlock('FOR4', -1, 'CIMG');
    }
    return findBlock('FOR4', 'CIMG');
}

// Drops all per-image state, including fields, codecs and given tile sizes, but leaves the basic
// header values such as m_width alone. It can be called repeatedly, since each resource is left
// empty or marked as absent.
void ILimage::releasePixels()
{
    m_pending.clear();
    m_active.clear();
    while (m_fields.removeFirst()) { }
    for (auto& codec : m_codecs)
        codec.reset();
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity.
    for (auto& band : m_band)
        std::vector<unsigned char>().swap(band);
    std::vector<unsigned char>().swap(m_tileBuffer);
    std::vector<unsigned char>().swap(m_dataBuffer);
    std::vector<unsigned char>().swap(m_splitBuffer);
    std::vector<unsigned char>().swap(m_conversionRow);
    std::vector<unsigned char>().swap(m_zeroRow);
    // -1 means that no spill descriptor is held, so the descriptor is closed once and then
    // forgotten.
    if (m_spill >= 0)
        ::close(m_spill);
    m_spill = -1;
    m_spillEnd = 0;
    m_state = 0;
    m_clientBytes = 0;
    m_legacy = false;
    m_bandRows = m_bandFirst = m_lineInBand = m_bandHeight = m_decodedRows = 0;
    m_expected = 0;
    m_pendingSkips = 0;
    m_firstColumn = m_lastColumn = -1;
    m_tilesWritten = 0;
}

int ILimage::close()
{
    releasePixels();
    m_tiles = 0;
    return FLsfile::close();
}

// Remembers the code for errorText and passes it on to the library-wide error state. System errors
// are reported through FLsetSystemError, and a code outside the table is remembered without being
// passed on.
void ILimage::setError(int code)
{
    m_error = code;
    if (code == kSystemError || code == kSystemCallError) {
        FLsetSystemError();
        return;
    }
    if (code >= 0 && code <= kNoPixelData)
        FLsetError(code, "IL", kErrorTexts[code]);
}

// With no image error recorded, the text comes from the underlying stream. For system errors it is
// built from the current errno, so it has to be fetched before another call changes errno.
const char* ILimage::errorText()
{
    if (m_error == 0)
        return FLsfile::errorString();
    if (m_error == kSystemError || m_error == kSystemCallError)
        return std::strerror(errno);
    const char* text = m_error > 0 && m_error <= kNoPixelData ? kErrorTexts[m_error] : "unknown error";
    return FLerrorText(m_error, "IL", text);
}

// Settles the tile dimensions and, unless the caller gave a count, derives m_tiles from them.
// Without a usable size from the caller it picks one by image size: 640 x 480 gets 64 x 64 tiles,
// hence 10 columns by 8 rows, 80 tiles.
void ILimage::chooseTileSize()
{
    if (!(m_state & kTileSizeGiven) || m_tileWidth == 0 || m_tileHeight == 0) {
        if (m_width <= 4096) {
            m_tileWidth = m_height > 4096 ? 512 : 64;
            m_tileHeight = m_height > 4096 ? 128 : 64;
        } else if (m_width <= 8192) {
            m_tileWidth = 256;
            m_tileHeight = 64;
        } else if (m_width <= 16384) {
            m_tileWidth = 1024;
            m_tileHeight = 32;
        } else {
            m_tileWidth = 2048;
            m_tileHeight = 32;
        }
    }
    // Both divisions round up, so partial tiles at the edges count: a height of 480 with 64-line
    // tiles gives (480 + 63) / 64 = 8 rows. The product is 64 bits wide because one-pixel tiles
    // could give 32768 * 32768.
    auto count = [this] {
        return std::uint64_t((m_height + m_tileHeight - 1) / m_tileHeight)
            * ((m_width + m_tileWidth - 1) / m_tileWidth);
    };
    // The count must fit the 16-bit header field. A 4096 x 4096 image with 16 x 16 tiles would
    // need 65536, so the request is dropped and the default 64 x 64 gives 4096. The recursion
    // happens once at most, as the flag is cleared first and the defaults stay at or below 16384
    // tiles.
    if (count() >= 32768 && (m_state & kTileSizeGiven)) {
        m_state &= ~kTileSizeGiven;
        chooseTileSize();
        return;
    }
    if (!(m_state & kTileCountGiven))
        m_tiles = static_cast<std::uint16_t>(count());
}

// Makes sure the header has been read or written, once per image. For a writer this ends the
// set-up phase, because setAttribute fails from then on.
int ILimage::syncHeader()
{
    if (m_state & kHeaderDone)
        return 0;
    if (!isOpen())
        return -1;
    return reading() ? readHeaderBlocks() : writeHeader();
}

// Writes version, fixed header, fields, author and date in that order, and needs kSize to have
// been set. kHeaderDone is set only if every block and the flush succeed.
int ILimage::writeHeader()
{
    if (!(m_state & kSizeDefined)) {
        setError(kSizeNotDefined);
        return -1;
    }
    // Has to run before the header is filled, since it may replace the tile size and supplies
    // m_tiles.
    chooseTileSize();
    unsigned char version[4];
    FLputBigEndian32(version, m_version);
    unsigned char header[32];
    FLputBigEndian32(header, m_width);
    FLputBigEndian32(header + 4, m_height);
    putBigEndian16(header + 8, m_aspectNumerator);
    putBigEndian16(header + 10, m_aspectDenominator);
    FLputBigEndian32(header + 12, m_flags);
    // Depth is stored minus one: 1, 2 and 4 bytes become 0, 1 and 3. readHeaderBlocks adds the one
    // back.
    putBigEndian16(header + 16, std::uint32_t(m_bytes - 1));
    putBigEndian16(header + 18, m_tiles);
    FLputBigEndian32(header + 20, m_compression);
    FLputBigEndian32(header + 24, std::uint32_t(m_originX));
    FLputBigEndian32(header + 28, std::uint32_t(m_originY));
    const std::string author = authorText();
    const std::time_t now = std::time(nullptr);
    // ctime_r produces 24 characters followed by a newline and a terminator; the 24-byte limit
    // below keeps both out of the block.
    char date[32] = {};
    ctime_r(&now, date);
    if (writeBlock('FVER', 4, version) != 0 || writeBlock('TBHD', 32, header) != 0
        || beginBlock('FLDS', -1, 0) != 0 || m_fields.write(this) != 0 || endBlock() != 0
        || writeBlock('AUTH', std::int64_t(author.size()), author.data()) != 0
        || writeBlock('DATE', std::int64_t(std::strlen(date) >= 24 ? 24 : std::strlen(date)), date) != 0
        || flush() != 0)
        return -1;
    m_state |= kHeaderDone;
    return 0;
}

// Walks the blocks of the image group until it meets a nested group, which it leaves entered for
// the tile code, or runs out of blocks. Unknown blocks are skipped by endBlock. Afterwards it
// checks that a 'TBHD' block was seen and creates the three codecs.
int ILimage::readHeaderBlocks()
{
    m_version = 0x10000;
    bool sawAuthor = false;
    bool sawHeader = false;
    while (m_fields.removeFirst()) { }
    for (;;) {
        FLid4 identifier = 0;
        std::uint32_t size = 0;
        FLid4 type = 0;
        // An unchanged depth after readHeader means that no block was entered, so there is nothing
        // to close and the loop must stop.
        const int before = depth();
        if (readHeader(&identifier, &size, &type) != 0)
            return -1;
        if (identifier == 0 || depth() == before)
            break; // end of the file or of the group
        if (type != 0)
            break; // the tiles' group stays entered
        if (identifier == 'AUTH') {
            sawAuthor = true;
        } else if (identifier == 'FVER') {
            unsigned char version[4];
            if (read(version, 4) != 4)
                return -1;
            m_version = FLbigEndian32(version);
        } else if (identifier == 'TBHD') {
            // A shorter block is accepted and its absent tail reads as zero: 24 bytes give an
            // origin of 0, 0. With only 16 bytes the tile count is zero too, and the header is
            // refused below.
            unsigned char header[32] = {};
            const std::int64_t wanted = size < 32 ? size : 32;
            if (read(header, wanted) != wanted) {
                setError(kTruncatedHeader);
                return -1;
            }
            m_width = FLbigEndian32(header);
            m_height = FLbigEndian32(header + 4);
            m_aspectNumerator = bigEndian16(header + 8);
            m_aspectDenominator = bigEndian16(header + 10);
            m_flags = FLbigEndian32(header + 12);
            const std::uint32_t stored = bigEndian16(header + 16);
            m_tiles = bigEndian16(header + 18);
            m_compression = FLbigEndian32(header + 20);
            m_originX = std::int32_t(FLbigEndian32(header + 24));
            m_originY = std::int32_t(FLbigEndian32(header + 28));
            // A side of 0 has no pixels to read; refuse it with the others.
            if (m_width == 0 || m_height == 0 || m_width > kMaxSide || m_height > kMaxSide) {
                setError(kBadImageSize);
                return -1;
            }
            // With kSplit16 the stored depth is ignored and 2 is used. Otherwise a stored 3 means
            // 4 bytes, while a stored 2 would mean 3 and is refused.
            const std::uint32_t bytes = (m_flags & kSplit16) ? 2 : stored + 1;
            if (bytes != 1 && bytes != 2 && bytes != 4) {
                setError(kBadPixelFormat);
                return -1;
            }
            m_bytes = static_cast<std::uint16_t>(bytes);
            // The caller's depth follows the file until setAttribute(kBytesPerChannel) chooses
            // another.
            if (m_clientBytes == 0)
                m_clientBytes = int(bytes);
            if (m_tiles == 0) {
                setError(kWrongTileCount);
                return -1;
            }
            sawHeader = true;
        } else if (identifier == 'FLDS') {
            if (m_fields.read(this) != 0) {
                setError(kBadFieldFormat);
                return -1;
            }
        }
        if (endBlock() != 0)
            return -1;
    }
    // Legacy means exactly version 0x20000 without an 'AUTH' block. Without an 'FVER' block the
    // version stays 0x10000, which is not legacy.
    m_legacy = m_version == 0x20000 && !sawAuthor;
    if (!sawHeader) {
        setError(kNoHeader);
        return -1;
    }
    // Must be set before the getAttribute call below: getAttribute calls syncHeader, which would
    // otherwise enter this method again.
    m_state |= kHeaderDone;
    // The two values are not used here; the call is made for its side effect of bringing
    // kAuxPresent in line with the AUX field.
    int count = 0, bytes = 0;
    (void)getAttribute(kAuxChannels, &count, &bytes);
    // Codec numbers for colour, depth and auxiliary channels. The header holds only the first; the
    // other two are kRLE unless a CPR field of at least 8 bytes supplies them.
    int numbers[3] = { int(m_compression), ILcompressor::kRLE, ILcompressor::kRLE };
    std::uint32_t size = 0;
    void* data = nullptr;
    if (m_fields.find(kFieldCPR, &size, &data) == 0 && size >= 8) {
        std::memcpy(&numbers[1], data, 4);
        std::memcpy(&numbers[2], static_cast<unsigned char*>(data) + 4, 4);
    }
    for (int group = 0; group < 3; ++group) {
        m_codecs[group] = ILcompressor::create(numbers[group]);
        if (!m_codecs[group]) {
            setError(kUnknownCompressor);
            return -1;
        }
    }
    return 0;
}

// Alpha counts as colour data: the result is false only when kNoColour is set and kAlpha is not.
bool ILimage::hasColourData() const
{
    return !((m_flags & kNoColour) && !(m_flags & kAlpha));
}

// Derives channel masks and pixel sizes from flags and depth and initialises the codecs. The work
// is done once until releasePixels clears m_state, so kPackedChannels and the flags must be
// settled before the first call.
int ILimage::configureChannels()
{
    if (m_state & 0x0200)
        return 0;
    std::uint32_t mask = 0;
    if (m_state & kPacked) {
        // Packed pixels hold just the channels present, with alpha in the lowest bit. Colour with
        // alpha gives 7 * 2 + 1 = 15 and 4 channels; a single channel with alpha gives 3 and 2
        // channels.
        mask = (m_flags & kNoColour) ? 0 : ((m_flags & kColour) ? 7 : 1);
        if (m_flags & kAlpha)
            mask = mask * 2 + 1;
        m_colourCount = std::popcount(mask);
    } else {
        // Unpacked pixels have four slots whatever is present. Colour uses mask 14 and a single
        // channel mask 4, leaving bit 0 for alpha, so colour without alpha at 2 bytes still takes
        // 8 bytes per pixel.
        mask = (m_flags & kNoColour) ? 0 : ((m_flags & kColour) ? 14 : 4);
        if (m_flags & kAlpha)
            mask |= 1;
        m_colourCount = 4;
    }
    m_colourMask = mask;
    // The slots are empty after releasePixels until kCompression or the file header fills them, so
    // they are checked before init is called through them.
    for (int group = 0; group < 3; ++group)
        if (!m_codecs[group]) {
            setError(kUnknownCompressor);
            return -1;
        }
    m_colourPixelBytes = 0;
    if (hasColourData() && mask != 0) {
        // With kSplit16 the codec works on single bytes, while m_colourPixelBytes below still
        // counts the full sample depth.
        m_codecs[0]->init(m_colourCount, mask, (m_flags & kSplit16) ? 1 : m_bytes);
        m_colourPixelBytes = m_bytes * m_colourCount;
    } else if (!hasColourData()) {
        m_colourCount = m_state & kPacked ? 0 : m_colourCount;
    }
    // Depth is a single channel of 4 bytes, independent of m_bytes.
    if (m_flags & kDepth)
        m_codecs[1]->init(1, 1, 4);
    m_auxPixelBytes = 0;
    if (m_state & kAuxPresent) {
        int count = 0, bytes = 0;
        (void)getAttribute(kAuxChannels, &count, &bytes);
        // The limit keeps the shift below the 32-bit width. Three channels give the mask (1 << 3)
        // - 1 = 7; outside the range the codec is not initialised and m_auxPixelBytes stays 0.
        if (count > 0 && count <= 31) {
            m_codecs[2]->init(count, (1u << count) - 1, bytes);
            m_auxPixelBytes = count * bytes;
        }
    }
    // The largest pixel of the three groups.
    m_maxPixelBytes = std::max(std::max(m_colourPixelBytes, (m_flags & kDepth) ? 4 : 0), m_auxPixelBytes);
    m_state |= 0x0200;
    return 0;
}

// Returns values through pointers whose number and types depend on the code; the compiler cannot
// check them, so they must match the va_arg calls exactly. Most results are int, but kValueRange
// and kPixelAspect need double pointers. When reading, the first call parses the header.
int ILimage::getAttribute(int code, ...)
{
    if (reading() && syncHeader() != 0)
        return -1;
    va_list arguments;
    // From here on errors set result and break, so that va_end is always reached.
    va_start(arguments, code);
    int result = 0;
    // Gives null for an absent field or one shorter than the caller is about to read, which lets
    // each case fall back to its default.
    auto field = [this](std::uint32_t tag, std::uint32_t minimum) -> const unsigned char* {
        std::uint32_t size = 0;
        void* data = nullptr;
        if (m_fields.find(tag, &size, &data) != 0 || size < minimum)
            return nullptr;
        return static_cast<const unsigned char*>(data);
    };
    switch (code) {
    case kSize:
        if (writing() && !(m_state & kSizeDefined)) {
            setError(kSizeNotDefined);
            result = -1;
            break;
        }
        *va_arg(arguments, int*) = int(m_width);
        *va_arg(arguments, int*) = int(m_height);
        break;
    case kAspect:
        *va_arg(arguments, int*) = m_aspectNumerator;
        *va_arg(arguments, int*) = m_aspectDenominator;
        break;
    case kFlags:
        *va_arg(arguments, int*) = int(m_flags);
        break;
    case kBytesPerChannel:
        *va_arg(arguments, int*) = m_clientBytes;
        break;
    case kTileCount:
        if (m_tiles == 0 && m_width && m_height)
            chooseTileSize();
        *va_arg(arguments, int*) = m_tiles;
        break;
    // Reports -1 for a depth or auxiliary codec that has not been created.
    case kCompression:
        *va_arg(arguments, int*) = int(m_compression);
        *va_arg(arguments, int*) = m_codecs[1] ? m_codecs[1]->number() : -1;
        *va_arg(arguments, int*) = m_codecs[2] ? m_codecs[2]->number() : -1;
        break;
    case kOrigin:
        *va_arg(arguments, int*) = m_originX;
        *va_arg(arguments, int*) = m_originY;
        break;
    case kVersion:
        *va_arg(arguments, int*) = int(m_version >> 16);
        *va_arg(arguments, int*) = int(m_version & 0xFFFF);
        break;
    case kTileSize:
        if (m_width && m_height)
            chooseTileSize();
        *va_arg(arguments, int*) = int(m_tileWidth);
        *va_arg(arguments, int*) = int(m_tileHeight);
        break;
    case kRawField: {
        const auto tag = va_arg(arguments, std::uint32_t);
        int* size = va_arg(arguments, int*);
        void** data = va_arg(arguments, void**);
        std::uint32_t found = 0;
        void* bytes = nullptr;
        if (m_fields.find(tag, &found, &bytes) != 0) {
            result = -1;
            break;
        }
        if (size)
            *size = int(found);
        if (data)
            *data = bytes;
        break;
    }
    case kAuxChannels: {
        const unsigned char* aux = field(kFieldAUX, 2);
        const int count = aux ? aux[0] : 0;
        const int bytes = aux ? aux[1] : 0;
        *va_arg(arguments, int*) = count;
        *va_arg(arguments, int*) = bytes;
        if (count != 0 && (bytes == 1 || bytes == 2 || bytes == 4))
            m_state |= kAuxPresent;
        else
            m_state &= ~kAuxPresent;
        break;
    }
    // The ORI field takes precedence, with nonzero meaning top-down; without it the kTopDown
    // header flag decides.
    case kOrientation: {
        const unsigned char* ori = field(kFieldORI, 1);
        *va_arg(arguments, int*) = ori ? (ori[0] != 0) : ((m_flags & kTopDown) != 0);
        break;
    }
    case kValueRange: {
        double* minimum = va_arg(arguments, double*);
        double* maximum = va_arg(arguments, double*);
        if (const unsigned char* range = field(kFieldRNG, 8)) {
            float values[2];
            std::memcpy(values, range, 8);
            *minimum = values[0];
            *maximum = values[1];
        } else {
            *minimum = 0.0;
            *maximum = m_bytes == 1 ? 255.0 : m_bytes == 2 ? 65535.0 : 1.0;
        }
        break;
    }
    case kPackedChannels:
        *va_arg(arguments, int*) = (m_state & kPacked) != 0;
        break;
    case kFormatName: {
        const char** name = va_arg(arguments, const char**);
        std::uint32_t size = 0;
        void* data = nullptr;
        if (m_fields.find(kFieldFMT, &size, &data) == 0 && size > 0) {
            // The field may lack a terminator, so the length is bounded by its size and a
            // terminated copy is kept in the object. The returned pointer lasts until the next
            // such call replaces that copy.
            m_formatName.assign(
                static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
            *name = m_formatName.c_str();
        } else {
            *name = m_version == 0 ? "Explore" : m_version == 1 ? "FL/IFF" : "Compozo";
        }
        break;
    }
    case kColumns:
        *va_arg(arguments, int*) = m_firstColumn;
        *va_arg(arguments, int*) = m_lastColumn;
        break;
    case kDataWindow: {
        // Without a DOD field the window covers the whole image, for example 0, 0, 640, 480.
        std::int32_t window[4] = { 0, 0, std::int32_t(m_width), std::int32_t(m_height) };
        if (const unsigned char* dod = field(kFieldDOD, 16))
            std::memcpy(window, dod, 16);
        for (std::int32_t value : window)
            *va_arg(arguments, int*) = value;
        break;
    }
    case kSPC: {
        std::int32_t value = 0;
        if (const unsigned char* spc = field(kFieldSPC, 4))
            std::memcpy(&value, spc, 4);
        *va_arg(arguments, int*) = value;
        break;
    }
    case kPixelAspect: {
        float value = 1.0f;
        if (const unsigned char* asp = field(kFieldASP, 4))
            std::memcpy(&value, asp, 4);
        *va_arg(arguments, double*) = value;
        break;
    }
    default:
        setError(kUnknownAttribute);
        result = -1;
    }
    va_end(arguments);
    return result;
}

// Takes its arguments by value, in the number and types the code calls for. A writer may call it
// only before the header goes out; a reader has the header parsed first, so its own choices are
// applied on top of the file's values.
int ILimage::setAttribute(int code, ...)
{
    if (reading()) {
        if (syncHeader() != 0)
            return -1;
    } else if (m_state & kHeaderDone) {
        setError(kHeaderWritten);
        return -1;
    }
    // These describe the file itself, so a reader's request is accepted and ignored with a success
    // result. Settings such as kColumns or kPackedChannels still take effect.
    const bool writeOnly = code == kSize || code == kAspect || code == kFlags || code == kTileCount
        || code == kCompression || code == kOrigin || code == kVersion || code == kTileSize
        || code == kRawField || code == kAuxChannels || code == kPixelAspect;
    if (reading() && writeOnly)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    int result = 0;
    switch (code) {
    case kSize: {
        const int w = va_arg(arguments, int);
        const int h = va_arg(arguments, int);
        if (w < 1 || h < 1 || w > int(kMaxSide) || h > int(kMaxSide)) {
            setError(kBadImageSize);
            result = -1;
            break;
        }
        m_width = std::uint32_t(w);
        m_height = std::uint32_t(h);
        m_state |= kSizeDefined;
        break;
    }
    case kAspect:
        m_aspectNumerator = static_cast<std::uint16_t>(va_arg(arguments, int));
        m_aspectDenominator = static_cast<std::uint16_t>(va_arg(arguments, int));
        break;
    case kFlags:
        // Replaces the whole flags word instead of adding to it, so kOrientation should be set
        // after kFlags.
        m_flags = std::uint32_t(va_arg(arguments, int)) & 0x17;
        break;
    case kBytesPerChannel: {
        const int bytes = va_arg(arguments, int);
        if (bytes != 1 && bytes != 2 && bytes != 4) {
            setError(kBadPixelFormat);
            result = -1;
            break;
        }
        m_clientBytes = bytes;
        // A reader changes only the depth it wants to receive; m_bytes keeps describing the file.
        if (writing())
            m_bytes = static_cast<std::uint16_t>(bytes);
        break;
    }
    case kTileCount: {
        const int count = va_arg(arguments, int);
        if (count >= 1 && count <= 32767) {
            m_tiles = static_cast<std::uint16_t>(count);
            m_state |= kTileCountGiven;
        }
        m_state &= ~kTileSizeGiven;
        break;
    }
    case kCompression: {
        // A negative number leaves that group's codec as it is. An unknown number makes the call
        // fail, but the remaining groups are still handled.
        for (int group = 0; group < 3; ++group) {
            const int number = va_arg(arguments, int);
            if (number < 0)
                continue;
            auto codec = ILcompressor::create(number);
            if (!codec) {
                setError(kUnknownCompressor);
                result = -1;
                continue;
            }
            m_codecs[group] = std::move(codec);
            if (group == 0)
                m_compression = std::uint32_t(number);
        }
        break;
    }
    case kOrigin:
        m_originX = va_arg(arguments, int);
        m_originY = va_arg(arguments, int);
        break;
    case kVersion: {
        const int major = va_arg(arguments, int);
        const int minor = va_arg(arguments, int);
        // Major in the upper half, minor in the lower: 2, 0 becomes 0x20000.
        m_version = std::uint32_t(major) << 16 | (std::uint32_t(minor) & 0xFFFF);
        break;
    }
    case kTileSize: {
        const int w = va_arg(arguments, int);
        const int h = va_arg(arguments, int);
        if (w > 0 && h > 0 && w <= int(kMaxSide) && h <= int(kMaxSide)) {
            m_tileWidth = std::uint32_t(w);
            m_tileHeight = std::uint32_t(h);
            m_state |= kTileSizeGiven;
            m_state &= ~kTileCountGiven;
        }
        break;
    }
    case kRawField: {
        const auto tag = va_arg(arguments, std::uint32_t);
        const int size = va_arg(arguments, int);
        const void* data = va_arg(arguments, const void*);
        // Null data or a size that is not positive is passed on as size 0.
        result = m_fields.set(tag, data && size > 0 ? std::uint32_t(size) : 0, data);
        break;
    }
    case kAuxChannels: {
        const int count = va_arg(arguments, int);
        const int bytes = va_arg(arguments, int);
        // The count has to fit one byte of the field. With a count of 0 the depth is irrelevant
        // and is not checked.
        if (count < 0 || count > 255 || (count != 0 && bytes != 1 && bytes != 2 && bytes != 4)) {
            setError(kBadPixelFormat);
            result = -1;
            break;
        }
        const unsigned char aux[2] = { static_cast<unsigned char>(count), static_cast<unsigned char>(bytes) };
        m_fields.set(kFieldAUX, 2, aux);
        if (count != 0)
            m_state |= kAuxPresent;
        else
            m_state &= ~kAuxPresent;
        break;
    }
    case kOrientation: {
        const int topDown = va_arg(arguments, int);
        if (topDown)
            m_state |= kTopDownLines;
        else
            m_state &= ~kTopDownLines;
        // The file's field and flag are changed together so that getAttribute gives the same
        // answer from either one.
        if (writing()) {
            const unsigned char ori = topDown ? 1 : 0;
            m_fields.set(kFieldORI, 1, &ori);
            if (topDown)
                m_flags |= kTopDown;
            else
                m_flags &= ~kTopDown;
        }
        break;
    }
    case kValueRange: {
        // Initialisers in braces are evaluated left to right, which guarantees that the minimum is
        // taken from the argument list before the maximum.
        const float range[2] = { float(va_arg(arguments, double)), float(va_arg(arguments, double)) };
        if (writing())
            m_fields.set(kFieldRNG, 8, range);
        break;
    }
    case kPackedChannels:
        if (va_arg(arguments, int))
            m_state |= kPacked;
        else
            m_state &= ~kPacked;
        break;
    case kFormatName: {
        const char* name = va_arg(arguments, const char*);
        // The extra byte stores the terminator along with the name.
        if (name && writing())
            m_fields.set(kFieldFMT, std::uint32_t(std::strlen(name) + 1), name);
        break;
    }
    case kColumns:
        m_firstColumn = va_arg(arguments, int);
        m_lastColumn = va_arg(arguments, int);
        break;
    case kDataWindow: {
        const int* window = va_arg(arguments, const int*);
        if (window && writing()) {
            std::int32_t values[4];
            std::memcpy(values, window, 16);
            m_fields.set(kFieldDOD, 16, values);
        }
        break;
    }
    case kSPC: {
        const std::int32_t value = va_arg(arguments, int);
        if (writing())
            m_fields.set(kFieldSPC, 4, &value);
        break;
    }
    case kPixelAspect: {
        double value = va_arg(arguments, double);
        // Written as a negated comparison so that NaN is replaced by 1.0 as well as zero and
        // negative values.
        if (!(value > 0.0))
            value = 1.0;
        const float stored = float(value);
        m_fields.set(kFieldASP, 4, &stored);
        break;
    }
    default:
        setError(kUnknownAttribute);
        result = -1;
    }
    va_end(arguments);
    return result;
}

} // namespace Glimmard
