/*
 * Reads, checks and writes the 2048-byte Cineon header, and writes the frame's data words behind
 * it. On reading, the raw bytes are brought to host order first, then checked, and the values
 * needed for decoding go into info. On writing, info must already hold size, depth and data
 * offset, because writeHeader lays them over the defaults. Conversion is the last step before
 * bytes go out, and it is applied to header and data words alike without consulting the
 * byte-swapped flag.
 */
#include "CineonHeader.h"

#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace
{

// Adds a run of count bytes that the conversion passes over: the element width is -1, so there is
// nothing to reverse. Floats go in this way too, not just text and reserved space.
void bytes(common::fieldlist& list, int count)
{
    list.push_back(-101);
    list.push_back(-1);
    list.push_back(count);
}

// Entries must follow CineonFormat_Header_t without a gap, since each position depends on the
// sizes before it: 24 bytes of integers and 168 of text and reserved space end at 192, where
// orientation lies. The whole list has to come to 2048 bytes.
common::fieldlist* buildCineonFields()
{
    auto* list = new common::fieldlist;
    auto& l = *list;
    for (int i = 0; i < 6; ++i) // magic, offset, three lengths, file size
        l.push_back(-4);
    bytes(l, 8 + 100 + 12 + 12 + 36);
    bytes(l, 4); // orientation, channel count, unused
    // A group of 28 bytes, repeated 8 times and closed by -103: 4 + 4 + 4 + 16 = 28, one
    // CineonFormat_Channel_t.
    l.push_back(-102);
    l.push_back(28);
    l.push_back(8);
    bytes(l, 4);
    l.push_back(-4);
    l.push_back(-4);
    bytes(l, 16); // four floats, as stored
    l.push_back(-103);
    bytes(l, 32 + 200 + 28); // chromaticities, label, reserved
    bytes(l, 4); // interleave, packing, sign, sense
    l.push_back(-4);
    l.push_back(-4);
    bytes(l, 20);
    l.push_back(-4);
    l.push_back(-4);
    bytes(l, 100 + 12 + 12 + 64 + 32 + 32 + 12 + 40); // texts, pitches and gamma, reserved
    bytes(l, 4); // film manufacturer, type, perforations, unused
    l.push_back(-4);
    l.push_back(-4);
    bytes(l, 32);
    l.push_back(-4);
    bytes(l, 4 + 32 + 200 + 740); // frame rate (a float), texts, reserved
    return list;
}

// Copies the terminating zero as well when the text fits; text of size or more characters fills
// the field and leaves no zero. Bytes after the terminator keep their old values.
void copyText(char* field, size_t size, const char* text)
{
    const size_t length = std::strlen(text);
    std::memcpy(field, text, length < size ? length + 1 : size);
}

// Sets an exact bit pattern. convertCineonHeader leaves floats alone, so these bytes reach the
// file just as they lie in memory.
void setFloatBits(float& field, uint32_t bits)
{
    std::memcpy(&field, &bits, 4);
}

} // namespace

// Built on the first call and never freed, so the reference stays good until the program ends.
const common::fieldlist& cineonHeaderFields()
{
    static const common::fieldlist* list = buildCineonFields();
    return *list;
}

void convertCineonHeader(void* header)
{
    common::bs_struct<CineonFormat_Header_t*>(static_cast<CineonFormat_Header_t*>(header))
        .apply(cineonHeaderFields());
}

uint32_t cineonformat_reader::readRawHeader(void* buffer, size_t length)
{
    return readMagicHeader(buffer, length, kCineonMagic, convertCineonHeader);
}

// info.valid stays 0 on every early return and becomes 1 only after all checks. The log flag and
// the two code levels are fixed here, not taken from the header.
uint32_t cineonformat_reader::readHeader()
{
    info.valid = 0;
    CineonFormat_Header_t header;
    if (const uint32_t status = readRawHeader(&header, sizeof header))
        return status;
    const unsigned channels = header.channelCount;
    if (channels != 1 && channels != 3 && channels != 4)
        return kCineonUnsupportedLayout;
    // Packing 5 goes with any accepted channel count, 3 only with one channel and 0 only with
    // four; three channels with packing 0 are refused.
    if (!(header.packing == 5 || (header.packing == 3 && channels == 1)
            || (header.packing == 0 && channels == 4)))
        return kCineonUnsupportedLayout;
    if (header.interleave != 0)
        return kCineonUnsupportedLayout;
    // Only the fourth channel may declare another depth, which is then set to 10: depths 10, 10,
    // 10, 8 pass, while 10, 8, 10 fail. The first channel's size is imposed on the others, so the
    // kept header agrees with info.
    for (unsigned n = 0; n < channels; ++n) {
        CineonFormat_Channel_t& channel = header.channels[n];
        if (channel.bitsPerPixel != 10) {
            if (n != 3)
                return kCineonUnsupportedLayout;
            channel.bitsPerPixel = 10;
        }
        channel.pixelsPerLine = header.channels[0].pixelsPerLine;
        channel.linesPerImage = header.channels[0].linesPerImage;
    }
    info.width = header.channels[0].pixelsPerLine;
    info.height = header.channels[0].linesPerImage;
    info.bits = header.channels[0].bitsPerPixel;
    info.log = 1;
    info.blackCode = 95;
    info.whiteCode = 685;
    info.packed = 0;
    info.dataOffset = header.imageOffset;
    info.valid = 1;
    keepHeader(&header);
    return kCineonDone;
}

