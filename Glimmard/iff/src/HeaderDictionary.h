#pragma once
// The header-field dictionary: every field of a Cineon or DPX header as an entry of a CF
// dictionary under one of 102 fixed keys (the key's text is its constant's name). Cineon and DPX
// share a key where the two formats have a field of the same meaning. A reader's header goes
// out whole; a writer takes the fields a caller may set and adds its own defaults and frame
// values afterwards.

#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>

#include <cstddef>
#include <cstdint>

class cineonfile;

#ifdef __cplusplus
extern "C" {
#endif

extern const CFStringRef kJQPropertyDPXTVIntegrationTime;
extern const CFStringRef kJQPropertyDPXTVWhiteLevel;
extern const CFStringRef kJQPropertyDPXTVBreakpoint;
extern const CFStringRef kJQPropertyDPXTVBlackGain;
extern const CFStringRef kJQPropertyDPXTVBlackLevel;
extern const CFStringRef kJQPropertyDPXTVGamma;
extern const CFStringRef kJQPropertyDPXTVTimeOffset;
extern const CFStringRef kJQPropertyDPXTVFrameRate;
extern const CFStringRef kJQPropertyDPXTVVSamplingRate;
extern const CFStringRef kJQPropertyDPXTVHSamplingRate;
extern const CFStringRef kJQPropertyDPXTVVideoSignal;
extern const CFStringRef kJQPropertyDPXTVFieldNumber;
extern const CFStringRef kJQPropertyDPXTVInterlaced;
extern const CFStringRef kJQPropertyDPXTVUserBits;
extern const CFStringRef kJQPropertyDPXTVTimecode;
extern const CFStringRef kJQPropertyDPXFilmShutterAngleKey;
extern const CFStringRef kJQPropertyDPXFilmHeldCountKey;
extern const CFStringRef kJQPropertyDPXFilmSequenceLengthKey;
extern const CFStringRef kJQPropertyDPXFilmEdgeCodeCountKey;
extern const CFStringRef kJQPropertyDPXFilmEdgeCodePrefixKey;
extern const CFStringRef kJQPropertyDPXFilmEdgeCodePerfsOffsetKey;
extern const CFStringRef kJQPropertyDPXFilmEdgeCodeTypeKey;
extern const CFStringRef kJQPropertyDPXFilmEdgeCodeIDKey;
extern const CFStringRef kJQPropertyDPXInformationVPixelAspectRatioKey;
extern const CFStringRef kJQPropertyDPXInformationHPixelAspectRatioKey;
extern const CFStringRef kJQPropertyDPXInformationBorderValidityYBKey;
extern const CFStringRef kJQPropertyDPXInformationBorderValidityYTKey;
extern const CFStringRef kJQPropertyDPXInformationBorderValidityXRKey;
extern const CFStringRef kJQPropertyDPXInformationBorderValidityXLKey;
extern const CFStringRef kJQPropertyDPXInformationYOriginalSizeKey;
extern const CFStringRef kJQPropertyDPXInformationXOriginalSizeKey;
extern const CFStringRef kJQPropertyDPXInformationYCenterKey;
extern const CFStringRef kJQPropertyDPXInformationXCenterKey;
extern const CFStringRef kJQPropertyDPXImageElementDescriptionKey;
extern const CFStringRef kJQPropertyDPXImageElementEOIPaddingKey;
extern const CFStringRef kJQPropertyDPXImageElementEOLPaddingKey;
extern const CFStringRef kJQPropertyDPXImageElementDataOffsetKey;
extern const CFStringRef kJQPropertyDPXImageElementEncodingKey;
extern const CFStringRef kJQPropertyDPXImageElementPackingKey;
extern const CFStringRef kJQPropertyDPXImageElementDepthKey;
extern const CFStringRef kJQPropertyDPXImageElementColorimetricSpecKey;
extern const CFStringRef kJQPropertyDPXImageElementTransCharKey;
extern const CFStringRef kJQPropertyDPXImageElementDescriptorKey;
extern const CFStringRef kJQPropertyDPXImageElementRefHighQuantityKey;
extern const CFStringRef kJQPropertyDPXImageElementRefHighCodeKey;
extern const CFStringRef kJQPropertyDPXImageElementRefLowQuantityKey;
extern const CFStringRef kJQPropertyDPXImageElementRefLowCodeKey;
extern const CFStringRef kJQPropertyDPXImageInfoElementsKey;
extern const CFStringRef kJQPropertyDPXImageInfoLinesPerImageElementKey;
extern const CFStringRef kJQPropertyDPXImageInfoPixelsPerLineKey;
extern const CFStringRef kJQPropertyDPXImageInfoNumImageElementsKey;
extern const CFStringRef kJQPropertyDPXImageInfoOrientationKey;
extern const CFStringRef kJQPropertyDPXFileInfoCopyrightKey;
extern const CFStringRef kJQPropertyDPXFileInfoProjectKey;
extern const CFStringRef kJQPropertyDPXFileInfoCreatorKey;
extern const CFStringRef kJQPropertyKodakFilmCountKey;
extern const CFStringRef kJQPropertyKodakFilmPrefixKey;
extern const CFStringRef kJQPropertyKodakFilmPerfsOffsetKey;
extern const CFStringRef kJQPropertyKodakFilmTypeKey;
extern const CFStringRef kJQPropertyKodakFilmMfgIDKey;
extern const CFStringRef kJQPropertyKodakOriginationInfoGammaKey;
extern const CFStringRef kJQPropertyKodakOriginationInfoDevModelNumberKey;
extern const CFStringRef kJQPropertyKodakOriginationInfoCreationTimeKey;
extern const CFStringRef kJQPropertyKodakChannelInfoMaxQuantityRepKey;
extern const CFStringRef kJQPropertyKodakChannelInfoMaxDataValueKey;
extern const CFStringRef kJQPropertyKodakChannelInfoMinQuantityRepKey;
extern const CFStringRef kJQPropertyKodakChannelInfoMinDataValueKey;
extern const CFStringRef kJQPropertyKodakChannelInfoLinesPerImageKey;
extern const CFStringRef kJQPropertyKodakChannelInfoPixelsPerLineKey;
extern const CFStringRef kJQPropertyKodakChannelInfoBitsPerPixekKey;
extern const CFStringRef kJQPropertyKodakChannelInfoDesignatorCode2Key;
extern const CFStringRef kJQPropertyKodakChannelInfoDesignatorCode1Key;
extern const CFStringRef kJQPropertyKodakImageInfoLabelKey;
extern const CFStringRef kJQPropertyKodakImageInfoBluePChromaticityYKey;
extern const CFStringRef kJQPropertyKodakImageInfoBluePChromaticityXKey;
extern const CFStringRef kJQPropertyKodakImageInfoGreenPChromaticityYKey;
extern const CFStringRef kJQPropertyKodakImageInfoGreenPChromaticityXKey;
extern const CFStringRef kJQPropertyKodakImageInfoRedPChromaticityYKey;
extern const CFStringRef kJQPropertyKodakImageInfoRedPChromaticityXKey;
extern const CFStringRef kJQPropertyKodakImageInfoWhitePointYKey;
extern const CFStringRef kJQPropertyKodakImageInfoWhitePointXKey;
extern const CFStringRef kJQPropertyKodakImageInfoChannelsKey;
extern const CFStringRef kJQPropertyKodakImageInfoNumberOfChannelsKey;
extern const CFStringRef kJQPropertyKodakImageInfoOrientationKey;
extern const CFStringRef kJQPropertyKodakGenericCreationTimeKey;
extern const CFStringRef kJQPropertyCineonCommonFilmSlateInfoKey;
extern const CFStringRef kJQPropertyCineonCommonFilmFrameIDKey;
extern const CFStringRef kJQPropertyCineonCommonFilmOriginalFrameRateKey;
extern const CFStringRef kJQPropertyCineonCommonFilmFrameSequencePositionKey;
extern const CFStringRef kJQPropertyCineonCommonInfoImgDateKey;
extern const CFStringRef kJQPropertyCineonCommonFilmFormatKey;
extern const CFStringRef kJQPropertyCineonCommonInformationYScannedSizeKey;
extern const CFStringRef kJQPropertyCineonCommonInformationXScannedSizeKey;
extern const CFStringRef kJQPropertyCineonCommonInfoInputDevSerialNumberKey;
extern const CFStringRef kJQPropertyCineonCommonInfoInputDevNameKey;
extern const CFStringRef kJQPropertyCineonCommonInfoImgFilenameKey;
extern const CFStringRef kJQPropertyCineonCommonInfoYOffsetKey;
extern const CFStringRef kJQPropertyCineonCommonInfoXOffsetKey;
extern const CFStringRef kJQPropertyCineonCommonTotalImageFileSizeKey;
extern const CFStringRef kJQPropertyCineonCommonCreationDateKey;
extern const CFStringRef kJQPropertyCineonCommonFilenameKey;
extern const CFStringRef kJQPropertyCineonCommonVersionKey;

#ifdef __cplusplus
}
#endif

