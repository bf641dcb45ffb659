// CAF: big-endian chunks with 64-bit sizes, no padding, the audio chunk last. 'desc' holds the
// format, 'pakt' the packet table (and, for variable-rate data, each packet's size and frames),
// 'data' an edit count and then the audio. The info dictionary is an 'info' chunk of string
// pairs; markers are a 'mark' chunk named through a 'strg' chunk; the layout is a 'chan' chunk.

#include "AudioFileContainer.h"

#include "AudioFileIO.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileBytes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace audiotoolbox
{

namespace
{

constexpr std::uint32_t kFillerIDs[] = { 'free' };
constexpr std::uint32_t kDescribingIDs[] = { 'desc', 'data', 'pakt', 'kuki' };
constexpr std::uint32_t kPrecedingIDs[] = { 'desc' };
constexpr ContainerLayout kLayout = { kAudioFileCAFType, 8, 12, SizeField::BigEndian64, false, 'data', 'free',
    kFillerIDs, kDescribingIDs, kPrecedingIDs, true, true, true, 0, 0, 'desc' };

// A 64-bit float sample rate and six 32-bit fields: 8 + 6 * 4 = 32.
constexpr std::uint64_t kDescBytes = 32; // the format, exactly
// Two 64-bit counts and two 32-bit ones, 8 + 8 + 4 + 4 = 24; the entries start right after them.
constexpr std::size_t kPacketTableHeader = 24; // packets, valid frames, priming and remainder frames
// The flag bits stored in 'desc' for linear PCM. They differ from the format flags used in memory,
// so describeAudio and formatFromDesc translate between the two.
constexpr std::uint32_t kFlagFloat = 1;
constexpr std::uint32_t kFlagLittleEndian = 2;

// The packet table's entries: for each packet its byte size (when the format has none) and its
// frame count (when the format has none), each a big-endian base-128 number. Only the entries the
// table holds count, whatever it claims.
void readPacketEntries(const std::vector<std::uint8_t>& pakt, AudioData& audio)
{
    // These two choices fix how an entry is laid out: a size, a frame count, or the size followed
    // by the frame count. packetEntries makes the same choices when it writes, so both must change
    // together.
    const bool sizes = audio.format.mBytesPerPacket == 0;
    const bool frames = audio.format.mFramesPerPacket == 0;
    // A table no longer than its header has no entry bytes; the test keeps the unsigned
    // subtraction from wrapping.
    const std::size_t tableBytes = pakt.size() > kPacketTableHeader ? pakt.size() - kPacketTableHeader : 0;
    // Each entry takes a byte at least.
    const std::uint64_t fits = std::min<std::uint64_t>(audio.tablePacketCount, tableBytes);
    // Packet i runs from packetOffsets[i] to packetOffsets[i + 1], so the list holds one offset
    // more than there are packets and starts at 0 even when no entry can be read.
    audio.packetOffsets.assign(1, 0);
    audio.packetOffsets.reserve(static_cast<std::size_t>(fits) + 1);
    if (frames)
        audio.packetFrames.reserve(static_cast<std::size_t>(fits));
    std::size_t pos = kPacketTableHeader;
    // Seven bits come from each byte, highest first, and a clear top bit ends the number: 0x82
    // 0x2C gives 2 * 128 + 44 = 300. It fails when the bytes run out, when ten bytes bring no end,
    // or when the value exceeds 32 bits, which keeps the narrowing of frame counts below lossless.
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
        std::uint64_t size = audio.format.mBytesPerPacket, count = audio.format.mFramesPerPacket;
        // An entry is stored once all its numbers are read, so a damaged or cut one ends the list
        // and packetOffsets and packetFrames stay in step. tablePacketCount is left alone here;
        // the caller compares it with what was read.
        if ((sizes && !number(size)) || (frames && !number(count)))
            break;
        audio.packetOffsets.push_back(audio.packetOffsets.back() + size);
        if (frames)
            audio.packetFrames.push_back(static_cast<std::uint32_t>(count));
    }
}

// The packets of variable-rate data that lie wholly inside the audio's bytes.
void keepPacketsInside(std::uint64_t audioBytes, AudioData& audio)
{
    // Offsets never fall, so removing packets from the end is enough. With offsets 0, 100, 250,
    // 400 and 300 bytes of audio, the 400 goes, two packets remain and the largest is 150 bytes.
    // packetFrames is empty when the format has a fixed frame count; otherwise it loses its last
    // entry with each offset.
    while (audio.packetOffsets.size() > 1 && audio.packetOffsets.back() > audioBytes) {
        audio.packetOffsets.pop_back();
        if (!audio.packetFrames.empty())
            audio.packetFrames.pop_back();
    }
    // This replaces the count the file claimed, so a caller that needs the claim must copy it
    // first.
    audio.tablePacketCount = audio.packetOffsets.size() - 1;
    audio.maximumPacketSize = 0;
    for (std::size_t i = 0; i + 1 < audio.packetOffsets.size(); ++i)
        audio.maximumPacketSize = std::max<std::uint32_t>(audio.maximumPacketSize,
            static_cast<std::uint32_t>(audio.packetOffsets[i + 1] - audio.packetOffsets[i]));
}

// Reads and writes the parts of a CAF file that the shared container code leaves to the format.
// The object holds no state of its own: what a file contains travels in the ChunkList and what is
// known of its sound in AudioData, which readAudio fills for an existing file and describeAudio
// for a new one. updateDescription later turns the packet state in AudioData back into a 'pakt'
// chunk. The account methods compare stored fields with the bytes and report the first
// disagreement through their out parameter, still returning noErr.
class CAFContainer final : public AudioFileContainer
{
public:
    CAFContainer()
        : AudioFileContainer(kLayout)
    {
    }

    // Needs at least the first six bytes of the file in head. The header stores no total length,
    // so the chunks are taken to run to the end of the file.
    bool recognizes(const std::uint8_t* head, std::uint64_t fileSize, std::uint64_t& chunksEnd) const override
    {
        if (loadBE32(head) != 'caff' || loadBE16(head + 4) != 1)
            return false;
        chunksEnd = fileSize;
        return true;
    }

    void storeHeader(std::uint8_t* out, std::uint64_t) const override
    {
        storeBE32(out, 'caff');
        storeBE16(out + 4, 1); // version
        storeBE16(out + 6, 0); // flags
    }

    // The format has to be known before the packet entries can be read, since it decides what an
    // entry contains. A missing packet table is no error here, even for variable-rate data.
    OSStatus readAudio(ChunkList& chunks, std::uint64_t, AudioData& audio) const override
    {
        const AudioFileChunk* desc = chunks.find('desc');
        if (!desc)
            return kAudioFileInvalidChunkError;
        if (desc->size != kDescBytes)
            return kAudioFileInvalidChunkError;
        std::vector<std::uint8_t> body, pakt;
        OSStatus status = chunks.body(*desc, body, kDescBytes);
        if (status == noErr)
            status = formatFromDesc(body, audio.format);
        if (status == noErr)
            status = readPacketTable(chunks, pakt, audio);
        if (status != noErr)
            return status;
        const AudioFileChunk& data = chunks.audio();
        // The chunk must hold at least the edit count; this also keeps the subtractions of 4 below
        // from wrapping.
        if (data.size < 4)
            return kAudioFileInvalidChunkError;
        // Packets of constant size and frames can be located by arithmetic, so their table's
        // header is enough and no entries are read.
        if (audio.hasPacketTable
            && (audio.format.mBytesPerPacket == 0 || audio.format.mFramesPerPacket == 0)) {
            readPacketEntries(pakt, audio);
            // Three counts are kept apart for accountForAudio: the packets the table claims, the
            // entries that could be read, and the packets that fit in the audio. The claim must be
            // copied before keepPacketsInside overwrites tablePacketCount.
            audio.packetsTableCounts = audio.tablePacketCount;
            audio.packetsTableDescribes = audio.packetOffsets.size() - 1;
            keepPacketsInside(data.size - 4, audio);
        }
        audio.prefix.resize(4); // the edit count
        if (chunks.head(data, audio.prefix.data(), 4) != noErr)
            return kAudioFileInvalidFileError;
        audio.offset = data.sourceOffset + 4;
        const std::uint64_t available = data.size - 4;
        const std::uint32_t bpp = audio.format.mBytesPerPacket;
        // A trailing partial packet is left out: with 4-byte packets, 1003 available bytes count
        // as 1000. Without a fixed packet size every available byte counts.
        audio.byteCount = bpp > 0 ? available / bpp * bpp : available;
        return noErr;
    }

    // The packet size and frames of linear PCM and of the codecs of a known packet size against
    // the channels and sample size; samples fill the bytes they take.
    OSStatus accountForFormat(
        const ChunkList& chunks, const AudioData& audio, AudioFileByteAccount& out) const override
    {
        const AudioFileChunk* desc = chunks.find('desc');
        std::vector<std::uint8_t> body;
        if (!desc)
            return noErr;
        if (const OSStatus status = chunks.body(*desc, body, kDescBytes); status != noErr)
            return status;
        // The fields are read again from the stored chunk because audio.format has been rebuilt
        // from them and need not show what the file says.
        ByteReader r(body);
        r.beF64();
        const std::uint32_t formatID = r.be32();
        r.be32(); // flags
        const std::uint32_t bytesPerPacket = r.be32();
        const std::uint32_t framesPerPacket = r.be32();
        const std::uint32_t channels = r.be32();
        const std::uint32_t bits = r.be32();
        if (!r.ok())
            return noErr;
        const AudioStreamBasicDescription& f = audio.format;
        std::uint64_t packetBytes = 0, packetFrames = 0;
        switch (formatID) {
        case kAudioFormatLinearPCM:
            // Bits are rounded up to whole bytes: two channels of 20 bits give 2 * 3 = 6 bytes per
            // packet.
            packetBytes = std::uint64_t(channels) * ((bits + 7) / 8);
            packetFrames = 1;
            break;
        case kAudioFormatULaw:
        case kAudioFormatALaw:
            packetBytes = channels;
            packetFrames = 1;
            break;
        case kAudioFormatIMA4:
            // An IMA4 packet holds 64 frames and takes 34 bytes for each channel, so stereo needs
            // 68.
            packetBytes = 34ull * channels;
            packetFrames = 64;
            break;
        case kAudioFormatLossless:
        case kAudioFormatMPEG4AAC:
        case kAudioFormatMPEGLayer3:
            // packetFrames stays 0 here, which turns off the frame check below: these codecs may
            // use different frame counts. A nonzero stored packet size is still reported.
            packetBytes = 0; // each packet's size is in the packet table
            break;
        default:
            return noErr;
        }
        // One disagreement is reported, and the sample size goes first: 20 bits are reported
        // against 24, the size of the three bytes they occupy.
        if (formatID == kAudioFormatLinearPCM && bits % 8 != 0)
            out = fieldsDisagree('desc', kAudioFileFieldSampleSize, f, bits, (bits + 7) / 8 * 8);
        else if (bytesPerPacket != packetBytes)
            out = fieldsDisagree('desc', kAudioFileFieldBytesPerPacket, f, bytesPerPacket, packetBytes);
        else if (packetFrames != 0 && framesPerPacket != packetFrames)
            out = fieldsDisagree('desc', kAudioFileFieldFramesPerPacket, f, framesPerPacket, packetFrames);
        return noErr;
    }

    // The packet table counts the packets, and the frames they hold with those primed and left
    // over; variable-rate packets it tells apart fill the audio chunk exactly.
    OSStatus accountForAudio(
        const ChunkList& chunks, const AudioData& audio, AudioFileByteAccount& out) const override
    {
        const AudioFileChunk& data = chunks.audio();
        const AudioFileChunk* pakt = chunks.find('pakt');
        const std::uint32_t fpp = audio.format.mFramesPerPacket;
        if (!isVariableRate(audio.format)) {
            // The division is sound because a format that is not variable-rate has a nonzero
            // packet size. A partial packet at the end is not counted.
            const std::uint64_t held = data.size >= 4 ? (data.size - 4) / audio.format.mBytesPerPacket : 0;
            // Without a table the count passed is the one the bytes themselves give.
            accountForConstantPackets(
                chunks, audio, 'pakt', audio.hasPacketTable ? audio.tablePacketCount : held, out);
            // Frames are compared once the packets agree, so an earlier finding is not
            // overwritten.
            if (out.mDisagreement == kAudioFileAccountsForEveryByte && audio.hasPacketTable)
                accountForFrames(audio, held * fpp, out);
            return noErr;
        }
        // Without a table its packets cannot be told apart, which a save refuses on its own.
        if (!audio.hasPacketTable || !pakt)
            return noErr;
        const std::uint64_t held = data.size >= 4 ? data.size - 4 : 0;
        const std::uint64_t inside = audio.tablePacketCount;
        // All three counts from readAudio must match. A table that claims 10 packets, of which 8
        // can be read and 7 fit in the audio, is reported as 10 against 7.
        if (audio.packetsTableCounts != audio.packetsTableDescribes || audio.packetsTableDescribes != inside)
            out = { kAudioFileHeaderCountsOtherPackets, 'pakt', 0, 0, 0, audio.offset,
                audio.packetsTableCounts, inside };
        else if (audio.packetOffsets.back() != held)
            out = { kAudioFileSoundNotWholePackets, data.id, 0, 0, 0, audio.offset,
                audio.packetOffsets.back(), held };
        else
            accountForFrames(audio, fpp > 0 ? inside * fpp : framesOf(audio), out);
        return noErr;
    }

    // Builds the chunks of a new file, 'desc' first and 'data' last; later chunks such as 'pakt'
    // and 'kuki' are inserted ahead of the audio.
    OSStatus describeAudio(
        const AudioStreamBasicDescription& in, ChunkList& chunks, AudioData& audio) const override
    {
        std::uint32_t sampleBytes = 0;
        if (const OSStatus status = checkNewFormat(in, sampleBytes); status != noErr)
            return status;
        const bool lpcm = in.mFormatID == kAudioFormatLinearPCM;
        // Encoded packets of a constant size and frames, or of sizes the packet table gives.
        const bool codec = in.mFormatID != 0 && (in.mBytesPerPacket == 0 || in.mFramesPerPacket > 0);
        if (!lpcm && !codec)
            return kAudioFileUnsupportedDataFormatError;
        std::uint32_t flags = in.mFormatFlags;
        if (lpcm) {
            // Byte order means nothing for one-byte samples, so they are stored without the
            // little-endian flag.
            const bool littleEndian = !(in.mFormatFlags & kAudioFormatFlagIsBigEndian) && sampleBytes > 1;
            // Other PCM flags have no place in the file and are dropped. A codec's flags are
            // stored unchanged.
            flags = ((in.mFormatFlags & kAudioFormatFlagIsFloat) ? kFlagFloat : 0u)
                | (littleEndian ? kFlagLittleEndian : 0u);
        }
        ByteWriter desc;
        desc.beF64(in.mSampleRate);
        desc.be32(in.mFormatID);
        desc.be32(flags);
        desc.be32(in.mBytesPerPacket);
        desc.be32(in.mFramesPerPacket);
        desc.be32(in.mChannelsPerFrame);
        desc.be32(in.mBitsPerChannel);
        // The new description goes through the same parser as one read from a file, so a format
        // that could not be read back is refused before any chunk is added, and audio.format
        // becomes what reopening the file would give. The bytes are moved away just below, so this
        // has to come first.
        if (const OSStatus status = formatFromDesc(desc.bytes, audio.format); status != noErr)
            return status;
        chunks.append('desc', std::move(desc.bytes));
        // The edit count starts at 0 and is held as the four bytes in front of the audio.
        audio.prefix.assign(4, 0);
        chunks.append('data', {}, true);
        // A variable-rate file needs a table from the start. The single offset 0 stands for no
        // packets and gives the first packet its starting point.
        if (isVariableRate(audio.format)) {
            audio.hasPacketTable = true;
            audio.packetOffsets.assign(1, 0);
        }
        return noErr;
    }

    // Brings the 'pakt' chunk in line with AudioData. It is left untouched when nothing about it
    // has changed; otherwise the header is built anew and followed by entries made from the
    // written packets or copied from the old table.
    void updateDescription(ChunkList& chunks, AudioData& audio) const override
    {
        if (!audio.hasPacketTable)
            return;
        AudioFileChunk* existing = chunks.find('pakt');
        // A table read from the file goes back as it is while its packets stay those it counts:
        // one the reader could not take whole (entries it cannot read, more packets than the
        // audio holds) is never rewritten into a table of other packets.
        const bool packetsAsRead
            = isVariableRate(audio.format) || audio.packetCount() == audio.tablePacketCount;
        if (existing && !audio.packetsWritten && !audio.packetTableGiven && packetsAsRead)
            return;
        std::vector<std::uint8_t> entries;
        if (audio.packetsWritten) {
            entries = packetEntries(audio);
            // With no table given by the caller, all frames count as valid and none as priming or
            // remainder.
            if (!audio.packetTableGiven)
                audio.packetTable = { static_cast<std::int64_t>(framesOf(audio)), 0, 0 };
        } else if (existing && chunks.load(*existing, kMaxPacketTableBytes) == noErr
            && existing->body.size() > kPacketTableHeader) {
            entries.assign(existing->body.begin() + kPacketTableHeader, existing->body.end());
        }
        ByteWriter pakt;
        // With a fixed packet size the count follows the audio's present length. With sizes from
        // the table it must be tablePacketCount, the number of entries packetEntries writes.
        pakt.be64(audio.format.mBytesPerPacket > 0 ? audio.packetCount() : audio.tablePacketCount);
        pakt.be64(static_cast<std::uint64_t>(audio.packetTable.numberValidFrames));
        pakt.be32(static_cast<std::uint32_t>(audio.packetTable.primingFrames));
        pakt.be32(static_cast<std::uint32_t>(audio.packetTable.remainderFrames));
        // When both size and frames are constant, packetEntries yields nothing and the chunk is
        // the 24-byte header alone. The entries were copied out of the old body earlier, so
        // replacing that body below cannot disturb them.
        pakt.append(entries.data(), entries.size());
        if (existing)
            chunks.replaceBody(*existing, std::move(pakt.bytes));
        else
            chunks.insertBeforeAudio('pakt', std::move(pakt.bytes));
    }

    // Until it is closed, a new file's audio runs to its end: a recording cut short stays readable.
    OSStatus startWriting(int fd, const AudioData& audio) const override
    {
        std::uint8_t unknown[8];
        // All bits set is -1 as a signed number, which CAF defines as an audio chunk of unknown
        // size that runs to the end of the file.
        storeBE64(unknown, ~std::uint64_t(0));
        // The size field lies just before the edit count. With 'desc' as the one chunk ahead,
        // 'data' starts at 8 + 12 + 32 = 52 and the audio at 68, so the size goes to 68 - 4 - 8 =
        // 56.
        return writeExactly(fd, unknown, 8, audio.offset - audio.prefix.size() - 8);
    }

    // A missing or unreadable chunk gives an empty list and noErr, so callers cannot tell it from
    // a file without information.
    OSStatus info(const ChunkList& chunks, AudioFileInfoList& out) const override
    {
        out.clear();
        std::vector<std::uint8_t> body;
        const AudioFileChunk* c = chunks.find('info');
        if (!c || chunks.body(*c, body, kMaxMetadataChunkBytes) != noErr)
            return noErr;
        ByteReader r(body);
        const std::uint32_t count = r.be32();
        // The stored count is not enough to bound the loop; it also stops when the bytes run out,
        // so a huge count costs nothing.
        for (std::uint32_t i = 0; i < count && r.remaining() > 0; ++i) {
            std::string key = r.cString();
            std::string value = r.cString();
            // The first value of a repeated key is kept and later ones are dropped.
            const bool seen
                = std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == key; });
            if (!seen)
                out.emplace_back(std::move(key), std::move(value));
        }
        return noErr;
    }

    OSStatus setInfo(ChunkList& chunks, const AudioFileInfoList& entries) const override
    {
        if (entries.empty()) {
            chunks.remove('info', 0);
            return noErr;
        }
        ByteWriter w;
        w.be32(static_cast<std::uint32_t>(entries.size()));
        for (const auto& [key, value] : entries) {
            // strlen stops at the first zero byte, so a string with one inside is cut there rather
            // than being read back as two. The 1 added stores the terminator that cString reads up
            // to.
            w.append(key.c_str(), std::strlen(key.c_str()) + 1);
            w.append(value.c_str(), std::strlen(value.c_str()) + 1);
        }
        chunks.put('info', 0, std::move(w.bytes));
        return noErr;
    }

    // Marker names live apart from the markers, so the ID and offset pairs of 'strg' are gathered
    // first and then matched by marker ID. Without a usable 'strg' the markers are still returned,
    // unnamed.
    OSStatus markers(const ChunkList& chunks, std::vector<AudioFileMarkerData>& out) const override
    {
        out.clear();
        std::vector<std::uint8_t> body, strings;
        const AudioFileChunk* c = chunks.find('mark');
        if (!c || chunks.body(*c, body, kMaxMetadataChunkBytes) != noErr)
            return noErr;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> ids;
        std::uint64_t stringsStart = 0;
        if (const AudioFileChunk* strg = chunks.find('strg');
            strg && chunks.body(*strg, strings, kMaxMetadataChunkBytes) == noErr) {
            ByteReader s(strings);
            const std::uint32_t count = s.be32();
            // An entry is a 4-byte ID and an 8-byte offset, 12 bytes together.
            for (std::uint32_t i = 0; i < count && s.remaining() >= 12; ++i) {
                const std::uint32_t id = s.be32();
                ids.emplace_back(id, s.be64());
            }
            // Offsets count from the first byte after the entries. With two names the text starts
            // at 4 + 2 * 12 = 28, so an offset of 6 points to byte 34 of the chunk.
            stringsStart = s.position();
        }
        ByteReader r(body);
        r.be32(); // SMPTE time type
        const std::uint32_t count = r.be32();
        // A marker takes 4 + 8 + 4 + 8 + 4 = 28 bytes; one cut short by the end of the chunk is
        // ignored.
        for (std::uint32_t i = 0; i < count && r.remaining() >= 28; ++i) {
            AudioFileMarkerData m;
            m.type = r.be32();
            m.framePosition = r.beF64();
            m.markerID = static_cast<std::int32_t>(r.be32());
            r.skip(8); // SMPTE time
            m.channel = static_cast<std::uint16_t>(r.be32());
            // A position that is NaN or infinite becomes 0 here and in setMarkers, so callers get
            // finite positions.
            if (!std::isfinite(m.framePosition))
                m.framePosition = 0;
            for (const auto& [id, offset] : ids) {
                // An entry whose offset falls outside the text is passed over, and a later entry
                // with the same ID may still supply the name.
                if (id != static_cast<std::uint32_t>(m.markerID) || offset >= strings.size() - stringsStart)
                    continue;
                ByteReader text(
                    strings.data() + stringsStart + offset, strings.size() - stringsStart - offset);
                m.hasName = true;
                m.name = text.cString();
                break;
            }
            out.push_back(std::move(m));
        }
        return noErr;
    }

    // Replaces the whole marker list. One pass over it fills three buffers: the markers, the ID
    // and offset pairs, and the name text that follows those pairs in 'strg'.
    OSStatus setMarkers(ChunkList& chunks, const std::vector<AudioFileMarkerData>& list) const override
    {
        if (list.empty()) {
            chunks.remove('mark', 0);
            chunks.remove('strg', 0);
            return noErr;
        }
        ByteWriter mark, table, text;
        mark.be32(0);
        mark.be32(static_cast<std::uint32_t>(list.size()));
        std::uint32_t named = 0;
        for (const auto& m : list) {
            mark.be32(m.type);
            mark.beF64(std::isfinite(m.framePosition) ? m.framePosition : 0);
            mark.be32(static_cast<std::uint32_t>(m.markerID));
            mark.zeros(8);
            mark.be32(m.channel);
            if (m.hasName) {
                table.be32(static_cast<std::uint32_t>(m.markerID));
                // The text length before the name is appended is the name's offset: after "Intro"
                // with its terminator, the next name starts at 6.
                table.be64(text.bytes.size());
                text.append(m.name.c_str(), std::strlen(m.name.c_str()) + 1);
                ++named;
            }
        }
        chunks.put('mark', 0, std::move(mark.bytes));
        // An old 'strg' must go too, or its names would attach to new markers that reuse the same
        // IDs.
        if (named == 0) {
            chunks.remove('strg', 0);
            return noErr;
        }
        ByteWriter strg;
        strg.be32(named);
        strg.append(table.bytes.data(), table.bytes.size());
        strg.append(text.bytes.data(), text.bytes.size());
        chunks.put('strg', 0, std::move(strg.bytes));
        return noErr;
    }

    // A layout that is absent, unreadable or not convertible gives the same answer, an unsupported
    // property.
    OSStatus channelLayout(
        const ChunkList& chunks, const AudioData&, std::vector<std::uint8_t>& out) const override
    {
        std::vector<std::uint8_t> body;
        const AudioFileChunk* c = chunks.find('chan');
        return c && chunks.body(*c, body, kMaxMetadataChunkBytes) == noErr && layoutFromStored(body, out)
            ? OSStatus(noErr)
            : OSStatus(kAudioFileUnsupportedPropertyError);
    }

    OSStatus setChannelLayout(
        ChunkList& chunks, const AudioData&, const std::uint8_t* layout, std::uint32_t) const override
    {
        chunks.put('chan', 0, layoutToStored(layout));
        return noErr;
    }

    OSStatus magicCookie(const ChunkList& chunks, std::vector<std::uint8_t>& out) const override
    {
        const AudioFileChunk* c = chunks.find('kuki');
        return c ? chunks.body(*c, out, kMaxMetadataChunkBytes)
                 : OSStatus(kAudioFileUnsupportedPropertyError);
    }

    // Before the audio, where readers that stream the file meet it before the packets.
    OSStatus setMagicCookie(ChunkList& chunks, std::vector<std::uint8_t> cookie) const override
    {
        // An existing cookie keeps its place among the chunks, and a second 'kuki' is not added.
        if (AudioFileChunk* existing = chunks.find('kuki'))
            chunks.replaceBody(*existing, std::move(cookie));
        else
            chunks.insertBeforeAudio('kuki', std::move(cookie));
        return noErr;
    }

