// RIFF WAVE: little-endian chunk sizes, chunks padded to even sizes. 'fmt ' holds the format (its
// extensible form the speaker mask that stands for the layout), 'fact' the frame count of other
// codecs, 'data' the audio. The info texts are entries of a LIST of form INFO; markers are the
// cue points of 'cue ', named by 'labl' entries of a LIST of form adtl.

#include "AudioFileContainer.h"

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileBytes.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace audiotoolbox
{

namespace
{

// Maps RIFF WAVE files to and from the container interface that the rest of the library works
// through. On reading, recognizes checks the header, then readAudio turns the format chunk into a
// stream description and locates the audio; info, markers and channelLayout read their chunks when
// asked. On writing, describeAudio lays down the format, count and audio chunks in that order, the
// setters edit the chunk list, and updateDescription fills in the frame count. Both directions
// share formatFromFmt, so a new file is described just as it would be when opened again. The
// container object holds no state of its own; everything passes through the ChunkList and
// AudioData arguments.
constexpr std::uint32_t kFillerIDs[] = { 'JUNK', 'junk', 'FLLR', 'PAD ' };
constexpr std::uint32_t kDescribingIDs[] = { 'RIFF', 'fmt ', 'data', 'fact' };
constexpr std::uint32_t kPrecedingIDs[] = { 'fmt ' };
// Passed to the base class by the WAVEContainer constructor. The header that storeHeader writes
// takes 12 bytes, and a chunk header takes 8: an ID and a little-endian size.
constexpr ContainerLayout kLayout = { kAudioFileWAVEType, 12, 8, SizeField::LittleEndian32, true, 'data',
    'JUNK', kFillerIDs, kDescribingIDs, kPrecedingIDs, false, false, false, 'cue ', 24 };

// Values of the first field of a format chunk. They are compared as 16-bit little-endian numbers,
// while chunk IDs are compared big-endian so that they read as text.
constexpr std::uint16_t kTagPCM = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagALaw = 6;
constexpr std::uint16_t kTagULaw = 7;
// Says that the real tag stands further on, in the first two bytes of the sub-format GUID.
// accountForFormat and formatFromFmt both replace this value with the inner tag before they judge
// the encoding.
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// The GUID of an extensible format after its first two bytes, which hold the plain format tag.
constexpr std::uint8_t kSubFormatBase[14]
    = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

// Pairs a dictionary key of the public interface with the ID of its entry in the INFO list. Adding
// a row to the table makes info read the text and setInfo own it, so that setInfo no longer
// carries the old entry over.
struct InfoKey {
    const char* key;
    std::uint32_t id;
};
constexpr InfoKey kInfoKeys[] = {
    { kAFInfoDictionary_Title, 'INAM' },
    { kAFInfoDictionary_Artist, 'IART' },
    { kAFInfoDictionary_Copyright, 'ICOP' },
    { kAFInfoDictionary_Comments, 'ICMT' },
};

// The result points into the list and holds only as long as the list is unchanged. With duplicate
// keys the first entry wins.
const std::string* findValue(const AudioFileInfoList& list, const char* key)
{
    for (const auto& [k, v] : list)
        if (k == key)
            return &v;
    return nullptr;
}

// RIFF text is a NUL-terminated string; a missing terminator ends at the field's end.
std::string riffText(const std::uint8_t* p, std::size_t n)
{
    // The search is bounded by n, so a field without a terminator is never read past its end. The
    // four bytes 'H', 'i', 0, 'x' give "Hi".
    const void* nul = std::memchr(p, 0, n);
    return std::string(reinterpret_cast<const char*>(p), nul ? static_cast<const std::uint8_t*>(nul) - p : n);
}

// Calls visit(id, bytes, size) for each entry of a LIST body after its form type; an entry that
// claims more than the list holds is cut off at the list's end.
template <class Visit> void forEachListEntry(const std::vector<std::uint8_t>& body, Visit visit)
{
    ByteReader r(body);
    // The form type was already matched by findList; entries start right after it.
    r.skip(4);
    while (r.remaining() >= 8) {
        const std::uint32_t id = r.be32();
        const std::uint32_t declared = r.le32();
        // An entry that declares 100 bytes with 10 left is handed on with 10. Without this limit
        // one bad size would make the take fail and lose the text that is there.
        const std::size_t size = std::min<std::size_t>(declared, r.remaining());
        const std::uint8_t* bytes = r.take(size);
        // Odd entries are followed by a pad byte that their size does not count. The last entry
        // may lack it, so at most what remains is skipped.
        if (declared & 1)
            r.skip(std::min<std::size_t>(1, r.remaining()));
        visit(id, bytes, size);
    }
}

// Counterpart of forEachListEntry: the stored size leaves out the pad byte. Three bytes of text
// are stored with size 3 and take 8 + 3 + 1 = 12 bytes in the list.
void appendListEntry(ByteWriter& w, std::uint32_t id, const std::uint8_t* bytes, std::size_t size)
{
    w.be32(id);
    w.le32(static_cast<std::uint32_t>(size));
    w.append(bytes, size);
    if (size & 1)
        w.u8(0);
}

// The first LIST chunk of this form type ("INFO", "adtl").
const AudioFileChunk* findList(const ChunkList& chunks, std::uint32_t formType)
{
    // A file can hold several LIST chunks of different forms, so each one is tested in turn. Only
    // four bytes of each are read, and a chunk that is too short or cannot be read is passed over.
    // The result is null when no form matches.
    for (std::uint32_t i = 0, n = chunks.count('LIST'); i < n; ++i) {
        const AudioFileChunk* c = chunks.find('LIST', i);
        std::uint8_t type[4];
        if (c->size >= 4 && chunks.head(*c, type, 4) == noErr && loadBE32(type) == formType)
            return c;
    }
    return nullptr;
}

// Replaces a LIST chunk's body, removes the chunk when the new body is only its form type, or
// adds one.
void putList(ChunkList& chunks, const AudioFileChunk* old, std::vector<std::uint8_t> body)
{
    // Callers start the body with the four-byte form type, so a size of 4 means that no entry
    // followed. With no old chunk either, nothing is left to do.
    if (body.size() == 4) {
        if (old)
            chunks.erase(chunks.positionOf(*old));
    } else if (old) {
        // The old chunk is known only through a const pointer; going by its position gives the
        // changeable element of the same list.
        chunks.replaceBody(chunks[chunks.positionOf(*old)], std::move(body));
    } else {
        chunks.append('LIST', std::move(body));
    }
}

// The speaker mask a layout stands for; 0 when it names no distinct speakers.
std::uint32_t speakerMask(const std::uint8_t* layout)
{
    AudioChannelLayout head;
    // The layout arrives as plain bytes, so its fixed part is copied into a real structure instead
    // of being read in place, where it might not be aligned.
    std::memcpy(&head, layout, AudioChannelLayoutByteSize(0));
    switch (head.mChannelLayoutTag) {
    case kAudioChannelLayoutTag_Mono:
        return kAudioChannelBit_Center;
    case kAudioChannelLayoutTag_Stereo:
        return kAudioChannelBit_Left | kAudioChannelBit_Right;
    case kAudioChannelLayoutTag_UseChannelBitmap:
        return head.mChannelBitmap;
    case kAudioChannelLayoutTag_UseChannelDescriptions: {
        std::uint32_t mask = 0;
        // Each description is copied from its own offset: the size of a layout with i descriptions
        // is also where description i begins.
        for (std::uint32_t i = 0; i < head.mNumberChannelDescriptions; ++i) {
            AudioChannelDescription d;
            std::memcpy(&d, layout + AudioChannelLayoutByteSize(i), sizeof d);
            // Labels 1 to 18 stand for bits 0 to 17, so left, right and center (1, 2, 3) give the
            // mask 0x7. A label outside that range, or one that occurs twice, cannot be told by a
            // mask, and the whole layout then counts as having none.
            if (d.mChannelLabel < 1 || d.mChannelLabel > 18 || (mask & (1u << (d.mChannelLabel - 1))))
                return 0;
            mask |= 1u << (d.mChannelLabel - 1);
        }
        return mask;
    }
    // Other tags are not expanded into speakers, so setChannelLayout treats them like a layout
    // without a mask.
    default:
        return 0;
    }
}

class WAVEContainer final : public AudioFileContainer
{
public:
    WAVEContainer()
        : AudioFileContainer(kLayout)
    {
    }

    // Needs the first 12 bytes of the file in head. chunksEnd tells where the search for chunks
    // has to stop.
    bool recognizes(const std::uint8_t* head, std::uint64_t fileSize, std::uint64_t& chunksEnd) const override
    {
        if (loadBE32(head) != 'RIFF' || loadBE32(head + 8) != 'WAVE')
            return false;
        // The size field leaves out the 8 bytes of 'RIFF' and itself: a file of 1000 bytes stores
        // 992. The sum is made in 64 bits so that a field near its maximum does not wrap.
        const std::uint64_t declared = std::uint64_t(loadLE32(head + 4)) + 8;
        // A declared end inside the header or beyond the file cannot be right, so the real file
        // size is used. A smaller valid one is kept, and bytes after it are not taken for chunks.
        chunksEnd = declared >= 12 && declared <= fileSize ? declared : fileSize;
        return true;
    }

    std::uint64_t declaredFileSize(const std::uint8_t* head, std::uint64_t) const override
    {
        // Returns the size as the header states it, without the correction that recognizes
        // applies, so that it can be compared with the real one.
        return std::uint64_t(loadLE32(head + 4)) + 8;
    }

    void storeHeader(std::uint8_t* out, std::uint64_t fileSize) const override
    {
        storeBE32(out, 'RIFF');
        // The inverse of the sum in recognizes and declaredFileSize; the three must keep the same
        // 8-byte difference.
        storeLE32(out + 4, static_cast<std::uint32_t>(fileSize - 8));
        storeBE32(out + 8, 'WAVE');
    }

    // Fills in the format, the place of the audio and its length. A missing format chunk is an
    // error, because nothing else in the file describes the samples.
    OSStatus readAudio(ChunkList& chunks, std::uint64_t, AudioData& audio) const override
    {
        const AudioFileChunk* fmt = chunks.find('fmt ');
        if (!fmt)
            return kAudioFileInvalidChunkError;
        std::vector<std::uint8_t> body;
        OSStatus status = chunks.body(*fmt, body, kMaxFormatChunkBytes);
        if (status == noErr)
            status = formatFromFmt(body, audio.format);
        if (status != noErr)
            return status;
        const AudioFileChunk& data = chunks.audio();
        audio.offset = data.sourceOffset;
        const std::uint32_t bpp = audio.format.mBytesPerPacket;
        // Cuts an incomplete packet off the end: 1003 bytes of 4-byte packets count as 1000.
        // Formats without a constant packet size have 0 here and keep the full length, which also
        // avoids a division by zero.
        audio.byteCount = bpp > 0 ? data.size / bpp * bpp : data.size;
        return noErr;
    }

    // The format chunk's size against its extension's, and the block align, the byte rate, the
    // sample size and the speaker mask against the channels and the encoding, for the encodings the
    // service reads.
    OSStatus accountForFormat(
        const ChunkList& chunks, const AudioData& audio, AudioFileByteAccount& out) const override
    {
        const AudioFileChunk* fmt = chunks.find('fmt ');
        std::vector<std::uint8_t> body;
        if (!fmt)
            return noErr;
        if (const OSStatus status = chunks.body(*fmt, body, kMaxFormatChunkBytes); status != noErr)
            return status;
        // The plain format, or one with an extension as long as the extension's size says.
        if (body.size() != 16 && (body.size() < 18 || loadLE16(body.data() + 16) != body.size() - 18)) {
            // A body shorter than 18 bytes has no room for the extension size, so 16 is the length
            // expected. Otherwise it is 18 plus the extension: a body of 40 bytes that states 20
            // is reported as 40 against 38.
            const std::uint64_t needed = body.size() < 18 ? 16 : 18 + loadLE16(body.data() + 16);
            out = { kAudioFileChunkSizeDisagrees, 'fmt ', 0, 0, 0, fmt->sourceOffset - 8, body.size(),
                needed };
            return noErr;
        }
        ByteReader r(body);
        // Reads the raw fields again, since audio.format keeps only the derived description and no
        // longer shows the byte rate or the mask as stored.
        std::uint32_t tag = r.le16();
        const std::uint32_t channels = r.le16();
        const std::uint32_t rate = r.le32();
        const std::uint32_t byteRate = r.le32();
        const std::uint32_t blockAlign = r.le16();
        const std::uint32_t bits = r.le16();
        const bool extensible = tag == kTagExtensible;
        std::uint32_t mask = 0;
        std::uint32_t validBits = bits;
        if (extensible) {
            r.le16(); // extension size
            validBits = r.le16();
            mask = r.le32();
            // From here on the tag is the one inside the GUID, so plain and extensible files go
            // through the same tests.
            tag = r.le16();
        }
        // A chunk cut short or one without channels gives no numbers to compare; it is left
        // unreported here.
        if (!r.ok() || channels == 0)
            return noErr;
        const AudioStreamBasicDescription& f = audio.format;
        const bool pcm = tag == kTagPCM || tag == kTagFloat;
        if (tag != kTagPCM && tag != kTagFloat && tag != kTagALaw && tag != kTagULaw)
            return noErr;
        // Samples fill the bytes they take, as in every container: the bits a sample leaves out
        // may hold what another reader plays.
        if ((tag == kTagALaw || tag == kTagULaw) && bits != 8)
            out = fieldsDisagree('fmt ', kAudioFileFieldSampleSize, f, bits, 8);
        else if (pcm && (bits % 8 != 0 || (validBits != 0 && validBits != bits)))
            out = fieldsDisagree(
                'fmt ', kAudioFileFieldSampleSize, f, validBits != 0 ? validBits : bits, (bits + 7) / 8 * 8);
        else if (pcm && blockAlign != channels * ((bits + 7) / 8))
            out = fieldsDisagree(
                'fmt ', kAudioFileFieldBytesPerPacket, f, blockAlign, channels * ((bits + 7) / 8));
        else if (byteRate != std::uint64_t(rate) * blockAlign)
            out = fieldsDisagree(
                'fmt ', kAudioFileFieldByteRate, f, byteRate, std::uint64_t(rate) * blockAlign);
        else if (static_cast<std::uint32_t>(std::popcount(mask)) > channels)
            out = fieldsDisagree('fmt ', kAudioFileFieldChannelMask, f, std::popcount(mask), channels);
        return noErr;
    }

    // A 'fact' chunk counts the frames of the audio chunk.
    OSStatus accountForAudio(
        const ChunkList& chunks, const AudioData& audio, AudioFileByteAccount& out) const override
    {
        const std::uint32_t bpp = audio.format.mBytesPerPacket;
        const AudioFileChunk& data = chunks.audio();
        // Without a frame count in the file, the whole packets in the audio chunk are the count.
        // 1003 bytes of 4-byte packets give 250.
        std::uint64_t counted = bpp > 0 ? data.size / bpp : 0;
        std::uint32_t countingID = 'data';
        std::uint8_t frames[4];
        // A frame count can stand for a packet count only where each packet holds one frame, so
        // 'fact' is ignored for other codecs.
        if (const AudioFileChunk* fact = chunks.find('fact');
            fact && fact->size >= 4 && audio.format.mFramesPerPacket == 1) {
            if (const OSStatus status = chunks.head(*fact, frames, sizeof frames); status != noErr)
                return status;
            counted = loadLE32(frames);
            countingID = 'fact';
        }
        accountForConstantPackets(chunks, audio, countingID, counted, out);
        return noErr;
    }

    // Builds the chunks of a new file. A format is refused unless WAVE can hold it exactly, so the
    // caller's samples can be stored without conversion.
    OSStatus describeAudio(
        const AudioStreamBasicDescription& in, ChunkList& chunks, AudioData& audio) const override
    {
        std::uint32_t sampleBytes = 0;
        if (const OSStatus status = checkNewFormat(in, sampleBytes); status != noErr)
            return status;
        const bool lpcm = in.mFormatID == kAudioFormatLinearPCM;
        const bool isFloat = lpcm && (in.mFormatFlags & kAudioFormatFlagIsFloat);
        const std::uint32_t ch = in.mChannelsPerFrame;
        std::uint16_t tag;
        if (lpcm) {
            // One-byte samples have no byte order, so the big-endian flag matters only for larger
            // ones.
            if ((in.mFormatFlags & kAudioFormatFlagIsBigEndian) && sampleBytes > 1)
                return kAudioFileUnsupportedDataFormatError;
            // 8-bit WAVE data is unsigned.
            if (!isFloat && sampleBytes == 1 && (in.mFormatFlags & kAudioFormatFlagIsSignedInteger))
                return kAudioFileUnsupportedDataFormatError;
            tag = isFloat ? kTagFloat : kTagPCM;
        } else if (in.mFormatID == kAudioFormatALaw || in.mFormatID == kAudioFormatULaw) {
            tag = in.mFormatID == kAudioFormatALaw ? kTagALaw : kTagULaw;
            sampleBytes = 1;
        } else {
            return kAudioFileUnsupportedDataFormatError;
        }
        // The format chunk holds a whole number of frames per second.
        if (in.mSampleRate != std::floor(in.mSampleRate) || in.mSampleRate > 0xFFFFFFFFu)
            return kAudioFileUnsupportedDataFormatError;
        const std::uint32_t storedBits = lpcm ? sampleBytes * 8 : 8;
        // The plain form has no place for valid bits or speakers, so PCM with more than two
        // channels, more than 16 bits or partly filled samples uses the extensible one. 16-bit
        // stereo stays plain; 24-bit or 32-bit float stereo does not.
        const bool extensible = lpcm && (ch > 2 || storedBits > 16 || in.mBitsPerChannel != storedBits);
        const std::uint32_t blockAlign = sampleBytes * ch;
        ByteWriter fmt;
        fmt.le16(extensible ? kTagExtensible : tag);
        fmt.le16(static_cast<std::uint16_t>(ch));
        fmt.le32(static_cast<std::uint32_t>(in.mSampleRate));
        fmt.le32(static_cast<std::uint32_t>(in.mSampleRate) * blockAlign);
        fmt.le16(static_cast<std::uint16_t>(blockAlign));
        fmt.le16(static_cast<std::uint16_t>(storedBits));
        if (extensible) {
            // The extension has 22 bytes: 2 for the valid bits, 4 for the mask and 16 for the
            // GUID, of which the tag is the first two.
            fmt.le16(22);
            fmt.le16(static_cast<std::uint16_t>(in.mBitsPerChannel));
            fmt.le32(0); // speaker mask: set with the layout
            fmt.le16(tag);
            fmt.append(kSubFormatBase, sizeof kSubFormatBase);
        } else if (!lpcm) {
            // Formats other than PCM carry an extension size even when nothing follows, which
            // makes the body 18 bytes.
            fmt.le16(0);
        }
        // Parses the chunk just built, so that the description in use is the one a later open will
        // find. This has to happen before the bytes are moved into the list.
        if (const OSStatus status = formatFromFmt(fmt.bytes, audio.format); status != noErr)
            return status;
        chunks.append('fmt ', std::move(fmt.bytes));
        if (!lpcm) {
            ByteWriter fact;
            // Reserves the field; the count is not known until audio has been written, and
            // updateDescription then stores it.
            fact.le32(0);
            chunks.append('fact', std::move(fact.bytes));
        }
        chunks.append('data', {}, true);
        return noErr;
    }

    void updateDescription(ChunkList& chunks, AudioData& audio) const override
    {
        AudioFileChunk* fact = chunks.find('fact');
        // The chunk has to be loaded first, because the count is changed directly in its body.
        // Files without 'fact', such as the PCM files made by describeAudio, need no update.
        if (fact && chunks.load(*fact, kMaxMetadataChunkBytes) == noErr && fact->body.size() >= 4) {
            const std::uint64_t frames
                = audio.packetCount() * std::max<std::uint32_t>(audio.format.mFramesPerPacket, 1);
            // A count too large for the 32-bit field is stored as its maximum instead of wrapping
            // to a small number.
            storeLE32(
                fact->body.data(), static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu)));
        }
    }

    OSStatus info(const ChunkList& chunks, AudioFileInfoList& out) const override
    {
        out.clear();
        std::vector<std::uint8_t> body;
        const AudioFileChunk* list = findList(chunks, 'INFO');
        // The texts are optional, so a missing or unreadable list gives an empty result and no
        // error. setInfo is stricter, because it rewrites what it reads.
        if (!list || chunks.body(*list, body, kMaxMetadataChunkBytes) != noErr)
            return noErr;
        forEachListEntry(body, [&](std::uint32_t id, const std::uint8_t* text, std::size_t size) {
            for (const auto& k : kInfoKeys)
                if (k.id == id && !findValue(out, k.key))
                    out.emplace_back(k.key, riffText(text, size));
        });
        return noErr;
    }

    // The four texts are replaced; other INFO entries stay as they are.
    OSStatus setInfo(ChunkList& chunks, const AudioFileInfoList& entries) const override
    {
        std::vector<std::uint8_t> old;
        const AudioFileChunk* list = findList(chunks, 'INFO');
        // Foreign entries that cannot be read would be lost in the rewrite.
        if (list)
            if (const OSStatus status = chunks.body(*list, old, kMaxMetadataChunkBytes); status != noErr)
                return status;
        ByteWriter w;
        w.be32('INFO');
        for (const auto& k : kInfoKeys) {
            const std::string* value = findValue(entries, k.key);
            // An absent or empty text writes no entry, which removes the old one. The size
            // includes the terminator: "abc" is stored as 4 bytes.
            if (value && !value->empty())
                appendListEntry(
                    w, k.id, reinterpret_cast<const std::uint8_t*>(value->c_str()), value->size() + 1);
        }
        forEachListEntry(old, [&](std::uint32_t id, const std::uint8_t* text, std::size_t size) {
            const bool known = std::any_of(
                std::begin(kInfoKeys), std::end(kInfoKeys), [id](const InfoKey& k) { return k.id == id; });
            // Entries with a known ID were already written from the new values; copying the old
            // ones too would leave two of a kind.
            if (!known && text)
                appendListEntry(w, id, text, size);
        });
        putList(chunks, list, std::move(w.bytes));
        return noErr;
    }

    OSStatus markers(const ChunkList& chunks, std::vector<AudioFileMarkerData>& out) const override
    {
        out.clear();
        std::vector<std::uint8_t> body;
        const AudioFileChunk* cue = chunks.find('cue ');
        if (!cue || chunks.body(*cue, body, kMaxMetadataChunkBytes) != noErr)
            return noErr;
        ByteReader r(body);
        const std::uint32_t count = r.le32();
        // The count in the chunk is limited by the bytes present, so a count larger than the chunk
        // cannot hold the loop. One cue point takes 4 + 4 + 12 + 4 = 24 bytes.
        for (std::uint32_t i = 0; i < count && r.remaining() >= 24; ++i) {
            AudioFileMarkerData m;
            m.markerID = static_cast<std::int32_t>(r.le32());
            r.le32(); // play order position
            r.skip(12); // data chunk ID, chunk start, block start
            m.framePosition = r.le32();
            out.push_back(std::move(m));
        }
        const AudioFileChunk* adtl = findList(chunks, 'adtl');
        // The same buffer is reused, since the cue points are already in out. Without labels the
        // markers are returned unnamed.
        if (!adtl || chunks.body(*adtl, body, kMaxMetadataChunkBytes) != noErr)
            return noErr;
        forEachListEntry(body, [&](std::uint32_t id, const std::uint8_t* p, std::size_t size) {
            // A label starts with the four-byte ID of its cue point, so a shorter one cannot
            // belong to any marker.
            if (id != 'labl' || !p || size < 4)
                return;
            const auto cueID = static_cast<std::int32_t>(loadLE32(p));
            for (auto& m : out)
                if (m.markerID == cueID && !m.hasName) {
                    m.hasName = true;
                    m.name = riffText(p + 4, size - 4);
                }
        });
        return noErr;
    }

    OSStatus setMarkers(ChunkList& chunks, const std::vector<AudioFileMarkerData>& list) const override
    {
        ByteWriter cue, adtl;
        cue.le32(static_cast<std::uint32_t>(list.size()));
        adtl.be32('adtl');
        for (const auto& m : list) {
            cue.le32(static_cast<std::uint32_t>(m.markerID));
            // The frame position is written twice, as the play order position here and as the
            // sample offset in the last field; markers reads back only the last.
            cue.le32(frame32(m.framePosition));
            cue.be32('data');
            cue.le32(0);
            cue.le32(0);
            cue.le32(frame32(m.framePosition));
            if (m.hasName) {
                ByteWriter label;
                label.le32(static_cast<std::uint32_t>(m.markerID));
                // The name ends at its first NUL, where riffText would stop as well, and that
                // terminator is stored with it.
                label.append(m.name.c_str(), std::strlen(m.name.c_str()) + 1);
                appendListEntry(adtl, 'labl', label.bytes.data(), label.bytes.size());
            }
        }
        if (list.empty())
            chunks.remove('cue ', 0);
        else
            chunks.put('cue ', 0, std::move(cue.bytes));
        // Looked up only after the cue chunk has been changed, because that change can move the
        // chunks a pointer refers to. If no marker has a name, the body is just 'adtl' and putList
        // removes the list.
        putList(chunks, findList(chunks, 'adtl'), std::move(adtl.bytes));
        return noErr;
    }

    OSStatus channelLayout(
        const ChunkList& chunks, const AudioData& audio, std::vector<std::uint8_t>& out) const override
    {
        std::vector<std::uint8_t> body;
        const AudioFileChunk* fmt = chunks.find('fmt ');
        // The mask occupies bytes 20 to 23 of the format chunk, so 24 bytes are needed, and only
        // the extensible form has it.
        if (!fmt || chunks.body(*fmt, body, kMaxFormatChunkBytes) != noErr || body.size() < 24
            || loadLE16(body.data()) != kTagExtensible)
            return kAudioFileUnsupportedPropertyError;
        const std::uint32_t mask = loadLE32(body.data() + 20);
        // A mask that names another number of speakers than there are channels cannot say which
        // channel goes where, so no layout is reported.
        if (mask == 0 || static_cast<std::uint32_t>(std::popcount(mask)) != audio.format.mChannelsPerFrame)
            return kAudioFileUnsupportedPropertyError;
        // One fixed-size layout, cleared first so that it holds zero descriptions; the bitmap
        // alone carries the speakers.
        out.assign(AudioChannelLayoutByteSize(0), 0);
        auto* layout = reinterpret_cast<AudioChannelLayout*>(out.data());
        layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelBitmap;
        layout->mChannelBitmap = mask;
        return noErr;
    }

    // WAVE keeps a layout as the speaker mask of the extensible format.
    OSStatus setChannelLayout(
        ChunkList& chunks, const AudioData& audio, const std::uint8_t* layout, std::uint32_t) const override
    {
        const std::uint32_t mask = speakerMask(layout);
        AudioFileChunk* fmt = chunks.find('fmt ');
        if (!fmt || chunks.load(*fmt, kMaxFormatChunkBytes) != noErr || fmt->body.size() < 16)
            return kAudioFileInvalidChunkError;
        std::vector<std::uint8_t> b = fmt->body;
        if (loadLE16(b.data()) == kTagExtensible) {
            if (b.size() < 24)
                return kAudioFileInvalidChunkError;
            // An extensible format already has room for the mask, so it changes in place and the
            // length stays. A mask of 0 clears an earlier one.
            storeLE32(b.data() + 20, mask);
            chunks.replaceBody(*fmt, std::move(b));
            return noErr;
        }
        const std::uint32_t channels = audio.format.mChannelsPerFrame;
        // Mono on the center and stereo on left and right are what a plain format means anyway, so
        // they are not worth a larger chunk.
        const bool plainDefault = (channels == 1 && mask == kAudioChannelBit_Center)
            || (channels == 2 && mask == (kAudioChannelBit_Left | kAudioChannelBit_Right));
        // Succeeds without storing anything. A-law and mu-law keep their plain form whatever the
        // layout.
        if (plainDefault || mask == 0 || audio.format.mFormatID != kAudioFormatLinearPCM)
            return noErr;
        // A plain PCM or float format becomes extensible to carry the mask.
        ByteWriter w;
        // Keeps channels, rate, byte rate, block align and sample size, and overwrites only the
        // tag in the copy. The old tag is still in b, from where it moves into the GUID below. The
        // new chunk has 16 + 2 + 22 = 40 bytes.
        w.append(b.data(), 16);
        storeLE16(w.bytes.data(), kTagExtensible);
        w.le16(22);
        w.le16(static_cast<std::uint16_t>(audio.format.mBitsPerChannel));
        w.le32(mask);
        w.le16(loadLE16(b.data()));
        w.append(kSubFormatBase, sizeof kSubFormatBase);
        chunks.replaceBody(*fmt, std::move(w.bytes));
        return noErr;
    }

private:
    // Turns the body of a format chunk into a stream description. A body that is too short is an
    // invalid chunk; values that are complete but cannot be handled are an unsupported format.
    static OSStatus formatFromFmt(const std::vector<std::uint8_t>& fmt, AudioStreamBasicDescription& out)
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
        if (channels < 1 || !isSupportedSampleRate(rate) || blockAlign < 1)
            return kAudioFileUnsupportedDataFormatError;
        if (tag == kTagExtensible) {
            const std::uint32_t extra = r.le16();
            const std::uint32_t validBits = r.le16();
            r.le32(); // speaker mask: read by the layout property
            const std::uint8_t* guid = r.take(16);
            if (!r.ok() || extra < 22 || !guid)
                return kAudioFileInvalidChunkError;
            // Only GUIDs with the common ending hold a format tag in their first two bytes; any
            // other would give a meaningless tag.
            if (std::memcmp(guid + 2, kSubFormatBase, sizeof kSubFormatBase) != 0)
                return kAudioFileUnsupportedDataFormatError;
            tag = loadLE16(guid);
            // Valid bits of 0 leave the container size in force. Otherwise they become the bit
            // depth, while the sample's width still comes from the block align.
            if (validBits != 0) {
                if (validBits > bits)
                    return kAudioFileUnsupportedDataFormatError;
                bits = validBits;
            }
        }
        switch (tag) {
        case kTagPCM: {
            if (blockAlign % channels != 0)
                return kAudioFileUnsupportedDataFormatError;
            // The width comes from the block align and not from the bit depth: a stereo block of 8
            // bytes with 24 valid bits gives 4-byte samples that hold 24 bits.
            const std::uint32_t sampleBytes = blockAlign / channels;
            if (bits < 1 || sampleBytes > 4 || bits > sampleBytes * 8)
                return kAudioFileUnsupportedDataFormatError;
            // Samples of more than one byte are signed and single bytes are unsigned, which
            // matches the check in describeAudio.
            out = pcmFormat(rate, channels, bits, sampleBytes, false, sampleBytes > 1, false);
            return noErr;
        }
        case kTagFloat:
            if ((bits != 32 && bits != 64) || blockAlign != channels * bits / 8)
                return kAudioFileUnsupportedDataFormatError;
            out = pcmFormat(rate, channels, bits, bits / 8, true, false, false);
            return noErr;
        case kTagALaw:
        case kTagULaw:
            // Both codecs store one byte for each sample, so a frame has as many bytes as
            // channels.
            if (blockAlign != channels)
                return kAudioFileUnsupportedDataFormatError;
            out = cbrFormat(
                rate, tag == kTagALaw ? kAudioFormatALaw : kAudioFormatULaw, channels, channels, 1, 8);
            return noErr;
        default:
            // Other codecs open under an ID made of "ms" and their format tag; their packets cannot be
            // read here.
            out = cbrFormat(rate, ('m' << 24) | ('s' << 16) | (tag & 0xFFFF), channels, 0, 0, 0);
            return noErr;
        }
    }
};

} // namespace

const AudioFileContainer& containerOfWAVE()
{
    // Built on the first call and shared by all callers afterwards; that works because the methods
    // are const and the class adds no data.
    static const WAVEContainer container;
    return container;
}

} // namespace audiotoolbox
