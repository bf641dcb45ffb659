// The header-field dictionary: every field out under its key with its kind and back into its
// field, the fields a writer takes from a caller, and the exactness and size rules of a fetch.
// Offsets and kinds here are the header layouts', written out independently of the code's tables.

#include "CineonFile.h"
#include "CineonFixtures.h"
#include "HeaderDictionary.h"

#include "TestScratch.h"

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFNumber.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

// One row of a header layout. The offset counts from the start of the header, or from the start of
// the record in the channel and element tables. The size is the field's full width in bytes; for
// text that includes the place of a terminating NUL.
struct Field {
    CFStringRef key;
    int kind;
    size_t offset;
    size_t size;
};

// Every field of the Cineon header by its offset, records aside.
// Built on first use: the key constants are made when the library starts.
const std::vector<Field>& kCineon()
{
    // The table jumps from 193 to 420 because the eight channel records lie between. Rows need not
    // be in offset order, since the tests address fields by offset alone: the channel count at 193
    // stands before the orientation at 192. Bytes without a row, such as 1027, stay zero in the
    // test headers.
    static const std::vector<Field> table = {
        { kJQPropertyCineonCommonTotalImageFileSizeKey, kHeaderFieldU32, 20, 4 },
        { kJQPropertyCineonCommonVersionKey, kHeaderFieldText, 24, 8 },
        { kJQPropertyCineonCommonFilenameKey, kHeaderFieldText, 32, 100 },
        { kJQPropertyCineonCommonCreationDateKey, kHeaderFieldText, 132, 12 },
        { kJQPropertyKodakGenericCreationTimeKey, kHeaderFieldText, 144, 12 },
        { kJQPropertyKodakImageInfoNumberOfChannelsKey, kHeaderFieldS8, 193, 1 },
        { kJQPropertyKodakImageInfoOrientationKey, kHeaderFieldS8, 192, 1 },
        { kJQPropertyKodakImageInfoWhitePointXKey, kHeaderFieldFloat, 420, 4 },
        { kJQPropertyKodakImageInfoWhitePointYKey, kHeaderFieldFloat, 424, 4 },
        { kJQPropertyKodakImageInfoRedPChromaticityXKey, kHeaderFieldFloat, 428, 4 },
        { kJQPropertyKodakImageInfoRedPChromaticityYKey, kHeaderFieldFloat, 432, 4 },
        { kJQPropertyKodakImageInfoGreenPChromaticityXKey, kHeaderFieldFloat, 436, 4 },
        { kJQPropertyKodakImageInfoGreenPChromaticityYKey, kHeaderFieldFloat, 440, 4 },
        { kJQPropertyKodakImageInfoBluePChromaticityXKey, kHeaderFieldFloat, 444, 4 },
        { kJQPropertyKodakImageInfoBluePChromaticityYKey, kHeaderFieldFloat, 448, 4 },
        { kJQPropertyKodakImageInfoLabelKey, kHeaderFieldText, 452, 200 },
        { kJQPropertyCineonCommonInfoXOffsetKey, kHeaderFieldU32, 712, 4 },
        { kJQPropertyCineonCommonInfoYOffsetKey, kHeaderFieldU32, 716, 4 },
        { kJQPropertyCineonCommonInfoImgFilenameKey, kHeaderFieldText, 720, 100 },
        { kJQPropertyCineonCommonInfoImgDateKey, kHeaderFieldText, 820, 12 },
        { kJQPropertyKodakOriginationInfoCreationTimeKey, kHeaderFieldText, 832, 12 },
        { kJQPropertyCineonCommonInfoInputDevNameKey, kHeaderFieldText, 844, 64 },
        { kJQPropertyKodakOriginationInfoDevModelNumberKey, kHeaderFieldText, 908, 32 },
        { kJQPropertyCineonCommonInfoInputDevSerialNumberKey, kHeaderFieldText, 940, 32 },
        { kJQPropertyCineonCommonInformationXScannedSizeKey, kHeaderFieldFloat, 972, 4 },
        { kJQPropertyCineonCommonInformationYScannedSizeKey, kHeaderFieldFloat, 976, 4 },
        { kJQPropertyKodakOriginationInfoGammaKey, kHeaderFieldFloat, 980, 4 },
        { kJQPropertyKodakFilmMfgIDKey, kHeaderFieldU8, 1024, 1 },
        { kJQPropertyKodakFilmTypeKey, kHeaderFieldU8, 1025, 1 },
        { kJQPropertyKodakFilmPerfsOffsetKey, kHeaderFieldU8, 1026, 1 },
        { kJQPropertyKodakFilmPrefixKey, kHeaderFieldU32, 1028, 4 },
        { kJQPropertyKodakFilmCountKey, kHeaderFieldU32, 1032, 4 },
        { kJQPropertyCineonCommonFilmFormatKey, kHeaderFieldText, 1036, 32 },
        { kJQPropertyCineonCommonFilmFrameSequencePositionKey, kHeaderFieldU32, 1068, 4 },
        { kJQPropertyCineonCommonFilmOriginalFrameRateKey, kHeaderFieldU32, 1072, 4 },
        { kJQPropertyCineonCommonFilmFrameIDKey, kHeaderFieldText, 1076, 32 },
        { kJQPropertyCineonCommonFilmSlateInfoKey, kHeaderFieldText, 1108, 200 },
    };
    return table;
}

