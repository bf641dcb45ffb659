// Channel-layout queries: the standard tags as label lists, bitmaps, and back.

#include <AudioToolbox/AudioFormat.h>

#include <CoreAudio/PropertyCopy.h>

#include <CoreFoundation/CFString.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{

// Answers property queries about channel layouts and gives formats a readable name. Both entry
// points hand layout queries to evaluate, which checks the caller's specifier and yields either a
// list of channel labels or a single number. AudioFormatGetPropertyInfo turns that result into a
// byte size, and AudioFormatGetProperty writes it into the caller's buffer. Format names take a
// separate path through copyFormatName. The only shared data is the constant table of standard
// layouts, so calls do not depend on earlier ones.
enum : AudioChannelLabel {
    L = kAudioChannelLabel_Left,
    R = kAudioChannelLabel_Right,
    C = kAudioChannelLabel_Center,
    LFE = kAudioChannelLabel_LFEScreen,
    Ls = kAudioChannelLabel_LeftSurround,
    Rs = kAudioChannelLabel_RightSurround,
    Lc = kAudioChannelLabel_LeftCenter,
    Rc = kAudioChannelLabel_RightCenter,
    Cs = kAudioChannelLabel_CenterSurround,
    Rls = kAudioChannelLabel_RearSurroundLeft,
    Rrs = kAudioChannelLabel_RearSurroundRight,
    Lw = kAudioChannelLabel_LeftWide,
    Rw = kAudioChannelLabel_RightWide,
    Lt = kAudioChannelLabel_LeftTotal,
    Rt = kAudioChannelLabel_RightTotal,
    M = kAudioChannelLabel_Mono,
    HL = kAudioChannelLabel_HeadphonesLeft,
    HR = kAudioChannelLabel_HeadphonesRight
};

// The labels stand in channel order, so two tags with the same speakers in another order are
// different layouts. An initializer_list does not own its elements: they live on here because the
// table is initialized directly at namespace scope, and an entry put together inside a function
// could not be kept beyond it.
struct StandardLayout {
    AudioChannelLayoutTag tag;
    std::initializer_list<AudioChannelLabel> labels;
};

