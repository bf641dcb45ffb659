// Parsing the AIFF/AIFC, RIFF WAVE, CAF and NeXT containers, and building their format chunks.
// Every size, count and offset comes from the file and is checked against the file before use.

#include "AudioFileObject.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileBytes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace audiotoolbox
{

namespace
{

// A file with more top-level chunks than this is not an audio file we trust.
constexpr std::size_t kMaxChunkCount = 100000;

// Chunk IDs are compared as big-endian four-character values in every container, WAVE included,
// because walkChunks loads them with loadBE32 and only the size field changes byte order. A NeXT
// file has no chunks, so no ID can match there.
bool isAudioChunk(AudioFileKind kind, std::uint32_t id)
{
    switch (kind) {
    case AudioFileKind::AIFF:
    case AudioFileKind::AIFC:
        return id == 'SSND';
    case AudioFileKind::WAVE:
    case AudioFileKind::CAF:
        return id == 'data';
    case AudioFileKind::NeXT:
        return false;
    }
    return false;
}

// Packet and frame have the same size because one packet holds one frame of interleaved samples.
// The sign flag is set only for integers, so isSigned has no effect when isFloat is true.
AudioStreamBasicDescription pcmFormat(double rate, std::uint32_t channels, std::uint32_t bits,
    std::uint32_t bytesPerSample, bool isFloat, bool isSigned, bool bigEndian)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    // Samples that fill their bytes are packed, others sit in the high bits: 24 bits in 3 bytes
    // gives 24 == 24 and packed, 20 bits in 3 bytes gives 20 != 24 and aligned high.
    std::uint32_t flags = bits == bytesPerSample * 8 ? std::uint32_t(kAudioFormatFlagIsPacked)
                                                     : std::uint32_t(kAudioFormatFlagIsAlignedHigh);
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

// Zero for bytesPerPacket or framesPerPacket means unknown or varying. The parse methods test
// mBytesPerPacket for zero before they divide by it.
AudioStreamBasicDescription cbrFormat(double rate, std::uint32_t formatID, std::uint32_t channels,
    std::uint32_t bytesPerPacket, std::uint32_t framesPerPacket, std::uint32_t bits)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = formatID;
    f.mBytesPerPacket = bytesPerPacket;
    f.mFramesPerPacket = framesPerPacket;
    // A frame has a byte size of its own only when it is a whole packet. Stereo IMA4, with 68
    // bytes for 64 frames, gets 0 here.
    f.mBytesPerFrame = framesPerPacket == 1 ? bytesPerPacket : 0;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    return f;
}

// Both failure results of extended80ToDouble, -1 and 0, are refused here, as are NaN and infinity.
// The upper bound also keeps the rate within 32 bits, which the integer casts in buildFormatChunks
// rely on.
bool plausibleRate(double rate)
{
    return std::isfinite(rate) && rate > 0 && rate <= 1e7;
}

} // namespace

// Reads the 10-byte extended float of a COMM chunk: a sign bit, 15 exponent bits and a 64-bit
// mantissa whose integer bit is explicit. Assembling it from bytes avoids depending on the
// platform's long double.
double extended80ToDouble(const std::uint8_t* p)
{
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const std::uint64_t mantissa = loadBE64(p + 2);
    // An exponent of all ones is infinity or NaN. Like a negative number it cannot be a rate, and
    // -1 makes plausibleRate refuse it.
    if ((p[0] & 0x80) || exponent == 0x7FFF)
        return -1;
    if (mantissa == 0)
        return 0;
    // 16383 is the exponent bias, and 63 accounts for the mantissa being taken as an integer. For
    // 44100 the exponent is 16398 and the mantissa 44100 * 2^48; 16398 - 16383 - 63 = -48 brings
    // back 44100.
    return std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}

// The inverse of extended80ToDouble for positive finite values. Anything else, NaN included,
// leaves ten zero bytes, which read back as 0.
void doubleToExtended80(double value, std::uint8_t* p)
{
    std::memset(p, 0, 10);
    if (!(value > 0) || !std::isfinite(value))
        return;
    int e = 0;
    const double f = std::frexp(value, &e); // value = f * 2^e, f in [0.5, 1)
    // With f in [0.5, 1) the product lies in [2^63, 2^64), so it fits 64 bits and its top bit, the
    // format's explicit integer bit, is set.
    const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(f, 64));
    // frexp scales to [0.5, 1) while the stored form counts from [1, 2), hence the 1 taken off.
    // 44100 gives e = 16 and 15 + 16383 = 16398, stored as 0x40 0x0E.
    const int exponent = e - 1 + 16383;
    p[0] = std::uint8_t((exponent >> 8) & 0x7F);
    p[1] = std::uint8_t(exponent);
    storeBE64(p + 2, mantissa);
}