// How a field travels. Text: the field's bytes up to its size (or the first NUL) as a string, and
// back only when the text and its NUL fit the field. u32, u16 and u8 go out zero-extended as SInt64,
// SInt32 and SInt16 numbers and come back as the low bits of such a number; s8, s32 and float as
// SInt8, SInt32 and Float numbers.
enum HeaderFieldKind : int {
    kHeaderFieldText = 0,
    kHeaderFieldU32 = 1,
    kHeaderFieldU8 = 2,
    kHeaderFieldU16 = 3,
    kHeaderFieldS8 = 4,
    kHeaderFieldS32 = 5,
    kHeaderFieldFloat = 6,
};

// Sets (replaces) key from the field. Text that is not UTF-8 is taken as ISO Latin-1, so the value
// is always a string. A kind outside the list does nothing.
void storeHeaderField(
    CFMutableDictionaryRef dictionary, CFStringRef key, int kind, const void* field, size_t textSize);
// Writes the field from key only when the key is there, holds a value of the kind's CF type and
// converts exactly (a number without loss, a text that fits with its NUL); else the field keeps
// its value.
void fetchHeaderField(void* field, CFDictionaryRef dictionary, CFStringRef key, int kind, size_t textSize);

// Every field of the open reader's header: the Cineon set or the DPX set, each with the shared
// keys, the channel or element records as an array of 8 dictionaries whatever the count.
void headerToDictionary(const cineonfile& handle, CFMutableDictionaryRef dictionary);
// A new 2048-byte header in host order, for the open writer's kind, with the fields a caller may
// set taken from dictionary and every other byte 0; null without a dictionary or a writer. The
// caller releases it with delete[].
uint8_t* dictionaryToHeader(const cineonfile& handle, CFDictionaryRef dictionary);
