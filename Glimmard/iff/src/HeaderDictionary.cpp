/*
 * Moves the header fields of Cineon and DPX images between raw header bytes and a Core Foundation
 * dictionary. Constant tables pair a dictionary key with a field's kind, offset and text size, and
 * the templates walk these tables, so a new field is mostly a new table row. Reading goes from
 * headerToDictionary through storeAll and storeRecords to storeHeaderField; writing goes from
 * dictionaryToHeader through fetchTaken to fetchHeaderField, and is limited to the keys in the two
 * taken lists. Numbers are copied in host byte order with no swapping, so the header bytes must
 * already be in that order. The tables are constant and no other state is kept between calls.
 */
#include "HeaderDictionary.h"

#include "CineonFile.h"
#include "CineonHeader.h"
#include "DpxHeader.h"

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFNumber.h>

#include <cstring>
#include <new>
#include <vector>

// The text of a key repeats its constant's name letter by letter. Dictionary lookups go by that
// text, so changing a string changes which entries of a caller's dictionary are found, even though
// this code still builds. A const at namespace scope is private to its file unless an extern
// declaration comes before it, so such a declaration must be in view here for other files to link
// to these keys.
const CFStringRef kJQPropertyDPXTVIntegrationTime = CFSTR("kJQPropertyDPXTVIntegrationTime");
const CFStringRef kJQPropertyDPXTVWhiteLevel = CFSTR("kJQPropertyDPXTVWhiteLevel");
const CFStringRef kJQPropertyDPXTVBreakpoint = CFSTR("kJQPropertyDPXTVBreakpoint");
const CFStringRef kJQPropertyDPXTVBlackGain = CFSTR("kJQPropertyDPXTVBlackGain");
const CFStringRef kJQPropertyDPXTVBlackLevel = CFSTR("kJQPropertyDPXTVBlackLevel");
const CFStringRef kJQPropertyDPXTVGamma = CFSTR("kJQPropertyDPXTVGamma");
const CFStringRef kJQPropertyDPXTVTimeOffset = CFSTR("kJQPropertyDPXTVTimeOffset");
const CFStringRef kJQPropertyDPXTVFrameRate = CFSTR("kJQPropertyDPXTVFrameRate");
const CFStringRef kJQPropertyDPXTVVSamplingRate = CFSTR("kJQPropertyDPXTVVSamplingRate");
const CFStringRef kJQPropertyDPXTVHSamplingRate = CFSTR("kJQPropertyDPXTVHSamplingRate");
const CFStringRef kJQPropertyDPXTVVideoSignal = CFSTR("kJQPropertyDPXTVVideoSignal");
const CFStringRef kJQPropertyDPXTVFieldNumber = CFSTR("kJQPropertyDPXTVFieldNumber");
const CFStringRef kJQPropertyDPXTVInterlaced = CFSTR("kJQPropertyDPXTVInterlaced");
const CFStringRef kJQPropertyDPXTVUserBits = CFSTR("kJQPropertyDPXTVUserBits");
const CFStringRef kJQPropertyDPXTVTimecode = CFSTR("kJQPropertyDPXTVTimecode");
const CFStringRef kJQPropertyDPXFilmShutterAngleKey = CFSTR("kJQPropertyDPXFilmShutterAngleKey");
const CFStringRef kJQPropertyDPXFilmHeldCountKey = CFSTR("kJQPropertyDPXFilmHeldCountKey");
const CFStringRef kJQPropertyDPXFilmSequenceLengthKey = CFSTR("kJQPropertyDPXFilmSequenceLengthKey");
// The five edge code keys carry strings, because kDpxFields gives them the text kind. The Kodak
// film keys for the same sort of data carry numbers, so a value cannot simply be moved from one
// set of keys to the other: a value of the wrong type is ignored when it is fetched.
const CFStringRef kJQPropertyDPXFilmEdgeCodeCountKey = CFSTR("kJQPropertyDPXFilmEdgeCodeCountKey");
const CFStringRef kJQPropertyDPXFilmEdgeCodePrefixKey = CFSTR("kJQPropertyDPXFilmEdgeCodePrefixKey");
const CFStringRef kJQPropertyDPXFilmEdgeCodePerfsOffsetKey
    = CFSTR("kJQPropertyDPXFilmEdgeCodePerfsOffsetKey");
const CFStringRef kJQPropertyDPXFilmEdgeCodeTypeKey = CFSTR("kJQPropertyDPXFilmEdgeCodeTypeKey");
const CFStringRef kJQPropertyDPXFilmEdgeCodeIDKey = CFSTR("kJQPropertyDPXFilmEdgeCodeIDKey");
const CFStringRef kJQPropertyDPXInformationVPixelAspectRatioKey
    = CFSTR("kJQPropertyDPXInformationVPixelAspectRatioKey");
const CFStringRef kJQPropertyDPXInformationHPixelAspectRatioKey
    = CFSTR("kJQPropertyDPXInformationHPixelAspectRatioKey");
// The four border keys map to one array in the DPX header. The index comes from kDpxFields and not
// from the order here: XL is 0, XR is 1, YT is 2 and YB is 3.
const CFStringRef kJQPropertyDPXInformationBorderValidityYBKey
    = CFSTR("kJQPropertyDPXInformationBorderValidityYBKey");
const CFStringRef kJQPropertyDPXInformationBorderValidityYTKey
    = CFSTR("kJQPropertyDPXInformationBorderValidityYTKey");
const CFStringRef kJQPropertyDPXInformationBorderValidityXRKey
    = CFSTR("kJQPropertyDPXInformationBorderValidityXRKey");
const CFStringRef kJQPropertyDPXInformationBorderValidityXLKey
    = CFSTR("kJQPropertyDPXInformationBorderValidityXLKey");
const CFStringRef kJQPropertyDPXInformationYOriginalSizeKey
    = CFSTR("kJQPropertyDPXInformationYOriginalSizeKey");
const CFStringRef kJQPropertyDPXInformationXOriginalSizeKey
    = CFSTR("kJQPropertyDPXInformationXOriginalSizeKey");
const CFStringRef kJQPropertyDPXInformationYCenterKey = CFSTR("kJQPropertyDPXInformationYCenterKey");
const CFStringRef kJQPropertyDPXInformationXCenterKey = CFSTR("kJQPropertyDPXInformationXCenterKey");
const CFStringRef kJQPropertyDPXImageElementDescriptionKey
    = CFSTR("kJQPropertyDPXImageElementDescriptionKey");
