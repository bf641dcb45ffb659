// NeXT/Sun: no chunks, a big-endian header (magic, audio offset, audio size, encoding, rate,
// channels, an annotation) and the audio after it. The header is kept whole as the audio's
// prefix; only its size field changes.

#include "AudioFileContainer.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileBytes.h>

#include <algorithm>

namespace audiotoolbox
{

namespace
{

// Reads and creates audio files that consist of one big-endian header followed by the samples.
// readAudio() checks an existing header and describeAudio() builds a new one; both leave it in
// audio.prefix and take the stream format from formatForEncoding(), so an encoding means the same
// in both directions. A new header carries an unknown size until updateDescription() writes the
// byte count into it. The chunk list serves only to read the source.
constexpr ContainerLayout kLayout
    = { kAudioFileNextType, 0, 0, SizeField::BigEndian32, false, 0, 0, {}, {}, {}, false, false, false };

constexpr std::uint32_t kHeaderSize = 24;
// Bounds the memory that readAudio() sets aside for the header.
constexpr std::uint64_t kMaxHeaderBytes = 1u << 20;
constexpr std::uint32_t kCreatedHeaderSize = 28; // with an empty annotation
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

// These values are stored in the file. describeAudio() computes the linear ones as bytes per
// sample plus 1, so they must stay consecutive.
enum Encoding : std::uint32_t {
    kULaw = 1,
    kLinear8 = 2,
    kLinear16 = 3,
    kLinear24 = 4,
    kLinear32 = 5,
    kFloat = 6,
    kDouble = 7,
    kALaw = 27
};

class NeXTContainer final : public AudioFileContainer
{
public:
    NeXTContainer()
        : AudioFileContainer(kLayout)
    {
    }

    // Needs at least four bytes in head. There are no chunks to walk, so chunksEnd is the file's
    // end.
    bool recognizes(const std::uint8_t* head, std::uint64_t fileSize, std::uint64_t& chunksEnd) const override
    {
        chunksEnd = fileSize;
        return loadBE32(head) == '.snd';
    }

    OSStatus readAudio(ChunkList& chunks, std::uint64_t fileSize, AudioData& audio) const override
    {
        std::uint8_t h[kHeaderSize];
        if (fileSize < kHeaderSize || chunks.readSource(0, h, kHeaderSize) != noErr)
            return kAudioFileInvalidFileError;
        const std::uint64_t offset = loadBE32(h + 4);
        const std::uint32_t size = loadBE32(h + 8);
        const std::uint32_t encoding = loadBE32(h + 12);
        const std::uint32_t rate = loadBE32(h + 16);
        const std::uint32_t channels = loadBE32(h + 20);
        // The header (with its annotation) is kept whole: a sparse file may claim gigabytes of it.
        if (offset < kHeaderSize || offset > fileSize || offset > kMaxHeaderBytes || channels < 1
            || channels > 0xFFFF)
            return kAudioFileInvalidFileError;
        if (!isSupportedSampleRate(rate))
            return kAudioFileUnsupportedDataFormatError;
        if (!formatForEncoding(encoding, rate, channels, audio.format))
            return kAudioFileUnsupportedDataFormatError;
        audio.prefix.resize(offset);
        if (chunks.readSource(0, audio.prefix.data(), audio.prefix.size()) != noErr)
            return kAudioFileInvalidFileError;
        audio.offset = offset;
        // A size that is unknown or larger than the file gives way to the bytes actually present.
        std::uint64_t available = fileSize - offset;
        if (size != kUnknownSize && size < available)
            available = size;
        // Cut to whole packets: for 16-bit stereo, 4 bytes a packet, 1003 bytes become 1000.
        audio.byteCount = available / audio.format.mBytesPerPacket * audio.format.mBytesPerPacket;
        return noErr;
    }

    // Encoding 0 stands for a format this header cannot express, such as little-endian float, and
    // ends in an error before audio is changed.
    OSStatus describeAudio(const AudioStreamBasicDescription& in, ChunkList&, AudioData& audio) const override
    {
        std::uint32_t sampleBytes = 0;
        if (const OSStatus status = checkNewFormat(in, sampleBytes); status != noErr)
            return status;
        const bool isFloat
            = in.mFormatID == kAudioFormatLinearPCM && (in.mFormatFlags & kAudioFormatFlagIsFloat);
        const bool bigEndian = in.mFormatFlags & kAudioFormatFlagIsBigEndian;
        std::uint32_t encoding = 0;
        if (in.mFormatID == kAudioFormatULaw)
            encoding = kULaw;
        else if (in.mFormatID == kAudioFormatALaw)
            encoding = kALaw;
        else if (in.mFormatID != kAudioFormatLinearPCM)
            encoding = 0;
        else if (isFloat && bigEndian)
            encoding = in.mBitsPerChannel == 32 ? kFloat : kDouble;
        else if (!isFloat && (bigEndian || sampleBytes == 1) && in.mBitsPerChannel == sampleBytes * 8)
            encoding = sampleBytes + 1; // kLinear8 … kLinear32
        if (encoding == 0)
            return kAudioFileUnsupportedDataFormatError;
        ByteWriter h;
        h.be32('.snd');
        h.be32(kCreatedHeaderSize);
        h.be32(kUnknownSize);
        h.be32(encoding);
        h.be32(static_cast<std::uint32_t>(in.mSampleRate));
        h.be32(in.mChannelsPerFrame);
        h.be32(0); // empty annotation
        audio.prefix = std::move(h.bytes);
        // Seven 32-bit fields make 28 bytes, which must equal the kCreatedHeaderSize written as
        // the audio offset.
        audio.offset = audio.prefix.size();
        formatForEncoding(encoding, in.mSampleRate, in.mChannelsPerFrame, audio.format);
        return noErr;
    }

    // The size field sits at byte 8. The count is capped one below kUnknownSize, so a very long
    // file is not marked as having an unknown size.
    void updateDescription(ChunkList&, AudioData& audio) const override
    {
        if (audio.prefix.size() >= 12)
            storeBE32(audio.prefix.data() + 8,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(audio.byteCount, kUnknownSize - 1)));
    }

private:
    // Returns false for an unlisted encoding and leaves out untouched.
    static bool formatForEncoding(
        std::uint32_t encoding, double rate, std::uint32_t channels, AudioStreamBasicDescription& out)
    {
        switch (encoding) {
        case kULaw:
            out = cbrFormat(rate, kAudioFormatULaw, channels, channels, 1, 8);
            return true;
        case kALaw:
            out = cbrFormat(rate, kAudioFormatALaw, channels, channels, 1, 8);
            return true;
        case kLinear8:
            out = pcmFormat(rate, channels, 8, 1, false, true, false);
            return true;
        case kLinear16:
            out = pcmFormat(rate, channels, 16, 2, false, true, true);
            return true;
        case kLinear24:
            out = pcmFormat(rate, channels, 24, 3, false, true, true);
            return true;
        case kLinear32:
            out = pcmFormat(rate, channels, 32, 4, false, true, true);
            return true;
        case kFloat:
            out = pcmFormat(rate, channels, 32, 4, true, false, true);
            return true;
        case kDouble:
            out = pcmFormat(rate, channels, 64, 8, true, false, true);
            return true;
        default:
            return false;
        }
    }
};

} // namespace

const AudioFileContainer& containerOfNeXT()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const NeXTContainer container;
    return container;
}

} // namespace audiotoolbox
