/*
 * Translates between the 2048-byte DPX header and the info fields that the rest of the library
 * works with. The reader brings the header to host order, turns down layouts it cannot handle,
 * then derives size, levels, rate, timecode and key number. The writer goes the other way: it
 * starts from a caller's header or zeros, applies defaults, lays info over them and converts last,
 * so info must be complete before writeHeader is called. Unlike the Cineon writer, it converts
 * only when info.byteSwapped is set.
 */
#include "DpxHeader.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{

// A run the conversion leaves untouched, because elements of width -1 are single bytes.
void bytes(common::fieldlist& list, int count)
{
    list.push_back(-101);
    list.push_back(-1);
    list.push_back(count);
}

// A run of count fields whose bytes are reversed one field at a time; width is the negated field
// size, -2 or -4. Floats are listed as -4 like the integers.
void words(common::fieldlist& list, int width, int count)
{
    list.push_back(-101);
    list.push_back(width);
    list.push_back(count);
}

// The entries walk SMPTE268M_Header_t from start to end, and a wrong count would shift every later
// field. Useful checkpoints are 660 at the encryption key, 780 at the elements, 1408 after them,
// 1664 at film and 1920 at television.
common::fieldlist* buildDpxFields()
{
    auto* list = new common::fieldlist;
    auto& l = *list;
    words(l, -4, 2); // magic, image offset
    bytes(l, 8);
    words(l, -4, 5); // file size, ditto key, three section sizes
    bytes(l, 100 + 24 + 100 + 200 + 200);
    l.push_back(-4); // encryption key
    bytes(l, 104);
    words(l, -2, 2); // orientation, element count
    words(l, -4, 2); // pixels per line, lines
    // One 72-byte element described once and applied 8 times, up to -103: 20 + 4 + 4 + 12 + 32 =
    // 72.
    l.push_back(-102);
    l.push_back(72);
    l.push_back(8);
    words(l, -4, 5); // sign, low code and quantity, high code and quantity
    bytes(l, 4);
    words(l, -2, 2); // packing, encoding
    words(l, -4, 3); // data offset, paddings
    bytes(l, 32);
    l.push_back(-103);
    bytes(l, 52);
    words(l, -4, 6); // offsets, centres, original sizes
    bytes(l, 100 + 24 + 32 + 32);
    words(l, -2, 4); // border validity
    words(l, -4, 4); // pixel aspect, scanned sizes
    bytes(l, 20);
    // The 16 edge code characters are text, so they must not be reversed even though some of them
    // hold numbers.
    bytes(l, 16 + 32); // edge code texts, format
    words(l, -4, 5); // position, length, held count, frame rate, shutter angle
    bytes(l, 32 + 100 + 56);
    words(l, -4, 2); // time code, user bits
    bytes(l, 4);
    words(l, -4, 10); // the television values
    bytes(l, 76);
    return list;
}

// The terminating zero is copied only if the text is shorter than the field. The remainder of the
// field is not cleared.
void copyText(char* field, size_t size, const char* text)
{
    const size_t length = std::strlen(text);
    std::memcpy(field, text, length < size ? length + 1 : size);
}

// One row of a lookup table: a film type and its two letters, with a third char for the literal's
// zero. Type 999 ends a table and carries the fallback letters; film types are parsed from two
// characters, so none can equal it.
struct KeyLetters {
    int type;
    char letters[3];
};

const KeyLetters kTableO[] = { { 29, "OU" }, { 37, "OU" }, { 999, "O?" } };
const KeyLetters kTableA[] = { { 20, "AN" }, { 24, "AM" }, { 83, "AF" }, { 84, "AS" }, { 999, "A?" } };
// Type 0 is a real entry here, so zero could not serve as the end mark. The letters do not lead
// back to one type: 93 and 24 both give KL.
const KeyLetters kTableK[]
    = { { 14, "KX" }, { 22, "KE" }, { 31, "KH" }, { 34, "KD" }, { 45, "KK" }, { 46, "KI" }, { 48, "KM" },
          { 72, "KS" }, { 74, "KZ" }, { 77, "KQ" }, { 79, "KU" }, { 89, "KR" }, { 93, "KL" }, { 1, "EK" },
          { 5, "EQ" }, { 12, "EM" }, { 17, "EL" }, { 18, "EH" }, { 19, "EJ" }, { 29, "EB" }, { 42, "EV" },
          { 63, "EE" }, { 65, "EC" }, { 66, "ED" }, { 84, "EG" }, { 85, "EA" }, { 99, "EI" }, { 0, "KP" },
          { 20, "KY" }, { 24, "KL" }, { 43, "KA" }, { 44, "KV" }, { 47, "KB" }, { 49, "KO" }, { 87, "KW" },
          { 92, "KN" }, { 94, "KG" }, { 95, "KF" }, { 96, "KJ" }, { 97, "KC" }, { 98, "KT" }, { 999, "K?" } };