// A Cineon channel record (28 bytes from offset 196).
// Built on first use: the key constants are made when the library starts.
const std::vector<Field>& kCineonChannel()
{
    // Byte 3 has no row; it is the gap before the first four-byte field.
    static const std::vector<Field> table = {
        { kJQPropertyKodakChannelInfoDesignatorCode1Key, kHeaderFieldS8, 0, 1 },
        { kJQPropertyKodakChannelInfoDesignatorCode2Key, kHeaderFieldS8, 1, 1 },
        { kJQPropertyKodakChannelInfoBitsPerPixekKey, kHeaderFieldS8, 2, 1 },
        { kJQPropertyKodakChannelInfoPixelsPerLineKey, kHeaderFieldU32, 4, 4 },
        { kJQPropertyKodakChannelInfoLinesPerImageKey, kHeaderFieldU32, 8, 4 },
        { kJQPropertyKodakChannelInfoMinDataValueKey, kHeaderFieldFloat, 12, 4 },
        { kJQPropertyKodakChannelInfoMinQuantityRepKey, kHeaderFieldFloat, 16, 4 },
        { kJQPropertyKodakChannelInfoMaxDataValueKey, kHeaderFieldFloat, 20, 4 },
        { kJQPropertyKodakChannelInfoMaxQuantityRepKey, kHeaderFieldFloat, 24, 4 },
    };
    return table;
}

// Built on first use: the key constants are made when the library starts.
const std::vector<Field>& kDpx()
{
    // Several keys are shared with the Cineon table, but kind and size belong to the format and
    // not to the key. The creation date takes 24 bytes here and 12 there, and the original frame
    // rate is a float here and an unsigned integer there. A lookup by key must therefore start
    // from the right format's table.
    static const std::vector<Field> table = {
        { kJQPropertyCineonCommonVersionKey, kHeaderFieldText, 8, 8 },
        { kJQPropertyCineonCommonTotalImageFileSizeKey, kHeaderFieldU32, 16, 4 },
        { kJQPropertyCineonCommonFilenameKey, kHeaderFieldText, 36, 100 },
        { kJQPropertyCineonCommonCreationDateKey, kHeaderFieldText, 136, 24 },
        { kJQPropertyDPXFileInfoCreatorKey, kHeaderFieldText, 160, 100 },
        { kJQPropertyDPXFileInfoProjectKey, kHeaderFieldText, 260, 200 },
        { kJQPropertyDPXFileInfoCopyrightKey, kHeaderFieldText, 460, 200 },
        { kJQPropertyDPXImageInfoOrientationKey, kHeaderFieldU16, 768, 2 },
        { kJQPropertyDPXImageInfoNumImageElementsKey, kHeaderFieldU16, 770, 2 },
        { kJQPropertyDPXImageInfoPixelsPerLineKey, kHeaderFieldU32, 772, 4 },
        { kJQPropertyDPXImageInfoLinesPerImageElementKey, kHeaderFieldU32, 776, 4 },
        { kJQPropertyCineonCommonInfoXOffsetKey, kHeaderFieldU32, 1408, 4 },
        { kJQPropertyCineonCommonInfoYOffsetKey, kHeaderFieldU32, 1412, 4 },
        { kJQPropertyDPXInformationXCenterKey, kHeaderFieldFloat, 1416, 4 },
        { kJQPropertyDPXInformationYCenterKey, kHeaderFieldFloat, 1420, 4 },
        { kJQPropertyDPXInformationXOriginalSizeKey, kHeaderFieldU32, 1424, 4 },
        { kJQPropertyDPXInformationYOriginalSizeKey, kHeaderFieldU32, 1428, 4 },
        { kJQPropertyCineonCommonInfoImgFilenameKey, kHeaderFieldText, 1432, 100 },
        { kJQPropertyCineonCommonInfoImgDateKey, kHeaderFieldText, 1532, 24 },
        { kJQPropertyCineonCommonInfoInputDevNameKey, kHeaderFieldText, 1556, 32 },
        { kJQPropertyCineonCommonInfoInputDevSerialNumberKey, kHeaderFieldText, 1588, 32 },
        { kJQPropertyDPXInformationBorderValidityXLKey, kHeaderFieldU16, 1620, 2 },
        { kJQPropertyDPXInformationBorderValidityXRKey, kHeaderFieldU16, 1622, 2 },
        { kJQPropertyDPXInformationBorderValidityYTKey, kHeaderFieldU16, 1624, 2 },
        { kJQPropertyDPXInformationBorderValidityYBKey, kHeaderFieldU16, 1626, 2 },
        { kJQPropertyDPXInformationHPixelAspectRatioKey, kHeaderFieldU32, 1628, 4 },
        { kJQPropertyDPXInformationVPixelAspectRatioKey, kHeaderFieldU32, 1632, 4 },
        { kJQPropertyCineonCommonInformationXScannedSizeKey, kHeaderFieldFloat, 1636, 4 },
        { kJQPropertyCineonCommonInformationYScannedSizeKey, kHeaderFieldFloat, 1640, 4 },
        { kJQPropertyDPXFilmEdgeCodeIDKey, kHeaderFieldText, 1664, 2 },
        { kJQPropertyDPXFilmEdgeCodeTypeKey, kHeaderFieldText, 1666, 2 },
        { kJQPropertyDPXFilmEdgeCodePerfsOffsetKey, kHeaderFieldText, 1668, 2 },
        { kJQPropertyDPXFilmEdgeCodePrefixKey, kHeaderFieldText, 1670, 6 },
        { kJQPropertyDPXFilmEdgeCodeCountKey, kHeaderFieldText, 1676, 4 },
        { kJQPropertyCineonCommonFilmFormatKey, kHeaderFieldText, 1680, 32 },
        { kJQPropertyCineonCommonFilmFrameSequencePositionKey, kHeaderFieldU32, 1712, 4 },
        { kJQPropertyDPXFilmSequenceLengthKey, kHeaderFieldU32, 1716, 4 },
        { kJQPropertyDPXFilmHeldCountKey, kHeaderFieldU32, 1720, 4 },
        { kJQPropertyCineonCommonFilmOriginalFrameRateKey, kHeaderFieldFloat, 1724, 4 },
        { kJQPropertyDPXFilmShutterAngleKey, kHeaderFieldFloat, 1728, 4 },
        { kJQPropertyCineonCommonFilmFrameIDKey, kHeaderFieldText, 1732, 32 },
        { kJQPropertyCineonCommonFilmSlateInfoKey, kHeaderFieldText, 1764, 100 },
        { kJQPropertyDPXTVTimecode, kHeaderFieldU32, 1920, 4 },
        { kJQPropertyDPXTVUserBits, kHeaderFieldU32, 1924, 4 },
        { kJQPropertyDPXTVInterlaced, kHeaderFieldS8, 1928, 1 },
        { kJQPropertyDPXTVFieldNumber, kHeaderFieldS8, 1929, 1 },
        { kJQPropertyDPXTVVideoSignal, kHeaderFieldS8, 1930, 1 },
        { kJQPropertyDPXTVHSamplingRate, kHeaderFieldFloat, 1932, 4 },
        { kJQPropertyDPXTVVSamplingRate, kHeaderFieldFloat, 1936, 4 },
        { kJQPropertyDPXTVFrameRate, kHeaderFieldFloat, 1940, 4 },
        { kJQPropertyDPXTVTimeOffset, kHeaderFieldFloat, 1944, 4 },
        { kJQPropertyDPXTVGamma, kHeaderFieldFloat, 1948, 4 },
        { kJQPropertyDPXTVBlackLevel, kHeaderFieldFloat, 1952, 4 },
        { kJQPropertyDPXTVBlackGain, kHeaderFieldFloat, 1956, 4 },
        { kJQPropertyDPXTVBreakpoint, kHeaderFieldFloat, 1960, 4 },
        { kJQPropertyDPXTVWhiteLevel, kHeaderFieldFloat, 1964, 4 },
        { kJQPropertyDPXTVIntegrationTime, kHeaderFieldFloat, 1968, 4 },
    };
    return table;
}