// Aliases (ITU, DVD, AAC, AudioUnit names of the same layout) share one entry.
const StandardLayout kLayouts[] = {
    { kAudioChannelLayoutTag_Mono, { M } },
    { kAudioChannelLayoutTag_Stereo, { L, R } },
    { kAudioChannelLayoutTag_StereoHeadphones, { HL, HR } },
    { kAudioChannelLayoutTag_MatrixStereo, { Lt, Rt } },
    { kAudioChannelLayoutTag_Quadraphonic, { L, R, Ls, Rs } },
    { kAudioChannelLayoutTag_Pentagonal, { L, R, Rls, Rrs, C } },
    { kAudioChannelLayoutTag_Hexagonal, { L, R, Ls, Rs, C, Cs } },
    { kAudioChannelLayoutTag_Octagonal, { L, R, Ls, Rs, C, Cs, Lw, Rw } },
    { kAudioChannelLayoutTag_MPEG_3_0_A, { L, R, C } },
    { kAudioChannelLayoutTag_MPEG_3_0_B, { C, L, R } },
    { kAudioChannelLayoutTag_MPEG_4_0_A, { L, R, C, Cs } },
    { kAudioChannelLayoutTag_MPEG_4_0_B, { C, L, R, Cs } },
    { kAudioChannelLayoutTag_MPEG_5_0_A, { L, R, C, Ls, Rs } },
    { kAudioChannelLayoutTag_MPEG_5_0_B, { L, R, Ls, Rs, C } },
    { kAudioChannelLayoutTag_MPEG_5_0_C, { L, C, R, Ls, Rs } },
    { kAudioChannelLayoutTag_MPEG_5_0_D, { C, L, R, Ls, Rs } },
    { kAudioChannelLayoutTag_MPEG_5_1_A, { L, R, C, LFE, Ls, Rs } },
    { kAudioChannelLayoutTag_MPEG_5_1_B, { L, R, Ls, Rs, C, LFE } },
    { kAudioChannelLayoutTag_MPEG_5_1_C, { L, C, R, Ls, Rs, LFE } },
    { kAudioChannelLayoutTag_MPEG_5_1_D, { C, L, R, Ls, Rs, LFE } },
    { kAudioChannelLayoutTag_MPEG_6_1_A, { L, R, C, LFE, Ls, Rs, Cs } },
    { kAudioChannelLayoutTag_MPEG_7_1_A, { L, R, C, LFE, Ls, Rs, Lc, Rc } },
    { kAudioChannelLayoutTag_MPEG_7_1_B, { C, Lc, Rc, L, R, Ls, Rs, LFE } },
    { kAudioChannelLayoutTag_MPEG_7_1_C, { L, R, C, LFE, Ls, Rs, Rls, Rrs } },
    { kAudioChannelLayoutTag_ITU_2_1, { L, R, Cs } },
    { kAudioChannelLayoutTag_ITU_2_2, { L, R, Ls, Rs } },
    { kAudioChannelLayoutTag_AudioUnit_6_0, { L, R, Ls, Rs, C, Cs } },
    { kAudioChannelLayoutTag_AudioUnit_7_0, { L, R, Ls, Rs, C, Rls, Rrs } },
    { kAudioChannelLayoutTag_AAC_6_0, { C, L, R, Ls, Rs, Cs } },
    { kAudioChannelLayoutTag_AAC_6_1, { C, L, R, Ls, Rs, Cs, LFE } },
    { kAudioChannelLayoutTag_AAC_7_0, { C, L, R, Ls, Rs, Rls, Rrs } },
    { kAudioChannelLayoutTag_AAC_Octagonal, { C, L, R, Ls, Rs, Rls, Rrs, Cs } },
};

// Labels of a tag; false when the tag is not one we know.
bool labelsForTag(AudioChannelLayoutTag tag, std::vector<AudioChannelLabel>& labels)
{
    // The low 16 bits of a tag are its channel count and the high 16 bits its kind. That is why
    // the two open-ended families below are compared by their high half and need no table entries.
    const UInt32 count = AudioChannelLayoutTag_GetNumberOfChannels(tag);
    if ((tag & 0xFFFF0000U) == kAudioChannelLayoutTag_DiscreteInOrder) {
        // Discrete channels are numbered from 0, so the tag for three of them gives Discrete|0,
        // Discrete|1 and Discrete|2.
        for (UInt32 i = 0; i < count; ++i)
            labels.push_back(kAudioChannelLabel_Discrete | i);
        return true;
    }
    if ((tag & 0xFFFF0000U) == kAudioChannelLayoutTag_Unknown) {
        labels.assign(count, kAudioChannelLabel_Unknown);
        return true;
    }
    for (const StandardLayout& l : kLayouts)
        if (l.tag == tag) {
            labels.assign(l.labels.begin(), l.labels.end());
            return true;
        }
    return false;
}

// Labels come out in rising bit order, which fixes the channel order of a bitmap: 0x3F gives left,
// right, center, LFE, left surround and right surround. Bits from 18 up are ignored here.
void labelsForBitmap(AudioChannelBitmap bitmap, std::vector<AudioChannelLabel>& labels)
{
    for (UInt32 bit = 0; bit < 18; ++bit)
        if (bitmap & (1U << bit))
            labels.push_back(bit + 1); // bit n stands for label n + 1
}

// Reads a caller's layout, checking its size against the descriptions it claims.
const AudioChannelLayout* readLayout(UInt32 size, const void* specifier)
{
    // The fixed part has to be present before any field of it can be read.
    if (!specifier || size < AudioChannelLayoutByteSize(0))
        return nullptr;
    const auto* layout = static_cast<const AudioChannelLayout*>(specifier);
    // Only this kind of layout has descriptions that count. The sum is made in 64 bits, because a
    // huge claimed number could wrap in 32 bits and pass as small. Two descriptions need 12 + 2 *
    // 20 = 52 bytes.
    if (layout->mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions
        && uint64_t(size) < uint64_t(AudioChannelLayoutByteSize(0))
                + uint64_t(layout->mNumberChannelDescriptions) * sizeof(AudioChannelDescription))
        return nullptr;
    return layout;
}

