// AIFF and AIFC: a 'FORM' of big-endian chunks padded to even sizes. COMM holds the format (AIFC
// adds the compression type), SSND the audio after its offset and block size; the info texts are
// chunks of their own, the markers one MARK chunk, the layout a CHAN chunk.

#include "AudioFileContainer.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileBytes.h>

#include <algorithm>
#include <string>

namespace audiotoolbox
{

namespace
{

// Describes AIFF and AIFC to the chunk-based reader and writer: it recognizes the form, turns COMM
// and SSND into a stream format and an audio range, and builds or updates those chunks for
// writing. Reading takes the format and frame count from COMM first, because the audio range is
// computed from both. A new file goes the other way, from format to compression type to COMM, and
// is then read back through the same parser. One class serves both kinds, with a flag for the AIFC
// additions; what belongs to a file is in the chunk list and AudioData passed in.
constexpr std::uint32_t kFillerIDs[] = { 'FLLR' };
constexpr std::uint32_t kDescribingIDs[] = { 'FORM', 'COMM', 'SSND', 'FVER' };
constexpr std::uint32_t kPrecedingIDs[] = { 'COMM', 'FVER' };
constexpr std::uint32_t kAIFCVersion1 = 0xA2805140; // the FVER time stamp of AIFC version 1
// The SSND offset aligns the audio to a block; nothing needs more than this.
constexpr std::uint64_t kMaxSoundOffset = 1u << 20;

// The two layouts differ in nothing but the file type, so a change here reaches both AIFF and
// AIFC.
constexpr ContainerLayout layoutOf(std::uint32_t fileType)
{
    return { fileType, 12, 8, SizeField::BigEndian32, true, 'SSND', 'FLLR', kFillerIDs, kDescribingIDs,
        kPrecedingIDs, false, false, false };
}
constexpr ContainerLayout kAIFFLayout = layoutOf(kAudioFileAIFFType);
constexpr ContainerLayout kAIFCLayout = layoutOf(kAudioFileAIFCType);

struct InfoKey {
    const char* key;
    std::uint32_t id;
};
constexpr InfoKey kInfoKeys[] = {
    { kAFInfoDictionary_Title, 'NAME' },
    { kAFInfoDictionary_Artist, 'AUTH' },
    { kAFInfoDictionary_Copyright, '(c) ' },
    { kAFInfoDictionary_Comments, 'ANNO' },
};

// Returns a pointer into the list, valid while the list is unchanged, or null if the key is
// absent. If a key occurs twice, the first entry wins.
const std::string* findValue(const AudioFileInfoList& list, const char* key)
{
    for (const auto& [k, v] : list)
        if (k == key)
            return &v;
    return nullptr;
}

// The format an AIFC compression type stands for; an unknown one opens and reports its type, but
// its packets cannot be read.
OSStatus formatForCompression(std::uint32_t compression, double rate, std::uint32_t ch, std::int16_t bits,
    AudioStreamBasicDescription& out)
{
    // Samples take whole bytes: 12 bits are stored in 2, 20 bits in 3. The big-endian flag is left
    // off up to 8 bits, where a single byte has no order.
    auto integer = [&](bool bigEndian, bool isSigned) -> OSStatus {
        if (bits < 1 || bits > 32)
            return kAudioFileUnsupportedDataFormatError;
        const auto b = static_cast<std::uint32_t>(bits);
        out = pcmFormat(rate, ch, b, (b + 7) / 8, false, isSigned, bigEndian && b > 8);
        return noErr;
    };
    switch (compression) {
    case 'NONE':
    case 'twos':
        return integer(true, true);
    case 'sowt':
        return integer(false, true);
    case 'raw ':
        // The one unsigned type, accepted up to 8 bits. Zero and negative sizes are still refused,
        // by the range test inside integer.
        return bits > 8 ? OSStatus(kAudioFileUnsupportedDataFormatError) : integer(true, false);
    // From here on the type alone fixes the sample size, and the bits field of COMM is not
    // consulted.
    case 'in24':
        out = pcmFormat(rate, ch, 24, 3, false, true, true);
        return noErr;
    case 'in32':
        out = pcmFormat(rate, ch, 32, 4, false, true, true);
        return noErr;
    case '23ni':
        out = pcmFormat(rate, ch, 24, 3, false, true, false);
        return noErr;
    case '42ni':
        out = pcmFormat(rate, ch, 32, 4, false, true, false);
        return noErr;
    case 'fl32':
    case 'FL32':
        out = pcmFormat(rate, ch, 32, 4, true, false, true);
        return noErr;
    case 'fl64':
    case 'FL64':
        out = pcmFormat(rate, ch, 64, 8, true, false, true);
        return noErr;
    case 'ulaw':
    case 'ULAW':
        // One byte for each channel makes a frame, so a stereo packet is 2 bytes.
        out = cbrFormat(rate, kAudioFormatULaw, ch, ch, 1, 8);
        return noErr;
    case 'alaw':
    case 'ALAW':
        out = cbrFormat(rate, kAudioFormatALaw, ch, ch, 1, 8);
        return noErr;
    case 'ima4':
        // Each packet holds 64 frames in 34 bytes per channel: 34 bytes for mono, 68 for stereo.
        out = cbrFormat(rate, kAudioFormatIMA4, ch, 34 * ch, 64, 0);
        return noErr;
    default:
        // The zero packet size marks a format that cannot be divided into packets; readAudio then
        // takes all the bytes of the sound chunk as audio.
        out = cbrFormat(rate, compression, ch, 0, 0, 0);
        return noErr;
    }
}

// Has no state that changes after construction and only const methods, so a single instance can
// serve all open files of its kind.
class AIFFContainer final : public AudioFileContainer
{
public:
    AIFFContainer(const ContainerLayout& layout, bool compressed)
        : AudioFileContainer(layout)
        , m_compressed(compressed)
    {
    }