// A DPX image element (72 bytes from offset 780).
// Built on first use: the key constants are made when the library starts.
const std::vector<Field>& kDpxElement()
{
    // The first row starts at offset 4, so the first four bytes of an element are neither stored
    // nor fetched. The description ends at 40 + 32 = 72, the size of an element.
    static const std::vector<Field> table = {
        { kJQPropertyDPXImageElementRefLowCodeKey, kHeaderFieldU32, 4, 4 },
        { kJQPropertyDPXImageElementRefLowQuantityKey, kHeaderFieldFloat, 8, 4 },
        { kJQPropertyDPXImageElementRefHighCodeKey, kHeaderFieldU32, 12, 4 },
        { kJQPropertyDPXImageElementRefHighQuantityKey, kHeaderFieldFloat, 16, 4 },
        { kJQPropertyDPXImageElementDescriptorKey, kHeaderFieldU8, 20, 1 },
        { kJQPropertyDPXImageElementTransCharKey, kHeaderFieldU8, 21, 1 },
        { kJQPropertyDPXImageElementColorimetricSpecKey, kHeaderFieldU8, 22, 1 },
        { kJQPropertyDPXImageElementDepthKey, kHeaderFieldU8, 23, 1 },
        { kJQPropertyDPXImageElementPackingKey, kHeaderFieldU16, 24, 2 },
        { kJQPropertyDPXImageElementEncodingKey, kHeaderFieldU16, 26, 2 },
        { kJQPropertyDPXImageElementDataOffsetKey, kHeaderFieldU32, 28, 4 },
        { kJQPropertyDPXImageElementEOLPaddingKey, kHeaderFieldU32, 32, 4 },
        { kJQPropertyDPXImageElementEOIPaddingKey, kHeaderFieldU32, 36, 4 },
        { kJQPropertyDPXImageElementDescriptionKey, kHeaderFieldText, 40, 32 },
    };
    return table;
}

// Eight channel records of 28 bytes run from 196 up to 420, where the white point begins.
constexpr size_t kChannelsOffset = 196, kChannelSize = 28;
// Eight elements of 72 bytes run from 780 up to 1356, before the next DPX field at 1408.
constexpr size_t kElementsOffset = 780, kElementSize = 72;

