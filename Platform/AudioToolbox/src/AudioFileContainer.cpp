// The list of containers, what a container answers by default, and the codecs they share.

#include "AudioFileContainer.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileBytes.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace audiotoolbox
{

namespace
{

// In the order their headers are tried.
const AudioFileContainer* const* containers()
{
    // The closing null is what stops the loops of both lookups below, so a new container goes
    // before it. The array is built on the first call, so the container functions run then and not
    // at program start.
    static const AudioFileContainer* const list[] = { &containerOfAIFF(), &containerOfAIFC(),
        &containerOfWAVE(), &containerOfCAF(), &containerOfNeXT(), nullptr };
    return list;
}

} // namespace

// ---- Facts -------------------------------------------------------------------------------------

bool ContainerLayout::contains(std::span<const std::uint32_t> ids, std::uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Reads the size that follows the chunk ID; field points just past the ID. A 32-bit size is
// accepted as it stands, since ChunkList::read compares it with the bytes available itself. False
// makes that walk give up with kAudioFileInvalidChunkError.
bool ContainerLayout::loadChunkSize(
    const std::uint8_t* field, bool audio, std::uint64_t available, std::uint64_t& size) const
{
    switch (sizeField) {
    case SizeField::BigEndian32:
        size = loadBE32(field);
        return true;
    case SizeField::LittleEndian32:
        size = loadLE32(field);
        return true;
    case SizeField::BigEndian64: {
        const auto signedSize = static_cast<std::int64_t>(loadBE64(field));
        // An audio chunk may state -1 for a length not known yet: it then takes all that is left,
        // so with 1000 bytes available size becomes 1000. The same -1 in another chunk falls
        // through and is refused as negative.
        if (signedSize == -1 && audio) {
            size = available;
            return true;
        }
        // size is written even when the answer is false, so a caller has to look at the answer
        // first.
        size = static_cast<std::uint64_t>(signedSize);
        return signedSize >= 0;
    }
    }
    return false;
}

// Numbers inside a chunk follow the byte order of the size field, and both big-endian widths share
// one branch. ChunkList::read takes the entry count of a counted chunk from here.
std::uint32_t ContainerLayout::load32(const std::uint8_t* field) const
{
    return sizeField == SizeField::LittleEndian32 ? loadLE32(field) : loadBE32(field);
}

// out needs room for 8 bytes, or 12 with a 64-bit size. The two 32-bit forms keep only the low
// half of size, so the caller must make sure that it fits.
void ContainerLayout::storeChunkHeader(std::uint8_t* out, std::uint32_t id, std::uint64_t size) const
{
    // The ID is stored big-endian whatever the size field uses, because it is text: 0x666D7420 has
    // to come out as the letters 'fmt ' in reading order.
    storeBE32(out, id);
    switch (sizeField) {
    case SizeField::BigEndian32:
        storeBE32(out + 4, static_cast<std::uint32_t>(size));
        break;
    case SizeField::LittleEndian32:
        storeLE32(out + 4, static_cast<std::uint32_t>(size));
        break;
    case SizeField::BigEndian64:
        storeBE64(out + 4, size);
        break;
    }
}

// ---- The list ---------------------------------------------------------------------------------

const AudioFileContainer* containerForFileType(std::uint32_t fileType)
{
    for (const AudioFileContainer* const* c = containers(); *c; ++c)
        if ((*c)->layout().fileType == fileType)
            return *c;
    return nullptr;
}

// The first container that recognizes the header wins, so list order decides between two that
// would accept the same bytes. chunksEnd is handed to each in turn and counts only when a
// container is returned.
const AudioFileContainer* containerForHeader(
    const std::uint8_t* head, std::uint64_t fileSize, std::uint64_t& chunksEnd)
{
    for (const AudioFileContainer* const* c = containers(); *c; ++c)
        if ((*c)->recognizes(head, fileSize, chunksEnd))
            return *c;
    return nullptr;
}

// ---- Defaults ---------------------------------------------------------------------------------

void AudioFileContainer::storeHeader(std::uint8_t*, std::uint64_t) const { }

std::uint64_t AudioFileContainer::declaredFileSize(const std::uint8_t*, std::uint64_t fileSize) const
{
    return fileSize;
}

// The two accounting defaults leave the account they are given untouched, so a container that does
// not override them adds no finding.
OSStatus AudioFileContainer::accountForFormat(const ChunkList&, const AudioData&, AudioFileByteAccount&) const
{
    return noErr;
}

OSStatus AudioFileContainer::accountForAudio(const ChunkList&, const AudioData&, AudioFileByteAccount&) const
{
    return noErr;
}

OSStatus AudioFileContainer::startWriting(int, const AudioData&) const
{
    return noErr;
}

// From here on each default refuses the property, and a container overrides those it can store.
// The setters refuse before touching the chunk list, so changed() stays as it was.
OSStatus AudioFileContainer::info(const ChunkList&, AudioFileInfoList&) const
{
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileContainer::setInfo(ChunkList&, const AudioFileInfoList&) const
{
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileContainer::markers(const ChunkList&, std::vector<AudioFileMarkerData>&) const
{
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileContainer::setMarkers(ChunkList&, const std::vector<AudioFileMarkerData>&) const
{
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileContainer::channelLayout(
    const ChunkList&, const AudioData&, std::vector<std::uint8_t>&) const
{
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileContainer::setChannelLayout(
    ChunkList&, const AudioData&, const std::uint8_t*, std::uint32_t) const
{
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileContainer::magicCookie(const ChunkList&, std::vector<std::uint8_t>&) const
{
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileContainer::setMagicCookie(ChunkList&, std::vector<std::uint8_t>) const
{
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileContainer::compressionName(const ChunkList&, std::string&) const
{
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileContainer::setCompressionName(ChunkList&, const std::string&) const
{
    return kAudioFileUnsupportedPropertyError;
}

// ---- Shared codecs ----------------------------------------------------------------------------

double extended80ToDouble(const std::uint8_t* p)
{
    // The first two bytes hold the sign bit and a 15-bit exponent, the other eight a mantissa
    // whose leading 1 is stored, not implied.
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const std::uint64_t mantissa = loadBE64(p + 2);
    // Negative values, infinity and NaN all come back as -1, which no valid rate can be.
    if ((p[0] & 0x80) || exponent == 0x7FFF)
        return -1;
    if (mantissa == 0)
        return 0;
    // The exponent is biased by 16383, and the mantissa has 63 bits after its point. For 44100 the
    // exponent is 16398 and the mantissa 0xAC44 shifted left by 48; the scale is 2^-48, which
    // gives 44100 back.
    return std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}

void doubleToExtended80(double value, std::uint8_t* p)
{
    std::memset(p, 0, 10);
    // Written as a negated comparison so that NaN is caught along with zero and negatives. The ten
    // zero bytes that remain read back as 0.
    if (!(value > 0) || !std::isfinite(value))
        return;
    int e = 0;
    const double f = std::frexp(value, &e); // value = f * 2^e, f in [0.5, 1)
    // f is at least 0.5 and below 1, so the product lies from 2^63 to below 2^64: it fits, and its
    // top bit is the leading 1 the format stores.
    const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(f, 64));
    // frexp scales to [0.5, 1) but the format to [1, 2), hence the 1 taken off. 44100 gives e =
    // 16, so the exponent is 16398 and the first bytes are 40 0E AC 44.
    const int exponent = e - 1 + 16383;
    p[0] = std::uint8_t((exponent >> 8) & 0x7F);
    p[1] = std::uint8_t(exponent);
    storeBE64(p + 2, mantissa);
}

OSStatus checkNewFormat(const AudioStreamBasicDescription& in, std::uint32_t& sampleBytes)
{
    // Stays 0 on refusal and for formats other than PCM, which have no fixed sample width.
    sampleBytes = 0;
    const std::uint32_t ch = in.mChannelsPerFrame;
    if (!isSupportedSampleRate(in.mSampleRate) || ch < 1 || ch > 0xFFFF)
        return kAudioFileUnsupportedDataFormatError;
    // Other formats pass with only their rate and channel count checked.
    if (in.mFormatID != kAudioFormatLinearPCM)
        return noErr;
    // ch is known to be at least 1 here, so the remainder is defined. Samples must be interleaved
    // and share the frame evenly: 6 bytes for 2 channels gives 3 bytes each.
    if ((in.mFormatFlags & kAudioFormatFlagIsNonInterleaved) || in.mFramesPerPacket != 1
        || in.mBytesPerFrame != in.mBytesPerPacket || in.mBytesPerFrame == 0 || in.mBytesPerFrame % ch != 0)
        return kAudioFileUnsupportedDataFormatError;
    const std::uint32_t bytes = in.mBytesPerFrame / ch;
    const std::uint32_t bits = in.mBitsPerChannel;
    const bool isFloat = in.mFormatFlags & kAudioFormatFlagIsFloat;
    // A sample may be wider than its bits, so 20 bits in 3 bytes pass, while 24 bits in 2 bytes do
    // not. Integers stop at 4 bytes; only floats may use up to 8. Testing bytes > 8 first keeps
    // the multiplication from overflowing.
    if (bits < 1 || bytes > 8 || bits > bytes * 8 || (isFloat && bits != 32 && bits != 64)
        || (!isFloat && bytes > 4))
        return kAudioFileUnsupportedDataFormatError;
    sampleBytes = bytes;
    return noErr;
}

AudioStreamBasicDescription pcmFormat(double rate, std::uint32_t channels, std::uint32_t bits,
    std::uint32_t bytesPerSample, bool isFloat, bool isSigned, bool bigEndian)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    // Packed means that the bits fill the bytes, as 16 in 2 do. With 20 bits in 3 bytes the value
    // sits in the high bits and the low 4 are unused.
    std::uint32_t flags = bits == bytesPerSample * 8 ? std::uint32_t(kAudioFormatFlagIsPacked)
                                                     : std::uint32_t(kAudioFormatFlagIsAlignedHigh);
    // isFloat takes precedence over isSigned; with neither flag set the samples are unsigned
    // integers.
    if (isFloat)
        flags |= kAudioFormatFlagIsFloat;
    else if (isSigned)
        flags |= kAudioFormatFlagIsSignedInteger;
    if (bigEndian)
        flags |= kAudioFormatFlagIsBigEndian;
    f.mFormatFlags = flags;
    f.mBytesPerPacket = bytesPerSample * channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = bytesPerSample * channels;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    return f;
}

AudioStreamBasicDescription cbrFormat(double rate, std::uint32_t formatID, std::uint32_t channels,
    std::uint32_t bytesPerPacket, std::uint32_t framesPerPacket, std::uint32_t bits)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = formatID;
    f.mBytesPerPacket = bytesPerPacket;
    f.mFramesPerPacket = framesPerPacket;
    // A frame has a byte size of its own only when it is the whole packet. For 34 bytes holding 64
    // frames the field is 0, which is how Core Audio marks that there is none.
    f.mBytesPerFrame = framesPerPacket == 1 ? bytesPerPacket : 0;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    return f;
}

bool layoutFromStored(const std::vector<std::uint8_t>& stored, std::vector<std::uint8_t>& out)
{
    ByteReader r(stored);
    const std::uint32_t tag = r.be32();
    const std::uint32_t bitmap = r.be32();
    const std::uint32_t count = r.be32();
    // Each stored description takes 20 bytes. Dividing what remains, instead of multiplying count,
    // cannot overflow, and doing it before the allocation keeps a false count from asking for huge
    // memory. Extra bytes after the descriptions are accepted.
    if (!r.ok() || count > r.remaining() / 20)
        return false;
    out.assign(AudioChannelLayoutByteSize(count), 0);
    auto* layout = reinterpret_cast<AudioChannelLayout*>(out.data());
    layout->mChannelLayoutTag = tag;
    layout->mChannelBitmap = bitmap;
    layout->mNumberChannelDescriptions = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        AudioChannelDescription d {};
        d.mChannelLabel = r.be32();
        d.mChannelFlags = r.be32();
        for (float& c : d.mCoordinates)
            c = r.beF32();
        // The struct declares a single description, so later ones are placed by byte offset: 12
        // for the three leading fields, then 20 apiece, which puts the third at 52.
        std::memcpy(out.data() + 12 + 20 * i, &d, sizeof d);
    }
    return r.ok();
}

// layout may have any alignment, since its parts are copied out before use. It must hold as many
// descriptions as it counts when its tag says that they are used.
std::vector<std::uint8_t> layoutToStored(const std::uint8_t* layout)
{
    AudioChannelLayout head;
    std::memcpy(&head, layout, AudioChannelLayoutByteSize(0));
    // With another tag the descriptions carry no meaning, so they are left out and the stored
    // count is 0 whatever the struct says.
    const std::uint32_t described = head.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions
        ? head.mNumberChannelDescriptions
        : 0;
    ByteWriter w;
    w.be32(head.mChannelLayoutTag);
    w.be32(head.mChannelBitmap);
    w.be32(described);
    for (std::uint32_t i = 0; i < described; ++i) {
        AudioChannelDescription d;
        std::memcpy(&d, layout + AudioChannelLayoutByteSize(i), sizeof d);
        w.be32(d.mChannelLabel);
        w.be32(d.mChannelFlags);
        for (float c : d.mCoordinates)
            w.beF32(c);
    }
    // A member of a local is not moved implicitly on return; without the move the bytes would be
    // copied.
    return std::move(w.bytes);
}

std::uint32_t layoutChannelCount(const AudioChannelLayout& layout)
{
    switch (layout.mChannelLayoutTag) {
    case kAudioChannelLayoutTag_UseChannelDescriptions:
        return layout.mNumberChannelDescriptions;
    case kAudioChannelLayoutTag_UseChannelBitmap:
        // One channel for each bit set: a bitmap of 0x3F has 6.
        return static_cast<std::uint32_t>(std::popcount(layout.mChannelBitmap));
    default:
        // Other tags carry the channel count in their low 16 bits.
        return AudioChannelLayoutTag_GetNumberOfChannels(layout.mChannelLayoutTag);
    }
}

AudioFileByteAccount fieldsDisagree(std::uint32_t chunkID, std::uint32_t field,
    const AudioStreamBasicDescription& format, std::uint64_t stated, std::uint64_t found)
{
    return { kAudioFileFormatFieldsDisagree, chunkID, field, format.mChannelsPerFrame, format.mBitsPerChannel,
        0, stated, found };
}

void accountForConstantPackets(const ChunkList& chunks, const AudioData& audio, std::uint32_t countingID,
    std::uint64_t packetsCounted, AudioFileByteAccount& out)
{
    const std::uint32_t bpp = audio.format.mBytesPerPacket;
    const AudioFileChunk& sound = chunks.audio();
    // Without a constant packet size there is nothing to divide by, and a chunk shorter than the
    // prefix would make the subtraction below wrap around. Neither is reported.
    if (bpp == 0 || sound.size < audio.prefix.size())
        return;
    const std::uint64_t held = sound.size - audio.prefix.size();
    // A partial last packet is reported ahead of a wrong count, and only one of them is: 1003
    // bytes in packets of 4 give 1000 against 1003. With 1000 bytes and 240 packets counted, the
    // account says 240 against 250. out is untouched when they agree.
    if (held % bpp != 0)
        out = { kAudioFileSoundNotWholePackets, sound.id, 0, 0, 0, audio.offset, held / bpp * bpp, held };
    else if (packetsCounted != held / bpp)
        out = { kAudioFileHeaderCountsOtherPackets, countingID, 0, 0, 0, audio.offset, packetsCounted,
            held / bpp };
}

std::uint32_t frame32(double framePosition)
{
    // Converting a double out of range is undefined, so the value is limited first: 5e9 becomes
    // 4294967295 and 12.9 becomes 12. NaN passes the first comparison and is caught by isfinite;
    // infinity also gives 0, not the maximum.
    return framePosition <= 0 || !std::isfinite(framePosition)
        ? 0u
        : static_cast<std::uint32_t>(std::min(framePosition, 4294967295.0));
}

} // namespace audiotoolbox