    // Needs the first 12 bytes of the file in head. The form type must be this instance's own, so
    // an AIFC file is not taken by the AIFF instance or the reverse.
    bool recognizes(const std::uint8_t* head, std::uint64_t fileSize, std::uint64_t& chunksEnd) const override
    {
        if (loadBE32(head) != 'FORM' || loadBE32(head + 8) != formType())
            return false;
        const std::uint64_t declared = std::uint64_t(loadBE32(head + 4)) + 8;
        // A declared size that is too small for the header or larger than the file is replaced by
        // the real size. A field of 0 declares 8 bytes, so a 4000-byte file is searched to 4000;
        // so is one that declares 5000.
        chunksEnd = declared >= 12 && declared <= fileSize ? declared : fileSize;
        return true;
    }

    // The size exactly as the header states it, without the correction recognizes() applies, so a
    // caller can compare the two. Widening before adding 8 keeps a field near the 32-bit limit
    // from wrapping.
    std::uint64_t declaredFileSize(const std::uint8_t* head, std::uint64_t) const override
    {
        return std::uint64_t(loadBE32(head + 4)) + 8;
    }

    void storeHeader(std::uint8_t* out, std::uint64_t fileSize) const override
    {
        storeBE32(out, 'FORM');
        // The field leaves out the form ID and itself: a file of 54 bytes stores 46. The size
        // passed in has to be at least 8.
        storeBE32(out + 4, static_cast<std::uint32_t>(fileSize - 8));
        storeBE32(out + 8, formType());
    }

    OSStatus readAudio(ChunkList& chunks, std::uint64_t, AudioData& audio) const override
    {
        const AudioFileChunk* comm = chunks.find('COMM');
        if (!comm)
            return kAudioFileInvalidChunkError;
        std::vector<std::uint8_t> body;
        OSStatus status = chunks.body(*comm, body, kMaxCommonChunkBytes);
        // Must run before the sound chunk is handled: it fills audio.format and
        // audio.framesAsRead, which the byte count below is computed from.
        if (status == noErr)
            status = formatFromComm(body, audio);
        if (status != noErr)
            return status;

        // SSND: offset and block size, then the audio after offset bytes.
        const AudioFileChunk& ssnd = chunks.audio();
        // The offset and block size take 8 bytes. This test also keeps the subtractions of 8 below
        // from wrapping.
        if (ssnd.size < 8)
            return kAudioFileInvalidChunkError;
        std::uint8_t head[8];
        if (chunks.head(ssnd, head, 8) != noErr)
            return kAudioFileInvalidFileError;
        const std::uint64_t offset = loadBE32(head);
        // The offset's bytes are kept to be written back: a sparse file may claim gigabytes.
        if (offset > ssnd.size - 8 || offset > kMaxSoundOffset)
            return kAudioFileInvalidChunkError;
        // The prefix is everything between the chunk header and the first sample: the two fields
        // and the skipped bytes. It is read again from the start, so it holds the 8 bytes already
        // seen as well.
        audio.prefix.resize(8 + offset);
        if (chunks.head(ssnd, audio.prefix.data(), audio.prefix.size()) != noErr)
            return kAudioFileInvalidFileError;
        audio.offset = ssnd.sourceOffset + 8 + offset;
        const std::uint64_t available = ssnd.size - 8 - offset;
        const std::uint32_t bpp = audio.format.mBytesPerPacket;
        // The COMM frame count decides; a sound chunk shorter than it keeps the whole packets it holds.
        audio.byteCount
            = bpp > 0 ? std::min<std::uint64_t>(audio.framesAsRead, available / bpp) * bpp : available;
        return noErr;
    }