// The fields a writer takes from a caller (besides every record field).
const std::vector<CFStringRef>& kCineonTaken()
{
    // A key in kCineon that is absent here, such as the version, the total file size or the
    // creation date, can be read out of a header, but a writer leaves its bytes zero even when the
    // dictionary holds a value. A change to what the writer accepts must be matched here.
    static const std::vector<CFStringRef> list = { kJQPropertyCineonCommonFilenameKey,
        kJQPropertyKodakImageInfoLabelKey, kJQPropertyCineonCommonInfoXOffsetKey,
        kJQPropertyCineonCommonInfoYOffsetKey, kJQPropertyCineonCommonInfoImgFilenameKey,
        kJQPropertyCineonCommonInfoInputDevSerialNumberKey, kJQPropertyKodakFilmMfgIDKey,
        kJQPropertyKodakFilmTypeKey, kJQPropertyKodakFilmPerfsOffsetKey, kJQPropertyKodakFilmPrefixKey,
        kJQPropertyKodakFilmCountKey, kJQPropertyCineonCommonFilmFormatKey,
        kJQPropertyCineonCommonFilmFrameSequencePositionKey, kJQPropertyCineonCommonFilmOriginalFrameRateKey,
        kJQPropertyCineonCommonFilmFrameIDKey, kJQPropertyCineonCommonFilmSlateInfoKey };
    return list;
}
const std::vector<CFStringRef>& kDpxTaken()
{
    // This list is not the Cineon one with DPX keys added. The input device name and the scanned
    // sizes are taken here but not for Cineon, while the original film frame rate is taken for
    // Cineon but not here. The timecode and the television frame rate are left out too.
    static const std::vector<CFStringRef> list = { kJQPropertyCineonCommonFilenameKey,
        kJQPropertyDPXFileInfoProjectKey, kJQPropertyCineonCommonInfoXOffsetKey,
        kJQPropertyCineonCommonInfoYOffsetKey, kJQPropertyDPXInformationXCenterKey,
        kJQPropertyDPXInformationYCenterKey, kJQPropertyCineonCommonInfoImgFilenameKey,
        kJQPropertyCineonCommonInfoInputDevNameKey, kJQPropertyCineonCommonInfoInputDevSerialNumberKey,
        kJQPropertyDPXInformationBorderValidityXLKey, kJQPropertyDPXInformationBorderValidityXRKey,
        kJQPropertyDPXInformationBorderValidityYTKey, kJQPropertyDPXInformationBorderValidityYBKey,
        kJQPropertyCineonCommonInformationXScannedSizeKey, kJQPropertyCineonCommonInformationYScannedSizeKey,
        kJQPropertyDPXFilmEdgeCodeIDKey, kJQPropertyDPXFilmEdgeCodeTypeKey,
        kJQPropertyDPXFilmEdgeCodePerfsOffsetKey, kJQPropertyDPXFilmEdgeCodePrefixKey,
        kJQPropertyDPXFilmEdgeCodeCountKey, kJQPropertyCineonCommonFilmFormatKey,
        kJQPropertyCineonCommonFilmFrameSequencePositionKey, kJQPropertyDPXFilmSequenceLengthKey,
        kJQPropertyDPXFilmHeldCountKey, kJQPropertyDPXFilmShutterAngleKey,
        kJQPropertyCineonCommonFilmFrameIDKey, kJQPropertyCineonCommonFilmSlateInfoKey,
        kJQPropertyDPXTVUserBits, kJQPropertyDPXTVInterlaced, kJQPropertyDPXTVFieldNumber,
        kJQPropertyDPXTVVideoSignal, kJQPropertyDPXTVHSamplingRate, kJQPropertyDPXTVVSamplingRate,
        kJQPropertyDPXTVTimeOffset, kJQPropertyDPXTVBlackLevel, kJQPropertyDPXTVIntegrationTime };
    return list;
}

// Gathers what differs between the two formats, so that one loop can test both. The pointers
// borrow from the tables above and own nothing. The name also becomes part of the file name that
// openReader writes, which keeps the formats' files apart.
struct Format {
    const char* name;
    bool cineon;
    const Field* fields;
    size_t fieldCount;
    const Field* recordFields;
    size_t recordFieldCount;
    CFStringRef recordsKey;
    size_t recordsOffset, recordSize;
    const CFStringRef* taken;
    size_t takenCount;
};

std::vector<Format> formats()
{
    // The borrowed pointers stay valid after the return because the tables are constant
    // function-level statics. Calling this from a test, not from a global initialiser, also keeps
    // the key constants from being read too early.
    return {
        { "Cineon", true, kCineon().data(), kCineon().size(), kCineonChannel().data(),
            kCineonChannel().size(), kJQPropertyKodakImageInfoChannelsKey, kChannelsOffset, kChannelSize,
            kCineonTaken().data(), kCineonTaken().size() },
        { "DPX", false, kDpx().data(), kDpx().size(), kDpxElement().data(), kDpxElement().size(),
            kJQPropertyDPXImageInfoElementsKey, kElementsOffset, kElementSize, kDpxTaken().data(),
            kDpxTaken().size() },
    };
}