const KeyLetters kTableF[] = { { 3, "FI" }, { 11, "FI" }, { 22, "FN" }, { 40, "FR" }, { 43, "FN" },
    { 53, "FN" }, { 63, "FN" }, { 73, "FN" }, { 83, "FN" }, { 92, "FN" }, { 1, "FI" }, { 2, "FI" },
    { 10, "FN" }, { 13, "FI" }, { 14, "FN" }, { 20, "FN" }, { 21, "FN" }, { 30, "FN" }, { 31, "FN" },
    { 32, "FN" }, { 50, "FN" }, { 51, "FN" }, { 52, "FN" }, { 60, "FN" }, { 61, "FN" }, { 62, "FN" },
    { 70, "FN" }, { 71, "FN" }, { 72, "FN" }, { 82, "FN" }, { 999, "F?" } };

// Frame rates outside this range are taken as unset.
bool plausibleRate(float rate)
{
    // A field of all one bits is a NaN when read as a float; both comparisons are then false and
    // the rate counts as unset.
    return rate >= 1.0f && rate < 101.0f;
}

} // namespace

// The list is created once, on first use, and kept for the life of the program.
const common::fieldlist& dpxHeaderFields()
{
    static const common::fieldlist* list = buildDpxFields();
    return *list;
}

void convertDpxHeader(void* header)
{
    common::bs_struct<SMPTE268M_Header_t*>(static_cast<SMPTE268M_Header_t*>(header)).apply(dpxHeaderFields());
}

// Scans the manufacturer's table in order and stops at the match or at the 999 row, so an unknown
// type still succeeds: manufacturer 2 with type 14 gives KX, with type 15 K?. On false, letters is
// not written. No terminating zero is added.
bool dpxKeyLetters(int manufacturer, int filmType, char letters[2])
{
    const KeyLetters* table = nullptr;
    switch (manufacturer) {
    case 0:
    case 10:
        table = kTableO;
        break;
    case 1:
    case 11:
        table = kTableA;
        break;
    case 2:
    case 12:
    case 22:
        table = kTableK;
        break;
    case 3:
    case 13:
    case 23:
        table = kTableF;
        break;
    default:
        return false;
    }
    while (table->type != 999 && table->type != filmType)
        ++table;
    letters[0] = table->letters[0];
    letters[1] = table->letters[1];
    return true;
}

uint32_t smptedpx_reader::readRawHeader(void* buffer, size_t length)
{
    return readMagicHeader(buffer, length, kDpxMagic, convertDpxHeader);
}