const CFStringRef kJQPropertyDPXImageElementEOIPaddingKey = CFSTR("kJQPropertyDPXImageElementEOIPaddingKey");
const CFStringRef kJQPropertyDPXImageElementEOLPaddingKey = CFSTR("kJQPropertyDPXImageElementEOLPaddingKey");
const CFStringRef kJQPropertyDPXImageElementDataOffsetKey = CFSTR("kJQPropertyDPXImageElementDataOffsetKey");
const CFStringRef kJQPropertyDPXImageElementEncodingKey = CFSTR("kJQPropertyDPXImageElementEncodingKey");
const CFStringRef kJQPropertyDPXImageElementPackingKey = CFSTR("kJQPropertyDPXImageElementPackingKey");
const CFStringRef kJQPropertyDPXImageElementDepthKey = CFSTR("kJQPropertyDPXImageElementDepthKey");
const CFStringRef kJQPropertyDPXImageElementColorimetricSpecKey
    = CFSTR("kJQPropertyDPXImageElementColorimetricSpecKey");
const CFStringRef kJQPropertyDPXImageElementTransCharKey = CFSTR("kJQPropertyDPXImageElementTransCharKey");
const CFStringRef kJQPropertyDPXImageElementDescriptorKey = CFSTR("kJQPropertyDPXImageElementDescriptorKey");
const CFStringRef kJQPropertyDPXImageElementRefHighQuantityKey
    = CFSTR("kJQPropertyDPXImageElementRefHighQuantityKey");
const CFStringRef kJQPropertyDPXImageElementRefHighCodeKey
    = CFSTR("kJQPropertyDPXImageElementRefHighCodeKey");
const CFStringRef kJQPropertyDPXImageElementRefLowQuantityKey
    = CFSTR("kJQPropertyDPXImageElementRefLowQuantityKey");
const CFStringRef kJQPropertyDPXImageElementRefLowCodeKey = CFSTR("kJQPropertyDPXImageElementRefLowCodeKey");
// Holds an array of dictionaries, one for an element record, with the kJQPropertyDPXImageElement
// keys inside. It has no row in kDpxFields; storeRecords and fetchRecords handle it.
const CFStringRef kJQPropertyDPXImageInfoElementsKey = CFSTR("kJQPropertyDPXImageInfoElementsKey");
const CFStringRef kJQPropertyDPXImageInfoLinesPerImageElementKey
    = CFSTR("kJQPropertyDPXImageInfoLinesPerImageElementKey");
const CFStringRef kJQPropertyDPXImageInfoPixelsPerLineKey = CFSTR("kJQPropertyDPXImageInfoPixelsPerLineKey");
const CFStringRef kJQPropertyDPXImageInfoNumImageElementsKey
    = CFSTR("kJQPropertyDPXImageInfoNumImageElementsKey");
const CFStringRef kJQPropertyDPXImageInfoOrientationKey = CFSTR("kJQPropertyDPXImageInfoOrientationKey");
const CFStringRef kJQPropertyDPXFileInfoCopyrightKey = CFSTR("kJQPropertyDPXFileInfoCopyrightKey");
const CFStringRef kJQPropertyDPXFileInfoProjectKey = CFSTR("kJQPropertyDPXFileInfoProjectKey");
const CFStringRef kJQPropertyDPXFileInfoCreatorKey = CFSTR("kJQPropertyDPXFileInfoCreatorKey");
const CFStringRef kJQPropertyKodakFilmCountKey = CFSTR("kJQPropertyKodakFilmCountKey");
const CFStringRef kJQPropertyKodakFilmPrefixKey = CFSTR("kJQPropertyKodakFilmPrefixKey");
const CFStringRef kJQPropertyKodakFilmPerfsOffsetKey = CFSTR("kJQPropertyKodakFilmPerfsOffsetKey");
const CFStringRef kJQPropertyKodakFilmTypeKey = CFSTR("kJQPropertyKodakFilmTypeKey");
const CFStringRef kJQPropertyKodakFilmMfgIDKey = CFSTR("kJQPropertyKodakFilmMfgIDKey");
const CFStringRef kJQPropertyKodakOriginationInfoGammaKey = CFSTR("kJQPropertyKodakOriginationInfoGammaKey");
const CFStringRef kJQPropertyKodakOriginationInfoDevModelNumberKey
    = CFSTR("kJQPropertyKodakOriginationInfoDevModelNumberKey");
const CFStringRef kJQPropertyKodakOriginationInfoCreationTimeKey
    = CFSTR("kJQPropertyKodakOriginationInfoCreationTimeKey");
const CFStringRef kJQPropertyKodakChannelInfoMaxQuantityRepKey
    = CFSTR("kJQPropertyKodakChannelInfoMaxQuantityRepKey");
const CFStringRef kJQPropertyKodakChannelInfoMaxDataValueKey
    = CFSTR("kJQPropertyKodakChannelInfoMaxDataValueKey");
const CFStringRef kJQPropertyKodakChannelInfoMinQuantityRepKey
    = CFSTR("kJQPropertyKodakChannelInfoMinQuantityRepKey");
const CFStringRef kJQPropertyKodakChannelInfoMinDataValueKey
    = CFSTR("kJQPropertyKodakChannelInfoMinDataValueKey");
const CFStringRef kJQPropertyKodakChannelInfoLinesPerImageKey
    = CFSTR("kJQPropertyKodakChannelInfoLinesPerImageKey");
const CFStringRef kJQPropertyKodakChannelInfoPixelsPerLineKey
    = CFSTR("kJQPropertyKodakChannelInfoPixelsPerLineKey");
const CFStringRef kJQPropertyKodakChannelInfoBitsPerPixekKey
    = CFSTR("kJQPropertyKodakChannelInfoBitsPerPixekKey");
const CFStringRef kJQPropertyKodakChannelInfoDesignatorCode2Key
    = CFSTR("kJQPropertyKodakChannelInfoDesignatorCode2Key");
const CFStringRef kJQPropertyKodakChannelInfoDesignatorCode1Key
    = CFSTR("kJQPropertyKodakChannelInfoDesignatorCode1Key");
const CFStringRef kJQPropertyKodakImageInfoLabelKey = CFSTR("kJQPropertyKodakImageInfoLabelKey");
const CFStringRef kJQPropertyKodakImageInfoBluePChromaticityYKey
    = CFSTR("kJQPropertyKodakImageInfoBluePChromaticityYKey");
const CFStringRef kJQPropertyKodakImageInfoBluePChromaticityXKey
    = CFSTR("kJQPropertyKodakImageInfoBluePChromaticityXKey");
const CFStringRef kJQPropertyKodakImageInfoGreenPChromaticityYKey
    = CFSTR("kJQPropertyKodakImageInfoGreenPChromaticityYKey");
const CFStringRef kJQPropertyKodakImageInfoGreenPChromaticityXKey
    = CFSTR("kJQPropertyKodakImageInfoGreenPChromaticityXKey");
const CFStringRef kJQPropertyKodakImageInfoRedPChromaticityYKey
    = CFSTR("kJQPropertyKodakImageInfoRedPChromaticityYKey");
const CFStringRef kJQPropertyKodakImageInfoRedPChromaticityXKey
    = CFSTR("kJQPropertyKodakImageInfoRedPChromaticityXKey");