// Appends to labels, so the caller has to pass an empty list. The loop relies on readLayout having
// checked the number of descriptions.
OSStatus labelsOfLayout(const AudioChannelLayout& layout, std::vector<AudioChannelLabel>& labels)
{
    if (layout.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions) {
        for (UInt32 i = 0; i < layout.mNumberChannelDescriptions; ++i)
            labels.push_back(layout.mChannelDescriptions[i].mChannelLabel);
        return noErr;
    }
    if (layout.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelBitmap) {
        labelsForBitmap(layout.mChannelBitmap, labels);
        return noErr;
    }
    return labelsForTag(layout.mChannelLayoutTag, labels) ? OSStatus(noErr)
                                                          : OSStatus(kAudioFormatUnsupportedDataFormatError);
}

// What a property answers, as labels or a number; answers kAudioFormat… statuses.
OSStatus evaluate(AudioFormatPropertyID id, UInt32 specifierSize, const void* specifier,
    std::vector<AudioChannelLabel>& labels, UInt32& number, bool& isLayout)
{
    // On success isLayout tells which result counts: labels when true, number when false. The
    // entry points rely on this to choose the size and the form of the answer.
    isLayout = false;
    switch (id) {
    case kAudioFormatProperty_NumberOfChannelsForLayout: {
        const AudioChannelLayout* layout = readLayout(specifierSize, specifier);
        if (!layout)
            return kAudioFormatBadSpecifierSizeError;
        if (layout->mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions)
            number = layout->mNumberChannelDescriptions;
        else if (layout->mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelBitmap)
            number = UInt32(std::popcount(layout->mChannelBitmap));
        else
            number = AudioChannelLayoutTag_GetNumberOfChannels(layout->mChannelLayoutTag);
        return noErr;
    }
    case kAudioFormatProperty_ChannelLayoutForTag: {
        // A plain value must have exactly its own size, while readLayout also accepts a layout
        // with room to spare.
        if (!specifier || specifierSize != sizeof(AudioChannelLayoutTag))
            return kAudioFormatBadSpecifierSizeError;
        AudioChannelLayoutTag tag;
        std::memcpy(&tag, specifier, sizeof tag);
        // These two tags only say that the speakers are given elsewhere in a layout. Alone they
        // name no channels, so they are refused before the table is searched.
        if (tag == kAudioChannelLayoutTag_UseChannelDescriptions
            || tag == kAudioChannelLayoutTag_UseChannelBitmap || !labelsForTag(tag, labels))
            return kAudioFormatUnsupportedDataFormatError;
        isLayout = true;
        return noErr;
    }
    case kAudioFormatProperty_ChannelLayoutForBitmap: {
        if (!specifier || specifierSize != sizeof(AudioChannelBitmap))
            return kAudioFormatBadSpecifierSizeError;
        AudioChannelBitmap bitmap;
        std::memcpy(&bitmap, specifier, sizeof bitmap);
        // Only bits 0 to 17 have labels. Rejecting higher ones keeps labelsForBitmap from dropping
        // channels without notice.
        if (bitmap >> 18)
            return kAudioFormatUnsupportedDataFormatError;
        labelsForBitmap(bitmap, labels);
        isLayout = true;
        return noErr;
    }
    case kAudioFormatProperty_TagForChannelLayout: {
        const AudioChannelLayout* layout = readLayout(specifierSize, specifier);
        if (!layout)
            return kAudioFormatBadSpecifierSizeError;
        if (layout->mChannelLayoutTag != kAudioChannelLayoutTag_UseChannelDescriptions
            && layout->mChannelLayoutTag != kAudioChannelLayoutTag_UseChannelBitmap) {
            // The layout already consists of a tag, which is returned unchanged and without a look
            // at the table.
            number = layout->mChannelLayoutTag;
            return noErr;
        }
        std::vector<AudioChannelLabel> wanted;
        if (OSStatus s = labelsOfLayout(*layout, wanted); s != noErr)
            return s;
        // The match needs the same labels in the same order and number. Some entries have equal
        // lists, and then the first one wins: left, right and the two surrounds give Quadraphonic
        // and not ITU_2_2. Reordering the table would change such answers.
        for (const StandardLayout& l : kLayouts)
            if (std::equal(wanted.begin(), wanted.end(), l.labels.begin(), l.labels.end())) {
                number = l.tag;
                return noErr;
            }
        // The lambda keeps its own counter, so the labels have to be Discrete|0, Discrete|1 and so
        // on without a gap. The test holds for an empty list as well, hence the separate check for
        // one below.
        const bool discrete = std::all_of(wanted.begin(), wanted.end(),
            [i = 0U](AudioChannelLabel x) mutable { return x == (kAudioChannelLabel_Discrete | i++); });
        if (discrete && !wanted.empty()) {
            // Reverses what labelsForTag does for this family: three discrete channels give the
            // family's tag with 3 in its low half.
            number = kAudioChannelLayoutTag_DiscreteInOrder | UInt32(wanted.size());
            return noErr;
        }
        return kAudioFormatUnsupportedDataFormatError;
    }
    default:
        return kAudioFormatUnsupportedPropertyError;
    }
}