    // COMM holds its fields and, in AIFC, the compression name, and no more; FVER its time stamp.
    // Samples fill the bytes they take: the bits a sample leaves out may hold what another reader
    // plays. A compression type of a fixed sample size is stored with that size.
    OSStatus accountForFormat(
        const ChunkList& chunks, const AudioData& audio, AudioFileByteAccount& out) const override
    {
        const AudioFileChunk* comm = chunks.find('COMM');
        std::vector<std::uint8_t> body;
        if (!comm)
            return noErr;
        if (const OSStatus status = chunks.body(*comm, body, kMaxCommonChunkBytes); status != noErr)
            return status;
        // The name's count byte and text take an even number of bytes: readers that skip the name by
        // them find the next chunk where it is only then.
        const std::uint64_t nameBytes = body.size() > kCommNameOffset ? body[kCommNameOffset] : 0;
        // The name's count byte and text are rounded up to an even number. A name of 14 bytes
        // needs 15, rounded to 16, which makes the chunk 38 bytes; an empty name gives 24. AIFF
        // has no such part and always takes 18.
        const std::uint64_t commBytes = m_compressed ? kCommNameOffset + (1 + nameBytes + 1) / 2 * 2 : 18;
        // The position reported is that of the chunk's header, 8 bytes before its body.
        const std::uint64_t at = comm->sourceOffset - 8;
        // Besides finding a disagreement, this guarantees the reads below: a body that passes has
        // at least 18 bytes, or 24 in AIFC, which covers the sample size and the compression type.
        if (body.size() != commBytes) {
            out = { kAudioFileChunkSizeDisagrees, 'COMM', 0, 0, 0, at, body.size(), commBytes };
            return noErr;
        }
        if (const AudioFileChunk* fver = chunks.find('FVER'); fver && fver->size != 4) {
            out = { kAudioFileChunkSizeDisagrees, 'FVER', 0, 0, 0, fver->sourceOffset - 8, fver->size, 4 };
            return noErr;
        }
        const std::uint32_t bits = loadBE16(body.data() + 6);
        std::uint32_t fixed = 0;
        switch (m_compressed ? loadBE32(body.data() + 18) : 'NONE') {
        case 'NONE':
        case 'twos':
        case 'sowt':
        case 'raw ':
            // The size rounded up to whole bytes: 12 bits are expected to be stored as 16, while
            // 16 and 24 stay as they are.
            fixed = (bits + 7) / 8 * 8;
            break;
        case 'in24':
        case '23ni':
            fixed = 24;
            break;
        case 'in32':
        case '42ni':
        case 'fl32':
        case 'FL32':
            fixed = 32;
            break;
        case 'fl64':
        case 'FL64':
            fixed = 64;
            break;
        default:
            break;
        }
        // Zero means that the type sets no expectation, as with compressed and unknown types, and
        // the field is then left unjudged.
        if (fixed != 0 && bits != fixed)
            out = fieldsDisagree('COMM', kAudioFileFieldSampleSize, audio.format, bits, fixed);
        return noErr;
    }

    // COMM counts the frames (for IMA4, the packets) of the sound chunk.
    OSStatus accountForAudio(
        const ChunkList& chunks, const AudioData& audio, AudioFileByteAccount& out) const override
    {
        accountForConstantPackets(chunks, audio, 'COMM', audio.framesAsRead, out);
        return noErr;
    }

