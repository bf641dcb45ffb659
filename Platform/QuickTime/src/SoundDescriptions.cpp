/*
 * Translates between sound descriptions held in handles and AudioStreamBasicDescription, and
 * answers property requests about them. Writing goes through newV2, which takes whatever format it
 * is given, or newOld, which takes only the packed PCM that oldPCMFormat can name. Reading goes
 * through formatOfSoundDescription, which the property and conversion calls run first, so a handle
 * that is too small or of an unknown version stops there with paramErr. A channel layout travels
 * as raw bytes behind the version-2 fields, and its presence rules out versions 0 and 1. The
 * summary functions at namespace level work from a movie's tracks instead.
 */
#include "BigEndian.h"
#include "EditedSamples.h"
#include "MoviePrivate.h"

#include <CoreFoundation/CFScoped.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Also the offset at which a stored channel layout begins, so bytes beyond it in a version-2
// handle are read as layout.
constexpr Size kV2Size = sizeof(SoundDescriptionV2);
constexpr Size kV0Size = sizeof(SoundDescription);

// Pairs a decoder's codec with the sample width and flags that describe it; formatOfStream derives
// the byte counts from bits and the channel count.
struct PCMCodec {
    AVCodecID codec;
    UInt32 bits;
    UInt32 flags;
};

// Neither kInt nor kFloat says anything about byte order: little-endian is the absence of kBig, so
// a table entry without kBig means little-endian or single-byte samples.
constexpr UInt32 kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
constexpr UInt32 kBig = kAudioFormatFlagIsBigEndian;
constexpr UInt32 kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;

// Unsigned 8-bit carries the packed flag alone, since a missing signed flag is what marks integer
// samples as unsigned.
constexpr PCMCodec kPCMCodecs[] = {
    { AV_CODEC_ID_PCM_U8, 8, kAudioFormatFlagIsPacked },
    { AV_CODEC_ID_PCM_S8, 8, kInt },
    { AV_CODEC_ID_PCM_S16LE, 16, kInt },
    { AV_CODEC_ID_PCM_S16BE, 16, kInt | kBig },
    { AV_CODEC_ID_PCM_S24LE, 24, kInt },
    { AV_CODEC_ID_PCM_S24BE, 24, kInt | kBig },
    { AV_CODEC_ID_PCM_S32LE, 32, kInt },
    { AV_CODEC_ID_PCM_S32BE, 32, kInt | kBig },
    { AV_CODEC_ID_PCM_F32LE, 32, kFloat },
    { AV_CODEC_ID_PCM_F32BE, 32, kFloat | kBig },
    { AV_CODEC_ID_PCM_F64LE, 64, kFloat },
    { AV_CODEC_ID_PCM_F64BE, 64, kFloat | kBig },
};

struct CompressedCodec {
    AVCodecID codec;
    AudioFormatID format;
};

// These codes take precedence over the tag found in the stream, so a listed codec gets the same
// format ID whatever container it came from.
constexpr CompressedCodec kCompressedCodecs[] = {
    { AV_CODEC_ID_AAC, 'aac ' },
    { AV_CODEC_ID_MP3, '.mp3' },
    { AV_CODEC_ID_MP2, '.mp2' },
    { AV_CODEC_ID_MP1, '.mp1' },
    { AV_CODEC_ID_ALAC, 'alac' },
    { AV_CODEC_ID_AC3, 'ac-3' },
    { AV_CODEC_ID_FLAC, 'flac' },
    { AV_CODEC_ID_OPUS, 'opus' },
    { AV_CODEC_ID_PCM_MULAW, 'ulaw' },
    { AV_CODEC_ID_PCM_ALAW, 'alaw' },
    { AV_CODEC_ID_ADPCM_IMA_QT, 'ima4' },
};