// Our own wording; an empty string for a format we cannot name.
std::string formatName(const AudioStreamBasicDescription& d)
{
    char text[96] = {};
    switch (d.mFormatID) {
    case kAudioFormatLinearPCM: {
        // Without a bit depth the flags are not described either, and only the general name is
        // given.
        if (d.mBitsPerChannel == 0)
            return "Linear PCM";
        // The float flag is looked at first, so the signed flag has no effect on floating point.
        const bool isFloat = d.mFormatFlags & kAudioFormatFlagIsFloat;
        const char* kind = isFloat                               ? "floating point"
            : (d.mFormatFlags & kAudioFormatFlagIsSignedInteger) ? "signed integer"
                                                                 : "unsigned integer";
        // Byte order means nothing for samples of one byte, so it is left out up to 8 bits. A
        // signed 16-bit format gives "Linear PCM, 16-bit little-endian signed integer".
        const char* order = d.mBitsPerChannel <= 8           ? ""
            : (d.mFormatFlags & kAudioFormatFlagIsBigEndian) ? " big-endian"
                                                             : " little-endian";
        std::snprintf(text, sizeof text, "Linear PCM, %u-bit%s %s", unsigned(d.mBitsPerChannel), order, kind);
        return text;
    }
    case kAudioFormatULaw:
        return "\u00B5-law 2:1";
    case kAudioFormatALaw:
        return "A-law 2:1";
    case kAudioFormatIMA4:
        return "IMA ADPCM 4:1";
    case kAudioFormatMPEG4AAC:
        return "AAC";
    case kAudioFormatMPEGLayer3:
        return "MPEG Layer 3";
    case kAudioFormatFLAC:
        return "FLAC";
    case kAudioFormatLossless: {
        // Indexed directly by the format flags, from 1 for 16-bit to 4 for 32-bit sources. Entry 0
        // only fills the place, and the range check below keeps other flags out of the array.
        static const unsigned kSourceBits[] = { 0, 16, 20, 24, 32 };
        if (d.mFormatFlags >= 1 && d.mFormatFlags <= 4) {
            std::snprintf(text, sizeof text, "Lossless, from %u-bit source", kSourceBits[d.mFormatFlags]);
            return text;
        }
        return "Lossless";
    }
    default:
        return {};
    }
}