    // Builds the chunks of a new file in the order FVER (AIFC alone), COMM, SSND. Nothing is
    // appended until compressionFor has accepted the format, so a refused format leaves the chunk
    // list as it was.
    OSStatus describeAudio(
        const AudioStreamBasicDescription& in, ChunkList& chunks, AudioData& audio) const override
    {
        std::uint32_t compression = 'NONE';
        std::string compressionName = "not compressed";
        if (const OSStatus status = compressionFor(in, compression, compressionName); status != noErr)
            return status;
        if (m_compressed) {
            ByteWriter fver;
            fver.be32(kAIFCVersion1);
            chunks.append('FVER', std::move(fver.bytes));
        }
        const bool lpcm = in.mFormatID == kAudioFormatLinearPCM;
        // Channels, frames (none yet), sample size, rate.
        std::uint8_t fixed[18];
        storeBE16(fixed, static_cast<std::uint16_t>(in.mChannelsPerFrame));
        storeBE32(fixed + 2, 0);
        // Compressed formats have no sample size of their own to store, so 16 is written for them.
        storeBE16(fixed + 6, static_cast<std::uint16_t>(lpcm ? in.mBitsPerChannel : 16));
        doubleToExtended80(in.mSampleRate, fixed + 8);
        ByteWriter comm;
        comm.append(fixed, sizeof fixed);
        if (m_compressed) {
            comm.be32(compression);
            comm.u8(static_cast<std::uint8_t>(compressionName.size()));
            comm.append(compressionName.data(), compressionName.size());
            // Pads the count byte and text to an even length. The default name has 14 characters,
            // 15 with its count, and gets one zero; an empty name is a zero count and a zero pad.
            if ((compressionName.size() + 1) & 1)
                comm.u8(0);
        }
        // Parsing the chunk just built gives audio.format the same value a later opening would
        // find, and sets the frame count to the zero stored above.
        if (const OSStatus status = formatFromComm(comm.bytes, audio); status != noErr)
            return status;
        chunks.append('COMM', std::move(comm.bytes));
        // Eight zero bytes are the SSND offset and block size, so the samples of a new file start
        // straight after them.
        audio.prefix.assign(8, 0);
        chunks.append('SSND', {}, true);
        return noErr;
    }

    // Writes the packet count into bytes 2 to 5 of COMM, hence the demand for 6 bytes. A missing
    // or unreadable COMM is passed over, and counts beyond 32 bits are stored as the largest value
    // the field can hold.
    void updateDescription(ChunkList& chunks, AudioData& audio) const override
    {
        const std::uint64_t packets = audio.packetCount();
        AudioFileChunk* comm = chunks.find('COMM');
        if (comm && chunks.load(*comm, kMaxCommonChunkBytes) == noErr && comm->body.size() >= 6
            && packets != audio.framesAsRead)
            storeBE32(comm->body.data() + 2,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(packets, 0xFFFFFFFFu)));
    }

    OSStatus info(const ChunkList& chunks, AudioFileInfoList& out) const override
    {
        out.clear();
        std::vector<std::uint8_t> body;
        // Takes the first chunk of each ID. One that is absent or cannot be read is left out
        // without failing the call, so a file without texts gives an empty list and noErr.
        for (const auto& k : kInfoKeys)
            if (const AudioFileChunk* c = chunks.find(k.id);
                c && chunks.body(*c, body, kMaxMetadataChunkBytes) == noErr)
                out.emplace_back(k.key, std::string(body.begin(), body.end()));
        return noErr;
    }

    OSStatus setInfo(ChunkList& chunks, const AudioFileInfoList& entries) const override
    {
        // The entries replace the whole set: a key that is missing or empty has its chunk removed.
        // Keys outside the table are ignored, as there is no chunk for them.
        for (const auto& k : kInfoKeys) {
            const std::string* value = findValue(entries, k.key);
            if (value && !value->empty())
                chunks.put(k.id, 0, std::vector<std::uint8_t>(value->begin(), value->end()));
            else
                chunks.remove(k.id, 0);
        }
        return noErr;
    }

    OSStatus markers(const ChunkList& chunks, std::vector<AudioFileMarkerData>& out) const override
    {
        out.clear();
        std::vector<std::uint8_t> body;
        const AudioFileChunk* c = chunks.find('MARK');
        if (!c || chunks.body(*c, body, kMaxMetadataChunkBytes) != noErr)
            return noErr;
        ByteReader r(body);
        const std::uint32_t count = r.be16();
        // Seven bytes are the least a marker can take: 2 for the ID, 4 for the position and 1 for
        // the name's length. Testing for them ends the loop early when the count promises more
        // markers than the chunk holds.
        for (std::uint32_t i = 0; i < count && r.remaining() >= 7; ++i) {
            AudioFileMarkerData m;
            m.markerID = static_cast<std::int16_t>(r.be16());
            m.framePosition = r.be32();
            const std::uint8_t length = r.u8();
            const std::uint8_t* name = r.take(length);
            // A name that runs past the chunk ends the list; the markers read before it are kept.
            if (!name)
                break;
            // The count byte and the text fill an even number of bytes.
            if (!(length & 1))
                r.skip(std::min<std::size_t>(1, r.remaining()));
            m.hasName = length > 0;
            m.name.assign(reinterpret_cast<const char*>(name), length);
            out.push_back(std::move(m));
        }
        return noErr;
    }