// PCM is looked up first because only there do the byte counts follow from width and channels.
// Other codecs keep zero in the bit and byte fields.
AudioStreamBasicDescription formatOfStream(const AVCodecParameters* parameters)
{
    AudioStreamBasicDescription format {};
    format.mSampleRate = parameters->sample_rate;
    format.mChannelsPerFrame = UInt32(std::max(parameters->ch_layout.nb_channels, 0));
    // With 16-bit stereo, mBytesPerFrame is 16 / 8 * 2 = 4, and as a PCM packet is one frame,
    // mBytesPerPacket is 4 too.
    for (const PCMCodec& pcm : kPCMCodecs) {
        if (pcm.codec != parameters->codec_id)
            continue;
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags = pcm.flags;
        format.mBitsPerChannel = pcm.bits;
        format.mBytesPerFrame = pcm.bits / 8 * format.mChannelsPerFrame;
        format.mBytesPerPacket = format.mBytesPerFrame;
        format.mFramesPerPacket = 1;
        return format;
    }
    // The stream's own tag, or 'ukwn' when it is zero, stands only if the table below has no entry
    // for the codec.
    format.mFormatID = parameters->codec_tag ? parameters->codec_tag : 'ukwn';
    for (const CompressedCodec& codec : kCompressedCodecs)
        if (codec.codec == parameters->codec_id)
            format.mFormatID = codec.format;
    // A frame size of zero stays zero, which in Core Audio means that the packets vary in length
    // or that the length is not known.
    format.mFramesPerPacket = UInt32(std::max(parameters->frame_size, 0));
    return format;
}

using qtbytes::readBig32;

// Builds a version-2 description without judging the format, so null means only that the
// allocation failed. The caller owns the handle.
SoundDescriptionHandle newV2(
    const AudioStreamBasicDescription& format, const AudioChannelLayout* layout, ByteCount layoutSize)
{
    // Cleared memory matters: fields not set below must read as zero. The layout's bytes are added
    // to the size only when there is a layout, whatever layoutSize says.
    Handle handle = NewHandleClear(kV2Size + Size(layout ? layoutSize : 0));
    if (!handle)
        return nullptr;
    auto* v2 = reinterpret_cast<SoundDescriptionV2*>(*handle);
    // descSize covers the layout as well, while sizeOfStructOnly below stops at the fixed fields.
    v2->descSize = SInt32(GetHandleSize(handle));
    v2->dataFormat = format.mFormatID;
    v2->dataRefIndex = 1;
    v2->version = 2;
    v2->always3 = 3;
    v2->always16 = 16;
    v2->alwaysMinus2 = -2;
    v2->always65536 = 65536;
    v2->sizeOfStructOnly = UInt32(kV2Size);
    v2->audioSampleRate = format.mSampleRate;
    v2->numAudioChannels = format.mChannelsPerFrame;
    v2->always7F000000 = 0x7F000000;
    v2->constBitsPerChannel = format.mBitsPerChannel;
    v2->formatSpecificFlags = format.mFormatFlags;
    v2->constBytesPerAudioPacket = format.mBytesPerPacket;
    v2->constLPCMFramesPerAudioPacket = format.mFramesPerPacket;
    // The layout is copied byte for byte, so storedLayout can later hand back what was passed in
    // here.
    if (layout && layoutSize)
        std::memcpy(*handle + kV2Size, layout, layoutSize);
    return reinterpret_cast<SoundDescriptionHandle>(handle);
}

// The 16 extra bytes are the four 32-bit packet fields that newOld writes after the version-0
// part; extension boxes, if there are some, start behind them.
constexpr Size kV1Size = kV0Size + 16;

