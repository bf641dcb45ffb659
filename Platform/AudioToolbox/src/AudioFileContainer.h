#pragma once
// What the AudioFile service knows of each container, kept apart from the file object that walks
// it: the fixed facts (header, size fields, padding, filler, which chunks describe the audio and
// where they must go) and the container's own codecs (its format chunks and the chunks of the
// info dictionary, the markers and the channel layout). Each container has a file of its own;
// a new one adds its file and a line to the list in AudioFileContainer.cpp.

#include "AudioFileChunks.h"

#include <CoreAudio/CoreAudioTypes.h>
#include <SampleRateLimits.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace audiotoolbox
{

enum class SizeField : std::uint8_t { BigEndian32, LittleEndian32, BigEndian64 };

struct ContainerLayout {
    std::uint32_t fileType; // kAudioFile…Type
    std::uint32_t headerSize; // bytes before the first chunk; 0: the container has no chunks
    std::uint32_t chunkHeaderSize; // ID and size field
    SizeField sizeField;
    bool padsOddChunks; // a chunk of odd size is followed by a pad byte
    std::uint32_t audioChunkID;
    std::uint32_t fillerID; // written into the free space before the audio
    std::span<const std::uint32_t> fillerIDs; // read as free space and never shown
    std::span<const std::uint32_t> describingIDs; // describe the audio: readable, never written as user data
    std::span<const std::uint32_t> precedingIDs; // describing chunks readers want before the audio
    bool audioLast; // readers expect the audio chunk to be the last one
    bool hasPacketTable; // the packet table property can be set
    // Of several audio chunks the last holds the audio, as other readers of the container take it;
    // else the first.
    bool lastAudioChunkCounts;
    // A chunk whose body is a 32-bit count (in the size field's byte order) and then that many
    // entries of countedEntryBytes each (a WAVE cue list); 0 when the container has none. Its count
    // says where it ends when its size field says less.
    std::uint32_t countedChunkID = 0;
    std::uint32_t countedEntryBytes = 0;
    // The chunk the container puts first; 0 when any may be.
    std::uint32_t firstChunkID = 0;

    bool hasChunks() const { return headerSize > 0; }
    bool hasLargeSizes() const { return sizeField == SizeField::BigEndian64; }
    bool isFiller(std::uint32_t id) const { return contains(fillerIDs, id); }
    bool isDescribing(std::uint32_t id) const { return !hasChunks() || contains(describingIDs, id); }
    bool mustPrecedeAudio(std::uint32_t id) const { return contains(precedingIDs, id); }

    // The size field of a chunk header; false for a size no chunk can have. A 64-bit size of -1
    // on the audio chunk means "to the end of the file" (available bytes).
    bool loadChunkSize(
        const std::uint8_t* field, bool audio, std::uint64_t available, std::uint64_t& size) const;
    // A 32-bit field in the byte order of the size fields.
    std::uint32_t load32(const std::uint8_t* field) const;
    // Writes a chunk header (chunkHeaderSize bytes).
    void storeChunkHeader(std::uint8_t* out, std::uint32_t id, std::uint64_t size) const;

private:
    static bool contains(std::span<const std::uint32_t> ids, std::uint32_t id);
};

// A marker as the containers store it; names are the stored bytes (decoded by the caller).
struct AudioFileMarkerData {
    double framePosition = 0;
    bool hasName = false;
    std::string name;
    std::int32_t markerID = 0;
    std::uint32_t type = 0;
    std::uint16_t channel = 0;
};

// The info dictionary: key and the stored bytes of its text, in file order.
using AudioFileInfoList = std::vector<std::pair<std::string, std::string>>;

struct AudioFilePacketTable {
    std::int64_t numberValidFrames = 0;
    std::int32_t primingFrames = 0;
    std::int32_t remainderFrames = 0;
};

// Where the audio of an open file lies and what it holds.
struct AudioData {
    AudioStreamBasicDescription format {};
    // The bytes between the start of the audio chunk's body and the audio; without chunks, the
    // whole header before the audio.
    std::vector<std::uint8_t> prefix;
    std::uint64_t offset = 0; // of the first audio byte in the file
    std::uint64_t byteCount = 0;
    std::uint64_t framesAsRead = 0; // the frame count the format chunk gave
    bool hasPacketTable = false;
    AudioFilePacketTable packetTable;
    // A variable-rate file: the packet table's count, the packets' start offsets (one more than
    // packets) and, when the frames per packet vary, the frames of each.
    std::uint64_t tablePacketCount = 0;
    // Of a variable-rate file's table as stored: the packets it counts and those it describes,
    // before the packets that lie outside the audio are left out.
    std::uint64_t packetsTableCounts = 0;
    std::uint64_t packetsTableDescribes = 0;
    std::vector<std::uint64_t> packetOffsets;
    std::vector<std::uint32_t> packetFrames;
    std::uint32_t maximumPacketSize = 0;
    // Variable-rate packets were written into a created file: the table's entries are made from
    // packetOffsets and packetFrames, and its valid frames, unless the caller gave them, are all.
    bool packetsWritten = false;
    bool packetTableGiven = false;

    std::uint64_t packetCount() const
    {
        return format.mBytesPerPacket > 0 ? byteCount / format.mBytesPerPacket : tablePacketCount;
    }
};

class AudioFileContainer
{
public:
    explicit AudioFileContainer(const ContainerLayout& layout)
        : m_layout(layout)
    {
    }
    virtual ~AudioFileContainer() = default;
    AudioFileContainer(const AudioFileContainer&) = delete;
    AudioFileContainer& operator=(const AudioFileContainer&) = delete;

    const ContainerLayout& layout() const { return m_layout; }

    // Whether a file's first 12 bytes are this container's header; chunksEnd becomes the end of
    // the chunks the header declares, within the file's size.
    virtual bool recognizes(
        const std::uint8_t* head, std::uint64_t fileSize, std::uint64_t& chunksEnd) const = 0;
    // The header before the first chunk (headerSize bytes) of a file of fileSize bytes.
    virtual void storeHeader(std::uint8_t* out, std::uint64_t fileSize) const;
    // The file's length as its first 12 bytes give it; fileSize for a container without a size.
    virtual std::uint64_t declaredFileSize(const std::uint8_t* head, std::uint64_t fileSize) const;

    // The format and the place of the audio of an opened file, from its walked chunks (or, for a
    // container without chunks, from the file's first bytes).
    virtual OSStatus readAudio(ChunkList& chunks, std::uint64_t fileSize, AudioData& audio) const = 0;
    // The describing chunks and the empty audio chunk of a new file; the format is read back from
    // them, so a created file reports what a later open of it will.
    virtual OSStatus describeAudio(
        const AudioStreamBasicDescription& format, ChunkList& chunks, AudioData& audio) const = 0;
    // Brings the describing chunks up to date with the audio written, before the file is laid out.
    virtual void updateDescription(ChunkList& chunks, AudioData& audio) const = 0;
    // Marks a newly created file, once laid out, for readers that open it while it is written.
    virtual OSStatus startWriting(int fd, const AudioData& audio) const;

    // Whether an opened file's describing chunks account for its audio (AudioFileByteAccount.h),
    // by their fields alone: the format's fields agree with each other (accountForFormat), and
    // the audio chunk holds whole packets, as many as the header counts (accountForAudio). A
    // disagreement goes into out, which is left as it is otherwise.
    virtual OSStatus accountForFormat(
        const ChunkList& chunks, const AudioData& audio, AudioFileByteAccount& out) const;
    virtual OSStatus accountForAudio(
        const ChunkList& chunks, const AudioData& audio, AudioFileByteAccount& out) const;

    // The properties kept in chunks; each answers kAudioFileUnsupportedPropertyError unless the
    // container keeps it.
    virtual OSStatus info(const ChunkList& chunks, AudioFileInfoList& out) const;
    virtual OSStatus setInfo(ChunkList& chunks, const AudioFileInfoList& entries) const;
    virtual OSStatus markers(const ChunkList& chunks, std::vector<AudioFileMarkerData>& out) const;
    // The markers' IDs are positive and unique.
    virtual OSStatus setMarkers(ChunkList& chunks, const std::vector<AudioFileMarkerData>& markers) const;
    // The stored layout, in memory form; kAudioFileUnsupportedPropertyError when there is none.
    virtual OSStatus channelLayout(
        const ChunkList& chunks, const AudioData& audio, std::vector<std::uint8_t>& out) const;
    // layout: size bytes, checked against the audio's channels.
    virtual OSStatus setChannelLayout(
        ChunkList& chunks, const AudioData& audio, const std::uint8_t* layout, std::uint32_t size) const;
    // The codec's set-up bytes; kAudioFileUnsupportedPropertyError when the file has none.
    virtual OSStatus magicCookie(const ChunkList& chunks, std::vector<std::uint8_t>& out) const;
    virtual OSStatus setMagicCookie(ChunkList& chunks, std::vector<std::uint8_t> cookie) const;
    // The stored name of an AIFC file's compression type.
    virtual OSStatus compressionName(const ChunkList& chunks, std::string& out) const;
    virtual OSStatus setCompressionName(ChunkList& chunks, const std::string& name) const;

private:
    const ContainerLayout& m_layout;
};

// The container of a file type; null for a type the service does not know.
const AudioFileContainer* containerForFileType(std::uint32_t fileType);
// The container whose header a file's first 12 bytes are; null when none is.
const AudioFileContainer* containerForHeader(
    const std::uint8_t* head, std::uint64_t fileSize, std::uint64_t& chunksEnd);

const AudioFileContainer& containerOfAIFF();
const AudioFileContainer& containerOfAIFC();
const AudioFileContainer& containerOfWAVE();
const AudioFileContainer& containerOfCAF();
const AudioFileContainer& containerOfNeXT();

// ---- What the containers share ----------------------------------------------------------------

// What every container asks of a new file's format: a supported rate (SampleRateLimits.h), 1 to 65535
// channels and, for linear PCM, whole interleaved frames of 1 to 4 integer or 4 or 8 float bytes a sample.
// sampleBytes: the bytes of one sample of linear PCM, else 0.
OSStatus checkNewFormat(const AudioStreamBasicDescription& format, std::uint32_t& sampleBytes);

// Linear PCM, one frame per packet; aligned high when bits fill less than the container.
AudioStreamBasicDescription pcmFormat(double rate, std::uint32_t channels, std::uint32_t bits,
    std::uint32_t bytesPerSample, bool isFloat, bool isSigned, bool bigEndian);
// A constant-bit-rate format.
AudioStreamBasicDescription cbrFormat(double rate, std::uint32_t formatID, std::uint32_t channels,
    std::uint32_t bytesPerPacket, std::uint32_t framesPerPacket, std::uint32_t bits);

// Layouts as 'chan' and 'CHAN' store them (big-endian) from and to the in-memory form.
bool layoutFromStored(const std::vector<std::uint8_t>& stored, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> layoutToStored(const std::uint8_t* layout);
// The channels a layout describes.
std::uint32_t layoutChannelCount(const AudioChannelLayout& layout);

// The disagreement of a format's field (AudioFileByteAccount.h): field of chunkID says stated where the
// other fields say found.
AudioFileByteAccount fieldsDisagree(std::uint32_t chunkID, std::uint32_t field,
    const AudioStreamBasicDescription& format, std::uint64_t stated, std::uint64_t found);
// Whether the audio chunk holds whole packets of the format's constant size, as many as packetsCounted,
// which the chunk countingID counts; a disagreement goes into out. Nothing for packets of varying size.
void accountForConstantPackets(const ChunkList& chunks, const AudioData& audio, std::uint32_t countingID,
    std::uint64_t packetsCounted, AudioFileByteAccount& out);

// A frame position as the 32-bit fields of AIFF and WAVE markers hold it.
std::uint32_t frame32(double framePosition);

} // namespace audiotoolbox