template <typename T> T fieldValue(const uint8_t* p)
{
    // Copying the bytes works at any alignment, which a cast pointer would not. The value is read
    // in the host's byte order, the order in which these tests expect the header in memory.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A value for the field that shows zero extension (top bit set), sign and a float's bits; text
// one byte shorter than the field, so that it comes back whole.
void fillField(uint8_t* base, const Field& f, unsigned salt)
{
    // The base is the start of the header or of one record. The value depends on both offset and
    // salt, so a field stored under a neighbour's key, or taken from another record, would be
    // noticed.
    uint8_t* p = base + f.offset;
    switch (f.kind) {
    case kHeaderFieldText:
        // Letters run through the alphabet from a start set by salt and offset. The two-byte field
        // at 1664 with salt 0 gets 'A', as 1664 is 64 times 26, and then the NUL.
        for (size_t i = 0; i + 1 < f.size; ++i)
            p[i] = uint8_t('A' + (salt + i + f.offset) % 26);
        p[f.size - 1] = 0;
        break;
    case kHeaderFieldU32: {
        // At offset 20 with salt 0 this is 0x80000014, or 2147483668. Read as a signed 32-bit
        // number it would come out negative.
        const uint32_t v = 0x80000000u | (salt * 7919u + uint32_t(f.offset));
        std::memcpy(p, &v, 4);
        break;
    }
    case kHeaderFieldU16: {
        // The mask keeps the sum to 15 bits so that the top bit is set on purpose and not by
        // overflow: offset 768 with salt 0 gives 0x8300, or 33536.
        const uint16_t v = uint16_t(0x8000u | ((salt * 31u + f.offset) & 0x7FFFu));
        std::memcpy(p, &v, 2);
        break;
    }
    case kHeaderFieldU8:
        p[0] = uint8_t(0x80u | ((salt + f.offset) & 0x7Fu));
        break;
    case kHeaderFieldS8:
        // The result runs from -1 to -100, so it fits the type, is negative and is never zero.
        // Offset 193 with salt 0 gives -94, stored as 0xA2.
        p[0] = uint8_t(int8_t(-int((salt + f.offset) % 100) - 1));
        break;
    case kHeaderFieldFloat: {
        // A quarter is exact in binary and the sums are small, so the float holds them without
        // rounding and can be compared for equality.
        const float v = float(f.offset) + 0.25f + float(salt);
        std::memcpy(p, &v, 4);
        break;
    }
    }
}

std::vector<uint8_t> patternedHeader(const Format& format)
{
    // Both formats use the same buffer size. Bytes that no row covers stay zero.
    std::vector<uint8_t> h(kCineonHeaderSize, 0);
    for (size_t i = 0; i < format.fieldCount; ++i)
        fillField(h.data(), format.fields[i], 0);
    // Salt 0 is used up by the header's own fields, so the records take 1 to 8. The same field
    // then differs from record to record, and a wrong record index cannot pass.
    for (unsigned n = 0; n < 8; ++n)
        for (size_t i = 0; i < format.recordFieldCount; ++i)
            fillField(h.data() + format.recordsOffset + n * format.recordSize, format.recordFields[i], n + 1);
    return h;
}

std::string utf8(CFStringRef s)
{
    // The maximum size does not count the terminating NUL, hence the extra byte.
    std::vector<char> buffer(
        size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1);
    EXPECT_TRUE(CFStringGetCString(s, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8));
    return buffer.data();
}

// The dictionary holds the field as its kind says: a string of its text, or a number of the kind's
// CF type and the field's value.
void expectStored(CFDictionaryRef d, const Field& f, const uint8_t* base)
{
    const std::string name = utf8(f.key);
    SCOPED_TRACE(name);
    // The value is borrowed from the dictionary and must not be released. A failed ASSERT here
    // ends this helper, not the test that called it, so the remaining fields are still checked.
    const void* value = CFDictionaryGetValue(d, f.key);
    ASSERT_NE(value, nullptr);
    const uint8_t* p = base + f.offset;
    if (f.kind == kHeaderFieldText) {
        ASSERT_EQ(CFGetTypeID(value), CFStringGetTypeID());
        EXPECT_EQ(utf8(static_cast<CFStringRef>(value)),
            std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), f.size)));
        return;
    }
    ASSERT_EQ(CFGetTypeID(value), CFNumberGetTypeID());
    const auto number = static_cast<CFNumberRef>(value);
    if (f.kind == kHeaderFieldFloat) {
        EXPECT_EQ(CFNumberGetType(number), kCFNumberFloat32Type);
        float v = 0;
        EXPECT_TRUE(CFNumberGetValue(number, kCFNumberFloatType, &v));
        EXPECT_EQ(v, fieldValue<float>(p));
        return;
    }
    // Reading into 64 bits keeps the sign visible: a 32-bit field that was wrongly sign-extended
    // would show up as a negative number.
    int64_t v = 0;
    EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt64Type, &v));
    // CFNumber has no unsigned types among its public ones, so an unsigned field is held in the
    // next wider signed type: 32 bits in SInt64, 16 in SInt32 and 8 in SInt16. The signed byte
    // fits its own type. Checking the type as well as the value catches a number made with the
    // wrong width.
    switch (f.kind) {
    case kHeaderFieldU32:
        EXPECT_EQ(CFNumberGetType(number), kCFNumberSInt64Type);
        EXPECT_EQ(v, int64_t(fieldValue<uint32_t>(p)));
        break;
    case kHeaderFieldU16:
        EXPECT_EQ(CFNumberGetType(number), kCFNumberSInt32Type);
        EXPECT_EQ(v, int64_t(fieldValue<uint16_t>(p)));
        break;
    case kHeaderFieldU8:
        EXPECT_EQ(CFNumberGetType(number), kCFNumberSInt16Type);
        EXPECT_EQ(v, int64_t(p[0]));
        break;
    case kHeaderFieldS8:
        EXPECT_EQ(CFNumberGetType(number), kCFNumberSInt8Type);
        EXPECT_EQ(v, int64_t(int8_t(p[0])));
        break;
    default:
        ADD_FAILURE() << "unexpected kind";
    }
}

// Drops one reference when the unique_ptr below goes away. It must be given only objects whose
// reference the caller owns, as the Create functions return them. Despite its name, the alias also
// holds arrays and numbers; since it points to const void, getting a mutable object back takes a
// const_cast.
struct Releaser {
    void operator()(CFTypeRef r) const
    {
        if (r)
            CFRelease(r);
    }
};
using Dictionary = std::unique_ptr<const void, Releaser>;

CFMutableDictionaryRef newDictionary()
{
    // A capacity of 0 sets no limit. The type callbacks make the dictionary retain its keys and
    // values, so callers may release their own reference once a value is in. The new dictionary
    // itself belongs to the caller.
    return CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// GoogleTest makes a new fixture object for each test, so no test sees files from another.
class HeaderDictionaryTest : public testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_scratch / name).string(); }

    // A reader of the format whose header copy is header.
    void openReader(cineonfile& file, const Format& format, const std::vector<uint8_t>& header)
    {
        // A small regular file is opened first and the pattern is copied over the header in memory
        // afterwards. The pattern could not be written to disk instead, because it has zeros where
        // the format's magic number belongs.
        const std::string p = path(std::string(format.name) + ".frame");
        const std::vector<uint8_t> data(16, 0);
        if (format.cineon)
            fixtures::writeFile(p, fixtures::cineonHeader(2, 2), data, false, convertCineonHeader);
        else
            fixtures::writeFile(p, fixtures::dpxHeader(2, 2), data, false, convertDpxHeader);
        ASSERT_EQ(file.openForReading(p.c_str()), kCineonDone);
        // This is a reference into the reader itself, so overwriting the header below changes what
        // headerToDictionary will find. Only the reader of the file's own format is asked for.
        cineon_t& info = format.cineon ? static_cast<cineon*>(file.cineonReader())->info
                                       : static_cast<cineon*>(file.dpxReader())->info;
        ASSERT_NE(info.header, nullptr);
        // Both sides must hold kCineonHeaderSize bytes, as patternedHeader makes them.
        std::memcpy(info.header, header.data(), kCineonHeaderSize);
    }

    // The header a writer of the format builds from d.
    std::vector<uint8_t> takenHeader(bool cineonFormat, CFDictionaryRef d)
    {
        // The writer serves only to choose the format whose rules apply. dictionaryToHeader
        // returns an array that the caller must delete. A null result becomes an empty vector, so
        // callers have to check the size before they index into it.
        cineonfile writer;
        EXPECT_EQ(writer.openForWriting(path("written").c_str(), cineonFormat), kCineonDone);
        std::unique_ptr<uint8_t[]> bytes(dictionaryToHeader(writer, d));
        if (!bytes)
            return {};
        return std::vector<uint8_t>(bytes.get(), bytes.get() + kCineonHeaderSize);
    }

    lwtest::ScratchDir m_scratch;
};

} // namespace