    // Replaces the MARK chunk with the given list. An empty list removes the chunk, so no chunk
    // with a zero count is written.
    OSStatus setMarkers(ChunkList& chunks, const std::vector<AudioFileMarkerData>& list) const override
    {
        if (list.empty()) {
            chunks.remove('MARK', 0);
            return noErr;
        }
        // The count field has 16 bits, so 65535 markers are the most that can be stored.
        if (list.size() > 0xFFFF)
            return paramErr;
        ByteWriter w;
        w.be16(static_cast<std::uint16_t>(list.size()));
        for (const auto& m : list) {
            w.be16(static_cast<std::uint16_t>(m.markerID));
            w.be32(frame32(m.framePosition));
            // The length field is one byte, so a longer name is stored up to its 255th byte.
            const std::size_t length = std::min<std::size_t>(m.name.size(), 255);
            w.u8(static_cast<std::uint8_t>(length));
            w.append(m.name.data(), length);
            // An even length is odd together with its count byte and takes a pad: a name of 4
            // bytes fills 6, one of 5 also fills 6. markers() skips by the same rule.
            if (!(length & 1))
                w.u8(0);
        }
        chunks.put('MARK', 0, std::move(w.bytes));
        return noErr;
    }

    OSStatus channelLayout(
        const ChunkList& chunks, const AudioData&, std::vector<std::uint8_t>& out) const override
    {
        std::vector<std::uint8_t> body;
        const AudioFileChunk* c = chunks.find('CHAN');
        // A missing chunk, one that cannot be read and one that does not convert are all answered
        // as a property the file does not have.
        return c && chunks.body(*c, body, kMaxMetadataChunkBytes) == noErr && layoutFromStored(body, out)
            ? OSStatus(noErr)
            : OSStatus(kAudioFileUnsupportedPropertyError);
    }

    OSStatus setChannelLayout(
        ChunkList& chunks, const AudioData&, const std::uint8_t* layout, std::uint32_t) const override
    {
        chunks.put('CHAN', 0, layoutToStored(layout));
        return noErr;
    }

    // Available in AIFC alone. A COMM chunk that ends before the name gives an empty name and
    // noErr.
    OSStatus compressionName(const ChunkList& chunks, std::string& out) const override
    {
        std::vector<std::uint8_t> body;
        const AudioFileChunk* comm = chunks.find('COMM');
        if (!m_compressed || !comm)
            return kAudioFileUnsupportedPropertyError;
        if (const OSStatus status = chunks.body(*comm, body, kMaxCommonChunkBytes); status != noErr)
            return status;
        // A name that runs past the chunk is cut at its end.
        out.clear();
        if (body.size() > kCommNameOffset) {
            const std::size_t length
                = std::min<std::size_t>(body[kCommNameOffset], body.size() - kCommNameOffset - 1);
            out.assign(reinterpret_cast<const char*>(body.data()) + kCommNameOffset + 1, length);
        }
        return noErr;
    }

    // Rebuilds COMM from its first 22 bytes and the new name with its pad. Whatever followed the
    // compression type before is dropped, so COMM ends with the new name.
    OSStatus setCompressionName(ChunkList& chunks, const std::string& name) const override
    {
        AudioFileChunk* comm = chunks.find('COMM');
        if (!m_compressed || !comm)
            return kAudioFileUnsupportedPropertyError;
        // The limit of the one-byte length. Longer names are refused here, not cut as marker names
        // are.
        if (name.size() > 255)
            return paramErr;
        if (const OSStatus status = chunks.load(*comm, kMaxCommonChunkBytes); status != noErr)
            return status;
        if (comm->body.size() < kCommNameOffset)
            return kAudioFileInvalidChunkError;
        ByteWriter w;
        w.append(comm->body.data(), kCommNameOffset);
        w.u8(static_cast<std::uint8_t>(name.size()));
        w.append(name.data(), name.size());
        if ((name.size() + 1) & 1)
            w.u8(0);
        chunks.replaceBody(*comm, std::move(w.bytes));
        return noErr;
    }

private:
    // COMM: channels, frames, sample size, rate, then (AIFC) the compression type and its name.
    static constexpr std::size_t kCommNameOffset = 22;