// Clears info.valid first and sets it last, so a refused header never leaves it set, though other
// info fields may already have changed.
uint32_t smptedpx_reader::readHeader()
{
    info.valid = 0;
    SMPTE268M_Header_t header;
    if (const uint32_t status = readRawHeader(&header, sizeof header))
        return status;
    const SMPTE268M_Element_t& element = header.elements[0];
    if (header.encryptionKey != 0xFFFFFFFF || header.elementCount != 1 || element.packing == 2
        || element.encoding != 0)
        return kCineonRejectedHeader;

    static const uint8_t kOrientationFlags[8][3] = { { 0, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0, 1, 1 },
        { 1, 0, 0 }, { 1, 0, 1 }, { 1, 1, 1 }, { 1, 1, 0 } };
    // The orientation code picks a row of the table, so it has to be checked before the copy; code
    // 5, for example, gives the flags 1, 0, 1.
    if (header.orientation > 7)
        return kCineonRejectedHeader;
    std::memcpy(info.orientation, kOrientationFlags[header.orientation], 3);

    if (element.bitDepth != 8 && element.bitDepth != 10)
        return kCineonRejectedHeader;
    info.bits = element.bitDepth;
    info.descriptor = element.descriptor;
    if (element.descriptor == 50)
        info.components = 3;
    else if (element.descriptor == 51)
        info.components = 4;
    else
        return kCineonRejectedHeader;

    // 8-bit RGB counts as packed whatever its packing field says, while 8-bit RGBA does so only
    // with packing 0. A 10-bit image with packing 0 is therefore refused just below.
    info.packed = element.packing == 0 || (info.bits == 8 && info.components == 3);
    if (info.bits == 10 && info.packed)
        return kCineonRejectedHeader;
    info.log = element.transfer == 1 || element.transfer == 3;
    info.dataOffset = element.dataOffset;
    // A zero denominator yields 0 instead of a division; 1000 over 1000, as the writer stores,
    // yields 1.0.
    info.pixelAspect = header.aspectV != 0 ? float(header.aspectH) / float(header.aspectV) : 0.0f;
    // Only the low 16 bits are kept, so a level field of all ones becomes 65535.
    info.blackCode = uint16_t(element.refLowCode);
    info.whiteCode = uint16_t(element.refHighCode);
    info.gamma = header.gamma;
    info.blackLevel = header.blackLevel;
    info.blackGain = header.blackGain;
    info.breakpoint = header.breakpoint;
    info.whiteLevel = header.whiteLevel;

    // The original size wins over the element size unless it is 0 or all ones: original 2048 with
    // stored 1920 gives 2048.
    const auto setSize = [](uint32_t original, uint32_t stored) {
        return original != 0 && original != 0xFFFFFFFF ? original : stored;
    };
    info.width = setSize(header.xOriginalSize, header.pixelsPerLine);
    info.height = setSize(header.yOriginalSize, header.linesPerElement);
    // Keeps seven bits of each of the three upper bytes and six of the lowest: 0x81020344 becomes
    // 0x01020304.
    info.timecode = header.timecode & 0x7F7F7F3F;
    // The film rate takes precedence over the television rate; if neither is plausible,
    // info.frameRate keeps its earlier value.
    if (plausibleRate(header.filmFrameRate))
        info.frameRate = header.filmFrameRate;
    else if (plausibleRate(header.tvFrameRate))
        info.frameRate = header.tvFrameRate;

    // Key number from the film section's first 16 characters: manufacturer, type, perforation
    // offset, prefix, count.
    char edge[17];
    // Five adjacent fields without terminators, 2 + 2 + 2 + 6 + 4 = 16 characters; the seventeenth
    // byte ends the string for sscanf.
    std::memcpy(edge, header.filmManufacturer, 16);
    edge[16] = 0;
    int manufacturer = 0, filmType = 0, consumed = 0;
    char perfs[3] = {}, prefix[7] = {}, count[5] = {};
    char letters[2];
    // Demanding 16 consumed characters rules out short or blank-ended fields; %n does not add to
    // the count of 5. "0214001234567890" gives prefix KX123456 and number 7890+00. A key that
    // fails to parse is skipped without refusing the header.
    if (std::sscanf(edge, "%2d%2d%2s%6s%4s%n", &manufacturer, &filmType, perfs, prefix, count, &consumed) == 5
        && consumed == 16 && dpxKeyLetters(manufacturer, filmType, letters)) {
        std::snprintf(info.keyPrefix, sizeof info.keyPrefix, "%c%c%s", letters[0], letters[1], prefix);
        std::snprintf(info.keyNumber, sizeof info.keyNumber, "%s+%s", count, perfs);
    }

    info.valid = 1;
    keepHeader(&header);
    return kCineonDone;
}