const CFStringRef kJQPropertyKodakImageInfoWhitePointYKey = CFSTR("kJQPropertyKodakImageInfoWhitePointYKey");
const CFStringRef kJQPropertyKodakImageInfoWhitePointXKey = CFSTR("kJQPropertyKodakImageInfoWhitePointXKey");
// The Cineon counterpart of the DPX elements key: an array of dictionaries that use the
// kJQPropertyKodakChannelInfo keys. The array's length does not tell how many channels are in use;
// that number is under kJQPropertyKodakImageInfoNumberOfChannelsKey.
const CFStringRef kJQPropertyKodakImageInfoChannelsKey = CFSTR("kJQPropertyKodakImageInfoChannelsKey");
const CFStringRef kJQPropertyKodakImageInfoNumberOfChannelsKey
    = CFSTR("kJQPropertyKodakImageInfoNumberOfChannelsKey");
const CFStringRef kJQPropertyKodakImageInfoOrientationKey = CFSTR("kJQPropertyKodakImageInfoOrientationKey");
const CFStringRef kJQPropertyKodakGenericCreationTimeKey = CFSTR("kJQPropertyKodakGenericCreationTimeKey");
// The CineonCommon keys appear in the field tables of both formats, while the Kodak keys appear
// just in the Cineon tables and the DPX keys just in the DPX tables. A change to a common key
// therefore affects both formats.
const CFStringRef kJQPropertyCineonCommonFilmSlateInfoKey = CFSTR("kJQPropertyCineonCommonFilmSlateInfoKey");
const CFStringRef kJQPropertyCineonCommonFilmFrameIDKey = CFSTR("kJQPropertyCineonCommonFilmFrameIDKey");
// The kind of number under this key depends on the format: an integer holding the field's bits for
// Cineon, a float for DPX. Code that reads it has to know which header the dictionary came from.
const CFStringRef kJQPropertyCineonCommonFilmOriginalFrameRateKey
    = CFSTR("kJQPropertyCineonCommonFilmOriginalFrameRateKey");
const CFStringRef kJQPropertyCineonCommonFilmFrameSequencePositionKey
    = CFSTR("kJQPropertyCineonCommonFilmFrameSequencePositionKey");
const CFStringRef kJQPropertyCineonCommonInfoImgDateKey = CFSTR("kJQPropertyCineonCommonInfoImgDateKey");
const CFStringRef kJQPropertyCineonCommonFilmFormatKey = CFSTR("kJQPropertyCineonCommonFilmFormatKey");
const CFStringRef kJQPropertyCineonCommonInformationYScannedSizeKey
    = CFSTR("kJQPropertyCineonCommonInformationYScannedSizeKey");
const CFStringRef kJQPropertyCineonCommonInformationXScannedSizeKey
    = CFSTR("kJQPropertyCineonCommonInformationXScannedSizeKey");
const CFStringRef kJQPropertyCineonCommonInfoInputDevSerialNumberKey
    = CFSTR("kJQPropertyCineonCommonInfoInputDevSerialNumberKey");
const CFStringRef kJQPropertyCineonCommonInfoInputDevNameKey
    = CFSTR("kJQPropertyCineonCommonInfoInputDevNameKey");
const CFStringRef kJQPropertyCineonCommonInfoImgFilenameKey
    = CFSTR("kJQPropertyCineonCommonInfoImgFilenameKey");
const CFStringRef kJQPropertyCineonCommonInfoYOffsetKey = CFSTR("kJQPropertyCineonCommonInfoYOffsetKey");
const CFStringRef kJQPropertyCineonCommonInfoXOffsetKey = CFSTR("kJQPropertyCineonCommonInfoXOffsetKey");
const CFStringRef kJQPropertyCineonCommonTotalImageFileSizeKey
    = CFSTR("kJQPropertyCineonCommonTotalImageFileSizeKey");
const CFStringRef kJQPropertyCineonCommonCreationDateKey = CFSTR("kJQPropertyCineonCommonCreationDateKey");
const CFStringRef kJQPropertyCineonCommonFilenameKey = CFSTR("kJQPropertyCineonCommonFilenameKey");
const CFStringRef kJQPropertyCineonCommonVersionKey = CFSTR("kJQPropertyCineonCommonVersionKey");