OSStatus copyFormatName(UInt32 specifierSize, const void* specifier, UInt32* ioSize, void* outData)
{
    if (!specifier || specifierSize != sizeof(AudioStreamBasicDescription))
        return kAudioFormatBadSpecifierSizeError;
    AudioStreamBasicDescription d;
    // Copied out because the caller's pointer need not be aligned for the structure.
    std::memcpy(&d, specifier, sizeof d);
    const std::string name = formatName(d);
    // The empty name is how formatName reports an unknown format, so no real name may be empty.
    if (name.empty())
        return kAudioFormatUnsupportedDataFormatError;
    // Tested before the string is created, so a buffer that is too small does not leave a string
    // behind that nobody would release.
    if (*ioSize < sizeof(CFStringRef))
        return kAudioFormatBadPropertySizeError;
    const CFStringRef text = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    return copyPropertyOut(text, ioSize, outData, kAudioFormatBadPropertySizeError); // size checked above
}

} // namespace

extern "C" {

// Tells the buffer size that AudioFormatGetProperty will need for the same specifier. Nothing is
// written to outSize when the call fails.
OSStatus AudioFormatGetPropertyInfo(
    AudioFormatPropertyID id, UInt32 specifierSize, const void* specifier, UInt32* outSize)
{
    if (!outSize)
        return paramErr;
    // Handled before evaluate, which does not know this property. Only the specifier's size is
    // checked, so a format without a name is refused later, by AudioFormatGetProperty.
    if (id == kAudioFormatProperty_FormatName) {
        if (!specifier || specifierSize != sizeof(AudioStreamBasicDescription))
            return kAudioFormatBadSpecifierSizeError;
        *outSize = UInt32(sizeof(CFStringRef));
        return noErr;
    }
    std::vector<AudioChannelLabel> labels;
    UInt32 number = 0;
    bool isLayout = false;
    // The query is answered in full even though only its size is wanted, because the size of a
    // layout depends on its number of labels. A stereo tag gives 12 + 2 * 20 = 52 bytes; a number
    // takes 4.
    if (OSStatus s = evaluate(id, specifierSize, specifier, labels, number, isLayout); s != noErr)
        return s;
    *outSize = isLayout ? AudioChannelLayoutByteSize(UInt32(labels.size())) : UInt32(sizeof(UInt32));
    return noErr;
}

// On entry ioSize holds the room in outData, and both pointers are required.
OSStatus AudioFormatGetProperty(
    AudioFormatPropertyID id, UInt32 specifierSize, const void* specifier, UInt32* ioSize, void* outData)
{
    if (!ioSize || !outData)
        return paramErr;
    if (id == kAudioFormatProperty_FormatName)
        return copyFormatName(specifierSize, specifier, ioSize, outData);
    std::vector<AudioChannelLabel> labels;
    UInt32 number = 0;
    bool isLayout = false;
    if (OSStatus s = evaluate(id, specifierSize, specifier, labels, number, isLayout); s != noErr)
        return s;
    if (!isLayout)
        return copyPropertyOut(number, ioSize, outData, kAudioFormatBadPropertySizeError);
    const UInt32 size = AudioChannelLayoutByteSize(UInt32(labels.size()));
    // A layout is given whole or not at all, so a short buffer is refused before anything is
    // built.
    if (*ioSize < size)
        return kAudioFormatBadPropertySizeError;
    // Cleared bytes leave the bitmap, the channel flags and the coordinates at 0, so only the
    // fields set below carry meaning.
    std::vector<std::uint8_t> bytes(size, 0);
    auto* layout = reinterpret_cast<AudioChannelLayout*>(bytes.data());
    // The answer spells out each channel even when the question was a tag or a bitmap, which saves
    // the caller from knowing the standard layouts.
    layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    layout->mNumberChannelDescriptions = UInt32(labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
        layout->mChannelDescriptions[i].mChannelLabel = labels[i];
    return copyPropertyOut(bytes.data(), size, ioSize, outData, kAudioFormatBadPropertySizeError);
}

} // extern "C"