// Checks one sequence at a time: the lead byte gives the length and the first bits, each
// continuation byte adds six more, and the finished code point is then checked for its range. An
// empty input is valid.
bool isValidUTF8(const std::uint8_t* p, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        // The sequence must end within the buffer, or the loop below would read past it. Comparing
        // with n - i cannot wrap, since i < n here.
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses code points written longer than needed, surrogates and values above U+10FFFF.
        // The bytes C0 80, for example, decode to 0 with len 2, and 0 < 0x80 makes them invalid.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// walkChunks steps over these chunks without recording them, so m_chunks holds no entry for free
// space and the chunk limit does not count it.
bool AudioFileObject::isFiller(std::uint32_t id) const
{
    switch (m_kind) {
    case AudioFileKind::AIFF:
    case AudioFileKind::AIFC:
        return id == 'FLLR';
    case AudioFileKind::WAVE:
        return id == 'JUNK' || id == 'junk' || id == 'FLLR' || id == 'PAD ';
    case AudioFileKind::CAF:
        return id == 'free';
    case AudioFileKind::NeXT:
        return false;
    }
    return false;
}

// FORM and RIFF are listed although walkChunks starts behind them and does not meet the file's own
// header as a chunk. For NeXT, which has no chunks, every ID counts as structural.
bool AudioFileObject::isStructural(std::uint32_t id) const
{
    switch (m_kind) {
    case AudioFileKind::AIFF:
    case AudioFileKind::AIFC:
        return id == 'FORM' || id == 'COMM' || id == 'SSND' || id == 'FVER';
    case AudioFileKind::WAVE:
        return id == 'RIFF' || id == 'fmt ' || id == 'data' || id == 'fact';
    case AudioFileKind::CAF:
        return id == 'desc' || id == 'data' || id == 'pakt' || id == 'kuki';
    case AudioFileKind::NeXT:
        return true;
    }
    return true;
}

// Picks the container from the first 12 bytes, sets m_kind and hands over to that container's
// parser. m_kind must be set first, because walkChunks, isFiller and the format readers all branch
// on it.
OSStatus AudioFileObject::parse(std::uint32_t /*typeHint: the content decides*/)
{
    struct stat st {
    };
    if (fstat(m_fd, &st) != 0)
        return kAudioFileUnspecifiedError;
    // Every bound used while parsing comes from st_size, which gives the length of the contents
    // only for a regular file.
    if (!S_ISREG(st.st_mode))
        return kAudioFileUnsupportedFileTypeError;
    m_fileSize = static_cast<std::uint64_t>(st.st_size);
    std::uint8_t head[12] = {};
    if (m_fileSize < 12 || preadExact(0, head, 12) != noErr)
        return kAudioFileUnsupportedFileTypeError;
    const std::uint32_t magic = loadBE32(head);
    const std::uint32_t form = loadBE32(head + 8);
    if (magic == 'FORM' && (form == 'AIFF' || form == 'AIFC')) {
        m_kind = form == 'AIFF' ? AudioFileKind::AIFF : AudioFileKind::AIFC;
        // The size field leaves out the 8 bytes of the ID and itself. Adding them in 64 bits keeps
        // 0xFFFFFFFF from wrapping to 7. A size field of 0 gives 8, less than the 12-byte header,
        // so the walk then uses the real file size, as it does when the field claims more than the
        // file holds.
        const std::uint64_t declared = std::uint64_t(loadBE32(head + 4)) + 8;
        return parseAIFF(declared >= 12 && declared <= m_fileSize ? declared : m_fileSize);
    }
    if (magic == 'RIFF' && form == 'WAVE') {
        m_kind = AudioFileKind::WAVE;
        const std::uint64_t declared = std::uint64_t(loadLE32(head + 4)) + 8;
        return parseWAVE(declared >= 12 && declared <= m_fileSize ? declared : m_fileSize);
    }
    if (magic == 'caff') {
        m_kind = AudioFileKind::CAF;
        // Only version 1 of the format is accepted. The flags in the two bytes after it are not
        // examined.
        if (loadBE16(head + 4) != 1)
            return kAudioFileUnsupportedFileTypeError;
        // A CAF header holds no total size, so the chunks may run to the end of the file.
        return parseCAF(m_fileSize);
    }
    if (magic == '.snd') {
        m_kind = AudioFileKind::NeXT;
        return parseNeXT();
    }
    return kAudioFileUnsupportedFileTypeError;
}

// Records the chunks between start and end in m_chunks, in file order, without reading their
// bodies, and sets m_audioChunk to the index of the first audio chunk. It fails when there is
// none, so the parsers may use m_chunks[m_audioChunk] without a check once it has succeeded.
OSStatus AudioFileObject::walkChunks(std::uint64_t start, std::uint64_t end)
{
    const std::uint32_t header = chunkHeaderSize();
    std::uint64_t pos = start;
    bool seenAudio = false;
    // Testing end >= header first keeps end - header from wrapping below zero. A tail too short
    // for a chunk header ends the walk without an error.
    while (end >= header && pos <= end - header) {
        std::uint8_t h[12];
        if (preadExact(pos, h, header) != noErr)
            return kAudioFileInvalidFileError;
        const std::uint32_t id = loadBE32(h);
        if (id == 0)
            break; // zero padding at the end of some files
        std::uint64_t size;
        const std::uint64_t bodyOffset = pos + header;
        const std::uint64_t available = end - bodyOffset;
        if (m_kind == AudioFileKind::CAF) {
            // CAF sizes are signed 64-bit numbers. -1 is allowed on the audio chunk alone and
            // means that it reaches to the end of the file; any other negative size is an error.
            const auto signedSize = static_cast<std::int64_t>(loadBE64(h + 4));
            if (signedSize == -1 && id == 'data')
                size = available;
            else if (signedSize < 0)
                return kAudioFileInvalidChunkError;
            else
                size = static_cast<std::uint64_t>(signedSize);
        } else {
            size = m_kind == AudioFileKind::WAVE ? loadLE32(h + 4) : loadBE32(h + 4);
        }
        if (size > available) {
            // An audio chunk that claims more than the file holds keeps what is there; any other
            // chunk that runs past the end is cut off, and the walk ends with it.
            if (!isAudioChunk(m_kind, id) || seenAudio)
                break;
            // Cutting the size to what is there keeps bodyOffset + size within end, so the
            // position computed below cannot overflow and the walk stops after this chunk.
            size = available;
        }
        if (!isFiller(id)) {
            if (m_chunks.size() >= kMaxChunkCount)
                return kAudioFileInvalidChunkError;
            AudioFileChunk chunk;
            chunk.id = id;
            chunk.size = size;
            chunk.sourceOffset = bodyOffset;
            // Taken before seenAudio changes, so the audio chunk itself is not marked as lying
            // after the audio. A second audio chunk is, and it is kept as an ordinary entry.
            chunk.afterAudio = seenAudio;
            if (isAudioChunk(m_kind, id) && !seenAudio) {
                seenAudio = true;
                m_audioChunk = m_chunks.size();
            }
            m_chunks.push_back(std::move(chunk));
        }
        std::uint64_t next = bodyOffset + size;
        // The pad byte is not part of the chunk's size: a body of 5 bytes at offset 20 puts the
        // next header at 26. If the pad would lie past the end, the loop condition ends the walk.
        if (padsOddChunks() && (size & 1))
            ++next;
        pos = next;
    }
    if (!seenAudio)
        return kAudioFileInvalidChunkError;
    return noErr;
}

// Sets m_format and m_aifcCompression from a COMM body and returns the stored frame count in
// frames. It serves both parseAIFF and buildFormatChunks, so a created file gets its format by the
// same path as an opened one.
OSStatus AudioFileObject::formatFromAIFFComm(const std::vector<std::uint8_t>& comm, std::uint64_t& frames)
{
    ByteReader r(comm);
    // The field is a signed 16-bit number, so a stored count above 32767 turns negative and is
    // refused below.
    const auto channels = static_cast<std::int16_t>(r.be16());
    frames = r.be32();
    const auto bits = static_cast<std::int16_t>(r.be16());
    const std::uint8_t* rateBytes = r.take(10);
    if (!r.ok() || channels < 1 || !rateBytes)
        return kAudioFileInvalidChunkError;
    const double rate = extended80ToDouble(rateBytes);
    if (!plausibleRate(rate))
        return kAudioFileUnsupportedDataFormatError;
    std::uint32_t compression = 'NONE';
    // Only AIFC goes on with a compression type after the rate. Plain AIFF keeps 'NONE', which
    // selects big-endian signed integers below. The name that follows the type is not read here.
    if (m_kind == AudioFileKind::AIFC) {
        compression = r.be32();
        if (!r.ok())
            return kAudioFileInvalidChunkError;
    }
    m_aifcCompression = compression;
    const auto ch = static_cast<std::uint32_t>(channels);
    // COMM gives no container size, so it is derived by rounding the bits up to whole bytes: 12
    // bits take 2 bytes, 20 bits take 3. Byte order means nothing for a single byte, so the
    // big-endian flag is dropped up to 8 bits.
    auto integer = [&](bool bigEndian, bool isSigned) -> OSStatus {
        if (bits < 1 || bits > 32)
            return kAudioFileUnsupportedDataFormatError;
        const auto b = static_cast<std::uint32_t>(bits);
        m_format = pcmFormat(rate, ch, b, (b + 7) / 8, false, isSigned, bigEndian && b > 8);
        return noErr;
    };
    switch (compression) {
    case 'NONE':
    case 'twos':
        return integer(true, true);
    case 'sowt':
        return integer(false, true);
    case 'raw ':
        if (bits > 8)
            return kAudioFileUnsupportedDataFormatError;
        return integer(true, false);
    // From here on the compression type itself fixes the sample size, and the bits field of COMM
    // is ignored.
    case 'in24':
        m_format = pcmFormat(rate, ch, 24, 3, false, true, true);
        return noErr;
    case 'in32':
        m_format = pcmFormat(rate, ch, 32, 4, false, true, true);
        return noErr;
    case '23ni':
        m_format = pcmFormat(rate, ch, 24, 3, false, true, false);
        return noErr;
    case '42ni':
        m_format = pcmFormat(rate, ch, 32, 4, false, true, false);
        return noErr;
    case 'fl32':
    case 'FL32':
        m_format = pcmFormat(rate, ch, 32, 4, true, false, true);
        return noErr;
    case 'fl64':
    case 'FL64':
        m_format = pcmFormat(rate, ch, 64, 8, true, false, true);
        return noErr;
    case 'ulaw':
    case 'ULAW':
        m_format = cbrFormat(rate, kAudioFormatULaw, ch, ch, 1, 8);
        return noErr;
    case 'alaw':
    case 'ALAW':
        m_format = cbrFormat(rate, kAudioFormatALaw, ch, ch, 1, 8);
        return noErr;
    case 'ima4':
        // An IMA4 packet holds 64 frames in 34 bytes per channel, so a stereo packet has 68 bytes.
        m_format = cbrFormat(rate, kAudioFormatIMA4, ch, 34 * ch, 64, 0);
        return noErr;
    default:
        // Unknown compression: the file opens and reports its format, but its packets cannot be read.
        m_format = cbrFormat(rate, compression, ch, 0, 0, 0);
        return noErr;
    }
}

// Sets m_format from a fmt body, which both parseWAVE and buildFormatChunks pass in. An extensible
// header is first reduced to its plain tag and its valid bits, so the switch below handles both
// forms alike.
OSStatus AudioFileObject::formatFromWAVEFmt(const std::vector<std::uint8_t>& fmt)
{
    ByteReader r(fmt);
    std::uint32_t tag = r.le16();
    const std::uint32_t channels = r.le16();
    const std::uint32_t rate = r.le32();
    r.le32(); // byte rate: derived, not trusted
    const std::uint32_t blockAlign = r.le16();
    std::uint32_t bits = r.le16();
    if (!r.ok())
        return kAudioFileInvalidChunkError;
    if (channels < 1 || rate < 1 || blockAlign < 1)
        return kAudioFileUnsupportedDataFormatError;
    // 0xFFFE marks the extensible form: the real tag is in the first two bytes of a 16-byte GUID,
    // whose other 14 bytes are the same for every tag. The extension must count at least 22 bytes:
    // 2 for the valid bits, 4 for the channel mask and 16 for the GUID.
    if (tag == 0xFFFE) {
        const std::uint32_t extra = r.le16();
        const std::uint32_t validBits = r.le16();
        r.le32(); // channel mask: read by the layout property
        const std::uint8_t* guid = r.take(16);
        if (!r.ok() || extra < 22 || !guid)
            return kAudioFileInvalidChunkError;
        static const std::uint8_t kBase[14]
            = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        if (std::memcmp(guid + 2, kBase, 14) != 0)
            return kAudioFileUnsupportedDataFormatError;
        tag = loadLE16(guid);
        // The bits field gives the container and validBits the part in use. 24 and 20 leave bits
        // at 20, while blockAlign still yields 3 bytes per sample, so pcmFormat marks the samples
        // as aligned high. A zero leaves the container's bits in force.
        if (validBits != 0) {
            if (validBits > bits)
                return kAudioFileUnsupportedDataFormatError;
            bits = validBits;
        }
    }
    const double sampleRate = rate;
    switch (tag) {
    case 1: {
        // Bytes per sample come from blockAlign, not from bits, so it must divide evenly: 6 bytes
        // for 2 channels give 3-byte samples.
        if (blockAlign % channels != 0)
            return kAudioFileUnsupportedDataFormatError;
        const std::uint32_t container = blockAlign / channels;
        if (bits < 1 || container > 4 || bits > container * 8)
            return kAudioFileUnsupportedDataFormatError;
        // 8-bit WAVE data is unsigned.
        m_format = pcmFormat(sampleRate, channels, bits, container, false, container > 1, false);
        return noErr;
    }
    case 3:
        if ((bits != 32 && bits != 64) || blockAlign != channels * bits / 8)
            return kAudioFileUnsupportedDataFormatError;
        m_format = pcmFormat(sampleRate, channels, bits, bits / 8, true, false, false);
        return noErr;
    case 6:
    case 7:
        // A-law and mu-law take one byte per sample, so a block is exactly one byte for each
        // channel.
        if (blockAlign != channels)
            return kAudioFileUnsupportedDataFormatError;
        m_format
            = cbrFormat(sampleRate, tag == 6 ? kAudioFormatALaw : kAudioFormatULaw, channels, channels, 1, 8);
        return noErr;
    default:
        // Other codecs open under their Microsoft format ID; their packets cannot be read here.
        m_format = cbrFormat(sampleRate, ('m' << 24) | ('s' << 16) | (tag & 0xFFFF), channels, 0, 0, 0);
        return noErr;
    }
}

// Sets m_format from a desc body, for parseCAF and buildFormatChunks alike. For linear PCM the
// stored flags are CAF's own, bit 0 for float and bit 1 for little-endian, and are translated; for
// other formats they are taken over unchanged.
OSStatus AudioFileObject::formatFromCAFDesc(const std::vector<std::uint8_t>& desc)
{
    ByteReader r(desc);
    const double rate = r.beF64();
    const std::uint32_t formatID = r.be32();
    const std::uint32_t flags = r.be32();
    const std::uint32_t bytesPerPacket = r.be32();
    const std::uint32_t framesPerPacket = r.be32();
    const std::uint32_t channels = r.be32();
    const std::uint32_t bits = r.be32();
    if (!r.ok())
        return kAudioFileInvalidChunkError;
    if (!plausibleRate(rate) || channels < 1 || channels > 0xFFFF)
        return kAudioFileUnsupportedDataFormatError;
    if (formatID == kAudioFormatLinearPCM) {
        // These checks keep the division below exact and its result above zero. The channel count
        // is known to be at least 1 by now.
        if (framesPerPacket != 1 || bytesPerPacket == 0 || bytesPerPacket % channels != 0)
            return kAudioFileUnsupportedDataFormatError;
        const std::uint32_t container = bytesPerPacket / channels;
        const bool isFloat = flags & 1;
        if (bits < 1 || container > 8 || bits > container * 8)
            return kAudioFileUnsupportedDataFormatError;
        if (isFloat && bits != 32 && bits != 64)
            return kAudioFileUnsupportedDataFormatError;
        // CAF marks little-endian data, while the in-memory format marks big-endian data, so the
        // bit is inverted. One-byte samples carry no byte-order flag.
        m_format = pcmFormat(rate, channels, bits, container, isFloat, true, !(flags & 2) && container > 1);
        return noErr;
    }
    m_format = cbrFormat(rate, formatID, channels, bytesPerPacket, framesPerPacket, bits);
    m_format.mFormatFlags = flags;
    return noErr;
}

// Walks the chunks, reads the format from COMM and then finds the audio inside SSND. COMM may
// stand after SSND, because it is looked up only when the whole walk is done.
OSStatus AudioFileObject::parseAIFF(std::uint64_t end)
{
    OSStatus status = walkChunks(12, end);
    if (status != noErr)
        return status;
    const AudioFileChunk* comm = findChunk('COMM', 0);
    if (!comm)
        return kAudioFileInvalidChunkError;
    std::vector<std::uint8_t> body;
    if ((status = loadBody(*comm, body)) != noErr)
        return status;
    if ((status = formatFromAIFFComm(body, m_aiffFrames)) != noErr)
        return status;

    // SSND: offset and block size, then the audio after offset bytes.
    const AudioFileChunk& ssnd = m_chunks[m_audioChunk];
    if (ssnd.size < 8)
        return kAudioFileInvalidChunkError;
    std::uint8_t head[8];
    if (preadExact(ssnd.sourceOffset, head, 8) != noErr)
        return kAudioFileInvalidFileError;
    const std::uint64_t offset = loadBE32(head);
    // ssnd.size is at least 8 here, so the subtraction cannot wrap. The check also limits the
    // buffer allocated below to bytes that lie inside the chunk.
    if (offset > ssnd.size - 8)
        return kAudioFileInvalidChunkError;
    // Keeps the 8 header bytes and the gap after them, so the prefix covers everything between the
    // chunk's start and the first audio byte.
    m_audioPrefix.resize(8 + offset);
    if (preadExact(ssnd.sourceOffset, m_audioPrefix.data(), m_audioPrefix.size()) != noErr)
        return kAudioFileInvalidFileError;
    // With a body at 54 and an offset of 16, the audio starts at 54 + 8 + 16 = 78.
    m_dataOffset = ssnd.sourceOffset + 8 + offset;
    const std::uint64_t available = ssnd.size - 8 - offset;
    const std::uint32_t bpp = m_format.mBytesPerPacket;
    if (bpp > 0) {
        // The COMM frame count decides; a sound chunk shorter than it keeps the whole packets it holds.
        const std::uint64_t packets = std::min<std::uint64_t>(m_aiffFrames, available / bpp);
        m_dataByteCount = packets * bpp;
    } else {
        // Without a fixed packet size the frame count cannot be turned into bytes, so all the
        // bytes left in the chunk count as audio.
        m_dataByteCount = available;
    }
    return noErr;
}

// The audio is the whole body of the data chunk, so m_audioPrefix is not filled here.
OSStatus AudioFileObject::parseWAVE(std::uint64_t end)
{
    OSStatus status = walkChunks(12, end);
    if (status != noErr)
        return status;
    const AudioFileChunk* fmt = findChunk('fmt ', 0);
    if (!fmt)
        return kAudioFileInvalidChunkError;
    std::vector<std::uint8_t> body;
    if ((status = loadBody(*fmt, body)) != noErr)
        return status;
    if ((status = formatFromWAVEFmt(body)) != noErr)
        return status;
    const AudioFileChunk& data = m_chunks[m_audioChunk];
    m_dataOffset = data.sourceOffset;
    const std::uint32_t bpp = m_format.mBytesPerPacket;
    // Drops an incomplete packet at the end: 1003 bytes in packets of 4 become 1000.
    m_dataByteCount = bpp > 0 ? data.size / bpp * bpp : data.size;
    return noErr;
}

// Reads the format first and the packet table second, because the format decides whether the table
// has entries to decode. The audio chunk comes last, and its size then limits which packets count.
OSStatus AudioFileObject::parseCAF(std::uint64_t end)
{
    OSStatus status = walkChunks(8, end);
    if (status != noErr)
        return status;
    const AudioFileChunk* desc = findChunk('desc', 0);
    if (!desc)
        return kAudioFileInvalidChunkError;
    std::vector<std::uint8_t> body;
    if ((status = loadBody(*desc, body)) != noErr)
        return status;
    if ((status = formatFromCAFDesc(body)) != noErr)
        return status;
    if (const AudioFileChunk* pakt = findChunk('pakt', 0)) {
        if ((status = loadBody(*pakt, body)) != noErr)
            return status;
        ByteReader r(body);
        // The table's header holds the packet count, the valid frames, the priming frames and the
        // remainder frames: 8 + 8 + 4 + 4 = 24 bytes. The entries start right after it.
        const auto packets = static_cast<std::int64_t>(r.be64());
        m_packetTable.numberValidFrames = static_cast<std::int64_t>(r.be64());
        m_packetTable.primingFrames = static_cast<std::int32_t>(r.be32());
        m_packetTable.remainderFrames = static_cast<std::int32_t>(r.be32());
        if (!r.ok() || packets < 0 || m_packetTable.numberValidFrames < 0)
            return kAudioFileInvalidChunkError;
        m_hasPacketTable = true;
        m_caffPacketCount = static_cast<std::uint64_t>(packets);
    }
    const AudioFileChunk& data = m_chunks[m_audioChunk];
    // The body of a CAF data chunk starts with a 4-byte edit count. Requiring it here makes every
    // data.size - 4 below free of wrap-around.
    if (data.size < 4)
        return kAudioFileInvalidChunkError;
    // Entries exist only where the format leaves a packet's size or frame count at 0. For a
    // constant format the header count taken above stands.
    if (m_hasPacketTable && (m_format.mBytesPerPacket == 0 || m_format.mFramesPerPacket == 0)) {
        const AudioFileChunk* pakt = findChunk('pakt', 0);
        if ((status = loadBody(*pakt, body)) != noErr)
            return status;
        parsePacketTable(body);
        // Packets that do not lie wholly inside the audio data do not count.
        while (m_packetOffsets.size() > 1 && m_packetOffsets.back() > data.size - 4) {
            // The two lists shrink together to stay in step, since m_packetOffsets holds one more
            // element than there are packets. With offsets 0, 300, 700 and 600 bytes of audio, 700
            // goes and one packet remains.
            m_packetOffsets.pop_back();
            if (!m_packetFrames.empty())
                m_packetFrames.pop_back();
        }
        // Replaces the count the table claimed with the number of packets that were decoded and
        // lie inside the audio.
        m_caffPacketCount = m_packetOffsets.size() - 1;
        m_maximumPacketSize = 0;
        for (std::size_t i = 0; i + 1 < m_packetOffsets.size(); ++i)
            m_maximumPacketSize = std::max<std::uint32_t>(
                m_maximumPacketSize, static_cast<std::uint32_t>(m_packetOffsets[i + 1] - m_packetOffsets[i]));
    }
    // The edit count is kept as the prefix and the audio begins after it.
    m_audioPrefix.resize(4);
    if (preadExact(data.sourceOffset, m_audioPrefix.data(), 4) != noErr)
        return kAudioFileInvalidFileError;
    m_dataOffset = data.sourceOffset + 4;
    const std::uint64_t available = data.size - 4;
    const std::uint32_t bpp = m_format.mBytesPerPacket;
    m_dataByteCount = bpp > 0 ? available / bpp * bpp : available;
    return noErr;
}

// The packet table of a variable-rate CAF file: after the 24-byte header, for each packet its
// byte size (when the format has none) and its frame count (when the format has none), each a
// big-endian base-128 number. Only the entries the table holds count, whatever it claims.
void AudioFileObject::parsePacketTable(const std::vector<std::uint8_t>& pakt)
{
    const bool sizes = m_format.mBytesPerPacket == 0;
    const bool frames = m_format.mFramesPerPacket == 0;
    const std::uint64_t claimed = m_caffPacketCount;
    const std::size_t tableBytes = pakt.size() > 24 ? pakt.size() - 24 : 0;
    // A table of 10 bytes that claims a million packets is read for at most 10 entries. This also
    // keeps the reserve calls below from allocating by the claimed count.
    const std::uint64_t fits
        = std::min<std::uint64_t>(claimed, tableBytes); // each entry takes a byte at least
    // The list starts with offset 0 and gains the end of each packet, so packet i spans offsets i
    // to i + 1. An empty table still leaves one element, which the size() - 1 in parseCAF needs.
    m_packetOffsets.assign(1, 0);
    m_packetOffsets.reserve(static_cast<std::size_t>(fits) + 1);
    if (frames)
        m_packetFrames.reserve(static_cast<std::size_t>(fits));
    std::size_t pos = 24;
    // Each byte adds seven bits, highest first, and a clear top bit ends the number: 0x82 0x2C
    // gives 2 * 128 + 44 = 300. It fails when the table ends in the middle of a number or after
    // ten bytes without an end.
    auto number = [&](std::uint64_t& out) {
        out = 0;
        for (int n = 0; n < 10 && pos < pakt.size(); ++n) {
            const std::uint8_t b = pakt[pos++];
            out = (out << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return out <= 0xFFFFFFFFu;
        }
        return false;
    };
    for (std::uint64_t i = 0; i < fits; ++i) {
        std::uint64_t size = m_format.mBytesPerPacket, count = m_format.mFramesPerPacket;
        // Within an entry the size comes before the frame count, and a value the format fixes is
        // not stored. An entry cut short ends the table, and the packets decoded before it are
        // kept.
        if ((sizes && !number(size)) || (frames && !number(count)))
            break;
        m_packetOffsets.push_back(m_packetOffsets.back() + size);
        if (frames)
            m_packetFrames.push_back(static_cast<std::uint32_t>(count));
    }
}

// A NeXT file has no chunks: one header of at least 24 bytes, then the audio from the offset it
// states to the end. Thus m_chunks stays empty, and the whole header is kept as the prefix.
OSStatus AudioFileObject::parseNeXT()
{
    std::uint8_t h[24];
    if (m_fileSize < 24 || preadExact(0, h, 24) != noErr)
        return kAudioFileInvalidFileError;
    // The offset may exceed 24, because a text annotation of any length can follow the fixed
    // fields. It must lie within the file, which also limits the prefix buffer.
    const std::uint64_t offset = loadBE32(h + 4);
    const std::uint32_t size = loadBE32(h + 8);
    const std::uint32_t encoding = loadBE32(h + 12);
    const std::uint32_t rate = loadBE32(h + 16);
    const std::uint32_t channels = loadBE32(h + 20);
    if (offset < 24 || offset > m_fileSize || rate < 1 || channels < 1 || channels > 0xFFFF)
        return kAudioFileInvalidFileError;
    m_nextEncoding = encoding;
    switch (encoding) {
    case 1:
        m_format = cbrFormat(rate, kAudioFormatULaw, channels, channels, 1, 8);
        break;
    case 27:
        m_format = cbrFormat(rate, kAudioFormatALaw, channels, channels, 1, 8);
        break;
    case 2:
        m_format = pcmFormat(rate, channels, 8, 1, false, true, false);
        break;
    case 3:
        m_format = pcmFormat(rate, channels, 16, 2, false, true, true);
        break;
    case 4:
        m_format = pcmFormat(rate, channels, 24, 3, false, true, true);
        break;
    case 5:
        m_format = pcmFormat(rate, channels, 32, 4, false, true, true);
        break;
    case 6:
        m_format = pcmFormat(rate, channels, 32, 4, true, false, true);
        break;
    case 7:
        m_format = pcmFormat(rate, channels, 64, 8, true, false, true);
        break;
    default:
        return kAudioFileUnsupportedDataFormatError;
    }
    m_audioPrefix.resize(offset);
    if (preadExact(0, m_audioPrefix.data(), offset) != noErr)
        return kAudioFileInvalidFileError;
    m_dataOffset = offset;
    std::uint64_t available = m_fileSize - offset;
    // 0xFFFFFFFF means that the size is not known, and the audio then reaches the end of the file.
    // A stated size can only shorten that range, never extend it.
    if (size != 0xFFFFFFFFu && size < available)
        available = size;
    // Every encoding accepted above has a packet of at least one byte, so the division is defined.
    // An incomplete last packet is dropped.
    m_dataByteCount = available / m_format.mBytesPerPacket * m_format.mBytesPerPacket;
    return noErr;
}

// Builds the format chunks of a new file and reads the format back from them, so that a created
// file reports exactly what a later open of it will.
OSStatus AudioFileObject::buildFormatChunks(const AudioStreamBasicDescription& in)
{
    const std::uint32_t ch = in.mChannelsPerFrame;
    const bool lpcm = in.mFormatID == kAudioFormatLinearPCM;
    const bool isFloat = lpcm && (in.mFormatFlags & kAudioFormatFlagIsFloat);
    const bool bigEndian = in.mFormatFlags & kAudioFormatFlagIsBigEndian;
    const std::uint32_t bits = in.mBitsPerChannel;
    if (!plausibleRate(in.mSampleRate) || ch < 1 || ch > 0xFFFF)
        return kAudioFileUnsupportedDataFormatError;
    std::uint32_t container = 0;
    if (lpcm) {
        if ((in.mFormatFlags & kAudioFormatFlagIsNonInterleaved) || in.mFramesPerPacket != 1
            || in.mBytesPerFrame != in.mBytesPerPacket || in.mBytesPerFrame == 0
            || in.mBytesPerFrame % ch != 0)
            return kAudioFileUnsupportedDataFormatError;
        // Bytes per sample, derived from the frame: a 6-byte stereo frame gives 3. The
        // divisibility check above makes this exact. It stays 0 for compressed formats, except
        // where the WAVE case sets it to 1.
        container = in.mBytesPerFrame / ch;
        if (bits < 1 || container > 8 || bits > container * 8)
            return kAudioFileUnsupportedDataFormatError;
        if (isFloat && bits != 32 && bits != 64)
            return kAudioFileUnsupportedDataFormatError;
        if (!isFloat && container > 4)
            return kAudioFileUnsupportedDataFormatError;
    } else if (in.mFormatID != kAudioFormatULaw && in.mFormatID != kAudioFormatALaw
        && !(m_kind == AudioFileKind::CAF && in.mFormatID != 0 && in.mBytesPerPacket > 0
            && in.mFramesPerPacket > 0)
        && !(m_kind == AudioFileKind::AIFC && in.mFormatID == kAudioFormatIMA4)) {
        // Mu-law and A-law pass for every kind here, other constant-size packets only for CAF, and
        // IMA4 also for AIFC. The cases below may refuse further combinations.
        return kAudioFileUnsupportedDataFormatError;
    }

    // New chunks exist only in memory, so they are marked as loaded and have no place in a source
    // file. Their order in m_chunks matters: the audio chunk must be added last, as m_audioChunk
    // is set from the last index.
    auto addChunk = [&](std::uint32_t id, std::vector<std::uint8_t> body) {
        AudioFileChunk c;
        c.id = id;
        c.size = body.size();
        c.loaded = true;
        c.body = std::move(body);
        m_chunks.push_back(std::move(c));
    };
    OSStatus status = noErr;
    switch (m_kind) {
    case AudioFileKind::AIFF:
    case AudioFileKind::AIFC: {
        std::uint32_t compression = 'NONE';
        std::string compressionName = "not compressed";
        if (lpcm && !isFloat) {
            // COMM has no field for the container, and a reader derives it from the bits. 20 bits
            // in 4 bytes would be read back as 3-byte samples, so only the smallest container is
            // accepted.
            if (container != (bits + 7) / 8)
                return kAudioFileUnsupportedDataFormatError;
            // Plain AIFF has no compression type and thus no way to mark little-endian samples.
            // AIFC does this with 'sowt'.
            if (!bigEndian && container > 1) {
                if (m_kind == AudioFileKind::AIFF)
                    return kAudioFileUnsupportedDataFormatError;
                compression = 'sowt';
                compressionName = "";
            }
            if (m_kind == AudioFileKind::AIFF && !(in.mFormatFlags & kAudioFormatFlagIsSignedInteger)
                && container > 1)
                return kAudioFileUnsupportedDataFormatError;
        } else if (lpcm) {
            if (m_kind == AudioFileKind::AIFF || !bigEndian)
                return kAudioFileUnsupportedDataFormatError;
            compression = bits == 32 ? 'fl32' : 'fl64';
            compressionName = bits == 32 ? "32-bit floating point" : "64-bit floating point";
        } else {
            if (m_kind == AudioFileKind::AIFF)
                return kAudioFileUnsupportedDataFormatError;
            compression = in.mFormatID;
            compressionName = "";
        }
        if (m_kind == AudioFileKind::AIFC) {
            ByteWriter fver;
            fver.be32(0xA2805140); // the AIFC version 1 time stamp
            addChunk('FVER', std::move(fver.bytes));
        }
        ByteWriter comm;
        comm.be16(static_cast<std::uint16_t>(ch));
        // The frame count is not known yet; refreshStructuralChunks fills it in at byte 2 of the
        // body.
        comm.be32(0);
        comm.be16(static_cast<std::uint16_t>(lpcm ? bits : 16));
        std::uint8_t rate[10];
        doubleToExtended80(in.mSampleRate, rate);
        comm.append(rate, 10);
        if (m_kind == AudioFileKind::AIFC) {
            comm.be32(compression);
            // The name is a Pascal string: a length byte and then the text, padded to an even
            // total. "not compressed" takes 1 + 14 = 15 bytes and gets a pad; an empty name takes
            // 1 and gets one too.
            comm.u8(static_cast<std::uint8_t>(compressionName.size()));
            comm.append(compressionName.data(), compressionName.size());
            if ((compressionName.size() + 1) & 1)
                comm.u8(0);
        }
        // A copy is needed because addChunk takes the bytes away, while the format is still to be
        // read back from them.
        std::vector<std::uint8_t> commBody = comm.bytes;
        addChunk('COMM', std::move(comm.bytes));
        std::uint64_t frames = 0;
        if ((status = formatFromAIFFComm(commBody, frames)) != noErr)
            return status;
        // Room for the offset and block size of SSND, both zero, so the audio starts right after
        // them. The prefix is held apart from the chunk, whose body stays empty.
        m_audioPrefix.assign(8, 0);
        addChunk('SSND', {});
        break;
    }
    case AudioFileKind::WAVE: {
        std::uint32_t tag;
        if (lpcm) {
            if (bigEndian && container > 1)
                return kAudioFileUnsupportedDataFormatError;
            // One-byte WAVE samples are unsigned, and formatFromWAVEFmt reads them so. Signed
            // input would change its meaning, so it is refused rather than converted.
            if (!isFloat && container == 1 && (in.mFormatFlags & kAudioFormatFlagIsSignedInteger))
                return kAudioFileUnsupportedDataFormatError;
            tag = isFloat ? 3 : 1;
        } else {
            tag = in.mFormatID == kAudioFormatALaw ? 6 : 7;
            container = 1;
        }
        const std::uint32_t storedBits = lpcm ? container * 8 : 8;
        // The plain form is used for one or two channels of at most 16 bits that fill their
        // container. 16-bit stereo stays plain; 20 bits in 3 bytes become extensible, with 24 as
        // the stored bits and 20 as the valid bits.
        const bool extensible = lpcm && (ch > 2 || storedBits > 16 || bits != storedBits);
        const std::uint32_t blockAlign = container * ch;
        ByteWriter fmt;
        fmt.le16(static_cast<std::uint16_t>(extensible ? 0xFFFE : tag));
        fmt.le16(static_cast<std::uint16_t>(ch));
        fmt.le32(static_cast<std::uint32_t>(in.mSampleRate));
        fmt.le32(static_cast<std::uint32_t>(in.mSampleRate) * blockAlign);
        fmt.le16(static_cast<std::uint16_t>(blockAlign));
        fmt.le16(static_cast<std::uint16_t>(storedBits));
        if (extensible) {
            static const std::uint8_t kBase[14]
                = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
            fmt.le16(22);
            fmt.le16(static_cast<std::uint16_t>(bits));
            fmt.le32(0); // channel mask: set with the layout
            fmt.le16(static_cast<std::uint16_t>(tag));
            fmt.append(kBase, 14);
        } else if (!lpcm) {
            // Formats other than PCM carry the size of their extension, here none.
            fmt.le16(0);
        }
        // The fmt chunk stores the rate as a 32-bit integer, so a rate such as 44100.5 cannot be
        // kept and is refused before any chunk is added.
        if (in.mSampleRate != std::floor(in.mSampleRate) || in.mSampleRate > 0xFFFFFFFFu)
            return kAudioFileUnsupportedDataFormatError;
        std::vector<std::uint8_t> fmtBody = fmt.bytes;
        addChunk('fmt ', std::move(fmt.bytes));
        if ((status = formatFromWAVEFmt(fmtBody)) != noErr)
            return status;
        if (!lpcm) {
            // A compressed WAVE file states its length in frames in a fact chunk. The zero is
            // replaced by refreshStructuralChunks.
            ByteWriter fact;
            fact.le32(0);
            addChunk('fact', std::move(fact.bytes));
        }
        addChunk('data', {});
        break;
    }
    case AudioFileKind::CAF: {
        ByteWriter desc;
        desc.beF64(in.mSampleRate);
        desc.be32(in.mFormatID);
        // Builds the flags that formatFromCAFDesc reads: 1 for float, 2 for little-endian.
        // Little-endian 32-bit float gives 3 and big-endian 16-bit integers give 0. One-byte
        // samples are never marked little-endian.
        desc.be32(lpcm ? ((isFloat ? 1u : 0u) | (bigEndian || container == 1 ? 0u : 2u)) : in.mFormatFlags);
        desc.be32(in.mBytesPerPacket);
        desc.be32(in.mFramesPerPacket);
        desc.be32(ch);
        desc.be32(bits);
        std::vector<std::uint8_t> descBody = desc.bytes;
        addChunk('desc', std::move(desc.bytes));
        if ((status = formatFromCAFDesc(descBody)) != noErr)
            return status;
        // The edit count, starting at zero, goes before the audio in the data chunk.
        m_audioPrefix.assign(4, 0);
        addChunk('data', {});
        break;
    }
    case AudioFileKind::NeXT: {
        // 0 means that no encoding fits. Integers map by container size, 1 to 4 bytes giving 2 to
        // 5, and must fill it, because the header has no field for the bits in use. Little-endian
        // samples of more than one byte match no case.
        std::uint32_t encoding = 0;
        if (in.mFormatID == kAudioFormatULaw)
            encoding = 1;
        else if (in.mFormatID == kAudioFormatALaw)
            encoding = 27;
        else if (isFloat && bigEndian)
            encoding = bits == 32 ? 6 : 7;
        else if (!isFloat && (bigEndian || container == 1) && bits == container * 8)
            encoding = container + 1;
        if (encoding == 0)
            return kAudioFileUnsupportedDataFormatError;
        ByteWriter h;
        h.be32('.snd');
        // The audio starts at 28: six 4-byte fields make 24 bytes, and 4 zero bytes follow as the
        // annotation.
        h.be32(28);
        // Says that the size is not known, which parseNeXT takes as running to the end of the
        // file. refreshStructuralChunks later stores the size at byte 8.
        h.be32(0xFFFFFFFFu);
        h.be32(encoding);
        h.be32(static_cast<std::uint32_t>(in.mSampleRate));
        h.be32(ch);
        h.be32(0); // empty annotation
        m_audioPrefix = std::move(h.bytes);
        m_nextEncoding = encoding;
        m_format = lpcm ? pcmFormat(in.mSampleRate, ch, bits, container, isFloat, true, container > 1)
                        : cbrFormat(in.mSampleRate, in.mFormatID, ch, ch, 1, 8);
        // Leaves before m_audioChunk is set, since with no chunks the index m_chunks.size() - 1
        // would wrap.
        return noErr;
    }
    }
    // Holds because each chunked case above adds its audio chunk last.
    m_audioChunk = m_chunks.size() - 1;
    return noErr;
}

// Brings the chunks that describe the audio up to date with the audio written.
void AudioFileObject::refreshStructuralChunks()
{
    const std::uint64_t packets = packetCount();
    if (m_kind == AudioFileKind::AIFF || m_kind == AudioFileKind::AIFC) {
        AudioFileChunk* comm = findChunk('COMM', 0);
        // The count follows the 2-byte channel count, so the body must reach byte 6. COMM stays as
        // it is when its count already matches the audio, and a count too large for 32 bits is
        // stored as the largest value.
        if (comm && loadChunk(*comm) == noErr && comm->body.size() >= 6 && packets != m_aiffFrames)
            storeBE32(comm->body.data() + 2,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(packets, 0xFFFFFFFFu)));
    } else if (m_kind == AudioFileKind::WAVE) {
        AudioFileChunk* fact = findChunk('fact', 0);
        if (fact && loadChunk(*fact) == noErr && fact->body.size() >= 4) {
            // The fact chunk counts frames, so packets are multiplied out. The product is formed
            // in 64 bits and limited to 32 only when it is stored.
            const std::uint64_t frames = packets * std::max<std::uint32_t>(m_format.mFramesPerPacket, 1);
            storeLE32(
                fact->body.data(), static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu)));
        }
    } else if (m_kind == AudioFileKind::CAF && m_hasPacketTable) {
        ByteWriter pakt;
        AudioFileChunk* existing = findChunk('pakt', 0);
        std::vector<std::uint8_t> entries;
        // The table's entries are copied before the body is replaced, because only the 24-byte
        // header is made anew. The copied bytes follow it unchanged.
        if (existing && loadChunk(*existing) == noErr && existing->body.size() > 24)
            entries.assign(existing->body.begin() + 24, existing->body.end());
        // With a constant packet size the count follows from the audio bytes; otherwise it is the
        // number of packets held from the table.
        pakt.be64(m_format.mBytesPerPacket > 0 ? packets : m_caffPacketCount);
        pakt.be64(static_cast<std::uint64_t>(m_packetTable.numberValidFrames));
        pakt.be32(static_cast<std::uint32_t>(m_packetTable.primingFrames));
        pakt.be32(static_cast<std::uint32_t>(m_packetTable.remainderFrames));
        pakt.append(entries.data(), entries.size());
        if (existing) {
            existing->body = std::move(pakt.bytes);
            existing->size = existing->body.size();
        } else {
            AudioFileChunk c;
            c.id = 'pakt';
            c.body = std::move(pakt.bytes);
            c.size = c.body.size();
            c.loaded = true;
            // The table goes directly before the audio chunk, which moves up one place, so
            // m_audioChunk must be raised with it or it would point at the table. The insertion
            // can also invalidate pointers into m_chunks obtained earlier.
            m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(m_audioChunk), std::move(c));
            ++m_audioChunk;
        }
    } else if (m_kind == AudioFileKind::NeXT && m_audioPrefix.size() >= 12) {
        // The limit is one below 0xFFFFFFFF because that value means an unknown size, as parseNeXT
        // reads it.
        storeBE32(m_audioPrefix.data() + 8,
            static_cast<std::uint32_t>(std::min<std::uint64_t>(m_dataByteCount, 0xFFFFFFFEu)));
    }
}

} // namespace audiotoolbox