namespace
{

// One row of a field table. The same row serves both directions, so a field that is stored and
// fetched cannot differ in type or place between the two. The member order matters, because the
// rows are filled by position and TEXT supplies the last three members at once.
struct Field {
    CFStringRef key;
    // One of the kHeaderField constants. It decides how many bytes are touched at the offset and
    // which CFNumber type is used, so it must agree with the width of the struct member; the
    // compiler does not check this.
    int kind;
    // Counted in bytes from the start of the header or, in the two record tables, from the start
    // of a single record. The function walking the table supplies the matching base.
    size_t offset;
    size_t textSize; // text fields only
};

// The four short macros turn a member of one struct into its byte offset. An array element works
// too: CIN(whitePoint[1]) lies one element, 4 bytes for a float, after CIN(whitePoint[0]).
#define CIN(member) offsetof(CineonFormat_Header_t, member)
#define CCH(member) offsetof(CineonFormat_Channel_t, member)
#define DPX(member) offsetof(SMPTE268M_Header_t, member)
#define DEL(member) offsetof(SMPTE268M_Element_t, member)
// Expands to three initialisers, so a text row is just the key followed by TEXT. The first
// argument is the name of an offset macro, which is applied to the member: TEXT(CIN, label,
// CineonFormat_Header_t) gives the text kind, CIN(label) and the size of label. The type must be
// the struct that the offset macro uses, or the size would belong to another struct's member.
#define TEXT(table, member, type) kHeaderFieldText, table(member), sizeof(type::member)

// The Cineon header, records aside. The original frame rate goes as the field's raw 32 bits.
const Field kCineonFields[] = {
    { kJQPropertyCineonCommonTotalImageFileSizeKey, kHeaderFieldU32, CIN(fileSize), 0 },
    { kJQPropertyCineonCommonVersionKey, TEXT(CIN, version, CineonFormat_Header_t) },
    { kJQPropertyCineonCommonFilenameKey, TEXT(CIN, fileName, CineonFormat_Header_t) },
    { kJQPropertyCineonCommonCreationDateKey, TEXT(CIN, creationDate, CineonFormat_Header_t) },
    { kJQPropertyKodakGenericCreationTimeKey, TEXT(CIN, creationTime, CineonFormat_Header_t) },
    { kJQPropertyKodakImageInfoOrientationKey, kHeaderFieldS8, CIN(orientation), 0 },
    { kJQPropertyKodakImageInfoNumberOfChannelsKey, kHeaderFieldS8, CIN(channelCount), 0 },
    { kJQPropertyKodakImageInfoWhitePointXKey, kHeaderFieldFloat, CIN(whitePoint[0]), 0 },
    { kJQPropertyKodakImageInfoWhitePointYKey, kHeaderFieldFloat, CIN(whitePoint[1]), 0 },
    { kJQPropertyKodakImageInfoRedPChromaticityXKey, kHeaderFieldFloat, CIN(redPrimary[0]), 0 },
    { kJQPropertyKodakImageInfoRedPChromaticityYKey, kHeaderFieldFloat, CIN(redPrimary[1]), 0 },
    { kJQPropertyKodakImageInfoGreenPChromaticityXKey, kHeaderFieldFloat, CIN(greenPrimary[0]), 0 },
    { kJQPropertyKodakImageInfoGreenPChromaticityYKey, kHeaderFieldFloat, CIN(greenPrimary[1]), 0 },
    { kJQPropertyKodakImageInfoBluePChromaticityXKey, kHeaderFieldFloat, CIN(bluePrimary[0]), 0 },
    { kJQPropertyKodakImageInfoBluePChromaticityYKey, kHeaderFieldFloat, CIN(bluePrimary[1]), 0 },
    { kJQPropertyKodakImageInfoLabelKey, TEXT(CIN, label, CineonFormat_Header_t) },
    { kJQPropertyCineonCommonInfoXOffsetKey, kHeaderFieldU32, CIN(xOffset), 0 },
    { kJQPropertyCineonCommonInfoYOffsetKey, kHeaderFieldU32, CIN(yOffset), 0 },
    { kJQPropertyCineonCommonInfoImgFilenameKey, TEXT(CIN, sourceFileName, CineonFormat_Header_t) },
    { kJQPropertyCineonCommonInfoImgDateKey, TEXT(CIN, sourceDate, CineonFormat_Header_t) },
    { kJQPropertyKodakOriginationInfoCreationTimeKey, TEXT(CIN, sourceTime, CineonFormat_Header_t) },
    { kJQPropertyCineonCommonInfoInputDevNameKey, TEXT(CIN, inputDevice, CineonFormat_Header_t) },
    { kJQPropertyKodakOriginationInfoDevModelNumberKey, TEXT(CIN, inputDeviceModel, CineonFormat_Header_t) },
    { kJQPropertyCineonCommonInfoInputDevSerialNumberKey,
        TEXT(CIN, inputDeviceSerial, CineonFormat_Header_t) },
    { kJQPropertyCineonCommonInformationXScannedSizeKey, kHeaderFieldFloat, CIN(xPitch), 0 },
    { kJQPropertyCineonCommonInformationYScannedSizeKey, kHeaderFieldFloat, CIN(yPitch), 0 },
    { kJQPropertyKodakOriginationInfoGammaKey, kHeaderFieldFloat, CIN(imageGamma), 0 },
    { kJQPropertyKodakFilmMfgIDKey, kHeaderFieldU8, CIN(filmManufacturer), 0 },
    { kJQPropertyKodakFilmTypeKey, kHeaderFieldU8, CIN(filmType), 0 },
    { kJQPropertyKodakFilmPerfsOffsetKey, kHeaderFieldU8, CIN(perfsOffset), 0 },
    { kJQPropertyKodakFilmPrefixKey, kHeaderFieldU32, CIN(keyPrefix), 0 },
    { kJQPropertyKodakFilmCountKey, kHeaderFieldU32, CIN(keyCount), 0 },
    { kJQPropertyCineonCommonFilmFormatKey, TEXT(CIN, format, CineonFormat_Header_t) },
    { kJQPropertyCineonCommonFilmFrameSequencePositionKey, kHeaderFieldU32, CIN(framePosition), 0 },
    { kJQPropertyCineonCommonFilmOriginalFrameRateKey, kHeaderFieldU32, CIN(frameRate), 0 },
    { kJQPropertyCineonCommonFilmFrameIDKey, TEXT(CIN, frameId, CineonFormat_Header_t) },
    { kJQPropertyCineonCommonFilmSlateInfoKey, TEXT(CIN, slate, CineonFormat_Header_t) },
};

// Offsets here are relative to one channel record, so the table must be used with the address of a
// record and not of the header. Unlike the header fields, these have no taken list: a caller's
// record may set every one of them.
const Field kCineonChannelFields[] = {
    { kJQPropertyKodakChannelInfoDesignatorCode1Key, kHeaderFieldS8, CCH(designator1), 0 },
    { kJQPropertyKodakChannelInfoDesignatorCode2Key, kHeaderFieldS8, CCH(designator2), 0 },
    { kJQPropertyKodakChannelInfoBitsPerPixekKey, kHeaderFieldS8, CCH(bitsPerPixel), 0 },
    { kJQPropertyKodakChannelInfoPixelsPerLineKey, kHeaderFieldU32, CCH(pixelsPerLine), 0 },
    { kJQPropertyKodakChannelInfoLinesPerImageKey, kHeaderFieldU32, CCH(linesPerImage), 0 },
    { kJQPropertyKodakChannelInfoMinDataValueKey, kHeaderFieldFloat, CCH(minDataValue), 0 },
    { kJQPropertyKodakChannelInfoMinQuantityRepKey, kHeaderFieldFloat, CCH(minQuantity), 0 },
    { kJQPropertyKodakChannelInfoMaxDataValueKey, kHeaderFieldFloat, CCH(maxDataValue), 0 },
    { kJQPropertyKodakChannelInfoMaxQuantityRepKey, kHeaderFieldFloat, CCH(maxQuantity), 0 },
};

// The DPX header without its element records. Several common keys have another kind or place than
// in kCineonFields; the original frame rate, for one, is a float here. The table must be paired
// with a DPX header, since the offsets mean nothing in a Cineon one.
const Field kDpxFields[] = {
    { kJQPropertyCineonCommonVersionKey, TEXT(DPX, version, SMPTE268M_Header_t) },
    { kJQPropertyCineonCommonTotalImageFileSizeKey, kHeaderFieldU32, DPX(fileSize), 0 },
    { kJQPropertyCineonCommonFilenameKey, TEXT(DPX, fileName, SMPTE268M_Header_t) },
    { kJQPropertyCineonCommonCreationDateKey, TEXT(DPX, creationDate, SMPTE268M_Header_t) },
    { kJQPropertyDPXFileInfoCreatorKey, TEXT(DPX, creator, SMPTE268M_Header_t) },
    { kJQPropertyDPXFileInfoProjectKey, TEXT(DPX, project, SMPTE268M_Header_t) },
    { kJQPropertyDPXFileInfoCopyrightKey, TEXT(DPX, copyright, SMPTE268M_Header_t) },
    { kJQPropertyDPXImageInfoOrientationKey, kHeaderFieldU16, DPX(orientation), 0 },
    { kJQPropertyDPXImageInfoNumImageElementsKey, kHeaderFieldU16, DPX(elementCount), 0 },
    { kJQPropertyDPXImageInfoPixelsPerLineKey, kHeaderFieldU32, DPX(pixelsPerLine), 0 },
    { kJQPropertyDPXImageInfoLinesPerImageElementKey, kHeaderFieldU32, DPX(linesPerElement), 0 },
    { kJQPropertyCineonCommonInfoXOffsetKey, kHeaderFieldU32, DPX(xOffset), 0 },
    { kJQPropertyCineonCommonInfoYOffsetKey, kHeaderFieldU32, DPX(yOffset), 0 },
    { kJQPropertyDPXInformationXCenterKey, kHeaderFieldFloat, DPX(xCenter), 0 },
    { kJQPropertyDPXInformationYCenterKey, kHeaderFieldFloat, DPX(yCenter), 0 },
    { kJQPropertyDPXInformationXOriginalSizeKey, kHeaderFieldU32, DPX(xOriginalSize), 0 },
    { kJQPropertyDPXInformationYOriginalSizeKey, kHeaderFieldU32, DPX(yOriginalSize), 0 },
    { kJQPropertyCineonCommonInfoImgFilenameKey, TEXT(DPX, sourceFileName, SMPTE268M_Header_t) },
    { kJQPropertyCineonCommonInfoImgDateKey, TEXT(DPX, sourceDate, SMPTE268M_Header_t) },
    { kJQPropertyCineonCommonInfoInputDevNameKey, TEXT(DPX, inputDevice, SMPTE268M_Header_t) },
    { kJQPropertyCineonCommonInfoInputDevSerialNumberKey, TEXT(DPX, inputSerial, SMPTE268M_Header_t) },
    { kJQPropertyDPXInformationBorderValidityXLKey, kHeaderFieldU16, DPX(border[0]), 0 },
    { kJQPropertyDPXInformationBorderValidityXRKey, kHeaderFieldU16, DPX(border[1]), 0 },
    { kJQPropertyDPXInformationBorderValidityYTKey, kHeaderFieldU16, DPX(border[2]), 0 },
    { kJQPropertyDPXInformationBorderValidityYBKey, kHeaderFieldU16, DPX(border[3]), 0 },
    { kJQPropertyDPXInformationHPixelAspectRatioKey, kHeaderFieldU32, DPX(aspectH), 0 },
    { kJQPropertyDPXInformationVPixelAspectRatioKey, kHeaderFieldU32, DPX(aspectV), 0 },
    { kJQPropertyCineonCommonInformationXScannedSizeKey, kHeaderFieldFloat, DPX(xScanned), 0 },
    { kJQPropertyCineonCommonInformationYScannedSizeKey, kHeaderFieldFloat, DPX(yScanned), 0 },
    { kJQPropertyDPXFilmEdgeCodeIDKey, TEXT(DPX, filmManufacturer, SMPTE268M_Header_t) },
    { kJQPropertyDPXFilmEdgeCodeTypeKey, TEXT(DPX, filmType, SMPTE268M_Header_t) },
    { kJQPropertyDPXFilmEdgeCodePerfsOffsetKey, TEXT(DPX, perfsOffset, SMPTE268M_Header_t) },
    { kJQPropertyDPXFilmEdgeCodePrefixKey, TEXT(DPX, keyPrefix, SMPTE268M_Header_t) },
    { kJQPropertyDPXFilmEdgeCodeCountKey, TEXT(DPX, keyCount, SMPTE268M_Header_t) },
    { kJQPropertyCineonCommonFilmFormatKey, TEXT(DPX, format, SMPTE268M_Header_t) },
    { kJQPropertyCineonCommonFilmFrameSequencePositionKey, kHeaderFieldU32, DPX(framePosition), 0 },
    { kJQPropertyDPXFilmSequenceLengthKey, kHeaderFieldU32, DPX(sequenceLength), 0 },
    { kJQPropertyDPXFilmHeldCountKey, kHeaderFieldU32, DPX(heldCount), 0 },
    { kJQPropertyCineonCommonFilmOriginalFrameRateKey, kHeaderFieldFloat, DPX(filmFrameRate), 0 },
    { kJQPropertyDPXFilmShutterAngleKey, kHeaderFieldFloat, DPX(shutterAngle), 0 },
    { kJQPropertyCineonCommonFilmFrameIDKey, TEXT(DPX, frameId, SMPTE268M_Header_t) },
    { kJQPropertyCineonCommonFilmSlateInfoKey, TEXT(DPX, slate, SMPTE268M_Header_t) },
    { kJQPropertyDPXTVTimecode, kHeaderFieldU32, DPX(timecode), 0 },
    { kJQPropertyDPXTVUserBits, kHeaderFieldU32, DPX(userBits), 0 },
    { kJQPropertyDPXTVInterlaced, kHeaderFieldS8, DPX(interlace), 0 },
    { kJQPropertyDPXTVFieldNumber, kHeaderFieldS8, DPX(fieldNumber), 0 },
    { kJQPropertyDPXTVVideoSignal, kHeaderFieldS8, DPX(videoSignal), 0 },
    { kJQPropertyDPXTVHSamplingRate, kHeaderFieldFloat, DPX(hSampling), 0 },
    { kJQPropertyDPXTVVSamplingRate, kHeaderFieldFloat, DPX(vSampling), 0 },
    { kJQPropertyDPXTVFrameRate, kHeaderFieldFloat, DPX(tvFrameRate), 0 },
    { kJQPropertyDPXTVTimeOffset, kHeaderFieldFloat, DPX(timeOffset), 0 },
    { kJQPropertyDPXTVGamma, kHeaderFieldFloat, DPX(gamma), 0 },
    { kJQPropertyDPXTVBlackLevel, kHeaderFieldFloat, DPX(blackLevel), 0 },
    { kJQPropertyDPXTVBlackGain, kHeaderFieldFloat, DPX(blackGain), 0 },
    { kJQPropertyDPXTVBreakpoint, kHeaderFieldFloat, DPX(breakpoint), 0 },
    { kJQPropertyDPXTVWhiteLevel, kHeaderFieldFloat, DPX(whiteLevel), 0 },
    { kJQPropertyDPXTVIntegrationTime, kHeaderFieldFloat, DPX(integrationTime), 0 },
};

// Offsets are relative to one element record. As with the Cineon channels, the whole table is used
// in both directions, so a caller can set the data offset, packing and bit depth of an element as
// well as its description.
const Field kDpxElementFields[] = {
    { kJQPropertyDPXImageElementRefLowCodeKey, kHeaderFieldU32, DEL(refLowCode), 0 },
    { kJQPropertyDPXImageElementRefLowQuantityKey, kHeaderFieldFloat, DEL(refLowQuantity), 0 },
    { kJQPropertyDPXImageElementRefHighCodeKey, kHeaderFieldU32, DEL(refHighCode), 0 },
    { kJQPropertyDPXImageElementRefHighQuantityKey, kHeaderFieldFloat, DEL(refHighQuantity), 0 },
    { kJQPropertyDPXImageElementDescriptorKey, kHeaderFieldU8, DEL(descriptor), 0 },
    { kJQPropertyDPXImageElementTransCharKey, kHeaderFieldU8, DEL(transfer), 0 },
    { kJQPropertyDPXImageElementColorimetricSpecKey, kHeaderFieldU8, DEL(colorimetric), 0 },
    { kJQPropertyDPXImageElementDepthKey, kHeaderFieldU8, DEL(bitDepth), 0 },
    { kJQPropertyDPXImageElementPackingKey, kHeaderFieldU16, DEL(packing), 0 },
    { kJQPropertyDPXImageElementEncodingKey, kHeaderFieldU16, DEL(encoding), 0 },
    { kJQPropertyDPXImageElementDataOffsetKey, kHeaderFieldU32, DEL(dataOffset), 0 },
    { kJQPropertyDPXImageElementEOLPaddingKey, kHeaderFieldU32, DEL(eolPadding), 0 },
    { kJQPropertyDPXImageElementEOIPaddingKey, kHeaderFieldU32, DEL(eoiPadding), 0 },
    { kJQPropertyDPXImageElementDescriptionKey, TEXT(DEL, description, SMPTE268M_Element_t) },
};

// The fields a caller may set, in the order they are taken.
const CFStringRef kCineonTaken[] = {
    kJQPropertyCineonCommonFilenameKey,
    kJQPropertyKodakImageInfoLabelKey,
    nullptr, // the channel records
    kJQPropertyCineonCommonInfoXOffsetKey,
    kJQPropertyCineonCommonInfoYOffsetKey,
    kJQPropertyCineonCommonInfoImgFilenameKey,
    kJQPropertyCineonCommonInfoInputDevSerialNumberKey,
    kJQPropertyKodakFilmMfgIDKey,
    kJQPropertyKodakFilmTypeKey,
    kJQPropertyKodakFilmPerfsOffsetKey,
    kJQPropertyKodakFilmPrefixKey,
    kJQPropertyKodakFilmCountKey,
    kJQPropertyCineonCommonFilmFormatKey,
    kJQPropertyCineonCommonFilmFrameSequencePositionKey,
    kJQPropertyCineonCommonFilmOriginalFrameRateKey,
    kJQPropertyCineonCommonFilmFrameIDKey,
    kJQPropertyCineonCommonFilmSlateInfoKey,
};

const CFStringRef kDpxTaken[] = {
    kJQPropertyCineonCommonFilenameKey,
    kJQPropertyDPXFileInfoProjectKey,
    nullptr, // the element records
    kJQPropertyCineonCommonInfoXOffsetKey,
    kJQPropertyCineonCommonInfoYOffsetKey,
    kJQPropertyDPXInformationXCenterKey,
    kJQPropertyDPXInformationYCenterKey,
    kJQPropertyCineonCommonInfoImgFilenameKey,
    kJQPropertyCineonCommonInfoInputDevNameKey,
    kJQPropertyCineonCommonInfoInputDevSerialNumberKey,
    kJQPropertyDPXInformationBorderValidityXLKey,
    kJQPropertyDPXInformationBorderValidityXRKey,
    kJQPropertyDPXInformationBorderValidityYTKey,
    kJQPropertyDPXInformationBorderValidityYBKey,
    kJQPropertyCineonCommonInformationXScannedSizeKey,
    kJQPropertyCineonCommonInformationYScannedSizeKey,
    kJQPropertyDPXFilmEdgeCodeIDKey,
    kJQPropertyDPXFilmEdgeCodeTypeKey,
    kJQPropertyDPXFilmEdgeCodePerfsOffsetKey,
    kJQPropertyDPXFilmEdgeCodePrefixKey,
    kJQPropertyDPXFilmEdgeCodeCountKey,
    kJQPropertyCineonCommonFilmFormatKey,
    kJQPropertyCineonCommonFilmFrameSequencePositionKey,
    kJQPropertyDPXFilmSequenceLengthKey,
    kJQPropertyDPXFilmHeldCountKey,
    kJQPropertyDPXFilmShutterAngleKey,
    kJQPropertyCineonCommonFilmFrameIDKey,
    kJQPropertyCineonCommonFilmSlateInfoKey,
    kJQPropertyDPXTVUserBits,
    kJQPropertyDPXTVInterlaced,
    kJQPropertyDPXTVFieldNumber,
    kJQPropertyDPXTVVideoSignal,
    kJQPropertyDPXTVHSamplingRate,
    kJQPropertyDPXTVVSamplingRate,
    kJQPropertyDPXTVTimeOffset,
    kJQPropertyDPXTVBlackLevel,
    kJQPropertyDPXTVIntegrationTime,
};

// Finds the row for a key by a linear search, returning the first match. The pointer it returns
// refers to the constant table itself, so it stays valid and must not be freed.
template <size_t N> const Field* findField(const Field (&fields)[N], CFStringRef key)
{
    // Comparing the pointers is enough because the taken lists and the field tables name the same
    // constants. It would not do for a key that came from a caller, where an equal string may be
    // another object; such keys are matched by the dictionary lookup instead.
    for (const Field& f : fields)
        if (f.key == key)
            return &f;
    // A key without a row makes fetchTaken pass over it, so an entry added to a taken list but not
    // to the field table has no effect.
    return nullptr;
}

// Stores a value for the rows of one table, reading at base plus the row's offset. The base is the
// header for the main tables and a single record for the record tables. Nothing checks the offsets
// against the size of the memory, so base must point to a complete struct.
template <size_t N>
void storeAll(CFMutableDictionaryRef dictionary, const Field (&fields)[N], const uint8_t* base)
{
    for (const Field& f : fields)
        storeHeaderField(dictionary, f.key, f.kind, base + f.offset, f.textSize);
}

// The reverse of storeAll, used here for records alone; header fields go through fetchTaken, which
// filters them. A field whose key is missing from the dictionary keeps its present bytes.
template <size_t N> void fetchAll(uint8_t* base, CFDictionaryRef dictionary, const Field (&fields)[N])
{
    for (const Field& f : fields)
        fetchHeaderField(base + f.offset, dictionary, f.key, f.kind, f.textSize);
}

// The 8 records of the header, each as a dictionary, under key.
template <size_t N>
void storeRecords(CFMutableDictionaryRef dictionary, CFStringRef key, const Field (&fields)[N],
    const uint8_t* firstRecord, size_t recordSize)
{
    // The type callbacks make the array retain what is put into it, which is what allows the
    // record to be released right after it is appended.
    CFMutableArrayRef records = CFArrayCreateMutable(nullptr, 8, &kCFTypeArrayCallBacks);
    if (!records)
        return;
    // The loop does not look at the header's own count of channels or elements. An image with 3
    // channels still yields entries for the other 5 records, made from whatever their bytes hold.
    for (size_t n = 0; n < 8; ++n) {
        CFMutableDictionaryRef record = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        if (!record)
            continue;
        // Record n starts n times recordSize bytes after the first: with a record size of 28, for
        // example, record 2 would start at byte 56.
        storeAll(record, fields, firstRecord + n * recordSize);
        CFArrayAppendValue(records, record);
        // The array now holds its own reference, so this gives up the one from creation. Without
        // it, one dictionary would leak for each record.
        CFRelease(record);
    }
    // An array already under this key is replaced, not extended, so storing a header twice into
    // one dictionary does not add up records.
    CFDictionarySetValue(dictionary, key, records);
    CFRelease(records);
}

// Records from the array under key: entries past the eighth and entries that are not dictionaries
// are skipped, and their records stay as they are.
template <size_t N>
void fetchRecords(uint8_t* firstRecord, size_t recordSize, CFDictionaryRef dictionary, CFStringRef key,
    const Field (&fields)[N])
{
    // The value is borrowed from the dictionary and is not released here. It may be of any type,
    // as the caller filled the dictionary, hence the check before the cast. The null test has to
    // come first because CFGetTypeID needs a real object.
    const void* value = CFDictionaryGetValue(dictionary, key);
    if (!value || CFGetTypeID(value) != CFArrayGetTypeID())
        return;
    const auto records = static_cast<CFArrayRef>(value);
    const CFIndex count = CFArrayGetCount(records);
    // The position in the array chooses the record: entry 0 fills the first record, entry 7 the
    // last. A shorter array leaves the remaining records alone, and a skipped entry still uses up
    // its position, so a later entry does not move forward into it.
    for (CFIndex n = 0; n < count && n < 8; ++n) {
        const void* record = CFArrayGetValueAtIndex(records, n);
        // An entry may be any object, and an array made without the type callbacks may even hold
        // null, so both are tested before the cast.
        if (record && CFGetTypeID(record) == CFDictionaryGetTypeID())
            fetchAll(firstRecord + size_t(n) * recordSize, static_cast<CFDictionaryRef>(record), fields);
    }
}

// Fills a header from the dictionary by going through the taken list and not through the
// dictionary, so unknown or read-only keys in the dictionary are simply not looked at. The list,
// both tables, the records key and the records offset must belong to the same format; the template
// accepts any mix.
template <size_t N, size_t M, size_t R>
void fetchTaken(uint8_t* header, CFDictionaryRef dictionary, const CFStringRef (&taken)[N],
    const Field (&fields)[M], const Field (&recordFields)[R], CFStringRef recordsKey, size_t recordsOffset,
    size_t recordSize)
{
    for (CFStringRef key : taken) {
        // The null entry marks the place in the list where the records are taken. Without this
        // test a null key would go to findField, find no row, and the records would be lost.
        if (!key) {
            fetchRecords(header + recordsOffset, recordSize, dictionary, recordsKey, recordFields);
            continue;
        }
        // The row gives the place and kind, and fetchHeaderField decides whether the caller's
        // value is usable. One value that is missing or of the wrong type does not stop the keys
        // after it.
        if (const Field* f = findField(fields, key))
            fetchHeaderField(header + f->offset, dictionary, f->key, f->kind, f->textSize);
    }
}

// T must be exactly the C type that the CFNumberType stands for, because CFNumberCreate reads the
// value through an untyped pointer. An int32_t passed with the 64-bit type would make it read 4
// bytes too many. Callers therefore convert the value explicitly.
template <typename T>
void storeNumber(CFMutableDictionaryRef dictionary, CFStringRef key, CFNumberType type, T value)
{
    // If the number cannot be created, the key is left as it was and no error is reported.
    // Otherwise the new number replaces an older value under the key.
    if (CFNumberRef number = CFNumberCreate(nullptr, type, &value)) {
        CFDictionarySetValue(dictionary, key, number);
        CFRelease(number);
    }
}

// Reads value as type; false when the key is missing, not a number or not exact.
template <typename T> bool fetchNumber(CFDictionaryRef dictionary, CFStringRef key, CFNumberType type, T* out)
{
    // A missing key and a value of another type are treated alike. A CFBoolean has a type ID of
    // its own, so true or false is not accepted for a numeric field, and neither is a string of
    // digits.
    const void* value = CFDictionaryGetValue(dictionary, key);
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID())
        return false;
    // The type must match the size of *out, as the call writes that many bytes. When it returns
    // false it may already have written an approximate value, so callers use the result only after
    // true.
    return CFNumberGetValue(static_cast<CFNumberRef>(value), type, out);
}

} // namespace