TEST_F(HeaderDictionaryTest, EveryFieldGoesOutUnderItsKeyAndComesBackIntoItsField)
{
    // Collects keys over both formats, with shared ones counted once. Cineon has 37 header fields,
    // 9 channel fields and the array key; DPX has 57, 14 and 1. That makes 119, and 17 keys are
    // common to both, which leaves the 102 expected at the end. Two constants with the same text
    // would lower the count.
    std::set<std::string> everyKey;
    for (const Format& format : formats()) {
        SCOPED_TRACE(format.name);
        const std::vector<uint8_t> header = patternedHeader(format);
        cineonfile file;
        openReader(file, format, header);
        Dictionary owner(newDictionary());
        // A plain view for the CF calls; owner keeps the reference and releases it at the end of
        // the pass.
        auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(owner.get()));
        headerToDictionary(file, d);

        // Every field and the records' array, nothing else.
        EXPECT_EQ(size_t(CFDictionaryGetCount(d)), format.fieldCount + 1);
        std::vector<uint8_t> back(kCineonHeaderSize, 0);
        for (size_t i = 0; i < format.fieldCount; ++i) {
            const Field& f = format.fields[i];
            everyKey.insert(utf8(f.key));
            expectStored(d, f, header.data());
            // The fetch writes straight to the field's address in a zeroed header, so a value that
            // is not taken leaves zeros and fails the comparison below.
            fetchHeaderField(back.data() + f.offset, d, f.key, f.kind, f.size);
        }
        everyKey.insert(utf8(format.recordsKey));
        const void* records = CFDictionaryGetValue(d, format.recordsKey);
        ASSERT_NE(records, nullptr);
        ASSERT_EQ(CFGetTypeID(records), CFArrayGetTypeID());
        // Eight records whatever the header's count.
        ASSERT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(records)), 8);
        for (CFIndex n = 0; n < 8; ++n) {
            SCOPED_TRACE("record " + std::to_string(n));
            const auto record
                = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(records), n));
            ASSERT_EQ(CFGetTypeID(record), CFDictionaryGetTypeID());
            EXPECT_EQ(size_t(CFDictionaryGetCount(record)), format.recordFieldCount);
            // Row offsets are relative to the record, so record 2 of the Cineon format starts at
            // 196 + 2 * 28 = 252.
            const size_t base = format.recordsOffset + size_t(n) * format.recordSize;
            for (size_t i = 0; i < format.recordFieldCount; ++i) {
                const Field& f = format.recordFields[i];
                everyKey.insert(utf8(f.key));
                expectStored(record, f, header.data() + base);
                fetchHeaderField(back.data() + base + f.offset, record, f.key, f.kind, f.size);
            }
        }
        // Fetched back, every field holds its bytes again.
        auto expectField = [&](size_t offset, size_t size) {
            EXPECT_EQ(std::vector<uint8_t>(
                          back.begin() + ptrdiff_t(offset), back.begin() + ptrdiff_t(offset + size)),
                std::vector<uint8_t>(
                    header.begin() + ptrdiff_t(offset), header.begin() + ptrdiff_t(offset + size)))
                << "at offset " << offset;
        };
        // The comparison waits until all the fetches are done. A fetch that wrote past the end of
        // its field would by then have damaged a neighbour, or been hidden if checked at once.
        for (size_t i = 0; i < format.fieldCount; ++i)
            expectField(format.fields[i].offset, format.fields[i].size);
        for (size_t n = 0; n < 8; ++n)
            for (size_t i = 0; i < format.recordFieldCount; ++i)
                expectField(format.recordsOffset + n * format.recordSize + format.recordFields[i].offset,
                    format.recordFields[i].size);
    }
    // The two formats together use every key once.
    EXPECT_EQ(everyKey.size(), 102u);
}

TEST_F(HeaderDictionaryTest, AWriterTakesExactlyTheFieldsACallerMaySet)
{
    for (const Format& format : formats()) {
        SCOPED_TRACE(format.name);
        const std::vector<uint8_t> header = patternedHeader(format);
        cineonfile file;
        openReader(file, format, header);
        Dictionary owner(newDictionary());
        auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(owner.get()));
        // The dictionary now holds all the fields of the header, including those a writer has to
        // ignore.
        headerToDictionary(file, d);

        // The expected header starts as zeros and receives only the bytes of the fields a caller
        // may set. As the whole header is compared at the end, a field taken without leave fails
        // the test just as a missing one does.
        std::vector<uint8_t> want(kCineonHeaderSize, 0);
        auto take = [&](size_t offset, size_t size) {
            std::memcpy(want.data() + offset, header.data() + offset, size);
        };
        for (size_t t = 0; t < format.takenCount; ++t) {
            // Keys are compared by address, which works because the tables and the taken lists use
            // the same constants. A taken key with no row in its table stops the test at the next
            // line.
            const Field* f = std::find_if(format.fields, format.fields + format.fieldCount,
                [&](const Field& candidate) { return candidate.key == format.taken[t]; });
            ASSERT_NE(f, format.fields + format.fieldCount);
            take(f->offset, f->size);
        }
        // Record fields have no list of exceptions: a writer takes all of them, in all eight
        // records.
        for (size_t n = 0; n < 8; ++n)
            for (size_t i = 0; i < format.recordFieldCount; ++i)
                take(format.recordsOffset + n * format.recordSize + format.recordFields[i].offset,
                    format.recordFields[i].size);
        EXPECT_EQ(takenHeader(format.cineon, d), want);
    }
}