// Touches only the fields named here, so anything else in a caller's header survives; the caller
// must have filled or zeroed the struct first.
void cineonformat_writer::setDefaultHeader(CineonFormat_Header_t& header)
{
    header.magic = kCineonMagic;
    // The offset is the sum of the three section lengths: 1024 + 1024 + 30208 = 32256.
    header.imageOffset = 32256;
    header.genericLength = 1024;
    header.industryLength = 1024;
    header.userLength = 30208;
    header.fileSize = 2048;
    std::memcpy(header.version, "V4.5", 5);

    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    std::strftime(header.creationDate, sizeof header.creationDate, "%Y:%m:%d", &local);
    std::strftime(header.creationTime, sizeof header.creationTime, "%H:%M:%S%Z", &local);
    // The time takes 8 characters, so a zone of up to three letters fits with its zero (8 + 3 + 1
    // = 12). When strftime runs out of room the array contents are unspecified, hence the forced
    // terminators.
    header.creationDate[sizeof header.creationDate - 1] = 0;
    header.creationTime[sizeof header.creationTime - 1] = 0;
    std::memcpy(header.sourceDate, header.creationDate, sizeof header.sourceDate);
    std::memcpy(header.sourceTime, header.creationTime, sizeof header.sourceTime);

    header.orientation = 0;
    header.channelCount = 3;
    for (uint8_t n = 0; n < 3; ++n) {
        CineonFormat_Channel_t& channel = header.channels[n];
        channel.designator1 = 0;
        channel.designator2 = n;
        channel.bitsPerPixel = 10;
        channel.unused = 0;
        // The integer 0x447FC000 converted to float, as other writers of this layout store it.
        channel.minDataValue = float(0x447FC000u);
        setFloatBits(channel.minQuantity, 0x4002F1AA); // 2.046
    }
    for (float* value : { &header.whitePoint[0], &header.whitePoint[1], &header.redPrimary[0],
             &header.redPrimary[1], &header.greenPrimary[0], &header.greenPrimary[1], &header.bluePrimary[0],
             &header.bluePrimary[1], &header.xPitch, &header.yPitch, &header.imageGamma })
        setFloatBits(*value, 0x4F800000); // 2^32: "undefined"
    header.packing = 5;
    // Cleared first because copyText would leave the tail of a caller's longer text behind the new
    // one.
    std::memset(header.inputDevice, 0, sizeof header.inputDevice);
    copyText(header.inputDevice, sizeof header.inputDevice, "Workstation");
    std::memset(header.inputDeviceModel, 0, sizeof header.inputDeviceModel);
    copyText(header.inputDeviceModel, sizeof header.inputDeviceModel, "(Big Endian) Linux");
}

// headerBytes, when given, must be a full header in host order. It is copied, so the caller's
// bytes stay unconverted.
uint32_t cineonformat_writer::writeHeader(const void* headerBytes)
{
    if (info.file < 0)
        return kCineonNoFile;
    CineonFormat_Header_t header;
    if (headerBytes)
        std::memcpy(&header, headerBytes, sizeof header);
    else
        std::memset(&header, 0, sizeof header);
    setDefaultHeader(header);
    header.imageOffset = info.dataOffset;
    // Four bytes per pixel, multiplied in 64 bits: 1920 × 1080 gives 8294400 + 32256 = 8326656.
    header.fileSize = uint32_t(info.dataOffset + uint64_t(info.width) * info.height * 4);
    for (unsigned n = 0; n < header.channelCount && n < 8; ++n) {
        header.channels[n].pixelsPerLine = info.width;
        header.channels[n].linesPerImage = info.height;
        header.channels[n].bitsPerPixel = uint8_t(info.bits);
    }
    // Must come after the last assignment, as all the values above are set in host order.
    convertCineonHeader(&header);
    return writeAt(&header, 0, sizeof header);
}

// Arguments are checked before converting, so a refused buffer is unchanged. After an accepted
// call it holds file order; passing it again would convert it back and write host order.
uint32_t cineonformat_writer::writeRawHeader(void* buffer, size_t length)
{
    if (!buffer || length != kCineonHeaderSize)
        return kCineonBadArgument;
    convertCineonHeader(buffer);
    return writeAt(buffer, 0, length);
}

// Swaps in a temporary copy, since the caller's buffer is const; this needs about as much memory
// again as the data, and failing to get it answers kCineonBadArgument.
uint32_t cineonformat_writer::writeImageData(const void* buffer, size_t size)
{
    if (info.file < 0)
        return kCineonNoFile;
    if (!buffer)
        return kCineonBadArgument;
    std::vector<uint32_t> words;
    try {
        words.resize(size / 4);
    } catch (const std::bad_alloc&) {
        return kCineonBadArgument;
    }
    std::memcpy(words.data(), buffer, words.size() * 4);
    for (uint32_t& word : words)
        word = cineonSwap32(word);
    if (const uint32_t status = writeAt(words.data(), off_t(info.dataOffset), words.size() * 4))
        return status;
    // A trailing partial word, should a caller pass one, goes as it is.
    const size_t rest = size % 4;
    // With size 10, two words (8 bytes) have been written swapped and the last 2 bytes follow at
    // dataOffset + 8.
    if (rest == 0)
        return kCineonDone;
    return writeAt(
        static_cast<const uint8_t*>(buffer) + size - rest, off_t(info.dataOffset + size - rest), rest);
}