    std::uint32_t formType() const { return m_compressed ? 'AIFC' : 'AIFF'; }

    // Used for files being read and for those being created. It sets framesAsRead before the later
    // checks, so after a failure audio may be partly filled and must not be used.
    OSStatus formatFromComm(const std::vector<std::uint8_t>& comm, AudioData& audio) const
    {
        ByteReader r(comm);
        const auto channels = static_cast<std::int16_t>(r.be16());
        audio.framesAsRead = r.be32();
        const auto bits = static_cast<std::int16_t>(r.be16());
        const std::uint8_t* rateBytes = r.take(10);
        // One test after the fixed fields covers a chunk that is too short. The channel count is
        // read as signed, so a stored value of 32768 or more is negative and refused along with
        // zero.
        if (!r.ok() || channels < 1 || !rateBytes)
            return kAudioFileInvalidChunkError;
        const double rate = extended80ToDouble(rateBytes);
        if (!isSupportedSampleRate(rate))
            return kAudioFileUnsupportedDataFormatError;
        std::uint32_t compression = 'NONE';
        if (m_compressed) {
            compression = r.be32();
            if (!r.ok())
                return kAudioFileInvalidChunkError;
        }
        return formatForCompression(
            compression, rate, static_cast<std::uint32_t>(channels), bits, audio.format);
    }

    // What a new file's COMM chunk says of its format.
    OSStatus compressionFor(
        const AudioStreamBasicDescription& in, std::uint32_t& compression, std::string& name) const
    {
        std::uint32_t sampleBytes = 0;
        if (const OSStatus status = checkNewFormat(in, sampleBytes); status != noErr)
            return status;
        const bool bigEndian = in.mFormatFlags & kAudioFormatFlagIsBigEndian;
        if (in.mFormatID != kAudioFormatLinearPCM) {
            // The IDs of these three formats are themselves the AIFC compression types, so the
            // format ID can be stored as it is. Plain AIFF has no field for a type and refuses
            // them.
            const bool codec = in.mFormatID == kAudioFormatULaw || in.mFormatID == kAudioFormatALaw
                || in.mFormatID == kAudioFormatIMA4;
            if (!m_compressed || !codec)
                return kAudioFileUnsupportedDataFormatError;
            compression = in.mFormatID;
            name.clear();
        } else if (in.mFormatFlags & kAudioFormatFlagIsFloat) {
            // Floating point needs a compression type too, so it is for AIFC alone, and big-endian
            // alone.
            if (!m_compressed || !bigEndian)
                return kAudioFileUnsupportedDataFormatError;
            compression = in.mBitsPerChannel == 32 ? 'fl32' : 'fl64';
            name = in.mBitsPerChannel == 32 ? "32-bit floating point" : "64-bit floating point";
        } else {
            // Samples must fill their bytes without spare ones: 24 bits in 3 bytes are accepted,
            // 24 bits in a 4-byte container are not, because COMM has no field for the container
            // size.
            if (sampleBytes != (in.mBitsPerChannel + 7) / 8)
                return kAudioFileUnsupportedDataFormatError;
            // Order matters from 2 bytes up. Little-endian samples of that size need the type that
            // names their order, which AIFF cannot store; single bytes keep the default type.
            if (!bigEndian && sampleBytes > 1) {
                if (!m_compressed)
                    return kAudioFileUnsupportedDataFormatError;
                compression = 'sowt';
                name.clear();
            }
            if (!m_compressed && !(in.mFormatFlags & kAudioFormatFlagIsSignedInteger) && sampleBytes > 1)
                return kAudioFileUnsupportedDataFormatError;
        }
        return noErr;
    }

    // True for AIFC. It decides the form type, whether COMM carries a compression type and name,
    // and which formats a new file may have.
    bool m_compressed;
};

} // namespace

// The instance is built on the first call and lives until the program ends, so callers can keep
// the reference and must not delete it.
const AudioFileContainer& containerOfAIFF()
{
    static const AIFFContainer container(kAIFFLayout, false);
    return container;
}

const AudioFileContainer& containerOfAIFC()
{
    // The layout and the flag have to match: the layout carries the file type, while the flag
    // chooses the form type that is read and written.
    static const AIFFContainer container(kAIFCLayout, true);
    return container;
}

} // namespace audiotoolbox