TEST_F(HeaderDictionaryTest, FetchesTakeOnlyExactValuesOfTheirKind)
{
    // The value is a function, so that the CF object is made only when its case runs and can then
    // be owned and released there.
    struct Case {
        const char* name;
        bool cineon;
        CFStringRef key;
        std::function<CFTypeRef()> value;
        size_t offset;
        std::vector<uint8_t> want; // the field's bytes; zeros when the value is not taken
    };
    // The C type of v must match the CFNumberType named beside it, since CFNumberCreate reads from
    // the address as many bytes as that type has. Both are captured by value because the returned
    // function runs long after this call has ended.
    auto number = [](CFNumberType type, auto v) {
        return [type, v] { return CFTypeRef(CFNumberCreate(nullptr, type, &v)); };
    };
    auto text = [](const char* s) {
        return [s] { return CFTypeRef(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8)); };
    };
    auto floatBytes = [](float f) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &f, 4);
        return b;
    };
    // The expected bytes are in little-endian order. 0x12345 loses its top digit in 16 bits,
    // leaving 0x2345 and so 45 23, whereas 300 lies outside -128 to 127 and the signed byte is
    // left alone. 16777217 is 2^24 + 1, the first whole number a float cannot hold. Text must fit
    // together with its NUL: "KX" needs three bytes in a field of two, while the accented prefix
    // needs five and one, exactly the six there are.
    const Case cases[] = {
        { "u32 from SInt64 keeps all 32 bits", false, kJQPropertyDPXFilmHeldCountKey,
            number(kCFNumberSInt64Type, int64_t(0xFFFFFFFF)), 1720, { 0xFF, 0xFF, 0xFF, 0xFF } },
        { "u32 from a fraction is not taken", false, kJQPropertyDPXFilmHeldCountKey,
            number(kCFNumberFloat64Type, 24.5), 1720, { 0, 0, 0, 0 } },
        { "u16 from SInt32 takes the low bits", false, kJQPropertyDPXInformationBorderValidityXLKey,
            number(kCFNumberSInt32Type, int32_t(0x12345)), 1620, { 0x45, 0x23 } },
        { "s8 from SInt8", false, kJQPropertyDPXTVInterlaced, number(kCFNumberSInt8Type, int8_t(-3)), 1928,
            { 0xFD } },
        { "s8 out of range is not taken", false, kJQPropertyDPXTVInterlaced,
            number(kCFNumberSInt32Type, int32_t(300)), 1928, { 0 } },
        { "u8 from SInt16", true, kJQPropertyKodakFilmMfgIDKey, number(kCFNumberSInt16Type, int16_t(200)),
            1024, { 200 } },
        { "float from a float", false, kJQPropertyDPXFilmShutterAngleKey,
            number(kCFNumberFloat32Type, 180.5f), 1728, floatBytes(180.5f) },
        { "float from an integer a float cannot hold is not taken", false, kJQPropertyDPXFilmShutterAngleKey,
            number(kCFNumberSInt64Type, int64_t(16777217)), 1728, { 0, 0, 0, 0 } },
        { "a number where text belongs is not taken", false, kJQPropertyDPXFileInfoProjectKey,
            number(kCFNumberSInt32Type, int32_t(7)), 260, { 0, 0 } },
        { "text where a number belongs is not taken", false, kJQPropertyDPXFilmHeldCountKey, text("7"), 1720,
            { 0, 0, 0, 0 } },
        { "one edge-code letter fits with its NUL", false, kJQPropertyDPXFilmEdgeCodeIDKey, text("K"), 1664,
            { 'K', 0 } },
        { "two edge-code letters do not", false, kJQPropertyDPXFilmEdgeCodeIDKey, text("KX"), 1664,
            { 0, 0 } },
        { "UTF-8 text is copied as UTF-8", false, kJQPropertyDPXFilmEdgeCodePrefixKey,
            text("\xC3\xA9t\xC3\xA9"), 1670, { 0xC3, 0xA9, 't', 0xC3, 0xA9, 0 } },
        { "Cineon frame rate 24.0 writes the integer 24", true,
            kJQPropertyCineonCommonFilmOriginalFrameRateKey, number(kCFNumberFloat32Type, 24.0f), 1072,
            { 24, 0, 0, 0 } },
        // DPX exchanges it as a float (see the first test); its writer sets both rates itself.
        { "DPX frame rates are the writer's", false, kJQPropertyCineonCommonFilmOriginalFrameRateKey,
            number(kCFNumberFloat32Type, 24.0f), 1724, { 0, 0, 0, 0 } },
        { "DPX keys are not Cineon's", true, kJQPropertyDPXTVUserBits,
            number(kCFNumberSInt64Type, int64_t(5)), 1924, { 0, 0, 0, 0 } },
        { "the writer's own fields are not taken", false, kJQPropertyDPXTVTimecode,
            number(kCFNumberSInt64Type, int64_t(0x01020304)), 1920, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary owner(newDictionary());
        auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(owner.get()));
        const Dictionary value(c.value());
        CFDictionarySetValue(d, c.key, value.get());
        const std::vector<uint8_t> header = takenHeader(c.cineon, d);
        // A null result arrives as an empty vector, and the iterator arithmetic below would then
        // run outside it.
        ASSERT_EQ(header.size(), kCineonHeaderSize);
        EXPECT_EQ(std::vector<uint8_t>(header.begin() + ptrdiff_t(c.offset),
                      header.begin() + ptrdiff_t(c.offset + c.want.size())),
            c.want);
        // Nothing else was written.
        std::vector<uint8_t> rest = header;
        // The checked bytes are cleared and the rest must be zero already. This also covers the
        // cases that list fewer bytes than the field has, such as the project text.
        std::fill(rest.begin() + ptrdiff_t(c.offset), rest.begin() + ptrdiff_t(c.offset + c.want.size()), 0);
        EXPECT_EQ(rest, std::vector<uint8_t>(kCineonHeaderSize, 0));
    }
}