// Converts one header field to a CFString or CFNumber and puts it under key. The field may lie at
// any address, so values wider than a byte are copied out with memcpy before use. Created objects
// are released here after they are set, so the dictionary must have callbacks that retain its
// values. Missing arguments make the call do nothing.
void storeHeaderField(
    CFMutableDictionaryRef dictionary, CFStringRef key, int kind, const void* field, size_t textSize)
{
    if (!dictionary || !key || !field)
        return;
    switch (kind) {
    case kHeaderFieldText: {
        const auto* bytes = static_cast<const UInt8*>(field);
        // A text may fill its field to the last byte with no terminator, so the search for the end
        // stops at textSize. An 8-byte field holding 8 characters gives length 8, and one that
        // starts with a zero byte gives length 0 and an empty string.
        const size_t length = strnlen(static_cast<const char*>(field), textSize);
        // UTF-8 is tried first because it fails on invalid bytes, which is what makes the fallback
        // below possible. Trying Latin-1 first would succeed every time and turn a two-byte UTF-8
        // letter into two characters.
        CFStringRef text
            = CFStringCreateWithBytes(nullptr, bytes, CFIndex(length), kCFStringEncodingUTF8, false);
        // Headers written elsewhere may carry Latin-1 text; every byte sequence is valid as it.
        if (!text)
            text
                = CFStringCreateWithBytes(nullptr, bytes, CFIndex(length), kCFStringEncodingISOLatin1, false);
        if (text) {
            CFDictionarySetValue(dictionary, key, text);
            CFRelease(text);
        }
        break;
    }
    case kHeaderFieldU32: {
        uint32_t v;
        std::memcpy(&v, field, 4);
        // CFNumber has no unsigned types, so unsigned fields are stored in the next wider signed
        // one. 0xFFFFFFFF becomes 4294967295 here, where a 32-bit signed number would show -1. The
        // same is done for the 8-bit and 16-bit fields below.
        storeNumber(dictionary, key, kCFNumberSInt64Type, int64_t(v));
        break;
    }
    case kHeaderFieldU8:
        // A byte of 200 is stored as 200; read as a signed byte it would come out as -56.
        storeNumber(dictionary, key, kCFNumberSInt16Type, int16_t(*static_cast<const uint8_t*>(field)));
        break;
    case kHeaderFieldU16: {
        uint16_t v;
        std::memcpy(&v, field, 2);
        // The full range of 0 to 65535 fits the 32-bit signed type, so 0xFFFF is stored as 65535.
        storeNumber(dictionary, key, kCFNumberSInt32Type, int32_t(v));
        break;
    }
    case kHeaderFieldS8:
        // This field is signed, so no wider type is needed: a byte of 0xFF is stored as -1, unlike
        // the U8 case, where it becomes 255.
        storeNumber(dictionary, key, kCFNumberSInt8Type, *static_cast<const int8_t*>(field));
        break;
    case kHeaderFieldS32: {
        int32_t v;
        std::memcpy(&v, field, 4);
        storeNumber(dictionary, key, kCFNumberSInt32Type, v);
        break;
    }
    case kHeaderFieldFloat: {
        float v;
        std::memcpy(&v, field, 4);
        // The float is stored in its own width, so the value that a later fetch returns has the
        // same precision as the header.
        storeNumber(dictionary, key, kCFNumberFloatType, v);
        break;
    }
    // A kind that is not listed adds nothing to the dictionary. A new kind needs a case here and
    // in fetchHeaderField, or its fields are passed over without notice.
    default:
        break;
    }
}