bool isSigned(const AudioStreamBasicDescription& format)
{
    return (format.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0;
}

bool isBig(const AudioStreamBasicDescription& format)
{
    return (format.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
}

bool isFloat(const AudioStreamBasicDescription& format)
{
    return (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
}

// The data format of packed PCM in a version-0 or version-1 description: 8 and 16 bits in
// either order, wider samples big-endian only; 0 when it has none.
OSType oldPCMFormat(const AudioStreamBasicDescription& format, bool allowWide)
{
    // The channel count is stored as a signed 16-bit number, hence the limit of 0x7fff. Padded or
    // non-interleaved samples have no code here and are refused.
    if (format.mFormatID != kAudioFormatLinearPCM || format.mChannelsPerFrame == 0
        || format.mChannelsPerFrame > 0x7fff || !(format.mFormatFlags & kAudioFormatFlagIsPacked)
        || (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved))
        return 0;
    // Rates go in 16.16 fixed point.
    if (!(format.mSampleRate > 0 && format.mSampleRate < 65536
            && std::ldexp(format.mSampleRate, 16) == std::floor(std::ldexp(format.mSampleRate, 16))))
        return 0;
    // A single byte has no order, so for 8 bits only the sign picks the code and the big-endian
    // flag is ignored.
    const UInt32 bits = format.mBitsPerChannel;
    if (!isFloat(format) && bits == 8)
        return isSigned(format) ? 'twos' : 'raw ';
    if (!isFloat(format) && bits == 16 && isSigned(format))
        return isBig(format) ? 'twos' : 'sowt';
    // From here on only version-1 codes remain. Little-endian wide samples are refused, although
    // formatOfSoundDescription can read them when an extension marks them.
    if (!allowWide || !isBig(format))
        return 0;
    if (isFloat(format))
        return bits == 32 ? 'fl32' : bits == 64 ? 'fl64' : 0;
    if (!isSigned(format))
        return 0;
    return bits == 24 ? 'in24' : bits == 32 ? 'in32' : 0;
}

// Version 0 holds 8- and 16-bit integer PCM; version 1 adds four packet fields and, big-endian,
// 24- and 32-bit integers and floats.
SoundDescriptionHandle newOld(const AudioStreamBasicDescription& format, int version)
{
    // The code decides first whether the format fits, so null can mean either an unsuitable format
    // or a failed allocation. QTSoundDescriptionCreate tells the two apart by calling oldPCMFormat
    // again.
    const OSType data = oldPCMFormat(format, version == 1);
    if (!data)
        return nullptr;
    Handle handle = NewHandleClear(version == 1 ? kV1Size : kV0Size);
    if (!handle)
        return nullptr;
    auto* v0 = reinterpret_cast<SoundDescription*>(*handle);
    v0->descSize = SInt32(GetHandleSize(handle));
    v0->dataFormat = data;
    v0->dataRefIndex = 1;
    v0->version = SInt16(version);
    v0->numChannels = SInt16(format.mChannelsPerFrame);
    // Wide samples put 16 here; their true width is carried by the data format, which is where
    // formatOfSoundDescription takes it from.
    v0->sampleSize = SInt16(data == 'raw ' || data == 'twos' || data == 'sowt' ? format.mBitsPerChannel : 16);
    // The conversion loses nothing because oldPCMFormat has refused rates with bits below 1/65536.
    // For example 44100 becomes 44100 * 65536 = 2890137600, which needs the unsigned type.
    v0->sampleRate = UInt32(std::ldexp(format.mSampleRate, 16));
    if (version == 1) {
        // For 24-bit stereo the four fields are 1, 3, 6 and 3: the bytes of one sample are 24 / 8
        // = 3, and a frame of two channels has 6.
        const UInt32 bytesPerSample = format.mBitsPerChannel / 8;
        const UInt32 fields[4]
            = { 1, bytesPerSample, bytesPerSample * format.mChannelsPerFrame, bytesPerSample };
        std::memcpy(*handle + kV0Size, fields, sizeof fields);
    }
    return reinterpret_cast<SoundDescriptionHandle>(handle);
}

// The lowest version that can express a format is our choice: version 0 for 8- and 16-bit
// big-endian integer PCM at rates up to 65,535 Hz, else version 2.
bool lowestIsV0(const AudioStreamBasicDescription& format)
{
    // Passing false leaves out the wide codes, so 24-bit and float PCM go to version 2. So does
    // 'sowt', by the test below.
    const OSType data = oldPCMFormat(format, false);
    return data == 'raw ' || (data == 'twos' && (format.mBitsPerChannel == 8 || isBig(format)));
}

// Returns either a literal or scratch itself, so the caller must copy the text before it calls
// again with the same buffer.
const char* channelName(AudioChannelLabel label, char* scratch, size_t size)
{
    switch (label) {
    case 1:
        return "L";
    case 2:
        return "R";
    case 3:
        return "C";
    case 4:
        return "LFE";
    case 5:
        return "Ls";
    case 6:
        return "Rs";
    case 42:
        return "Mono";
    default:
        // Discrete labels have 1 in the upper half and the channel index in the lower: 0x10002
        // gives "D2". Other labels are shown as their plain number after a question mark.
        if ((label >> 16) == 1) {
            std::snprintf(scratch, size, "D%u", label & 0xffff);
            return scratch;
        }
        std::snprintf(scratch, size, "?%u", label);
        return scratch;
    }
}

// The layout a description holds, as descriptions of its channels.
std::vector<AudioChannelLabel> labelsOf(
    SoundDescriptionHandle desc, const AudioStreamBasicDescription& format)
{
    // Starts from the tag that the channel count implies, and replaces it only if the handle is
    // large enough to hold a layout's fixed part. Versions 0 and 1 therefore get labels from their
    // channel count alone.
    std::vector<AudioChannelLabel> labels;
    const Size size = GetHandleSize(reinterpret_cast<Handle>(desc));
    const auto* v2 = reinterpret_cast<const SoundDescriptionV2*>(*desc);
    AudioChannelLayoutTag tag = summaryLayoutTag(format.mChannelsPerFrame);
    if (v2->version == 2 && size >= kV2Size + Size(offsetof(AudioChannelLayout, mChannelDescriptions))) {
        const auto* layout
            = reinterpret_cast<const AudioChannelLayout*>(reinterpret_cast<const UInt8*>(*desc) + kV2Size);
        tag = layout->mChannelLayoutTag;
        if (tag == kAudioChannelLayoutTag_UseChannelDescriptions) {
            // The number of descriptions comes from the stored data, so it is capped by how many
            // whole ones fit in the handle. A layout that claims 6 but has bytes for 2 yields two
            // labels.
            const Size room = (size - kV2Size - Size(offsetof(AudioChannelLayout, mChannelDescriptions)))
                / Size(sizeof(AudioChannelDescription));
            for (UInt32 i = 0; i < layout->mNumberChannelDescriptions && Size(i) < room; ++i)
                labels.push_back(layout->mChannelDescriptions[i].mChannelLabel);
            return labels;
        }
    }
    if (tag == kAudioChannelLayoutTag_Mono)
        return { 42 };
    if (tag == kAudioChannelLayoutTag_Stereo)
        return { 1, 2 };
    // The lower 16 bits of a tag hold its channel count. Tags other than mono and stereo are
    // listed as discrete channels, so three channels give D0, D1 and D2.
    for (UInt32 i = 0; i < AudioChannelLayoutTag_GetNumberOfChannels(tag); ++i)
        labels.push_back(kAudioChannelLabel_Discrete_0 | i);
    return labels;
}

// The leading word depends only on the number of labels and the bracket on the labels themselves:
// { 1, 2 } gives "Stereo (L R)", and three discrete ones give "3 channels (D0 D1 D2)".
std::string layoutText(const std::vector<AudioChannelLabel>& labels)
{
    std::string text = labels.size() == 1 ? "Mono"
        : labels.size() == 2              ? "Stereo"
                                          : std::to_string(labels.size()) + " channels";
    text += " (";
    // Large enough for the longest generated name, a question mark with a ten-digit number and the
    // closing zero, which is 12 bytes.
    char scratch[16];
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i)
            text += ' ';
        text += channelName(labels[i], scratch, sizeof scratch);
    }
    return text + ")";
}

std::string formatName(const AudioStreamBasicDescription& format)
{
    // A format ID is four characters packed with the first in the highest byte, so it is unpacked
    // from the top down.
    if (format.mFormatID != kAudioFormatLinearPCM) {
        const UInt32 id = format.mFormatID;
        const char code[5] = { char(id >> 24), char(id >> 16), char(id >> 8), char(id), 0 };
        return std::string("Compressed '") + code + "'";
    }
    std::string text = "Linear PCM, " + std::to_string(format.mBitsPerChannel) + "-bit ";
    // Byte order is left out for samples of 8 bits or fewer, where it has no meaning.
    if (format.mBitsPerChannel > 8)
        text += (format.mFormatFlags & kAudioFormatFlagIsBigEndian) ? "big-endian " : "little-endian ";
    if (format.mFormatFlags & kAudioFormatFlagIsFloat)
        text += "float";
    else
        text += (format.mFormatFlags & kAudioFormatFlagIsSignedInteger) ? "signed integer"
                                                                        : "unsigned integer";
    return text;
}

CFStringRef newCFString(const std::string& text)
{
    // Follows the Core Foundation create rule: whoever receives the string must release it.
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// The layout a version-2 description stores behind its fields; empty when it stores none.
std::vector<UInt8> storedLayout(SoundDescriptionHandle desc)
{
    // Takes everything from the end of the fixed fields to the end of the handle. A tail shorter
    // than a layout's fixed part counts as no layout.
    const Size size = GetHandleSize(reinterpret_cast<Handle>(desc));
    const auto* v2 = reinterpret_cast<const SoundDescriptionV2*>(*desc);
    if (v2->version != 2 || size < kV2Size + Size(offsetof(AudioChannelLayout, mChannelDescriptions)))
        return {};
    const auto* bytes = reinterpret_cast<const UInt8*>(*desc);
    return std::vector<UInt8>(bytes + kV2Size, bytes + size);
}

// Guarantees only that the version-0 fields, version among them, can be read. Code that goes on to
// version-1 or version-2 fields must check the size again.
bool isSoundDescription(SoundDescriptionHandle desc)
{
    return desc && *desc && GetHandleSize(reinterpret_cast<Handle>(desc)) >= kV0Size;
}

} // namespace

SoundDescriptionHandle soundDescriptionForStream(const AVCodecParameters* parameters)
{
    return newV2(formatOfStream(parameters), nullptr, 0);
}

// Whether a version 1 description's extensions say its samples are little-endian: an 'enda'
// box with a non-zero value, at the top or inside 'wave'. Each size is checked against its holder.
bool littleEndianExtension(const UInt8* bytes, std::size_t size, int depth = 0)
{
    // at never passes size, because a box larger than what remains ends the walk; that keeps the
    // unsigned size - at from wrapping round.
    std::size_t at = 0;
    while (size - at >= 8) {
        const UInt32 boxSize = readBig32(bytes + at);
        // A box smaller than its own 8-byte header would stall or derail the walk, so it ends the
        // search, as does one that overruns its holder.
        if (boxSize < 8 || boxSize > size - at)
            return false;
        const UInt32 type = readBig32(bytes + at + 4);
        // Ten bytes are the header and a 16-bit value. The first such box settles the matter at
        // its level, even when its value is zero.
        if (type == 'enda' && boxSize >= 10)
            return (bytes[at + 8] | bytes[at + 9]) != 0;
        // Depth limits the search to one level of nesting. An 18-byte 'wave' passes its inner 10
        // bytes on, enough for one 'enda'; if nothing is found there, the walk continues after the
        // 'wave'.
        if (type == 'wave' && depth == 0 && littleEndianExtension(bytes + at + 8, boxSize - 8, 1))
            return true;
        at += boxSize;
    }
    return false;
}

bool formatOfSoundDescription(SoundDescriptionHandle desc, AudioStreamBasicDescription& format)
{
    // The caller's format is left untouched when this test fails, but it is already zeroed when a
    // later version or size test returns false.
    if (!isSoundDescription(desc))
        return false;
    format = {};
    const Size size = GetHandleSize(reinterpret_cast<Handle>(desc));
    const auto* v0 = reinterpret_cast<const SoundDescription*>(*desc);
    if (v0->version == 2) {
        if (size < kV2Size)
            return false;
        const auto* v2 = reinterpret_cast<const SoundDescriptionV2*>(*desc);
        format.mSampleRate = v2->audioSampleRate;
        format.mFormatID = v2->dataFormat;
        format.mFormatFlags = v2->formatSpecificFlags;
        format.mChannelsPerFrame = v2->numAudioChannels;
        format.mBitsPerChannel = v2->constBitsPerChannel;
        format.mBytesPerPacket = v2->constBytesPerAudioPacket;
        format.mFramesPerPacket = v2->constLPCMFramesPerAudioPacket;
        // A PCM packet is taken as one frame, so the packet's byte count serves for the frame. For
        // compressed data the field stays zero.
        if (format.mFormatID == kAudioFormatLinearPCM)
            format.mBytesPerFrame = format.mBytesPerPacket;
        return true;
    }
    if (v0->version != 0 && v0->version != 1)
        return false;
    if (v0->version == 1 && size < kV1Size)
        return false;
    // The upper half is whole hertz and the lower half the fraction in 65536ths: 0x1F408000 is
    // 8000 + 32768 / 65536 = 8000.5.
    format.mSampleRate = double(v0->sampleRate >> 16) + double(v0->sampleRate & 0xffff) / 65536.0;
    format.mChannelsPerFrame = UInt32(std::max<SInt16>(v0->numChannels, 0));
    const OSType data = v0->dataFormat;
    // The wide codes count as PCM only in version 1. In version 0 they drop to the last branch,
    // where the code itself becomes the format ID.
    const bool wide
        = v0->version == 1 && (data == 'in24' || data == 'in32' || data == 'fl32' || data == 'fl64');
    if (wide) {
        format.mFormatID = kAudioFormatLinearPCM;
        format.mBitsPerChannel = data == 'in24' ? 24 : data == 'fl64' ? 64 : 32;
        format.mFormatFlags = kAudioFormatFlagIsPacked
            | (data == 'fl32' || data == 'fl64' ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger);
        // Wide samples are big-endian unless an extension behind the version-1 fields says
        // otherwise. The size check above keeps size - kV1Size from going negative.
        if (!littleEndianExtension(
                reinterpret_cast<const UInt8*>(*desc) + kV1Size, std::size_t(size - kV1Size)))
            format.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        format.mBytesPerFrame = format.mBitsPerChannel / 8 * format.mChannelsPerFrame;
        format.mBytesPerPacket = format.mBytesPerFrame;
        format.mFramesPerPacket = 1;
    } else if (data == 'raw ' || data == 'twos' || data == 'sowt' || data == 'NONE') {
        format.mFormatID = kAudioFormatLinearPCM;
        format.mBitsPerChannel = UInt32(std::max<SInt16>(v0->sampleSize, 0));
        format.mFormatFlags = kAudioFormatFlagIsPacked;
        if (data != 'raw ')
            format.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
        // No order flag is set for 8-bit 'twos'. Signed 8-bit PCM that does carry the flag
        // therefore fails the comparison in QTSoundDescriptionCreate and is stored as version 2.
        if (data == 'twos' && format.mBitsPerChannel > 8)
            format.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        format.mBytesPerFrame = format.mBitsPerChannel / 8 * format.mChannelsPerFrame;
        format.mBytesPerPacket = format.mBytesPerFrame;
        format.mFramesPerPacket = 1;
    } else {
        format.mFormatID = data;
        if (v0->version == 1 && size >= kV0Size + 16)
            format.mFramesPerPacket = readBig32(reinterpret_cast<const UInt8*>(*desc) + kV0Size);
    }
    return true;
}

AudioChannelLayoutTag summaryLayoutTag(UInt32 channels)
{
    if (channels == 1)
        return kAudioChannelLayoutTag_Mono;
    if (channels == 2)
        return kAudioChannelLayoutTag_Stereo;
    // The count goes into the tag's lower 16 bits, where labelsOf reads it back.
    return kAudioChannelLayoutTag_DiscreteInOrder | channels;
}

// Describes one mix for all the tracks at the highest rate among them. An empty list gives a rate
// and channel count of zero.
AudioStreamBasicDescription summaryFormat(const std::vector<MovieTrack*>& audioTracks, bool discrete)
{
    Float64 rate = 0;
    UInt32 channels = 0;
    for (const MovieTrack* track : audioTracks) {
        AudioStreamBasicDescription edited {};
        UInt32 count = 0;
        // The sources are tried in order: the edited PCM format, then the edited compressed format
        // for a track without a stream, then the stream's own parameters. A track that matches
        // none leaves the rate alone and adds no channels.
        if (playsEditModel(*track) && editedSoundFormat(*track, edited)) {
            rate = std::max<Float64>(rate, edited.mSampleRate);
            count = edited.mChannelsPerFrame;
        } else if (int editedRate = 0, editedChannels = 0; track->streamIndex < 0 && playsEditModel(*track)
                   && editedCompressedSoundFormat(*track, editedRate, editedChannels)) {
            rate = std::max<Float64>(rate, editedRate);
            count = UInt32(editedChannels);
        } else if (track->streamIndex >= 0) {
            const AVCodecParameters* parameters = track->stream()->codecpar;
            rate = std::max<Float64>(rate, parameters->sample_rate);
            count = UInt32(std::max(parameters->ch_layout.nb_channels, 0));
        }
        // A stereo and a mono track make 2 + 1 = 3 channels when discrete, but max(2, 1) = 2 when
        // mixed together.
        channels = discrete ? channels + count : std::max(channels, count);
    }
    AudioStreamBasicDescription format {};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    // Each channel has its own buffer in this layout, so the byte counts below are those of one
    // 32-bit sample, however many channels there are.
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBitsPerChannel = 32;
    format.mChannelsPerFrame = channels;
    format.mBytesPerFrame = 4;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    return format;
}

OSStatus QTSoundDescriptionCreate(const AudioStreamBasicDescription* format, const AudioChannelLayout* layout,
    ByteCount layoutSize, const void*, ByteCount, OSType kind, SoundDescriptionHandle* outDesc)
{
    // Past this point *outDesc is null on every error return, and on success it holds a handle
    // that the caller must dispose of.
    if (!format || !outDesc)
        return paramErr;
    *outDesc = nullptr;
    // Readers look at the layout's tag and description count without asking further, so the fixed
    // part must be there in full.
    if (layout && layoutSize < offsetof(AudioChannelLayout, mChannelDescriptions))
        return paramErr;
    // Older versions hold no layout.
    const bool plain = !layout;
    // Reading the new description back catches what version 0 cannot carry, such as odd byte
    // counts or extra flags. The memcmp covers all fields, and a mismatch disposes of the attempt
    // and falls through to version 2.
    if (kind == 'mvlo') {
        // Version 0 only where it gives the very same format back.
        if (plain && lowestIsV0(*format)) {
            *outDesc = newOld(*format, 0);
            AudioStreamBasicDescription back {};
            if (*outDesc && formatOfSoundDescription(*outDesc, back)
                && std::memcmp(&back, format, sizeof back) == 0)
                return noErr;
            if (*outDesc)
                DisposeHandle(reinterpret_cast<Handle>(*outDesc));
            *outDesc = nullptr;
        }
        kind = 'mvv2';
    }
    if (kind == 'mvv0' || kind == 'mvv1') {
        *outDesc = plain ? newOld(*format, kind == 'mvv1' ? 1 : 0) : nullptr;
        // If the format has a code in the version asked for, newOld can only have failed for lack
        // of memory. Otherwise the request itself was wrong, as with 24-bit PCM or a layout in
        // version 0.
        if (!*outDesc)
            return plain && oldPCMFormat(*format, kind == 'mvv1') ? OSStatus(memFullErr) : OSStatus(paramErr);
    } else if (kind == 'mvv2')
        *outDesc = newV2(*format, layout, layout ? layoutSize : 0);
    else
        return paramErr;
    return *outDesc ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus QTSoundDescriptionGetPropertyInfo(SoundDescriptionHandle desc, QTPropertyClass propClass,
    QTPropertyID propID, QTPropertyValueType* outType, ByteCount* outSize, UInt32* outFlags)
{
    // Reports sizes under the same conditions that QTSoundDescriptionGetProperty applies, so a
    // caller can allocate from this answer. The three outputs are optional.
    AudioStreamBasicDescription format;
    if (!formatOfSoundDescription(desc, format))
        return paramErr;
    ByteCount size = 0;
    if (propClass == 'sdes' && propID == 'asbd')
        size = sizeof format;
    else if (propClass == 'sdes' && propID == 'clay')
        size = storedLayout(desc).size();
    else if (propClass == 'audi' && (propID == 'lstr' || propID == 'asum'))
        size = sizeof(CFStringRef);
    else
        return kQTPropertyNotSupportedErr;
    // Only 'clay' can reach this with zero, since the other sizes are constants.
    if (size == 0)
        return kQTPropertyNotSupportedErr; // no layout stored
    if (outType)
        *outType = propID;
    if (outSize)
        *outSize = size;
    if (outFlags)
        *outFlags = 1;
    return noErr;
}

OSStatus QTSoundDescriptionGetProperty(SoundDescriptionHandle desc, QTPropertyClass propClass,
    QTPropertyID propID, ByteCount size, QTPropertyValuePtr value, ByteCount* sizeUsed)
{
    // The buffer may be larger than the value; sizeUsed, when given, tells how much was filled.
    // Nothing is written to value on an error.
    AudioStreamBasicDescription format;
    if (!value || !formatOfSoundDescription(desc, format))
        return paramErr;
    if (propClass == 'sdes' && propID == 'asbd') {
        if (size < sizeof format)
            return kQTPropertyBadValueSizeErr;
        std::memcpy(value, &format, sizeof format);
        if (sizeUsed)
            *sizeUsed = sizeof format;
        return noErr;
    }
    if (propClass == 'sdes' && propID == 'clay') {
        const std::vector<UInt8> layout = storedLayout(desc);
        if (layout.empty())
            return kQTPropertyNotSupportedErr;
        if (size < layout.size())
            return kQTPropertyBadValueSizeErr;
        std::memcpy(value, layout.data(), layout.size());
        if (sizeUsed)
            *sizeUsed = layout.size();
        return noErr;
    }
    const std::vector<AudioChannelLabel> labels = labelsOf(desc, format);
    if (propClass == 'audi' && (propID == 'lstr' || propID == 'asum')) {
        if (size < sizeof(CFStringRef))
            return kQTPropertyBadValueSizeErr;
        // For 16-bit big-endian stereo at 44100 Hz, 'lstr' gives "Stereo (L R)" and 'asum' gives
        // "Linear PCM, 16-bit big-endian signed integer, Stereo (L R), 44.100 kHz". The caller
        // must release the string.
        std::string text = layoutText(labels);
        if (propID == 'asum') {
            char rate[32];
            std::snprintf(rate, sizeof rate, "%.3f kHz", format.mSampleRate / 1000.0);
            text = formatName(format) + ", " + text + ", " + rate;
        }
        *static_cast<CFStringRef*>(value) = newCFString(text);
        if (sizeUsed)
            *sizeUsed = sizeof(CFStringRef);
        return noErr;
    }
    return kQTPropertyNotSupportedErr;
}

OSStatus QTSoundDescriptionSetProperty(SoundDescriptionHandle desc, QTPropertyClass propClass,
    QTPropertyID propID, ByteCount size, ConstQTPropertyValuePtr value)
{
    // Changes one half of the description and keeps the other: setting 'asbd' retains the stored
    // layout, and setting 'clay' retains the format. The result is version 2, even if desc was
    // version 0 or 1.
    AudioStreamBasicDescription format;
    if (!value || !formatOfSoundDescription(desc, format))
        return paramErr;
    std::vector<UInt8> layout;
    if (propClass == 'sdes' && propID == 'asbd') {
        if (size != sizeof format)
            return kQTPropertyBadValueSizeErr;
        std::memcpy(&format, value, sizeof format);
    } else if (propClass == 'sdes' && propID == 'clay') {
        if (size < offsetof(AudioChannelLayout, mChannelDescriptions))
            return kQTPropertyBadValueSizeErr;
        layout.assign(static_cast<const UInt8*>(value), static_cast<const UInt8*>(value) + size);
    } else {
        return kQTPropertyNotSupportedErr;
    }
    // Empty here means that 'asbd' was set, because a 'clay' value is never shorter than the
    // layout's fixed part.
    if (layout.empty()) {
        const Size oldSize = GetHandleSize(reinterpret_cast<Handle>(desc));
        const auto* v2 = reinterpret_cast<const SoundDescriptionV2*>(*desc);
        if (v2->version == 2 && oldSize > kV2Size)
            layout.assign(reinterpret_cast<const UInt8*>(*desc) + kV2Size,
                reinterpret_cast<const UInt8*>(*desc) + oldSize);
    }
    // The replacement is built in full before desc is touched, so running out of memory leaves the
    // old description as it was.
    SoundDescriptionHandle made = newV2(format,
        layout.empty() ? nullptr : reinterpret_cast<const AudioChannelLayout*>(layout.data()), layout.size());
    if (!made)
        return memFullErr;
    const Size madeSize = GetHandleSize(reinterpret_cast<Handle>(made));
    SetHandleSize(reinterpret_cast<Handle>(desc), madeSize);
    // SetHandleSize returns nothing, so its outcome has to be read from MemError before another
    // memory call replaces it.
    if (MemError() != noErr) {
        DisposeHandle(reinterpret_cast<Handle>(made));
        return memFullErr;
    }
    // The contents move into the caller's own handle, which stays valid for its other holders.
    // Dereferencing desc only now matters, as resizing may have moved its block.
    std::memcpy(*desc, *made, size_t(madeSize));
    DisposeHandle(reinterpret_cast<Handle>(made));
    return noErr;
}

OSStatus QTSoundDescriptionConvert(
    OSType, SoundDescriptionHandle fromDesc, OSType toKind, SoundDescriptionHandle* toDesc)
{
    // The source's version is read from the description itself, not from the unnamed kind
    // argument.
    AudioStreamBasicDescription format;
    if (!toDesc || !formatOfSoundDescription(fromDesc, format))
        return paramErr;
    // The layout is carried along as raw bytes. With one present, asking for 'mvv0' or 'mvv1' ends
    // in paramErr, and 'mvlo' yields version 2.
    std::vector<UInt8> layout;
    const Size size = GetHandleSize(reinterpret_cast<Handle>(fromDesc));
    const auto* v2 = reinterpret_cast<const SoundDescriptionV2*>(*fromDesc);
    if (v2->version == 2 && size > kV2Size)
        layout.assign(reinterpret_cast<const UInt8*>(*fromDesc) + kV2Size,
            reinterpret_cast<const UInt8*>(*fromDesc) + size);
    return QTSoundDescriptionCreate(&format,
        layout.empty() ? nullptr : reinterpret_cast<const AudioChannelLayout*>(layout.data()), layout.size(),
        nullptr, 0, toKind, toDesc);
}