TEST_F(HeaderDictionaryTest, RecordArraysFillTheirRecordsInOrder)
{
    // Channels: three dictionaries fill records 0 to 2. Elements: a string in the middle is skipped,
    // and entries past the eighth are ignored.
    struct Case {
        // One field is enough to tell which record an entry landed in; firstField is its offset in
        // record 0, and recordSize leads from there to the others.
        bool cineon;
        CFStringRef arrayKey, fieldKey;
        std::vector<int> entries; // the value of each entry's field; -1 a string entry
        size_t firstField, recordSize;
        std::vector<uint32_t> want; // each of the 8 records' field
    };
    // A skipped entry still uses up its place: in the DPX case the string leaves record 1 at zero,
    // and 23 goes to record 2, not to record 1. The entry 28 fills record 7, the last, and 29 is
    // dropped. With three channels, records 3 to 7 stay zero.
    const Case cases[] = {
        { true, kJQPropertyKodakImageInfoChannelsKey, kJQPropertyKodakChannelInfoPixelsPerLineKey,
            { 11, 12, 13 }, kChannelsOffset + 4, kChannelSize, { 11, 12, 13, 0, 0, 0, 0, 0 } },
        { false, kJQPropertyDPXImageInfoElementsKey, kJQPropertyDPXImageElementDataOffsetKey,
            { 21, -1, 23, 24, 25, 26, 27, 28, 29 }, kElementsOffset + 28, kElementSize,
            { 21, 0, 23, 24, 25, 26, 27, 28 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cineon ? "Cineon" : "DPX");
        Dictionary owner(newDictionary());
        auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(owner.get()));
        Dictionary array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        auto a = static_cast<CFMutableArrayRef>(const_cast<void*>(array.get()));
        for (int entry : c.entries) {
            if (entry < 0) {
                CFArrayAppendValue(a, CFSTR("not a record"));
                continue;
            }
            // The array retains the record, so the reference held here can be dropped at the end
            // of each pass.
            Dictionary record(newDictionary());
            const int64_t v = entry;
            const Dictionary n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
            CFDictionarySetValue(
                static_cast<CFMutableDictionaryRef>(const_cast<void*>(record.get())), c.fieldKey, n.get());
            CFArrayAppendValue(a, record.get());
        }
        CFDictionarySetValue(d, c.arrayKey, a);
        const std::vector<uint8_t> header = takenHeader(c.cineon, d);
        ASSERT_EQ(header.size(), kCineonHeaderSize);
        // Each step moves on by one record size: for DPX, record 2 is read at 780 + 28 + 2 * 72 =
        // 952.
        for (size_t n = 0; n < 8; ++n)
            EXPECT_EQ(fieldValue<uint32_t>(header.data() + c.firstField + n * c.recordSize), c.want[n])
                << "record " << n;
    }
}

TEST_F(HeaderDictionaryTest, TextThatIsNotUtf8IsReadAsLatin1)
{
    struct Case {
        std::vector<uint8_t> field;
        std::string want; // UTF-8
    };
    // One invalid sequence makes the whole field Latin-1: 0xE9 before a NUL is not complete UTF-8,
    // so it becomes U+00E9, which is C3 A9 in UTF-8. The same letter already stored as C3 A9 is
    // valid and is not converted twice. In the last case the text ends at the NUL, so the x and y
    // behind it are ignored.
    const Case cases[] = {
        { { 'C', 'a', 'f', 0xE9, 0, 0 }, "Caf\xC3\xA9" },
        { { 'C', 'a', 'f', 0xC3, 0xA9, 0 }, "Caf\xC3\xA9" },
        // A field without its NUL gives exactly its size.
        { { 'A', 'B', 'C', 'D', 'E', 'F' }, "ABCDEF" },
        { { 0xFF, 0xFE, 0x80, 0, 'x', 'y' }, "\xC3\xBF\xC3\xBE\xC2\x80" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Dictionary owner(newDictionary());
        auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(owner.get()));
        // The store function is called directly, with no file or reader. The samples are six bytes
        // long, the width of this key's field.
        storeHeaderField(
            d, kJQPropertyDPXFilmEdgeCodePrefixKey, kHeaderFieldText, c.field.data(), c.field.size());
        const void* value = CFDictionaryGetValue(d, kJQPropertyDPXFilmEdgeCodePrefixKey);
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(CFGetTypeID(value), CFStringGetTypeID());
        EXPECT_EQ(utf8(static_cast<CFStringRef>(value)), c.want);
    }
}

TEST_F(HeaderDictionaryTest, NoDictionaryOrNoWriterGivesNoHeader)
{
    cineonfile writer;
    // The writer is properly open, so the null dictionary is the one reason for the null result
    // that follows.
    ASSERT_EQ(writer.openForWriting(path("w.dpx").c_str(), false), kCineonDone);
    EXPECT_EQ(dictionaryToHeader(writer, nullptr), nullptr);
    Dictionary owner(newDictionary());
    // This handle is never opened, so it has neither a writer to build a header for nor a reader
    // to take fields from.
    cineonfile none;
    EXPECT_EQ(dictionaryToHeader(none, static_cast<CFDictionaryRef>(owner.get())), nullptr);
    // A handle without a reader adds nothing.
    headerToDictionary(none, static_cast<CFMutableDictionaryRef>(const_cast<void*>(owner.get())));
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(owner.get())), 0);
}