// Writes the value under key into a header field, the reverse of storeHeaderField. The field is
// changed only when a suitable value is found; a missing key, a wrong type or a failed conversion
// leaves its bytes alone. There is no return value, so a caller cannot tell these cases apart. The
// field must have room for the width of its kind or, for text, for textSize bytes.
void fetchHeaderField(void* field, CFDictionaryRef dictionary, CFStringRef key, int kind, size_t textSize)
{
    if (!field || !dictionary || !key)
        return;
    switch (kind) {
    case kHeaderFieldText: {
        const void* value = CFDictionaryGetValue(dictionary, key);
        // A size of 0 is refused here because the buffer below would be empty and have no room
        // even for a terminator.
        if (!value || CFGetTypeID(value) != CFStringGetTypeID() || textSize == 0)
            return;
        // Through a buffer of its own: a text that does not fit leaves the field as it was.
        std::vector<char> text(textSize);
        // The call needs room for a terminating zero, so a field of 8 bytes takes at most 7 bytes
        // of UTF-8. The limit counts bytes and not characters: a letter with an accent can use
        // two. On success the whole field is copied, not just the text, and since the buffer
        // starts as zeros, no end of a longer earlier text remains behind the new one.
        if (CFStringGetCString(
                static_cast<CFStringRef>(value), text.data(), CFIndex(textSize), kCFStringEncodingUTF8))
            std::memcpy(field, text.data(), textSize);
        break;
    }
    case kHeaderFieldU32: {
        int64_t v;
        if (fetchNumber(dictionary, key, kCFNumberSInt64Type, &v)) {
            // Keeps the low 32 bits. The step through uint64_t gives negative numbers a defined
            // result: -1 becomes 0xFFFFFFFF, and 4294967301, which is 2 to the power 32 plus 5,
            // becomes 5.
            const auto low = uint32_t(uint64_t(v));
            std::memcpy(field, &low, 4);
        }
        break;
    }
    case kHeaderFieldU8: {
        int16_t v;
        // The low 8 bits are kept, so 255 and -1 both write 0xFF, and 300, which is 0x012C, writes
        // 0x2C or 44.
        if (fetchNumber(dictionary, key, kCFNumberSInt16Type, &v))
            *static_cast<uint8_t*>(field) = uint8_t(uint16_t(v));
        break;
    }
    case kHeaderFieldU16: {
        int32_t v;
        if (fetchNumber(dictionary, key, kCFNumberSInt32Type, &v)) {
            // As with the other unsigned kinds, the low bits are kept: 65535 and -1 both write
            // 0xFFFF, and 70000 writes 4464.
            const auto low = uint16_t(uint32_t(v));
            std::memcpy(field, &low, 2);
        }
        break;
    }
    case kHeaderFieldS8: {
        int8_t v;
        // The number is asked for in the field's own type, so there is no cast to cut bits off;
        // whether the value is usable rests on the answer of fetchNumber.
        if (fetchNumber(dictionary, key, kCFNumberSInt8Type, &v))
            *static_cast<int8_t*>(field) = v;
        break;
    }
    case kHeaderFieldS32: {
        int32_t v;
        if (fetchNumber(dictionary, key, kCFNumberSInt32Type, &v))
            std::memcpy(field, &v, 4);
        break;
    }
    case kHeaderFieldFloat: {
        // An integer in the dictionary is accepted too, since CFNumber converts between its types:
        // the integer 24 arrives as 24.0.
        float v;
        if (fetchNumber(dictionary, key, kCFNumberFloatType, &v))
            std::memcpy(field, &v, 4);
        break;
    }
    default:
        break;
    }
}