void smptedpx_writer::setDefaultHeader(SMPTE268M_Header_t& header)
{
    // Stored as bytes, this equals kDpxMagic in a little-endian host's memory; the conversion
    // turns it into SDPX.
    std::memcpy(&header.magic, "XPDS", 4);
    header.imageOffset = 8192;
    std::memcpy(header.version, "v1.0", 5);
    // The three sections add up to the image offset: 1664 + 384 + 6144 = 8192.
    header.genericSize = 1664;
    header.industrySize = 384;
    header.userSize = 6144;

    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char date[24] = {};
    // The date takes 19 characters, leaving room for a zone of four and the zero (24 in all). A
    // longer zone makes strftime return 0 with unspecified contents, so the text is emptied.
    if (std::strftime(date, sizeof date, "%Y:%m:%d:%H:%M:%S%Z", &local) == 0)
        date[0] = 0;
    std::memcpy(header.creationDate, date, sizeof date);
    std::memcpy(header.sourceDate, date, sizeof date);

    copyText(header.creator, sizeof header.creator, "Loopwright.libcineon");
    // 45 characters and the terminating zero.
    static const char kCopyright[] = "Copyright (c) 2026, the Loopwright developers";
    static_assert(sizeof kCopyright == 46);
    std::memcpy(header.copyright, kCopyright, sizeof kCopyright);

    // These two values, like encoding 0 below, are what readHeader insists on.
    header.encryptionKey = 0xFFFFFFFF;
    header.orientation = 0;
    header.elementCount = 1;
    SMPTE268M_Element_t& element = header.elements[0];
    element.dataSign = 0;
    element.refLowCode = 95;
    element.refLowQuantity = 0.0f;
    element.refHighCode = 685;
    element.refHighQuantity = 2.048f;
    element.descriptor = 51;
    element.transfer = 3;
    element.colorimetric = 0;
    element.bitDepth = 10;
    element.packing = 1;
    element.encoding = 0;
    element.dataOffset = header.imageOffset;
    element.eolPadding = 0;
    element.eoiPadding = 0;
}

// Works on a local copy, so a caller's header, expected in host order, is left as it was. Fields
// that neither the defaults nor info set pass through to the file.
uint32_t smptedpx_writer::writeHeader(const void* headerBytes)
{
    if (info.file < 0)
        return kCineonNoFile;
    SMPTE268M_Header_t header;
    if (headerBytes)
        std::memcpy(&header, headerBytes, sizeof header);
    else
        std::memset(&header, 0, sizeof header);
    setDefaultHeader(header);

    header.imageOffset = info.dataOffset;
    // Three bytes per pixel only for 8-bit RGB that is not word-filled, otherwise four. At 1920 ×
    // 1080 that makes 6220800 + 8192 = 6228992 bytes against 8302592.
    const uint64_t perPixel = info.bits == 8 && info.components == 3 && !info.wordFilled ? 3 : 4;
    header.fileSize = uint32_t(info.dataOffset + uint64_t(info.width) * info.height * perPixel);
    // The generic and industry sections take the first 2048 bytes; the user section is whatever
    // remains before the data.
    header.userSize = info.dataOffset - 2048;
    header.pixelsPerLine = info.width;
    header.linesPerElement = info.height;
    SMPTE268M_Element_t& element = header.elements[0];
    element.dataSign = 0;
    element.refLowCode = info.blackCode;
    element.refHighCode = info.whiteCode;
    element.descriptor = uint8_t(info.descriptor);
    if (info.components != 3 && info.components != 4 && info.descriptor != 50 && info.descriptor != 51)
        return kCineonUnsupportedLayout;
    // readHeader takes 3 as logarithmic and 2 as not, so the flag survives a round trip.
    element.transfer = info.log ? 3 : 2;
    element.bitDepth = uint8_t(info.bits);
    element.packing = info.packed ? 0 : 1;
    element.dataOffset = info.dataOffset;
    header.aspectH = 1000;
    header.aspectV = 1000;
    header.xOriginalSize = info.width;
    header.yOriginalSize = info.height;
    // Both rate fields get the same value, so it makes no difference which one a reader prefers.
    header.filmFrameRate = info.frameRate;
    header.tvFrameRate = info.frameRate;
    header.timecode = info.timecode;
    header.gamma = info.gamma;
    header.blackGain = info.blackGain;
    header.breakpoint = info.breakpoint;
    header.whiteLevel = info.whiteLevel;
    // Has to follow the last field assignment, since everything above is in host order.
    if (info.byteSwapped)
        convertDpxHeader(&header);
    return writeAt(&header, 0, sizeof header);
}

// A bad argument is refused before the buffer is touched. With the flag set, the caller's buffer
// is left in converted order afterwards.
uint32_t smptedpx_writer::writeRawHeader(void* buffer, size_t length)
{
    if (!buffer || length != kCineonHeaderSize)
        return kCineonBadArgument;
    if (info.byteSwapped)
        convertDpxHeader(buffer);
    return writeAt(buffer, 0, length);
}