private:
    // True when packet sizes, frame counts or both must come from the table. Code that divides by
    // the packet size relies on a false answer meaning both are nonzero.
    static bool isVariableRate(const AudioStreamBasicDescription& f)
    {
        return f.mBytesPerPacket == 0 || f.mFramesPerPacket == 0;
    }

    // The frames the packet table counts, with those primed and left over, are those of its packets.
    static void accountForFrames(
        const AudioData& audio, std::uint64_t packetFrames, AudioFileByteAccount& out)
    {
        const AudioFilePacketTable& t = audio.packetTable;
        // Ten packets of 1024 frames hold 10240, which agrees with 8000 valid, 2112 priming and
        // 128 remainder frames.
        const auto counted = static_cast<std::uint64_t>(t.numberValidFrames)
            + static_cast<std::uint64_t>(t.primingFrames) + static_cast<std::uint64_t>(t.remainderFrames);
        if (counted != packetFrames)
            out = { kAudioFileHeaderCountsOtherFrames, 'pakt', 0, 0, 0, audio.offset, counted, packetFrames };
    }

    // The frames of the packets a created file holds.
    static std::uint64_t framesOf(const AudioData& audio)
    {
        // A fixed frame count needs a multiplication alone; otherwise packetFrames must hold an
        // entry for each packet.
        if (audio.format.mFramesPerPacket > 0)
            return audio.tablePacketCount * audio.format.mFramesPerPacket;
        std::uint64_t frames = 0;
        for (const std::uint32_t n : audio.packetFrames)
            frames += n;
        return frames;
    }

    // The table's entries as readPacketEntries reads them.
    static std::vector<std::uint8_t> packetEntries(const AudioData& audio)
    {
        const bool sizes = audio.format.mBytesPerPacket == 0;
        const bool frames = audio.format.mFramesPerPacket == 0;
        std::vector<std::uint8_t> out;
        // Digits come out lowest first and are written in reverse, with the top bit set on all but
        // the last: 300 becomes 0x82 0x2C. Zero still takes one byte, and ten digits are enough
        // for 64 bits.
        auto number = [&](std::uint64_t value) {
            std::uint8_t digits[10];
            int n = 0;
            do {
                digits[n++] = static_cast<std::uint8_t>(value & 0x7F);
                value >>= 7;
            } while (value != 0);
            while (n > 1)
                out.push_back(digits[--n] | 0x80);
            out.push_back(digits[0]);
        };
        // Relies on packetOffsets holding one offset more than tablePacketCount and, when frames
        // vary, on packetFrames holding one entry per packet.
        for (std::uint64_t i = 0; i < audio.tablePacketCount; ++i) {
            if (sizes)
                number(audio.packetOffsets[i + 1] - audio.packetOffsets[i]);
            if (frames)
                number(audio.packetFrames[i]);
        }
        return out;
    }

    // Used for files being read and for new ones, so both accept the same formats. out is set on
    // success and left alone on failure.
    static OSStatus formatFromDesc(const std::vector<std::uint8_t>& desc, AudioStreamBasicDescription& out)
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
        if (!isSupportedSampleRate(rate) || channels < 1 || channels > 0xFFFF)
            return kAudioFileUnsupportedDataFormatError;
        // A codec's sizes and flags are taken as stored, including zeros, which mark values the
        // packet table must supply.
        if (formatID != kAudioFormatLinearPCM) {
            out = cbrFormat(rate, formatID, channels, bytesPerPacket, framesPerPacket, bits);
            out.mFormatFlags = flags;
            return noErr;
        }
        // A PCM packet is one frame, split evenly among the channels. The channel count was
        // checked above, so the division cannot be by zero.
        if (framesPerPacket != 1 || bytesPerPacket == 0 || bytesPerPacket % channels != 0)
            return kAudioFileUnsupportedDataFormatError;
        const std::uint32_t sampleBytes = bytesPerPacket / channels;
        const bool isFloat = flags & kFlagFloat;
        // Samples may be narrower than the bytes that hold them: 24 bits in 4 bytes pass, 24 bits
        // in 2 do not. The limit of 8 bytes is tested before the multiplication, which therefore
        // cannot overflow.
        if (bits < 1 || sampleBytes > 8 || bits > sampleBytes * 8 || (isFloat && bits != 32 && bits != 64))
            return kAudioFileUnsupportedDataFormatError;
        out = pcmFormat(rate, channels, bits, sampleBytes, isFloat, true,
            !(flags & kFlagLittleEndian) && sampleBytes > 1);
        return noErr;
    }

    // Reads the table's header and leaves the raw chunk in pakt for readPacketEntries. With no
    // 'pakt' chunk it succeeds and leaves hasPacketTable as it was.
    static OSStatus readPacketTable(
        const ChunkList& chunks, std::vector<std::uint8_t>& pakt, AudioData& audio)
    {
        const AudioFileChunk* c = chunks.find('pakt');
        if (!c)
            return noErr;
        if (const OSStatus status = chunks.body(*c, pakt, kMaxPacketTableBytes); status != noErr)
            return status;
        ByteReader r(pakt);
        // Read as signed, so a count with its top bit set turns negative and is refused below.
        const auto packets = static_cast<std::int64_t>(r.be64());
        audio.packetTable.numberValidFrames = static_cast<std::int64_t>(r.be64());
        audio.packetTable.primingFrames = static_cast<std::int32_t>(r.be32());
        audio.packetTable.remainderFrames = static_cast<std::int32_t>(r.be32());
        // A table the end of the file cuts before its entries is none, as a file that ends
        // there would have none.
        if (!r.ok() && c->cutShort) {
            audio.packetTable = {};
            return noErr;
        }
        if (!r.ok() || packets < 0 || audio.packetTable.numberValidFrames < 0)
            return kAudioFileInvalidChunkError;
        // Set after every check has passed, so other methods can take the flag to mean that the
        // header was read whole.
        audio.hasPacketTable = true;
        audio.tablePacketCount = static_cast<std::uint64_t>(packets);
        return noErr;
    }
};

} // namespace

const AudioFileContainer& containerOfCAF()
{
    // Built on the first call and shared by all callers from then on; this works because the
    // container keeps no data about a particular file.
    static const CAFContainer container;
    return container;
}

} // namespace audiotoolbox