// Adds the header fields of an image opened for reading to the caller's dictionary. The open
// reader tells the format and so picks the tables; a Cineon reader is looked for first. Entries
// under other keys are kept. With no reader, or a reader that has no header, the dictionary is
// left unchanged and the caller is not told.
void headerToDictionary(const cineonfile& handle, CFMutableDictionaryRef dictionary)
{
    if (!dictionary)
        return;
    if (const cineonformat_reader* reader = handle.cineonReader()) {
        const uint8_t* header = reader->info.header;
        if (!header)
            return;
        // The plain fields and the records go under different keys, so the order of these two
        // calls does not matter. The records are nested one level down because all records of a
        // format share the same keys and would overwrite each other in a flat dictionary.
        storeAll(dictionary, kCineonFields, header);
        storeRecords(dictionary, kJQPropertyKodakImageInfoChannelsKey, kCineonChannelFields,
            header + CIN(channels), sizeof(CineonFormat_Channel_t));
    } else if (const smptedpx_reader* reader = handle.dpxReader()) {
        const uint8_t* header = reader->info.header;
        if (!header)
            return;
        storeAll(dictionary, kDpxFields, header);
        storeRecords(dictionary, kJQPropertyDPXImageInfoElementsKey, kDpxElementFields,
            header + DPX(elements), sizeof(SMPTE268M_Element_t));
    }
}

// Builds a new header from the caller's dictionary for a handle opened for writing. The caller
// owns the result and must free it with delete[]; it is not attached to the handle here. A null
// result means no dictionary, no writer or no memory.
uint8_t* dictionaryToHeader(const cineonfile& handle, CFDictionaryRef dictionary)
{
    if (!dictionary || (!handle.cineonWriter() && !handle.dpxWriter()))
        return nullptr;
    // The empty parentheses set the buffer to zero, so fields that are not taken hold 0 and not
    // leftover memory. A field the caller set to 0 looks the same afterwards as one that was left
    // out. One size serves both formats, so it must cover the furthest field of either header
    // struct; the code that fills the buffer does not check bounds.
    auto* header = new (std::nothrow) uint8_t[kCineonHeaderSize]();
    if (!header)
        return nullptr;
    // The writer's format selects a complete set: taken list, tables, records key and record
    // layout. They have to change together, as the two formats place the same key at different
    // offsets.
    if (handle.cineonWriter())
        fetchTaken(header, dictionary, kCineonTaken, kCineonFields, kCineonChannelFields,
            kJQPropertyKodakImageInfoChannelsKey, CIN(channels), sizeof(CineonFormat_Channel_t));
    else
        fetchTaken(header, dictionary, kDpxTaken, kDpxFields, kDpxElementFields,
            kJQPropertyDPXImageInfoElementsKey, DPX(elements), sizeof(SMPTE268M_Element_t));
    // A header comes back even when the dictionary held no usable key; it is then all zeros.
    // Fields a caller may not set, such as the version and the image size, are still zero at this
    // point.
    return header;
}
